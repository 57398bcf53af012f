// Small routines the whole updater shares: running shell commands, unmounts
// and the update log.
#include "child_wait.h"
#include "corelib.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "exception_barrier.h"
#include "malloc_ptr.h"
#include "shell_command.h"
#include "spawn_actions.h"
#include "updater.h"
#include "updater_held_dir.h"
#include "hwlib.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char *kUpdateLog = "/var/log/corvupdate.log";
constexpr const char *kRootMountPoint = "/tmpRoot";

// While a command runs, the updater ignores the terminal's interrupt and
// quit and the command takes them at their default (unless the updater
// already ignored them), as under system(): a key pressed at the terminal
// ends the command, and the updater goes on to fail the step.
class InterruptsLeftToCommand {
public:
    InterruptsLeftToCommand()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigemptyset(&forCommand_);
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            saved_[i].held = sigaction(kSignals[i], &ignore, &saved_[i].action) == 0;
            if (saved_[i].held && saved_[i].action.sa_handler != SIG_IGN) {
                sigaddset(&forCommand_, kSignals[i]);
            }
        }
    }
    ~InterruptsLeftToCommand()
    {
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            if (saved_[i].held) {
                sigaction(kSignals[i], &saved_[i].action, nullptr);
            }
        }
    }
    InterruptsLeftToCommand(const InterruptsLeftToCommand &) = delete;
    InterruptsLeftToCommand &operator=(const InterruptsLeftToCommand &) = delete;

    // The signals the command must find at their default.
    const sigset_t &ForCommand() const { return forCommand_; }

private:
    static constexpr int kSignals[] = {SIGINT, SIGQUIT};
    struct Saved {
        struct sigaction action {};
        bool held = false;
    } saved_[std::size(kSignals)];
    sigset_t forCommand_ {};
};

// A shell would only start the program and wait: start it directly, which
// spares a shell's start for each of the update's many commands. The wait
// status as the shell would give it, or nothing when the shell must run the
// command after all (a script without "#!" is the shell's to read).
std::optional<int> RunWithoutShell(const std::vector<std::string> &words, bool quiet)
{
    std::vector<char *> argv;
    for (const std::string &word : words) {
        argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);

    corv::SpawnActions actions;
    corv::SpawnAttributes attributes;
    const InterruptsLeftToCommand interrupts;
    bool ready = actions.ready() && attributes.ready() &&
                 posix_spawnattr_setsigdefault(attributes.get(), &interrupts.ForCommand()) == 0 &&
                 posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF) == 0;
    if (quiet) {
        // As the shell makes "> /dev/null 2>&1".
        ready = ready &&
                posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null",
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0666) == 0 &&
                posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO) == 0;
    }
    if (!ready) {
        return std::nullopt;
    }
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    // The shell's statuses for a program it cannot find or may not run.
    if (error == ENOENT) {
        return W_EXITCODE(127, 0);
    }
    if (error == EACCES) {
        return W_EXITCODE(126, 0);
    }
    if (error != 0) {
        return std::nullopt;
    }
    int status = 0;
    return corv::WaitChild(pid, &status) == pid ? status : -1;
}

// The wait status of a shell command, as system() gives it: -1 when it could
// not be run.
int CommandWaitStatus(const char *szCmd)
{
    const corv::ChildWaitAllowed waitable;
    std::vector<std::string> words;
    bool quiet = false;
    if (szCmd != nullptr && corv::SplitSimpleCommand(szCmd, &words, &quiet)) {
        if (const std::optional<int> status = RunWithoutShell(words, quiet)) {
            return *status;
        }
    }
    return system(szCmd);
}

} // namespace

int UPDTShellStatus(const char *szCmd)
try {
    const int waitStatus = CommandWaitStatus(szCmd);
    if (waitStatus == -1 || !WIFEXITED(waitStatus)) {
        return -1;
    }
    return WEXITSTATUS(waitStatus);
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTExecute(const char *szCmd)
try {
    if (szCmd == nullptr) {
        return -1;
    }
    int status = UPDTShellStatus(szCmd);
    if (status != 0) {
        // The command may reach what the run holds through "/proc", which
        // means nothing once the run has ended: the log shows those names
        // as they are named now.
        CORV_LOG("%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, UPDTShownName(szCmd).c_str(),
                 status);
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTUmount(const char *szMountPoint)
try {
    char szCmd[1024];
    const std::string mountPoint = corv::ShellQuote(szMountPoint != nullptr ? szMountPoint : "");
    if (!corv::FormatWhole(szCmd, sizeof szCmd, gIsNetInstall ? "/bin/umount -f %s" : "/bin/umount -R %s",
                           mountPoint.c_str())) {
        return -1;
    }
    const int waitStatus = CommandWaitStatus(szCmd);
    if (waitStatus == -1) {
        return 255;
    }
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTMountRootPartition(const char *szDevPath)
try {
    char szCmd[1024];
    snprintf(szCmd, sizeof szCmd, "/bin/mkdir -p %s > /dev/null 2>&1", kRootMountPoint);
    int status = UPDTShellStatus(szCmd);
    if (status != 0) {
        CORV_LOG("fail to make directory :%s", kRootMountPoint);
        return status;
    }
    const char *szDevice = szDevPath != nullptr ? szDevPath : "";
    FS_INFO *info = nullptr;
    const bool mounted = CORVFSInfoGet(kRootMountPoint, &info) == 1 && info != nullptr &&
                         strcmp(info->szDevice, szDevice) == 0;
    CORVFSInfoFree(info);
    if (mounted) {
        CORV_LOG("already mounted. dev=%s, path=%s", szDevice, kRootMountPoint);
        return 0;
    }
    const std::string device = corv::ShellQuote(szDevice);
    if (!corv::FormatWhole(szCmd, sizeof szCmd, "/bin/mount %s %s", device.c_str(), kRootMountPoint)) {
        CORV_LOG("mount root partition failed. devPath=%s, path=%s", szDevice, kRootMountPoint);
        return -1;
    }
    status = UPDTShellStatus(szCmd);
    if (status != 0) {
        CORV_LOG("mount root partition failed. devPath=%s, path=%s", szDevice, kRootMountPoint);
    }
    return status;
} CORV_FAIL_ON_EXCEPTION(-1)

void UPDTLogWrite(const char *szMessage)
{
    if (szMessage == nullptr) {
        return;
    }
    const size_t size = strlen(szMessage) + 24;
    corv::MallocPtr<char> line(static_cast<char *>(malloc(size)));
    if (!line) {
        return;
    }
    char szTime[64] = {};
    time_t now = CORVPlatformTime(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
        strftime(szTime, sizeof szTime, "%Y/%m/%d %H:%M:%S", &local);
    }
    snprintf(line.get(), size, "%s\t%s", szTime, szMessage);
    WLIBCErrorLogSet(kUpdateLog, line.get());
}
