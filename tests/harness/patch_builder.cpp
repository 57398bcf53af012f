#include "patch_builder.h"

#include "appliance.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace appliance {
namespace {

std::vector<std::string> ToolArguments(const std::string &dir, const PatchOptions &o)
{
    std::vector<std::string> args = ProgramPrefix();
    args.push_back(APPLIANCE_MAKE_PATCH);
    args.push_back(dir);
    for (const auto &[key, value] : o.version) {
        args.push_back("--key=" + key + "=" + value);
    }
    for (const auto &key : o.omitKeys) {
        args.push_back("--omit-key=" + key);
    }
    if (o.rootArchiveBytes != 0) {
        args.push_back("--root-size=" + std::to_string(o.rootArchiveBytes));
    }
    for (const auto &[name, size] : o.imageSizes) {
        args.push_back("--image-size=" + name + "=" + std::to_string(size));
    }
    for (const auto &name : o.imagesFromFlash) {
        args.push_back("--image-flash=" + name);
    }
    for (const auto &name : o.omit) {
        args.push_back("--omit=" + name);
    }
    if (o.noFlashUpdate) {
        args.push_back("--noflashupdate");
    }
    if (!o.ubootScript.empty()) {
        args.push_back("--uboot-script=" + o.ubootScript);
    }
    if (!o.manutil.empty()) {
        args.push_back("--manutil=" + o.manutil);
    }
    for (const auto &[language, body] : o.strings) {
        args.push_back("--strings=" + language + (body ? "=" + *body : ""));
    }
    for (const auto &db : o.diskDatabases) {
        args.push_back("--disk-db=" + db.name + ":" + db.version + (db.body ? "=" + *db.body : ""));
    }
    for (const auto &m : o.diskArchiveMembers) {
        using Kind = PatchOptions::ArchiveMember::Kind;
        std::string spec;
        std::string arg;
        switch (m.kind) {
        case Kind::File: spec = "file"; arg = "=" + m.content; break;
        case Kind::Big: spec = "big"; arg = "=" + std::to_string(m.size); break;
        case Kind::Link: spec = "link"; arg = "=" + m.content; break;
        case Kind::Dir: spec = "dir"; break;
        case Kind::Fifo: spec = "fifo"; break;
        case Kind::CharDevice: spec = "chr"; arg = "=" + std::to_string(m.major) + "," + std::to_string(m.minor); break;
        case Kind::BlockDevice: spec = "blk"; arg = "=" + std::to_string(m.major) + "," + std::to_string(m.minor); break;
        }
        if (m.mode) {
            char octal[16];
            snprintf(octal, sizeof octal, "%o", *m.mode);
            spec += std::string(",mode=") + octal;
        }
        if (m.uid != 0) {
            spec += ",uid=" + std::to_string(m.uid);
        }
        args.push_back("--disk-db-member=" + spec + ":" + m.name + arg);
    }
    if (!o.trailer) {
        args.push_back("--no-trailer");
    }
    args.insert(args.end(), o.extraArgs.begin(), o.extraArgs.end());
    return args;
}

// Runs argv without a shell (the bodies of scripts pass as they are);
// standard output and error together, and the exit status.
CommandResult RunProgram(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        throw std::runtime_error(std::string("fork: ") + strerror(errno));
    }
    if (pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    close(ends[1]);
    CommandResult result{"", -1};
    char buf[4096];
    ssize_t got;
    while ((got = read(ends[0], buf, sizeof buf)) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        result.output.append(buf, static_cast<size_t>(got));
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// key="value" lines as the tool writes them.
std::map<std::string, std::string> ParseVersion(const std::string &text)
{
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        keys[line.substr(0, eq)] = value;
    }
    return keys;
}

} // namespace

BuiltPatch BuildPatch(const std::string &dir, const PatchOptions &options)
{
    CommandResult run = RunProgram(ToolArguments(dir, options));
    if (run.status != 0) {
        throw std::runtime_error("make_patch " + dir + " failed (" + std::to_string(run.status) + "): " + run.output);
    }
    BuiltPatch patch;
    patch.dir = dir;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        uint64_t size = 0;
        words >> kind >> size;
        if (kind == "file") {
            std::string name;
            words.get();
            std::getline(words, name);
            patch.files[name] = size;
        } else if (kind == "root-tar") {
            patch.rootArchiveBytes = size;
        }
    }
    if (Exists(dir + "/VERSION")) {
        patch.version = ParseVersion(ReadFile(dir + "/VERSION"));
    }
    return patch;
}

} // namespace appliance
