// Long-running processes the appliance has (its daemons, an rsync peer) and
// the sweep that ends every process a test left behind.
#include "appliance.h"
#include "appliance_system.h"
#include "child_wait.h"
#include "sandbox_internal.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace appliance {
namespace {

// A bare program name given to StartProcess gets its copy of the idle program under kIdleHome.
// Each rsync daemon's config and log are named under kRsyncHome. kPatience bounds both the wait
// for rsync to listen and the sweep of stray processes.
constexpr const char *kIdleHome = "/sim/processes";
constexpr const char *kRsyncHome = "/sim/rsyncd";
constexpr auto kPatience = std::chrono::seconds(10);

// Pids present when TakeProcessBaseline ran; EndStrayProcesses spares these.
std::set<pid_t> gBaselineProcesses;

[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + strerror(errno));
}

// Every all-digit name in /proc is taken as a pid. Names such as "self" leave `end` on a non-digit
// and are skipped.
std::set<pid_t> SandboxProcesses()
{
    std::set<pid_t> pids;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        Fail("opendir /proc");
    }
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        if (*end == '\0' && pid > 0) {
            pids.insert(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return pids;
}

bool Gone(pid_t pid)
{
    // A child of ours stays a zombie until reaped here; others are reaped by
    // the sandbox's init.
    int status;
    // True once we reap the pid, or once kill reports ESRCH. Any other kill error, such as EPERM,
    // counts as still running.
    return waitpid(pid, &status, WNOHANG) == pid || (kill(pid, 0) != 0 && errno == ESRCH);
}

// Retries on EINTR and on short reads. End of file before `size` bytes means the starter exited
// without writing, and that throws.
void ReadWhole(int fd, void *buf, size_t size)
{
    auto *bytes = static_cast<char *>(buf);
    while (size > 0) {
        ssize_t got = read(fd, bytes, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw std::runtime_error("lost the daemon's start-up report");
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
}

// Starts `program` with argv in a session of its own, its parent gone at once, so the
// sandbox's init reaps it when it ends, as a daemon's is on the appliance
// (a process that stays our zombie would still answer kill(pid, 0)).
pid_t StartDetached(const std::string &program, const std::vector<std::string> &argv)
{
    // pidPipe carries the daemon's pid from the starter. execPipe carries errno from a failed
    // exec. Because of O_CLOEXEC, a successful exec closes the daemon's write end, so the parent
    // reads end of file.
    int pidPipe[2];
    int execPipe[2];
    if (pipe2(pidPipe, O_CLOEXEC) != 0 || pipe2(execPipe, O_CLOEXEC) != 0) {
        Fail("pipe");
    }
    corv::UniqueFd pidRead(pidPipe[0]);
    corv::UniqueFd pidWrite(pidPipe[1]);
    corv::UniqueFd execRead(execPipe[0]);
    corv::UniqueFd execWrite(execPipe[1]);

    // The pointer array is built before the fork, so the children only use memory that already
    // exists. The pointers stay valid because `argv` outlives the call.
    std::vector<char *> args;
    for (const auto &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);

    corv::ChildWaitAllowed waitable;
    pid_t starter = fork();
    if (starter < 0) {
        Fail("fork");
    }
    if (starter == 0) {
        // The starter leads a new session and forks the daemon, which is therefore not a session
        // leader. The starter then exits, leaving the daemon without its parent.
        setsid();
        pid_t daemon = fork();
        if (daemon == 0) {
            sigset_t none;
            sigemptyset(&none);
            // Clears the signal mask and default handlers so the daemon does not inherit what the
            // harness blocked or ignored. Its stdin is /dev/null.
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) {
                signal(sig, SIG_DFL);
            }
            int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            execv(program.c_str(), args.data());
            int error = errno;
            (void)!write(execWrite.get(), &error, sizeof error);
            _exit(127);
        }
        (void)!write(pidWrite.get(), &daemon, sizeof daemon);
        // The starter reports the daemon's pid, which is negative if fork failed, and exits.
        _exit(daemon < 0 ? 1 : 0);
    }
    // The parent closes its own write ends. Otherwise neither read below could ever see end of
    // file, and a failed child would hang this call.
    pidWrite.reset();
    execWrite.reset();
    int status = 0;
    // The starter is reaped before anything is read, so the daemon is already orphaned when its
    // pid is returned.
    corv::WaitChild(starter, &status);
    pid_t daemon = -1;
    ReadWhole(pidRead.get(), &daemon, sizeof daemon);
    if (daemon < 0) {
        throw std::runtime_error("fork failed for " + program);
    }
    // The report pipe closes without a word when exec succeeds.
    int error = 0;
    // This blocks until exec succeeds, when the read gets end of file and returns 0, or until the
    // daemon writes a whole errno value.
    if (read(execRead.get(), &error, sizeof error) == static_cast<ssize_t>(sizeof error)) {
        errno = error;
        Fail("exec " + program);
    }
    return daemon;
}

// Connects every 5 ms until kPatience runs out. It stops early once kill(daemon, 0) fails, meaning
// the detached daemon has ended and been reaped. Either way it throws with the log text, or with
// no log text if the log file is absent.
void WaitUntilListening(pid_t daemon, const std::string &address, int port, const std::string &log)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        // A new socket for each try, since a socket whose connect failed is not reused.
        corv::UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connect(probe.get(), reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0) {
            return;
        }
        if (kill(daemon, 0) != 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string logText = Exists(log) ? ReadFile(log) : "";
    throw std::runtime_error("rsync daemon did not listen on " + address + ":" + std::to_string(port) + ": " + logText);
}

} // namespace

// A bare name such as "worker" runs as "/sim/processes/worker", a copy of the idle program made
// with mode 0755 if the file is not there yet. The argv is passed unchanged, so argv[0] keeps the
// bare name. The pid file, if one is named, gets the pid and a newline.
pid_t StartProcess(const std::vector<std::string> &argv, const std::string &pidFile)
{
    if (argv.empty() || argv[0].empty()) {
        throw std::invalid_argument("StartProcess needs a program");
    }
    std::string program = argv[0];
    if (program.find('/') == std::string::npos) {
        program = std::string(kIdleHome) + "/" + program;
    }
    if (!Exists(program)) {
        // A copy rather than a link: /proc/<pid>/exe then names the program too.
        MakeDir(fs::path(program).parent_path());
        std::error_code ec;
        fs::copy_file(TreeFile(APPLIANCE_IDLE_PROGRAM), program, ec);
        if (ec) {
            throw std::runtime_error("copy the idle program to " + program + ": " + ec.message());
        }
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    }
    pid_t pid = StartDetached(program, argv);
    if (!pidFile.empty()) {
        WriteFile(pidFile, std::to_string(pid) + "\n");
    }
    return pid;
}

pid_t StartRsyncDaemon(const RsyncDaemon &daemon)
{
    const std::string name = std::string(kRsyncHome) + "/" + daemon.address + "-" + std::to_string(daemon.port);
    // Run as root, files land as root: the module serves another node's root.
    std::string config = "use chroot = no\nuid = root\ngid = root\nlog file = " + name + ".log\n";
    for (const auto &module : daemon.modules) {
        MakeDir(module.path);
        // Mode 0600: rsync's default strict modes refuse a secrets file that others can read.
        WriteFile(module.secretsFile, module.authUser + ":" + module.password + "\n", 0600);
        config += "[" + module.name + "]\n  path = " + module.path + "\n  auth users = " + module.authUser +
                  "\n  secrets file = " + module.secretsFile + "\n  read only = " + (module.readOnly ? "yes" : "no") +
                  "\n";
    }
    WriteFile(name + ".conf", config);
    const std::string rsync = "/usr/bin/rsync";
    // --no-detach keeps rsync in the process whose pid StartDetached returns. The liveness check
    // in WaitUntilListening and the sweep both follow the real server.
    pid_t pid = StartDetached(rsync, {rsync, "--daemon", "--no-detach", "--config=" + name + ".conf",
                               "--address=" + daemon.address, "--port=" + std::to_string(daemon.port)});
    WaitUntilListening(pid, daemon.address, daemon.port, name + ".log");
    return pid;
}

void TakeProcessBaseline()
{
    gBaselineProcesses = SandboxProcesses();
}

// Sends SIGKILL to each pid that is neither in the baseline nor this process. It then polls every
// 1 ms until each one is gone or kPatience passes. Survivors past the deadline are left without an
// error, and processes that appear during the sweep are not signalled.
void EndStrayProcesses()
{
    std::set<pid_t> strays;
    for (pid_t pid : SandboxProcesses()) {
        if (gBaselineProcesses.count(pid) == 0 && pid != getpid()) {
            strays.insert(pid);
            kill(pid, SIGKILL);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!strays.empty() && std::chrono::steady_clock::now() < deadline) {
        // Gone also reaps pids that are our own children, so they stop counting as zombies.
        std::erase_if(strays, Gone);
        if (!strays.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

} // namespace appliance
