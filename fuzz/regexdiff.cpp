// Regular expressions from files: RE2's reading of a pattern, after its
// rewriting into RE2's syntax, against the C library's. The input is fields
// separated by NULs: the flags (letters: E extended, I REG_ICASE, N
// REG_NEWLINE, b REG_NOTBOL, e REG_NOTEOL, w whole-text match), the
// pattern, then the texts. For a pattern the C library compiles within a
// fifth of a second of processor time (short patterns of a small program
// only, in a child: the C library itself may take gigabytes or overflow
// its stack), both must agree on every text (and on the empty text and
// the pattern as a text); a pattern the C library refuses
// must be refused by the rewriting too. A pattern the rewriting or RE2
// refuses matches nothing, and that is compared too, except for the
// documented refusals: for its size (past the rewriting's bounds, a
// repetition over RE2's limit, over the memory budget) and for what RE2
// cannot say (a back-reference, a word edge no neighbour explains, "\`" or
// "\'" hidden by the line's context). Where the answers differ, the
// difference must be one of glibc's two documented departures from POSIX
// (regex_rewrite.cpp): glibc's answer must be that of the rewriting that
// reads anchors as glibc does. Longer patterns are only rewritten and
// matched.
#include "fuzz_support.h"
#include "regex_re2.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <regex.h>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Patterns up to this size, whose repetitions RE2 counts out to a small
// program, are given to the C library: larger ones mostly spend the C
// library's budget.
constexpr size_t kMaxGlibcPattern = 48;
constexpr int kMaxGlibcProgram = 1000;
constexpr size_t kMaxTexts = 8;
constexpr size_t kMaxText = 256;

struct Case {
    int compileFlags = 0;
    int matchFlags = 0;
    bool whole = false;
    std::string pattern;
    std::vector<std::string> texts;
};

Case Read(const uint8_t *data, size_t size)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            fields.emplace_back();
        } else {
            fields.back() += static_cast<char>(data[i]);
        }
    }
    Case c;
    for (char f : fields[0]) {
        switch (f) {
        case 'E': c.compileFlags |= REG_EXTENDED; break;
        case 'I': c.compileFlags |= REG_ICASE; break;
        case 'N': c.compileFlags |= REG_NEWLINE; break;
        case 'b': c.matchFlags |= REG_NOTBOL; break;
        case 'e': c.matchFlags |= REG_NOTEOL; break;
        case 'w': c.whole = true; break;
        default: break;
        }
    }
    c.pattern = fields.size() > 1 ? fields[1] : "";
    c.texts.push_back("");
    c.texts.push_back(c.pattern);
    for (size_t i = 2; i < fields.size() && c.texts.size() < kMaxTexts + 2; ++i) {
        c.texts.push_back(fields[i].substr(0, kMaxText));
    }
    return c;
}

// The C library's answers come from a child that serves one input after
// another (forking a sanitized process for each input would take most of the
// run's time): the input's size and bytes in, the compile status and one
// byte per text out. A fifth of a second of processor time on one input
// ends the child (SIGPROF), and the input is not compared; the next one
// starts a new child.
class GlibcServer {
public:
    bool Answers(const uint8_t *data, size_t size, int *pStatus, std::vector<int> *pMatched, size_t texts)
    {
        if (pid_ < 0 && !Start()) {
            return false;
        }
        const uint32_t length = static_cast<uint32_t>(size);
        std::string reply;
        if (!WriteAll(to_, &length, sizeof length) || !WriteAll(to_, data, size) || !ReadReply(&reply)) {
            Stop();
            return false;
        }
        *pStatus = static_cast<unsigned char>(reply[0]);
        pMatched->clear();
        for (size_t i = 1; i < reply.size(); ++i) {
            pMatched->push_back(reply[i] == '1');
        }
        return *pStatus != 0 || pMatched->size() == texts;
    }

private:
    static bool WriteAll(int fd, const void *data, size_t size)
    {
        const char *p = static_cast<const char *>(data);
        while (size > 0) {
            const ssize_t done = write(fd, p, size);
            if (done <= 0) {
                return false;
            }
            p += done;
            size -= static_cast<size_t>(done);
        }
        return true;
    }
    static bool ReadAll(int fd, void *data, size_t size)
    {
        char *p = static_cast<char *>(data);
        while (size > 0) {
            const ssize_t got = read(fd, p, size);
            if (got <= 0) {
                return false;
            }
            p += got;
            size -= static_cast<size_t>(got);
        }
        return true;
    }
    bool ReadReply(std::string *pReply)
    {
        uint32_t length = 0;
        if (!ReadAll(from_, &length, sizeof length) || length == 0 || length > 64) {
            return false;
        }
        pReply->resize(length);
        return ReadAll(from_, pReply->data(), length);
    }

    bool Start()
    {
        std::signal(SIGPIPE, SIG_IGN);
        int request[2];
        int reply[2];
        FUZZ_CHECK(pipe(request) == 0 && pipe(reply) == 0, "pipe");
        const pid_t pid = fork();
        FUZZ_CHECK(pid >= 0, "fork");
        if (pid == 0) {
            close(request[1]);
            close(reply[0]);
            Serve(request[0], reply[1]);
        }
        close(request[0]);
        close(reply[1]);
        pid_ = pid;
        to_ = request[1];
        from_ = reply[0];
        return true;
    }

    void Stop()
    {
        close(to_);
        close(from_);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    [[noreturn]] static void Serve(int in, int out)
    {
        // A crash of the C library here is the child's end, not a finding.
        for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGPROF}) {
            std::signal(sig, SIG_DFL);
        }
        const rlimit core{0, 0};
        setrlimit(RLIMIT_CORE, &core);
        for (;;) {
            uint32_t length = 0;
            if (!ReadAll(in, &length, sizeof length)) {
                _exit(0);
            }
            std::string data(length, '\0');
            if (!ReadAll(in, data.data(), length)) {
                _exit(0);
            }
            const Case c = Read(reinterpret_cast<const uint8_t *>(data.data()), data.size());
            itimerval budget{};
            budget.it_value.tv_usec = 200000;
            setitimer(ITIMER_PROF, &budget, nullptr);
            std::string answer;
            regex_t regex;
            const int status = regcomp(&regex, c.pattern.c_str(), c.compileFlags);
            answer += static_cast<char>(status);
            if (status == 0) {
                for (const auto &text : c.texts) {
                    regmatch_t match[1] = {};
                    bool matched = regexec(&regex, text.c_str(), 1, match, c.matchFlags) == 0;
                    if (matched && c.whole) {
                        matched = match[0].rm_so == 0 && static_cast<size_t>(match[0].rm_eo) == text.size();
                    }
                    answer += matched ? '1' : '0';
                }
                regfree(&regex);
            }
            const itimerval off{};
            setitimer(ITIMER_PROF, &off, nullptr);
            const uint32_t size = static_cast<uint32_t>(answer.size());
            if (!WriteAll(out, &size, sizeof size) || !WriteAll(out, answer.data(), answer.size())) {
                _exit(0);
            }
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Case c = Read(data, size);
    const corv::RegexRe2 regex(c.pattern.c_str(), c.compileFlags, c.matchFlags);
    const corv::RegexReading reading = regex.Reading();
    FUZZ_CHECK(reading == corv::RegexReading::Translated || !regex.Usable(),
               "a refused pattern is compiled: " << corvfuzz::Printable(c.pattern));
    std::vector<int> ours;
    for (const auto &text : c.texts) {
        ours.push_back(regex.Match(text.c_str(), c.whole));
    }
    // A documented refusal is not compared (the C library's matcher may
    // overflow the stack on a back-reference).
    if (c.pattern.size() > kMaxGlibcPattern || regex.RefusedForSize() ||
        reading == corv::RegexReading::Unsupported || regex.ProgramSize() > kMaxGlibcProgram) {
        return 0;
    }
    int status = 0;
    std::vector<int> theirs;
    static GlibcServer server;
    if (!server.Answers(data, size, &status, &theirs, c.texts.size())) {
        return 0;
    }
    const std::string shown = "pattern " + corvfuzz::Printable(c.pattern) + " flags " + std::to_string(c.compileFlags) +
                              "/" + std::to_string(c.matchFlags) + (c.whole ? " whole" : "") + " as " +
                              corvfuzz::Printable(regex.Translated());
    if (status != 0) {
        // Refused for its size or the memory it takes: nothing to compare.
        if (status == REG_ESPACE || status == REG_ESIZE) {
            return 0;
        }
        FUZZ_CHECK(reading == corv::RegexReading::Invalid, "the C library refuses (" << status << ") " << shown);
        return 0;
    }
    FUZZ_CHECK(reading != corv::RegexReading::Invalid, "the C library compiles " << shown);
    for (size_t i = 0; i < c.texts.size(); ++i) {
        if (ours[i] == theirs[i]) {
            continue;
        }
        const corv::RegexRe2 departing(c.pattern.c_str(), c.compileFlags, c.matchFlags,
                                       corv::RegexAnchors::GlibcDepartures);
        FUZZ_CHECK(departing.Match(c.texts[i].c_str(), c.whole) == theirs[i],
                   shown << " on " << corvfuzz::Printable(c.texts[i]) << ": RE2 " << ours[i] << ", the C library "
                         << theirs[i] << (regex.Usable() ? "" : " (RE2 refuses it)"));
    }
    return 0;
}
