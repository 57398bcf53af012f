#include "patch_builder.h"

#include "appliance.h"
#include "sandbox_internal.h"
#include "shell_command.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace appliance {
namespace {

// Built patches, shared by every test process of the build tree (the
// sandbox launcher binds the directory writable): many tests build the same
// patch, and under the emulator a build takes seconds.
std::string PatchCacheRoot()
{
    return BuildDir() + "/appliance-cache/patches";
}

// What starts the builder: it is a program of the build machine even in a
// cross build, so the emulator goes in front of it only when it is not.
std::vector<std::string> ToolPrefix()
{
    return APPLIANCE_MAKE_PATCH_NATIVE ? std::vector<std::string>{} : ProgramPrefix();
}

std::vector<std::string> ToolArguments(const std::string &dir, const PatchOptions &o)
{
    std::vector<std::string> args = ToolPrefix();
    args.push_back(TreeFile(APPLIANCE_MAKE_PATCH));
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
        std::string kindWord;
        std::string arg;
        switch (m.kind) {
        case Kind::File: kindWord = "file"; arg = "=" + m.content; break;
        case Kind::Big: kindWord = "big"; arg = "=" + std::to_string(m.size); break;
        case Kind::Link: kindWord = "link"; arg = "=" + m.content; break;
        case Kind::Dir: kindWord = "dir"; break;
        case Kind::Fifo: kindWord = "fifo"; break;
        case Kind::CharDevice: kindWord = "chr"; arg = "=" + std::to_string(m.major) + "," + std::to_string(m.minor); break;
        case Kind::BlockDevice: kindWord = "blk"; arg = "=" + std::to_string(m.major) + "," + std::to_string(m.minor); break;
        }
        if (m.mode) {
            char octal[16];
            snprintf(octal, sizeof octal, "%o", *m.mode);
            kindWord += std::string(",mode=") + octal;
        }
        if (m.uid != 0) {
            kindWord += ",uid=" + std::to_string(m.uid);
        }
        args.push_back("--disk-db-member=" + kindWord + ":" + m.name + arg);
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

// The program's identity in a cache key: a rebuilt tool makes new keys.
std::string Identity(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return path + " missing";
    }
    return path + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// What a build's outcome depends on, when that is only the tool's
// arguments: none that reads the appliance (images copied from the flash or
// from a file), an empty or missing directory (files already there are
// listed too), and the archiver and checksum tool the sandbox started with.
// Empty when the build must run.
std::string CacheKey(const std::string &dir, const PatchOptions &o, const std::vector<std::string> &args)
{
    if (!o.imagesFromFlash.empty()) {
        return "";
    }
    for (const auto &arg : o.extraArgs) {
        if (arg.rfind("--image-file", 0) == 0 || arg.rfind("--image-flash", 0) == 0) {
            return "";
        }
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec)) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
        return "";
    }
    if (!AsAtStart("/usr/bin/xz") || !AsAtStart("/usr/bin/cksum")) {
        return "";
    }
    std::string key = Identity(TreeFile(APPLIANCE_MAKE_PATCH)) + "\n" + Identity(TreeFile(APPLIANCE_CKSUM_TOOL)) + "\n";
    // Every argument after the directory, with its length: bodies of
    // scripts hold anything.
    for (size_t i = ToolPrefix().size() + 2; i < args.size(); ++i) {
        key += std::to_string(args[i].size()) + ":" + args[i] + "\n";
    }
    return key;
}

std::string HashName(const std::string &key)
{
    uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (unsigned char c : key) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    char name[17];
    snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return name;
}

std::string ReadOrEmpty(const std::string &path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec) ? ReadFile(path) : std::string();
}

// The cache of the tools as they are now; those of tools since rebuilt are
// removed when it is made.
std::string PatchCacheDir()
{
    return PatchCacheRoot() + "/" +
           HashName(Identity(TreeFile(APPLIANCE_MAKE_PATCH)) + Identity(TreeFile(APPLIANCE_CKSUM_TOOL)));
}

void RemoveOtherCaches()
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(PatchCacheRoot(), ec)) {
        if (entry.path() != PatchCacheDir()) {
            fs::remove_all(entry.path(), ec);
        }
    }
}

std::string EntryOf(const std::string &key)
{
    return PatchCacheDir() + "/" + HashName(key);
}

// The tool's output of a cached build whose patch is now in dir, or none.
std::optional<std::string> FromCache(const std::string &key, const std::string &dir)
{
    const std::string entry = EntryOf(key);
    if (key.empty() || ReadOrEmpty(entry + "/key") != key) {
        return std::nullopt;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::copy(entry + "/patch", dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        throw std::runtime_error("cannot copy the cached patch " + entry + " to " + dir + ": " + ec.message());
    }
    return ReadFile(entry + "/output");
}

// Keeps the build in the cache: laid out beside it, then renamed into
// place, so that a concurrent reader sees a whole entry or none. The first
// of two processes that built the same patch at once wins.
void IntoCache(const std::string &key, const std::string &dir, const std::string &output)
{
    const std::string root = PatchCacheDir();
    std::error_code ec;
    if (key.empty() || access(BuildDir().append("/appliance-cache").c_str(), W_OK) != 0) {
        return;
    }
    if (!fs::exists(root, ec)) {
        RemoveOtherCaches();
        fs::create_directories(root, ec);
    }
    // Not the process id: every sandbox numbers its processes alike.
    std::string pattern = root + "/.building-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    const std::string temp = pattern;
    fs::copy(dir, temp + "/patch", fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) {
        WriteFile(temp + "/output", output);
        WriteFile(temp + "/key", key);
        fs::rename(temp, EntryOf(key), ec);
    }
    fs::remove_all(temp, ec);
}

} // namespace

BuiltPatch BuildPatch(const std::string &dir, const PatchOptions &options)
{
    const std::vector<std::string> args = ToolArguments(dir, options);
    const std::string key = CacheKey(dir, options, args);
    CommandResult run{"", 0};
    if (auto cached = FromCache(key, dir)) {
        run.output = *cached;
    } else {
        run = RunProgram(args);
        if (run.status != 0) {
            throw std::runtime_error("make_patch " + dir + " failed (" + std::to_string(run.status) +
                                     "): " + run.output);
        }
        IntoCache(key, dir, run.output);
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

std::set<std::string> MakersCheck(const std::string &dir)
{
    // The page is what a maker copies: its text, not a copy of it here, is
    // what the tests run.
    const std::string page = ReadFile(SourceDir() + "/docs/architecture.md");
    const size_t section = page.find("### What a patch must be");
    const size_t start = page.find("```sh\nfind .", section);
    const size_t end = page.find("\n```", start);
    if (section == std::string::npos || start == std::string::npos || end == std::string::npos) {
        throw std::runtime_error("docs/architecture.md holds no maker's check under \"What a patch must be\"");
    }
    const std::string check = page.substr(start + 6, end - start - 6);
    const CommandResult run = RunCommand("cd " + corv::ShellQuote(dir) + " && { " + check + "\n} 2>&1");
    if (run.status != 0) {
        throw std::runtime_error("the maker's check failed (" + std::to_string(run.status) + "): " + run.output);
    }
    std::set<std::string> listed;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        listed.insert(line);
    }
    return listed;
}

} // namespace appliance
