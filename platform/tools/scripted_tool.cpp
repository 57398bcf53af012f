// A stand-in for any tool the appliance runs (the maker's, the cluster
// package's): installed at the tool's path, it logs each call and answers it
// from the scenario the test laid (see scripted_tool_format.h). Built for the
// machine the tests run on, never through the emulator, and statically, since
// a polling loop may start it a thousand times.
#include "read_chunks.h"
#include "scripted_tool_format.h"
#include "unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using corv::scripted::AppendField;
using corv::scripted::NextField;

constexpr int kBroken = 127;

// One call's reply. status stays empty unless the scenario sets it, so main can fall back to a
// script's exit status; files are written in order.
struct Answer {
    std::optional<int> status;
    std::string out;
    std::string err;
    std::vector<std::pair<std::string, std::string>> files;
    std::string script;
};

// otherwise answers every call that has no entry in byCall, which is keyed by the call number from
// LogCall.
struct Scenario {
    std::vector<std::string> env;
    bool readStdin = false;
    Answer otherwise;
    std::map<long, Answer> byCall;
};

[[noreturn]] void Broken(const std::string &what)
{
    fprintf(stderr, "scripted tool: %s: %s\n", what.c_str(), strerror(errno));
    exit(kBroken);
}

bool ReadAll(int fd, std::string &out)
{
    unsigned char buffer[65536];
    return corv::tools::ReadChunks(fd, buffer, sizeof buffer, [&out](const unsigned char *data, size_t length) {
        out.append(reinterpret_cast<const char *>(data), length);
    });
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t put = write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

std::string OwnPath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) {
        Broken("readlink /proc/self/exe");
    }
    return std::string(buf, static_cast<size_t>(n));
}

Scenario LoadScenario(const std::string &path)
{
    corv::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (fd.get() < 0 || !ReadAll(fd.get(), text)) {
        Broken(path);
    }
    Scenario scenario;
    // Fields before any "answer" line go into the default answer. Each "answer" line redirects the
    // fields after it, and a repeated "answer N" adds to the same entry, because byCall[...] finds
    // the existing one.
    Answer *answer = &scenario.otherwise;
    std::string_view rest = text;
    std::string_view key;
    std::string_view value;
    while (NextField(rest, key, value)) {
        const std::string v(value);
        if (key == "env") {
            scenario.env.push_back(v);
        } else if (key == "stdin") {
            scenario.readStdin = v == "1";
        } else if (key == "answer") {
            // A non-numeric N parses as 0, and calls are numbered from 1, so such an answer is
            // never used.
            answer = v == "default" ? &scenario.otherwise : &scenario.byCall[strtol(v.c_str(), nullptr, 10)];
        } else if (key == "status") {
            answer->status = static_cast<int>(strtol(v.c_str(), nullptr, 10));
        } else if (key == "stdout") {
            answer->out = v;
        } else if (key == "stderr") {
            answer->err = v;
        } else if (key == "file") {
            answer->files.emplace_back(v, "");
        } else if (key == "content" && !answer->files.empty()) {
            answer->files.back().second = v;
        } else if (key == "script") {
            answer->script = v;
        }
    }
    // NextField stops both at the end and at a malformed field, so leftover text means a malformed
    // field, reported as EINVAL.
    if (!rest.empty()) {
        errno = EINVAL;
        Broken(path);
    }
    return scenario;
}

// Numbers the call and logs it in one locked step, so that calls from
// several processes get distinct numbers and whole records.
long LogCall(const std::string &dir, const Scenario &scenario, int argc, char **argv, const std::string &input)
{
    corv::UniqueFd counter(open((dir + "/count").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (counter.get() < 0 || flock(counter.get(), LOCK_EX) != 0) {
        Broken(dir + "/count");
    }
    char buf[32] = {};
    (void)!pread(counter.get(), buf, sizeof buf - 1, 0);
    // A new, empty counter file parses as 0, so the first call is number 1.
    const long call = strtol(buf, nullptr, 10) + 1;

    std::string record;
    AppendField(record, "call", std::to_string(call));
    for (int i = 0; i < argc; ++i) {
        AppendField(record, "arg", argv[i]);
    }
    for (const auto &name : scenario.env) {
        if (const char *value = getenv(name.c_str()); value != nullptr) {
            AppendField(record, "env", name + "=" + value);
        }
    }
    if (scenario.readStdin) {
        AppendField(record, "stdin", input);
    }
    corv::UniqueFd log(open((dir + "/calls").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    const std::string count = std::to_string(call) + "\n";
    // The new count is written only after the record has been appended, both under the counter's
    // lock, so a call that fails before logging does not use up a number.
    if (log.get() < 0 || !WriteAll(log.get(), record) || ftruncate(counter.get(), 0) != 0 ||
        pwrite(counter.get(), count.data(), count.size(), 0) < 0) {
        Broken(dir + "/calls");
    }
    return call;
}

void MakeParents(const std::string &path)
{
    // Makes each directory prefix after the leading slash: for "/a/b/f", first "/a", then "/a/b".
    // mkdir errors, including for existing directories, are ignored, and the open in WriteFiles
    // reports a real problem.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

void WriteFiles(const Answer &answer)
{
    for (const auto &[path, content] : answer.files) {
        MakeParents(path);
        corv::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0 || !WriteAll(fd.get(), content)) {
            Broken(path);
        }
    }
}

// The script sees the call's argv as $0, $1, ..., its number and the tool's
// state directory in the environment, and the recorded input on stdin.
int RunScript(const Answer &answer, const std::string &dir, long call, const std::string *input, char **argv)
{
    std::string inputPath;
    if (input != nullptr) {
        // The input is staged in a file named by the call number, so calls running at the same
        // time do not share one file.
        inputPath = dir + "/input." + std::to_string(call);
        corv::UniqueFd fd(open(inputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0 || !WriteAll(fd.get(), *input)) {
            Broken(inputPath);
        }
    }
    pid_t child = fork();
    if (child < 0) {
        Broken("fork");
    }
    if (child == 0) {
        // The parent ignores SIGPIPE, and an ignored signal stays ignored across exec; restoring
        // the default lets the script's commands die on a closed pipe as usual.
        signal(SIGPIPE, SIG_DFL);
        if (!inputPath.empty()) {
            int fd = open(inputPath.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
                _exit(kBroken);
            }
            close(fd);
        }
        setenv("SCRIPTED_CALL", std::to_string(call).c_str(), 1);
        setenv("SCRIPTED_STATE", dir.c_str(), 1);
        // With sh -c, the first argument after the text becomes $0, so the tool's argv[0] is $0
        // and its arguments are $1 onward.
        std::vector<char *> args = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                                    const_cast<char *>(answer.script.c_str())};
        for (char **arg = argv; *arg != nullptr; ++arg) {
            args.push_back(*arg);
        }
        args.push_back(nullptr);
        execv("/bin/sh", args.data());
        _exit(kBroken);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other error ends the tool with 127.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            Broken("waitpid");
        }
    }
    // A script killed by a signal maps to 128 plus the signal number, as a shell reports it: 137
    // for SIGKILL.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char **argv)
{
    // A caller that closes the pipe before reading gets the scenario's exit
    // status all the same, not a death by SIGPIPE that depends on timing.
    signal(SIGPIPE, SIG_IGN);
    // The state directory is /sim/tools followed by the binary's resolved path, so a tool at
    // /usr/bin/x uses /sim/tools/usr/bin/x, and each installed path keeps its own scenario.
    const std::string dir = std::string(corv::scripted::kStateRoot) + OwnPath();
    const Scenario scenario = LoadScenario(dir + "/scenario");

    std::string input;
    // Standard input is read before logging, so the call's record can include it.
    if (scenario.readStdin && !ReadAll(STDIN_FILENO, input)) {
        Broken("stdin");
    }
    const long call = LogCall(dir, scenario, argc, argv, input);
    auto found = scenario.byCall.find(call);
    const Answer &answer = found != scenario.byCall.end() ? found->second : scenario.otherwise;

    // Files are written before any output, so a caller that acts on the output finds them in
    // place; write errors on standard output and standard error are ignored.
    WriteFiles(answer);
    (void)!WriteAll(STDOUT_FILENO, answer.out);
    (void)!WriteAll(STDERR_FILENO, answer.err);
    // An explicit status overrides the script's exit status; with neither, the call exits with 0.
    int status = answer.status.value_or(0);
    if (!answer.script.empty()) {
        const int scriptStatus = RunScript(answer, dir, call, scenario.readStdin ? &input : nullptr, argv);
        status = answer.status.value_or(scriptStatus);
    }
    return status;
}
