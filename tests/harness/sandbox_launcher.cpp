// Builds the throwaway appliance root and runs one program inside it with
// bubblewrap:
//
//   appliance_sandbox [--writable DIR]... [--readable FILE]... -- PROGRAM [ARG]...
//
// A test binary, fuzz target or benchmark started by hand execs this first
// (appliance::EnterSandbox); CTest starts the test binaries through it
// directly (their CROSSCOMPILING_EMULATOR), so that a test case costs one
// start of its sanitized (or emulated) binary instead of two. It is built for
// the machine running the sandbox, optimised and static, like the other
// helpers of the simulated appliance.
//
// The source and build trees are bound read-only at fixed places
// ("/.host-source", "/.host-build"), the build tree's "appliance-cache"
// writable, each --writable directory writable and each --readable file
// read-only where the sandbox shows it: at its own path, or at its tree's
// place for one inside a tree. The program and any argument naming a file of
// the trees are handed over with their places inside.
//
// The program runs with APPLIANCE_SANDBOX=1 and takes the root as it is left
// here; the launcher removes the root afterwards and leaves with the
// program's exit status (128 + the signal that ended it).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sandbox_process.h"

namespace fs = std::filesystem;
using appliance::Fatal;
using appliance::kBuildTreeInside;
using appliance::kSourceTreeInside;
using appliance::RunAndWait;

namespace {

// Where the host's /usr is bound read-only inside the sandbox (the
// harness's kHostUsr); /usr/bin and /usr/sbin hold links into it.
constexpr const char *kHostUsr = "/.host-usr";
constexpr const char *kSandboxMarker = "APPLIANCE_SANDBOX";

void MakeDirOrDie(const fs::path &path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        errno = ec.value();
        Fatal("mkdir " + path.string());
    }
}

// Copies files, links and directories as they are; what cannot be read (a
// file only some tool may need) is skipped rather than failing the run.
void CopyEntry(const fs::path &from, const fs::path &to)
{
    std::error_code ec;
    auto status = fs::symlink_status(from, ec);
    if (ec) {
        return;
    }
    if (fs::is_symlink(status)) {
        fs::create_symlink(fs::read_symlink(from, ec), to, ec);
    } else if (fs::is_directory(status)) {
        fs::create_directories(to, ec);
        for (const auto &entry : fs::directory_iterator(from, ec)) {
            CopyEntry(entry.path(), to / entry.path().filename());
        }
    } else if (fs::is_regular_file(status)) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    }
}

// A host directory of tools as a writable directory of links into the host's
// read-only copy of /usr.
void LinkToolDir(const fs::path &host, const fs::path &inside)
{
    MakeDirOrDie(inside);
    const std::string target = (fs::path(kHostUsr) / host.lexically_relative("/usr")).string() + "/";
    const std::string dir = inside.string() + "/";
    std::error_code ec;
    for (const auto &tool : fs::directory_iterator(host, ec)) {
        const std::string name = tool.path().filename().string();
        (void)!symlink((target + name).c_str(), (dir + name).c_str());
    }
}

// Host /usr's bin and sbin, and those of /usr/local, become writable
// directories of links into the host's read-only copy, so a test can put a
// stand-in at any tool's path (also one the host lacks, like "/sbin/sfdisk"
// or "/usr/local/bin/corvha"); every other /usr directory is bound read-only
// as it is.
void LayOutUsrDir(const fs::path &root, const fs::path &dir, std::vector<std::string> &binds)
{
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        const fs::path inside = root / entry.path().relative_path();
        if (entry.is_symlink()) {
            CopyEntry(entry.path(), inside);
        } else if (name == "bin" || name == "sbin") {
            LinkToolDir(entry.path(), inside);
        } else if (entry.path() == "/usr/local" && entry.is_directory()) {
            MakeDirOrDie(inside);
            LayOutUsrDir(root, entry.path(), binds);
        } else if (entry.is_directory()) {
            MakeDirOrDie(inside);
            binds.insert(binds.end(), {"--ro-bind", entry.path().string(), entry.path().string()});
        }
    }
}

void LayOutUsr(const fs::path &root, std::vector<std::string> &binds)
{
    binds.insert(binds.end(), {"--ro-bind", "/usr", kHostUsr});
    LayOutUsrDir(root, "/usr", binds);
    // The merged-/usr links (/bin, /sbin, /lib, ...) as the host has them.
    for (const auto &entry : fs::directory_iterator("/")) {
        if (entry.is_symlink()) {
            std::error_code ec;
            auto target = fs::read_symlink(entry.path(), ec);
            if (!ec && target.string().rfind("usr/", 0) == 0) {
                CopyEntry(entry.path(), root / entry.path().filename());
            }
        }
    }
}

// Only what tools need to run: user and group names, the loader cache,
// time zone and alternatives. No host secrets.
void LayOutEtc(const fs::path &root)
{
    MakeDirOrDie(root / "etc");
    for (const char *name : {"passwd", "group", "hosts", "host.conf", "nsswitch.conf", "ld.so.cache", "ld.so.conf",
                             "ld.so.conf.d", "localtime", "timezone", "alternatives", "protocols", "services",
                             "shells", "os-release", "login.defs", "bash.bashrc", "environment"}) {
        CopyEntry(fs::path("/etc") / name, root / "etc" / name);
    }
    std::error_code ec;
    fs::create_symlink("../proc/self/mounts", root / "etc" / "mtab", ec);
}

void LayOutRoot(const fs::path &root)
{
    for (const char *dir : {"tmp", "run/lock", "var/log", "var/tmp", "root", "sys", "proc", "dev", "initrd",
                            "sim/kernel", "sim/kernel-baseline"}) {
        MakeDirOrDie(root / dir);
    }
    fs::permissions(root / "tmp", fs::perms::all | fs::perms::sticky_bit);
    std::error_code ec;
    fs::create_symlink("/run", root / "var" / "run", ec);
    fs::create_symlink("/run/lock", root / "var" / "lock", ec);
    LayOutEtc(root);

    // The kernel's own answers that ordinary tools read; appliance-specific
    // files under /proc/sys/kernel are laid in by the tests.
    for (const char *name : {"hostname", "domainname", "ostype", "osrelease", "version", "pid_max", "ngroups_max",
                             "cap_last_cap"}) {
        CopyEntry(fs::path("/proc/sys/kernel") / name, root / "sim" / "kernel" / name);
    }
}

// Where the sandbox shows a host path (the trees at their fixed places). A
// path through a link to a tree (a test binary's own, from /proc/self/exe,
// when the tree was named through a link) is compared as resolved too.
std::string Inside(const std::string &path)
{
    std::string inside = appliance::PlaceInside(path, APPLIANCE_BUILD_DIR, APPLIANCE_SOURCE_DIR);
    if (inside != path || path.empty() || path.front() != '/') {
        return inside;
    }
    auto resolve = [](const std::string &host) {
        std::error_code ec;
        fs::path resolved = fs::weakly_canonical(host, ec);
        return ec ? host : resolved.string();
    };
    static const std::string build = resolve(APPLIANCE_BUILD_DIR);
    static const std::string source = resolve(APPLIANCE_SOURCE_DIR);
    const std::string resolved = resolve(path);
    inside = appliance::PlaceInside(resolved, build, source);
    return inside == resolved ? path : inside;
}

[[noreturn]] void Usage()
{
    fprintf(stderr, "usage: appliance_sandbox [--writable DIR]... [--readable FILE]... -- PROGRAM [ARG]...\n");
    exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> writableDirs;
    std::vector<std::string> readableFiles;
    int at = 1;
    for (; at < argc; ++at) {
        const std::string_view arg = argv[at];
        if (arg == "--") {
            ++at;
            break;
        }
        if (at + 1 >= argc) {
            Usage();
        }
        if (arg == "--writable") {
            writableDirs.emplace_back(argv[++at]);
        } else if (arg == "--readable") {
            readableFiles.emplace_back(argv[++at]);
        } else {
            Usage();
        }
    }
    if (at >= argc) {
        Usage();
    }

    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/appliance-root.XXXXXX";
    std::vector<char> rootName(pattern.begin(), pattern.end());
    rootName.push_back('\0');
    if (mkdtemp(rootName.data()) == nullptr) {
        Fatal("mkdtemp " + pattern);
    }
    const fs::path root = rootName.data();
    // mkdtemp makes it 0700: unprivileged accounts inside must reach /dev/log
    // and the tools, as on the appliance.
    chmod(root.c_str(), 0755);

    LayOutRoot(root);
    std::vector<std::string> usrBinds;
    LayOutUsr(root, usrBinds);

    std::vector<std::string> args = {"bwrap", "--bind", root.string(), "/"};
    args.insert(args.end(), usrBinds.begin(), usrBinds.end());
    args.insert(args.end(), {"--proc", "/proc", "--bind", (root / "sim" / "kernel").string(), "/proc/sys/kernel",
                             "--dev", "/dev"});
    // The trees at fixed places, not at their host paths, which may lie
    // below a directory a test mounts over.
    args.insert(args.end(), {"--ro-bind", APPLIANCE_SOURCE_DIR, kSourceTreeInside, "--ro-bind",
                             APPLIANCE_BUILD_DIR, kBuildTreeInside});
    // After the trees, so that a directory inside them is writable. The
    // build tree's cache (built patches, shared by the test processes) is
    // one.
    const std::string cache = std::string(APPLIANCE_BUILD_DIR) + "/appliance-cache";
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (!ec) {
        args.insert(args.end(), {"--bind", cache, Inside(cache)});
    }
    for (const auto &dir : writableDirs) {
        args.insert(args.end(), {"--bind", dir, Inside(dir)});
    }
    for (const auto &file : readableFiles) {
        args.insert(args.end(), {"--ro-bind-try", file, Inside(file)});
    }
    args.insert(args.end(), {"--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts",
                             "--die-with-parent", "--setenv", kSandboxMarker, "1", "--setenv", "HOME", "/root",
                             "--unsetenv", "TMPDIR", "--chdir", "/", "--"});
    // Inside, the program starts in "/"; it and the arguments that name a
    // file of the trees (the test binary behind the emulator, a fuzz
    // target's seeds) are given at their places inside.
    std::string program = argv[at++];
    if (program.find('/') != std::string::npos && program.front() != '/') {
        program = fs::absolute(program).lexically_normal().string();
    }
    args.push_back(Inside(program));
    for (; at < argc; ++at) {
        args.push_back(Inside(argv[at]));
    }

    int status = RunAndWait(args);

    fs::remove_all(root, ec);
    if (ec) {
        fprintf(stderr, "appliance sandbox: could not remove %s: %s\n", root.c_str(), ec.message().c_str());
    }
    return status;
}
