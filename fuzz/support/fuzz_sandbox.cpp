// Every fuzz target enters the appliance sandbox before its first input, as
// the test binaries do: the routines under test use the appliance's fixed
// paths ("/run/corvstorage/volumetab", "/tmp/cksum.tmp", ...), which must
// never be the host's. libFuzzer owns main(), so the entry is its
// initialisation hook; outside the sandbox the process re-runs itself
// inside it and leaves with the inner run's status.
#include "appliance.h"
#include "fuzz_support.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace corvfuzz {

void Fail(const char *szFile, int line, const char *szCondition, const std::string &details)
{
    std::fprintf(stderr, "\n==== broken property at %s:%d: %s\n%s\n", szFile, line, szCondition, details.c_str());
    std::fflush(stderr);
    std::abort();
}

void MakeDirs(const std::string &path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
}

void RemoveAll(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

void WriteFile(const std::string &path, std::string_view content, mode_t mode)
{
    MakeDirs(fs::path(path).parent_path());
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    FUZZ_CHECK(fd >= 0, "cannot create " << path << ": " << std::strerror(errno));
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        FUZZ_CHECK(n > 0, "cannot write " << path << ": " << std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    fchmod(fd, mode);
    close(fd);
}

std::optional<std::string> ReadFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string content;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        content.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (n < 0) {
        return std::nullopt;
    }
    return content;
}

std::string JsonQuote(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Printable(std::string_view bytes)
{
    std::string text = "\"";
    for (unsigned char c : bytes) {
        if (c == '\\' || c == '"') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text + "\"";
}

std::string PrintableList(const std::vector<std::string> &items)
{
    std::string text = "[";
    for (const auto &item : items) {
        text += Printable(item) + " ";
    }
    return text + "]";
}

} // namespace corvfuzz

namespace {

[[noreturn]] void Refuse(const std::string &why)
{
    std::fprintf(stderr, "fuzz target: %s\n", why.c_str());
    std::exit(2);
}

std::string Absolute(const std::string &path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) {
        Refuse("cannot resolve " + path);
    }
    return absolute.lexically_normal().string();
}

// A host directory bound over a directory the sandbox lays out itself (or
// over its root) would hand the host's own files to the code under test.
void CheckBindable(const std::string &dir)
{
    const fs::path path(dir);
    static const char *const kOwnedBySandbox[] = {"/run/lock", "/var/log", "/var/tmp", "/sim/kernel",
                                                  "/sim/kernel-baseline"};
    bool owned = std::distance(path.begin(), path.end()) < 3; // "/" and "/name"
    for (const char *own : kOwnedBySandbox) {
        owned = owned || path == own;
    }
    if (owned) {
        Refuse("will not bind " + dir + " into the appliance sandbox: give a directory of its own (e.g. /tmp/corpus)");
    }
}

// libFuzzer flags whose value names a file or directory the run writes.
bool IsWrittenPathFlag(std::string_view name)
{
    return name == "artifact_prefix" || name == "exact_artifact_path" || name == "merge_control_file" ||
           name == "features_dir" || name == "data_flow_trace";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    appliance::SandboxOptions options;
    // Nothing reads the messages, and a long campaign would pile them up.
    options.captureSyslog = false;
    if (appliance::InSandbox()) {
        appliance::EnterSandbox(*argc, *argv, options);
        return 0;
    }

    // Inside, the process starts in "/": paths become absolute (and those in
    // the source or build tree, such as the seeds and CTest's output
    // directory, move to the tree's place inside), and the directories the
    // run writes (corpus, reproducers) are bound writable.
    std::vector<std::string> args = {(*argv)[0]};
    std::vector<std::string> readable;
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        if (arg.rfind('-', 0) == 0) {
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(1, equals == std::string::npos ? std::string::npos : equals - 1);
            const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
            // Parallel processes would share one appliance and its fixed paths.
            if ((name == "jobs" && std::atoi(value.c_str()) > 1) || (name == "fork" && std::atoi(value.c_str()) > 0)) {
                Refuse("-jobs and -fork run several inputs in one appliance at once; start separate processes, "
                       "each with its own corpus directory, instead (a longer campaign in docs/reliability.md)");
            }
            if (IsWrittenPathFlag(name) && !value.empty()) {
                const bool isPrefix = name == "artifact_prefix" && value.back() == '/';
                std::string absolute = Absolute(value) + (isPrefix ? "/" : "");
                const std::string dir = isPrefix ? Absolute(value) : fs::path(absolute).parent_path().string();
                std::error_code ec;
                fs::create_directories(dir, ec);
                CheckBindable(dir);
                options.writableDirs.push_back(dir);
                args.push_back("-" + name + "=" + appliance::SandboxPathOf(absolute));
            } else if (name == "dict" && !value.empty()) {
                readable.push_back(Absolute(value));
                args.push_back("-dict=" + appliance::SandboxPathOf(readable.back()));
            } else {
                args.push_back(arg);
            }
            continue;
        }
        const std::string path = Absolute(arg);
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            // A corpus directory: libFuzzer adds new inputs to it.
            CheckBindable(path);
            options.writableDirs.push_back(path);
        } else {
            readable.push_back(path);
        }
        args.push_back(appliance::SandboxPathOf(path));
    }
    // Single inputs (reproducers, seeds) are bound read-only where they are.
    for (const auto &file : readable) {
        options.readableFiles.push_back(file);
    }
    std::vector<char *> pointers;
    for (auto &arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    appliance::EnterSandbox(static_cast<int>(args.size()), pointers.data(), options);
    return 0;
}
