// Building the throwaway appliance root and entering it with bubblewrap.
#include "appliance.h"
#include "sandbox_internal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace appliance {
namespace {

constexpr const char *kSandboxMarker = "APPLIANCE_SANDBOX";

[[noreturn]] void Fatal(const std::string &what)
{
    fprintf(stderr, "appliance sandbox: %s: %s\n", what.c_str(), strerror(errno));
    _exit(125);
}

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

std::string SelfPath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) {
        Fatal("readlink /proc/self/exe");
    }
    buf[n] = '\0';
    return buf;
}

// A host directory of tools as a writable directory of links into the host's
// read-only copy of /usr.
void LinkToolDir(const fs::path &host, const fs::path &inside)
{
    MakeDirOrDie(inside);
    std::error_code ec;
    for (const auto &tool : fs::directory_iterator(host)) {
        fs::create_symlink(fs::path(kHostUsr) / host.lexically_relative("/usr") / tool.path().filename(),
                           inside / tool.path().filename(), ec);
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

std::vector<std::string> ThisProgram()
{
    std::vector<std::string> command = ProgramPrefix();
    command.push_back(SelfPath());
    return command;
}

} // namespace

int RunAndWait(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t child = fork();
    if (child < 0) {
        Fatal("fork");
    }
    if (child == 0) {
        execvp(args[0], args.data());
        fprintf(stderr, "appliance sandbox: cannot run %s: %s (run scripts/setup)\n", args[0], strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            Fatal("waitpid");
        }
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

int RunEachTestAlone(int argc, char **argv)
{
    std::vector<std::string> passOn;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.rfind("--gtest_filter", 0) == 0 || arg.rfind("--gtest_list_tests", 0) == 0 ||
            arg.rfind("--gtest_repeat", 0) == 0 || arg == "--help" || arg == "-h") {
            return -1;
        }
        passOn.emplace_back(arg);
    }

    std::string listCommand;
    for (const auto &part : ThisProgram()) {
        listCommand += "'" + part + "' ";
    }
    FILE *listing = popen((listCommand + "--gtest_list_tests").c_str(), "r");
    if (listing == nullptr) {
        Fatal("list tests");
    }
    std::vector<std::string> tests;
    std::string suite;
    char line[1024];
    while (fgets(line, sizeof line, listing) != nullptr) {
        std::string text(line);
        text = text.substr(0, text.find_first_of("#\n"));
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        if (text.empty()) {
            continue;
        }
        if (text[0] != ' ') {
            suite = text;
        } else {
            tests.push_back(suite + text.substr(text.find_first_not_of(' ')));
        }
    }
    if (pclose(listing) != 0) {
        fprintf(stderr, "appliance sandbox: listing the tests failed\n");
        return 1;
    }

    std::vector<std::string> failed;
    for (const auto &test : tests) {
        std::vector<std::string> command = ThisProgram();
        command.push_back("--gtest_filter=" + test);
        command.insert(command.end(), passOn.begin(), passOn.end());
        if (RunAndWait(command) != 0) {
            failed.push_back(test);
        }
    }
    for (const auto &test : failed) {
        printf("failed: %s\n", test.c_str());
    }
    printf("%zu passed, %zu failed\n", tests.size() - failed.size(), failed.size());
    return failed.empty() ? 0 : 1;
}

bool InSandbox()
{
    const char *marker = getenv(kSandboxMarker);
    return marker != nullptr && strcmp(marker, "1") == 0;
}

std::string BuildDir()
{
    return APPLIANCE_BUILD_DIR;
}

std::string SourceDir()
{
    return APPLIANCE_SOURCE_DIR;
}

std::vector<std::string> ProgramPrefix()
{
    std::string emulator = APPLIANCE_EMULATOR;
    if (emulator.empty()) {
        return {};
    }
    return {emulator};
}

void EnterSandbox(int argc, char **argv, const SandboxOptions &options)
{
    if (InSandbox()) {
        StartInside(options.captureSyslog);
        return;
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
    // Shorter first, so a build tree inside the source tree is bound over it.
    std::vector<std::string> trees = {SourceDir(), BuildDir()};
    if (trees[1].size() < trees[0].size()) {
        std::swap(trees[0], trees[1]);
    }
    for (const auto &tree : trees) {
        args.insert(args.end(), {"--ro-bind", tree, tree});
    }
    // After the trees, so that a directory inside them is writable.
    for (const auto &dir : options.writableDirs) {
        args.insert(args.end(), {"--bind", dir, dir});
    }
    for (const auto &file : options.readableFiles) {
        args.insert(args.end(), {"--ro-bind-try", file, file});
    }
    args.insert(args.end(), {"--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts",
                             "--die-with-parent", "--setenv", kSandboxMarker, "1", "--setenv", "HOME", "/root",
                             "--unsetenv", "TMPDIR", "--chdir", "/", "--"});
    for (const auto &part : ProgramPrefix()) {
        args.push_back(part);
    }
    args.push_back(SelfPath());
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }

    int status = RunAndWait(args);

    std::error_code ec;
    fs::remove_all(root, ec);
    if (ec) {
        fprintf(stderr, "appliance sandbox: could not remove %s: %s\n", root.c_str(), ec.message().c_str());
    }
    exit(status);
}

} // namespace appliance
