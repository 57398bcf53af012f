/*
 * Tests the library's ways of starting programs (WLIBCExec, WLIBCExecl, WLIBCProcSpawn, pipe
 * streams, WLIBCProcFork and WLIBCProcForkCloseIO), and its pid files, command-line matching,
 * container check, interrupt-retrying I/O and process search. Shell report tools record into /tmp
 * files what a started program found (environment, working directory, descriptors, signals,
 * session and priority), and the tests read those back once the library has returned or, for
 * detached programs, once the file appears. Tests that change the caller's signals, priority or
 * locks do so inside testutil::RunInChild and check its returned number. Error codes are read
 * through WLIBCErrCodeGet after WLIBCErrSet has cleared them.
 */
#include "appliance.h"
#include "child_helper.h"
#include "corelib.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Reads what the shell itself was given, not what it adds for its children.
constexpr const char *kReportTool = "#!/bin/sh\n"
                                    "tr '\\0' '\\n' < /proc/$$/environ > /tmp/run.env\n"
                                    "readlink /proc/$$/cwd > /tmp/run.cwd\n"
                                    "printf '%s|' \"$@\" > /tmp/run.args\n"
                                    "exit 3\n";

// Polls up to 200 times at 10 ms, about two seconds, for a file that exists and is not empty;
// detached programs write their report after the library has returned.
bool WaitForFile(const std::string &path)
{
    for (int i = 0; i < 200; ++i) {
        if (appliance::Exists(path) && !appliance::ReadFile(path).empty()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Returns the child's pid, or -1 when fork fails; a child whose exec fails ends with 127. Callers
// end it with Stop.
pid_t StartSleeper(const char *seconds)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", "/bin/sleep", seconds, static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waiting after SIGKILL reaps the child, so no zombie stays behind to match later searches.
void Stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

using ProcExec = appliance::ApplianceTest;

TEST_F(ProcExec, DefaultRunIsInRootWithOnlyPath)
{
    appliance::InstallTool("/usr/bin/report", kReportTool);
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    setenv("CORV_SECRET", "inherited", 1);
    ASSERT_EQ(chdir("/tmp"), 0);

    // Arguments after the first nullptr are not passed, so "never" does not reach the program; the
    // result 3 is the tool's own exit status.
    EXPECT_EQ(WLIBCExec("/usr/bin/report", "one", "two words", nullptr, "never"), 3);
    EXPECT_EQ(appliance::ReadFile("/tmp/run.env"), "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n");
    EXPECT_EQ(appliance::ReadFile("/tmp/run.cwd"), "/\n");
    EXPECT_EQ(appliance::ReadFile("/tmp/run.args"), "one|two words|");

    // Without CLEAR_ENV and CHDIR_ROOT the caller's setting carries over.
    EXPECT_EQ(WLIBCExecl("/usr/bin/report", 0, "x", static_cast<char *>(nullptr)), 3);
    EXPECT_NE(appliance::ReadFile("/tmp/run.env").find("CORV_SECRET=inherited\n"), std::string::npos);
    EXPECT_EQ(appliance::ReadFile("/tmp/run.cwd"), "/tmp\n");
}

TEST_F(ProcExec, FailuresShowInTheResult)
{
    appliance::InstallTool("/usr/bin/killed", "#!/bin/sh\nkill -9 $$\n");
    appliance::WriteFile("/tmp/not-executable", "#!/bin/sh\nexit 0\n", 0644);
    // A program ended by a signal gives -1 and the code 0x2A00; one that cannot be run gives 255
    // and sets no code. WLIBCProcSpawn with waiting must give the same results.
    struct Case {
        const char *path;
        int result;
        int code;
    } cases[] = {
        {"/usr/bin/killed", -1, 0x2A00},
        {"/usr/bin/no-such-program", 255, 0},
        {"/tmp/not-executable", 255, 0},
        {"/bin/true", 0, 0},
    };
    for (const auto &c : cases) {
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCExecl(c.path, PROC_FORK_DEFAULT, static_cast<char *>(nullptr)), c.result) << c.path;
        EXPECT_EQ(WLIBCErrCodeGet(), c.code) << c.path;
        char *argv[] = {const_cast<char *>(c.path), nullptr};
        EXPECT_EQ(WLIBCProcSpawn(c.path, argv, 1), c.result) << c.path;
    }
}

TEST_F(ProcExec, ChildrenAreWaitedForEvenWithNoCldWait)
{
    appliance::InstallTool("/usr/bin/report", kReportTool);
    struct sigaction noWait {};
    noWait.sa_handler = SIG_DFL;
    noWait.sa_flags = SA_NOCLDWAIT;
    // With SA_NOCLDWAIT the kernel may reap children on their own, so a plain wait could not
    // return the exit status; the library must still give 3, and the caller's flag must still be
    // set afterwards.
    ASSERT_EQ(sigaction(SIGCHLD, &noWait, nullptr), 0);

    EXPECT_EQ(WLIBCExec("/usr/bin/report", nullptr, nullptr, nullptr, nullptr), 3);
    char *argv[] = {const_cast<char *>("/usr/bin/report"), nullptr};
    EXPECT_EQ(WLIBCProcSpawn("/usr/bin/report", argv, 1), 3);

    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_NE(now.sa_flags & SA_NOCLDWAIT, 0);
}

// The tool sleeps 0.2 s so the process that started it is gone first, then records fields 4 and 6
// of its stat line (parent pid and session) and the target of its standard input, writing to a
// temporary name and renaming so WaitForFile never sees half a line.
TEST_F(ProcExec, DetachedProgramsBelongToInit)
{
    // The grandchild reports its parent, session and standard input.
    appliance::InstallTool("/usr/bin/orphan",
                           "#!/bin/sh\nsleep 0.2\n"
                           "echo \"$(cut -d' ' -f4,6 /proc/$$/stat) $(readlink /proc/$$/fd/0)\" > /tmp/$1.tmp\n"
                           "mv /tmp/$1.tmp /tmp/$1\n");
    // setsid fails with EPERM when this process already leads a process group; either way getsid
    // then names the caller's session.
    ASSERT_EQ(setsid() >= 0 || errno == EPERM, true);
    const std::string session = std::to_string(getsid(0));

    EXPECT_EQ(WLIBCExecl("/usr/bin/orphan", PROC_FORK_DEFAULT | PROC_FORK_DETACH, "execl",
                         static_cast<char *>(nullptr)),
              0);
    char *argv[] = {const_cast<char *>("/usr/bin/orphan"), const_cast<char *>("spawn"), nullptr};
    // With its last argument 0, WLIBCProcSpawn returns 0 without waiting, and its program must
    // also belong to init with /dev/null as input.
    EXPECT_EQ(WLIBCProcSpawn("/usr/bin/orphan", argv, 0), 0);

    ASSERT_TRUE(WaitForFile("/tmp/execl"));
    ASSERT_TRUE(WaitForFile("/tmp/spawn"));
    const std::string execl = appliance::ReadFile("/tmp/execl");
    EXPECT_EQ(execl.substr(0, 2), "1 ") << execl;
    EXPECT_NE(execl.find(" /dev/null"), std::string::npos) << execl;
    // The characters after "1 " are the program's session; they must not be the caller's session
    // followed by a blank.
    EXPECT_NE(execl.substr(2, session.size() + 1), session + " ") << "SETSID gave a new session: " << execl;
    const std::string spawn = appliance::ReadFile("/tmp/spawn");
    EXPECT_EQ(spawn.substr(0, 2), "1 ") << spawn;
    EXPECT_NE(spawn.find(" /dev/null"), std::string::npos) << spawn;
}

TEST_F(ProcExec, ProgramRunsAsItsOwner)
{
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    appliance::WriteFile("/opt/corv/bin/owner", "#!/bin/sh\nid -u > /tmp/owner.uid\nid -ru >> /tmp/owner.uid\n", 0755);
    ASSERT_EQ(chown("/opt/corv/bin/owner", nobody->pw_uid, nobody->pw_gid), 0);

    // With PROC_EXEC_AS_OWNER the program runs as the file's owner, in both its effective and real
    // user ID, while the caller stays root.
    EXPECT_EQ(WLIBCExecl("/opt/corv/bin/owner", PROC_FORK_DEFAULT | PROC_EXEC_AS_OWNER, static_cast<char *>(nullptr)),
              0);
    const std::string uid = std::to_string(nobody->pw_uid);
    EXPECT_EQ(appliance::ReadFile("/tmp/owner.uid"), uid + "\n" + uid + "\n");
    EXPECT_EQ(getuid(), 0u);
}

// What a started program finds: its ignored and blocked signals, its
// descriptors, environment, working directory, session and priority, each in
// /tmp/run-<tag>.*. The signals are read by the shell itself before it starts
// anything; it makes redirections in its own process, so the descriptors are
// listed before any (the listing's own pipe comes on top of them).
constexpr const char *kSetUpReportTool =
    "#!/bin/sh\n"
    "while read -r key value; do\n"
    "  case $key in SigBlk:|SigIgn:) echo \"$key $value\";; esac\n"
    "done < /proc/self/status > /tmp/run-$1.sig\n"
    "fds=$(/usr/bin/find /proc/$$/fd -mindepth 1 -printf '%f %l\\n')\n"
    "echo \"$fds\" > /tmp/run-$1.fds\n"
    "/usr/bin/tr '\\0' '\\n' < /proc/$$/environ > /tmp/run-$1.env\n"
    "/usr/bin/readlink /proc/$$/cwd > /tmp/run-$1.cwd\n"
    "echo $$ $(/usr/bin/cut -d' ' -f6,19 /proc/$$/stat) > /tmp/run-$1.stat\n"
    "exit 3\n";

// The buffer is zero-filled and readlink may use at most 255 bytes, so the target always ends in a
// zero byte; a failed or empty readlink gives "".
std::string DescriptorTarget(const std::string &link)
{
    char target[256] = {};
    return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// fd -> target of the program's descriptors.
std::map<int, std::string> ReportedDescriptors(const std::string &tag)
{
    // Each line of the report is "<fd> <target>" as find printed it; the number before the first
    // blank is the key and the rest the target.
    std::map<int, std::string> fds;
    std::istringstream lines(appliance::ReadFile("/tmp/run-" + tag + ".fds"));
    for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.find(' ');
        fds[std::stoi(line.substr(0, blank))] = line.substr(blank + 1);
    }
    return fds;
}

// The blocked and ignored signals of this process, as the report tool
// writes them.
std::string OwnSignals()
{
    // The shell's read collapses the tabs after the key, so each line is rebuilt as the key, one
    // blank and the value, matching the tool's echo byte for byte.
    std::string lines;
    std::istringstream status(appliance::ReadFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
            const size_t value = line.find_first_not_of(" \t", line.find(':') + 1);
            lines += line.substr(0, line.find(':') + 1) + " " + line.substr(value) + "\n";
        }
    }
    return lines;
}

// A caller's signals of each kind a program may find: an ignored signal
// stays ignored and a blocked one blocked; one with a handler is at its
// default in the program.
bool SetCallerSignals()
{
    // SIGPIPE is ignored, SIGUSR1 gets a handler (a lambda without captures converts to a plain
    // function pointer) and SIGUSR2 is blocked; the first failing call makes the result false.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    return signal(SIGPIPE, SIG_IGN) != SIG_ERR && signal(SIGUSR1, [](int) {}) != SIG_ERR &&
           sigprocmask(SIG_BLOCK, &blocked, nullptr) == 0;
}

TEST_F(ProcExec, ProgramFindsWhatAForkedChildWouldSetUp)
{
    appliance::InstallTool("/usr/bin/report", kSetUpReportTool);
    appliance::MakeDir("/run/corvsdk/lock");
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    setenv("CORV_SECRET", "inherited", 1);
    ASSERT_EQ(chdir("/tmp"), 0);
    int inherited[2];
    ASSERT_EQ(pipe(inherited), 0);
    // The target of the pipe's read end lets the test tell that same pipe apart in the program's
    // descriptor list.
    const std::string pipeTarget = DescriptorTarget("/proc/self/fd/" + std::to_string(inherited[0]));
    const std::string session = std::to_string(getsid(0));
    const bool underEmulator = !appliance::ProgramPrefix().empty();

    const int flagSets[] = {
        0,
        PROC_FORK_NULL_STDIO,
        PROC_FORK_DROP_LOCKS | PROC_FORK_SETSID,
        PROC_FORK_DEFAULT,
        0xAB, // the default without CHDIR_ROOT
        0xB3, // the default without CLEAR_ENV
        PROC_FORK_DEFAULT | PROC_FORK_CLOSE_FDS,
        PROC_FORK_CLEAR_ENV | PROC_FORK_CHDIR_ROOT | PROC_FORK_CLOSE_FDS,
    };
    // Once at the caller's priority 0, once at 5: a child that must reset it
    // cannot be started the same way as one that keeps it.
    for (const int callerNice : {0, 5}) {
        // The lambda returns 0 only when every step worked; 100 to 103 name the step that failed.
        const int started = testutil::RunInChild([&] {
            if (setpriority(PRIO_PROCESS, 0, callerNice) != 0 || WLIBCFileLock(0x10 | 6, 0) != 0) {
                return 100;
            }
            if (!SetCallerSignals()) {
                return 103;
            }
            // The caller's signals are saved before any program starts, for comparison with what
            // each program found.
            appliance::WriteFile("/tmp/caller-" + std::to_string(callerNice) + ".sig", OwnSignals());
            for (const int flags : flagSets) {
                const std::string tag = std::to_string(callerNice) + "-" + std::to_string(flags);
                // The report tool always exits 3, so any other result means the program was not
                // started and waited for.
                if (WLIBCExecl("/usr/bin/report", flags, tag.c_str(), static_cast<char *>(nullptr)) != 3) {
                    return 101;
                }
            }
            // The caller's own hold is untouched by its programs.
            return WLIBCFileLockTableGet()[1].count == 1 ? 0 : 102;
        });
        ASSERT_EQ(started, 0) << "nice " << callerNice;
        const std::string callerSignals = appliance::ReadFile("/tmp/caller-" + std::to_string(callerNice) + ".sig");
        ASSERT_NE(callerSignals.find("SigIgn:"), std::string::npos) << callerSignals;

        for (const int flags : flagSets) {
            const std::string tag = std::to_string(callerNice) + "-" + std::to_string(flags);
            SCOPED_TRACE("nice " + std::to_string(callerNice) + ", flags " + std::to_string(flags));
            const auto fds = ReportedDescriptors(tag);
            // Standard descriptors are /dev/null with PROC_FORK_NULL_STDIO, and otherwise point
            // where this test process's own descriptors point.
            for (int fd = 0; fd < 3; ++fd) {
                const auto found = fds.find(fd);
                const std::string expected = (flags & PROC_FORK_NULL_STDIO) != 0
                                                 ? "/dev/null"
                                                 : DescriptorTarget("/proc/self/fd/" + std::to_string(fd));
                EXPECT_EQ(found != fds.end() ? found->second : "", expected) << "fd " << fd;
            }
            // For every flag set, no descriptor of the program may lead into the lock directory.
            for (const auto &[fd, target] : fds) {
                EXPECT_EQ(target.find("/run/corvsdk/lock/"), std::string::npos) << "a named lock was inherited: " << fd;
            }
            const auto pipeEnd = fds.find(inherited[0]);
            const bool pipeKept = pipeEnd != fds.end() && pipeEnd->second == pipeTarget;
            // The pipe's read end must survive exactly when PROC_FORK_CLOSE_FDS is not set,
            // matched by both its number and its target.
            EXPECT_EQ(pipeKept, (flags & PROC_FORK_CLOSE_FDS) == 0);

            // A user-mode emulator keeps signals of its own.
            if (!underEmulator) {
                EXPECT_EQ(appliance::ReadFile("/tmp/run-" + tag + ".sig"), callerSignals);
            }

            const std::string env = appliance::ReadFile("/tmp/run-" + tag + ".env");
            // With PROC_FORK_CLEAR_ENV only the caller's PATH is passed on; without it the
            // caller's variables, CORV_SECRET among them, reach the program.
            if ((flags & PROC_FORK_CLEAR_ENV) != 0) {
                EXPECT_EQ(env, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n");
            } else {
                EXPECT_NE(env.find("CORV_SECRET=inherited\n"), std::string::npos) << env;
            }
            EXPECT_EQ(appliance::ReadFile("/tmp/run-" + tag + ".cwd"),
                      (flags & PROC_FORK_CHDIR_ROOT) != 0 ? "/\n" : "/tmp\n");

            // "<pid> <session> <nice>"
            std::istringstream stat(appliance::ReadFile("/tmp/run-" + tag + ".stat"));
            std::string pid, sid, nice;
            stat >> pid >> sid >> nice;
            // With PROC_FORK_SETSID the program leads a new session, so its session equals its
            // pid; with PROC_FORK_RESET_NICE its priority is 0 whatever the caller's was.
            EXPECT_EQ(sid, (flags & PROC_FORK_SETSID) != 0 ? pid : session);
            EXPECT_EQ(nice, (flags & PROC_FORK_RESET_NICE) != 0 ? "0" : std::to_string(callerNice));
        }
    }
    close(inherited[0]);
    close(inherited[1]);

    // Without PATH in the caller nothing at all is passed on.
    unsetenv("PATH");
    EXPECT_EQ(WLIBCExec("/usr/bin/report", "nopath", nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(appliance::ReadFile("/tmp/run-nopath.env"), "");
}

// Every way the library starts a program, each running path with the one
// argument tag. Result: the program's exit status, -1 when a signal ended
// it, or -2 when the library does not wait for it (a detached program, or
// a program of the caller's own fork).
struct Starter {
    const char *name;
    // False for detached programs and for the two fork starters, whose run returns -2 instead of
    // an exit status.
    bool libraryWaits;
    std::function<int(const char *path, const char *tag)> run;
};

// Exit 3 gives 3 and a signal gives -1; anything else, such as a stopped child, gives -3.
int StatusOf(int waitStatus)
{
    return WIFSIGNALED(waitStatus) ? -1 : WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -3;
}

// A stream that could not be opened gives -3. Reading to the end first means the child never
// blocks on a full pipe before the close waits for it.
int ClosePipeStream(FILE *stream)
{
    if (stream == nullptr) {
        return -3;
    }
    char buffer[256];
    while (fread(buffer, 1, sizeof buffer, stream) > 0) {
    }
    const int status = WLIBCPclose(stream);
    return status < 0 ? -3 : StatusOf(status);
}

int PopenAndClose(const char *path, const char *mode, const char *tag)
{
    FILE *stream = WLIBCPopen(path, mode, tag, static_cast<char *>(nullptr));
    // A write stream is never read: closing it ends the program's input.
    if (stream != nullptr && std::strchr(mode, 'w') != nullptr) {
        const int status = WLIBCPclose(stream);
        return status < 0 ? -3 : StatusOf(status);
    }
    // Read streams are drained before the close, through ClosePipeStream.
    return ClosePipeStream(stream);
}

// Gets the result of a fork call: the child runs path with the tag and ends with 255 if exec
// fails; the parent waits, then gives -2 whatever the status was, or -3 when the fork or the wait
// failed.
int ForkAndExec(pid_t pid, const char *path, const char *tag)
{
    if (pid == 0) {
        execl(path, path, tag, static_cast<char *>(nullptr));
        _exit(255);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid ? -2 : -3;
}

// Each starter's index sets its tag, and so the names of its report files, so the order of this
// array matters to the tests that read them.
const Starter kStarters[] = {
    {"WLIBCExecl", true,
     [](const char *path, const char *tag) { return WLIBCExecl(path, 0, tag, static_cast<char *>(nullptr)); }},
    {"WLIBCExecl as the owner (forked)", true,
     [](const char *path, const char *tag) {
         return WLIBCExecl(path, PROC_FORK_NULL_STDIO | PROC_EXEC_AS_OWNER, tag, static_cast<char *>(nullptr));
     }},
    {"WLIBCExecl detached", false,
     [](const char *path, const char *tag) {
         // A detached start returns 0 without waiting, reported as -2 to match libraryWaits being
         // false.
         return WLIBCExecl(path, PROC_FORK_DEFAULT | PROC_FORK_DETACH, tag, static_cast<char *>(nullptr)) == 0 ? -2
                                                                                                               : -3;
     }},
    {"WLIBCExec", true,
     [](const char *path, const char *tag) { return WLIBCExec(path, tag, nullptr, nullptr, nullptr); }},
    {"WLIBCProcSpawn", true,
     [](const char *path, const char *tag) {
         char *argv[] = {const_cast<char *>(path), const_cast<char *>(tag), nullptr};
         return WLIBCProcSpawn(path, argv, 1);
     }},
    {"WLIBCProcSpawn detached", false,
     [](const char *path, const char *tag) {
         char *argv[] = {const_cast<char *>(path), const_cast<char *>(tag), nullptr};
         return WLIBCProcSpawn(path, argv, 0) == 0 ? -2 : -3;
     }},
    {"WLIBCPopen r", true, [](const char *path, const char *tag) { return PopenAndClose(path, "r", tag); }},
    {"WLIBCPopen w", true, [](const char *path, const char *tag) { return PopenAndClose(path, "w", tag); }},
    {"WLIBCPopen rB", true, [](const char *path, const char *tag) { return PopenAndClose(path, "rB", tag); }},
    {"WLIBCPopen rp (forked)", true, [](const char *path, const char *tag) { return PopenAndClose(path, "rp", tag); }},
    {"WLIBCPopenV rE", true,
     [](const char *path, const char *tag) {
         char *argv[] = {const_cast<char *>(path), const_cast<char *>(tag), nullptr};
         return ClosePipeStream(WLIBCPopenV(path, "rE", argv));
     }},
    {"WLIBCProcFork", false,
     [](const char *path, const char *tag) { return ForkAndExec(WLIBCProcFork(0), path, tag); }},
    {"WLIBCProcForkCloseIO", false,
     [](const char *path, const char *tag) { return ForkAndExec(WLIBCProcForkCloseIO(), path, tag); }},
};

std::string StarterTag(size_t index)
{
    // Index 4, for example, gives "starter4", so WLIBCProcSpawn's program writes
    // /tmp/run-starter4.*.
    return "starter" + std::to_string(index);
}

// Starts the report tool with every starter, then waits until every
// program has ended, the detached ones too: each keeps a pipe's write end
// until its end.
void ReportWithEveryStarter()
{
    // Every program started below inherits the pipe's write end; after the test closes its own,
    // the read returns end of file only once every program, the detached ones too, has ended.
    int ended[2];
    ASSERT_EQ(pipe(ended), 0);
    for (size_t i = 0; i < std::size(kStarters); ++i) {
        const int result = kStarters[i].run("/usr/bin/report", StarterTag(i).c_str());
        // Starters the library waits for give the tool's 3; the others give -2.
        EXPECT_EQ(result, kStarters[i].libraryWaits ? 3 : -2) << kStarters[i].name;
    }
    close(ended[1]);
    char byte;
    while (read(ended[0], &byte, 1) > 0) {
    }
    close(ended[0]);
}

TEST_F(ProcExec, NoStartedProgramKeepsALockOfItsCaller)
{
    appliance::InstallTool("/usr/bin/report", kSetUpReportTool);
    appliance::MakeDir("/run/corvsdk/lock");
    ASSERT_EQ(WLIBCFileLock(0x10 | 6, 0), 0);
    int byFile = -1;
    // A lock by file is held besides the named lock, so each program's descriptor list is checked
    // against both.
    ASSERT_EQ(WLIBCFileLockTimeByFile("/tmp/disk.lock", 1, 0, &byFile), 1);

    ReportWithEveryStarter();
    for (size_t i = 0; i < std::size(kStarters); ++i) {
        SCOPED_TRACE(kStarters[i].name);
        const auto fds = ReportedDescriptors(StarterTag(i));
        // An empty list would mean the report was not written, which would make the checks below
        // pass for nothing.
        EXPECT_FALSE(fds.empty());
        for (const auto &[fd, target] : fds) {
            EXPECT_EQ(target.find("/run/corvsdk/lock/"), std::string::npos) << "a named lock was inherited: " << fd;
            EXPECT_NE(target, "/tmp/disk.lock") << "the lock by file was inherited: " << fd;
        }
    }
    // Both locks are still held by the caller after all the programs have run.
    EXPECT_EQ(WLIBCFileUnlock(0x10), 0);
    EXPECT_EQ(WLIBCFileUnlockByFile(byFile), 1);
}

TEST_F(ProcExec, EveryStarterGivesTheProgramTheCallersSignals)
{
    // A user-mode emulator keeps signals of its own.
    if (!appliance::ProgramPrefix().empty()) {
        GTEST_SKIP();
    }
    appliance::InstallTool("/usr/bin/report", kSetUpReportTool);
    const int started = testutil::RunInChild([] {
        if (!SetCallerSignals()) {
            return 100;
        }
        appliance::WriteFile("/tmp/caller.sig", OwnSignals());
        ReportWithEveryStarter();
        // Failed checks inside ReportWithEveryStarter are recorded in the child, so they are
        // turned into the result 101.
        return testing::Test::HasFailure() ? 101 : 0;
    });
    ASSERT_EQ(started, 0);
    const std::string callerSignals = appliance::ReadFile("/tmp/caller.sig");
    ASSERT_NE(callerSignals.find("SigIgn:"), std::string::npos) << callerSignals;
    // Each starter's program must find the same blocked and ignored signals its caller had.
    for (size_t i = 0; i < std::size(kStarters); ++i) {
        EXPECT_EQ(appliance::ReadFile("/tmp/run-" + StarterTag(i) + ".sig"), callerSignals) << kStarters[i].name;
    }
}

// A program may inherit an ignored SIGCHLD from whatever started it; the
// kernel then reaps its children at their end, unless the library sees to it.
TEST_F(ProcExec, IgnoredSigchldLosesNoProgramsEnd)
{
    appliance::InstallTool("/usr/bin/exit3", "#!/bin/sh\nexit 3\n");
    appliance::InstallTool("/usr/bin/killed", "#!/bin/sh\nkill -9 $$\n");
    // SIGCHLD is ignored only within the child, and only starters the library waits for are run,
    // each once with a normal exit and once killed, the error code cleared before the killed run.
    const int ran = testutil::RunInChild([] {
        if (signal(SIGCHLD, SIG_IGN) == SIG_ERR) {
            return 100;
        }
        std::string results;
        for (const auto &starter : kStarters) {
            if (!starter.libraryWaits) {
                continue;
            }
            const int exited = starter.run("/usr/bin/exit3", "x");
            WLIBCErrSet(0, nullptr, 0);
            const int killed = starter.run("/usr/bin/killed", "x");
            results += std::string(starter.name) + ": " + std::to_string(exited) + " " + std::to_string(killed) +
                       " " + std::to_string(WLIBCErrCodeGet()) + "\n";
        }
        appliance::WriteFile("/tmp/sigchld.results", results);
        struct sigaction now {};
        // The lambda gives 0 only when SIGCHLD is still ignored after all the starts, that is, the
        // library restored the caller's setting.
        return sigaction(SIGCHLD, nullptr, &now) == 0 && now.sa_handler == SIG_IGN ? 0 : 101;
    });
    EXPECT_EQ(ran, 0) << "the caller's ignored SIGCHLD is given back";

    // Built in kStarters order, skipping the same starters as the loop above, so the lines match
    // one for one.
    std::string expected;
    for (const auto &starter : kStarters) {
        if (starter.libraryWaits) {
            // A pipe stream's end is its raw wait status; the others record 0x2A00.
            const bool pipeStream = std::string(starter.name).rfind("WLIBCPopen", 0) == 0;
            expected += std::string(starter.name) + ": 3 -1 " + (pipeStream ? "0" : std::to_string(0x2A00)) + "\n";
        }
    }
    EXPECT_EQ(appliance::ReadFile("/tmp/sigchld.results"), expected);
}

TEST_F(ProcExec, ProgramThatCannotRunEndsWith255WhateverTheFlags)
{
    appliance::WriteFile("/tmp/not-executable", "#!/bin/sh\nexit 0\n", 0644);
    appliance::MakeDir("/tmp/a-directory");
    appliance::InstallTool("/usr/bin/no-interpreter", "#!/usr/bin/no-such-shell\nexit 0\n");
    // The explicit length 12 keeps the first byte and the eleven characters after it; the file
    // starts like an ELF header yet is not a program.
    appliance::WriteFile("/usr/bin/not-a-program", std::string("\x7f" "ELF garbage", 12), 0755);
    // Only the kernel's exec finds out about the last two. A user-mode
    // emulator runs the spawning child as a copy of itself, which cannot
    // hand the failure back to posix_spawn; there those end in 127.
    const bool underEmulator = !appliance::ProgramPrefix().empty();
    struct Case {
        const char *path;
        bool onlyTheKernelTells;
    } cases[] = {
        {"/usr/bin/no-such-program", false},
        {"/tmp/not-executable", false},
        {"/tmp/a-directory", false},
        {"/usr/bin/no-interpreter", true},
        {"/usr/bin/not-a-program", true},
    };
    for (const auto &c : cases) {
        if (c.onlyTheKernelTells && underEmulator) {
            continue;
        }
        // Whatever the flags, a program that cannot run gives 255 and sets no error code.
        for (const int flags : {0, PROC_FORK_NULL_STDIO, PROC_FORK_DEFAULT, PROC_FORK_DEFAULT | PROC_FORK_CLOSE_FDS}) {
            WLIBCErrSet(0, nullptr, 0);
            EXPECT_EQ(WLIBCExecl(c.path, flags, "x", static_cast<char *>(nullptr)), 255) << c.path << " " << flags;
            EXPECT_EQ(WLIBCErrCodeGet(), 0) << c.path << " " << flags;
        }
        char *argv[] = {const_cast<char *>(c.path), nullptr};
        EXPECT_EQ(WLIBCProcSpawn(c.path, argv, 1), 255) << c.path;
    }
}

using ProcFork = appliance::ApplianceTest;

TEST_F(ProcFork, ChildGetsTheEnvironmentTheFlagsAsk)
{
    appliance::MakeDir("/run/corvsdk/lock");
    ASSERT_EQ(WLIBCFileLock(0x10 | 6, 0), 0);
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);
    setenv("PATH", "/bin", 1);
    setenv("CORV_SECRET", "inherited", 1);
    ASSERT_EQ(chdir("/tmp"), 0);
    int keep[2];
    ASSERT_EQ(pipe(keep), 0);

    // The forked child checks each setting the flags ask for and sets one bit per failed check
    // (0x01 priority not reset, 0x02 environment, 0x04 lock still held, 0x08 output not /dev/null,
    // 0x10 pipe ends still open, 0x20 no new session, 0x40 working directory not /) as its exit
    // status.
    const int failures = testutil::RunInChild([&] {
        const pid_t pid = WLIBCProcFork(PROC_FORK_DEFAULT | PROC_FORK_CLOSE_FDS);
        if (pid != 0) {
            return pid > 0 ? 0 : 100;
        }
        int bad = 0;
        errno = 0;
        bad |= getpriority(PRIO_PROCESS, 0) != 0 ? 0x01 : 0;
        bad |= getenv("CORV_SECRET") != nullptr || getenv("PATH") == nullptr ? 0x02 : 0;
        // In the forked child the lock table's entry 1 must have no stream left.
        bad |= WLIBCFileLockTableGet()[1].stream != nullptr ? 0x04 : 0;
        char target[64] = {};
        bad |= readlink("/proc/self/fd/1", target, sizeof target - 1) <= 0 || std::string(target) != "/dev/null"
                   ? 0x08
                   : 0;
        bad |= fcntl(keep[0], F_GETFD) != -1 || fcntl(keep[1], F_GETFD) != -1 ? 0x10 : 0;
        bad |= getsid(0) != getpid() ? 0x20 : 0;
        char cwd[64] = {};
        bad |= getcwd(cwd, sizeof cwd) == nullptr || std::string(cwd) != "/" ? 0x40 : 0;
        _exit(bad);
    });
    EXPECT_EQ(failures, 0);
    close(keep[0]);
    close(keep[1]);
}

TEST_F(ProcFork, ForkCloseIoPutsStreamsOnDevNull)
{
    const pid_t pid = WLIBCProcForkCloseIO();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char target[64] = {};
        bool ok = true;
        // All three standard descriptors must point to /dev/null; the child's exit status 0 or 1
        // carries the answer.
        for (const char *fd : {"/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"}) {
            ok = ok && readlink(fd, target, sizeof target - 1) > 0 && std::string(target) == "/dev/null";
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

using ProcPid = appliance::ApplianceTest;

TEST_F(ProcPid, PidFilesAreReadAsAnUnsignedNumber)
{
    struct Case {
        const char *content;
        int pid;
    } cases[] = {{"123\n", 123}, {"456", 456}, {"", 0}, {"abc\n", 0}};
    for (const auto &c : cases) {
        appliance::WriteFile("/run/test.pid", c.content);
        EXPECT_EQ(WLIBCProcPidFileRead("/run/test.pid"), c.pid) << c.content;
    }
    EXPECT_EQ(WLIBCProcPidFileRead("/run/missing.pid"), -1);
    EXPECT_EQ(WLIBCProcPidFileRead(nullptr), -1);
}

TEST_F(ProcPid, SignalsTheProcessOfAPidFile)
{
    const pid_t sleeper = StartSleeper("30");
    appliance::WriteFile("/run/sleeper.pid", std::to_string(sleeper) + "\n");
    EXPECT_EQ(WLIBCProcIsAlive(sleeper), 1);
    EXPECT_EQ(WLIBCProcIsAliveByPidFile("/run/sleeper.pid"), 1);
    EXPECT_EQ(WLIBCProcSignalByPidFile("/run/sleeper.pid", SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(sleeper, &status, 0), sleeper);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // Once reaped the sleeper's pid no longer exists, so it reads as not alive.
    EXPECT_EQ(WLIBCProcIsAlive(sleeper), 0);

    appliance::WriteFile("/run/empty.pid", "");
    // After the sleeper has gone, even signal 0 to it fails; an empty or missing pid file, a null
    // path and the signal -1 each fail with the code given.
    struct Case {
        const char *path;
        int sig;
        int code;
    } cases[] = {
        {"/run/sleeper.pid", 0, 0x8100}, // gone
        {"/run/empty.pid", 0, 0x0900},
        {"/run/missing.pid", SIGTERM, 0x0900},
        {nullptr, 0, 0x0D00},
        {"/run/sleeper.pid", -1, 0x0D00},
    };
    for (const auto &c : cases) {
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCProcSignalByPidFile(c.path, c.sig), -1) << (c.path ? c.path : "null") << " " << c.sig;
        EXPECT_EQ(WLIBCErrCodeGet(), c.code) << (c.path ? c.path : "null") << " " << c.sig;
    }
    EXPECT_EQ(WLIBCProcIsAliveByPidFile("/run/sleeper.pid"), 0);
}

using ProcInfo = appliance::ApplianceTest;

TEST_F(ProcInfo, CommandLineThenStatAreSearched)
{
    const pid_t sleeper = StartSleeper("31");
    // A zombie has an empty command line; only its stat line names it.
    const pid_t zombie = fork();
    if (zombie == 0) {
        _exit(0);
    }
    // waitid with WNOWAIT returns once the child has exited, leaving it a zombie.
    siginfo_t exited{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &exited, WEXITED | WNOWAIT), 0);
    // Up to 500 tries at 10 ms: until the sleeper has run exec, its command line is still that of
    // this test program.
    for (int i = 0; i < 500 && WLIBCProcCmdMatch(sleeper, "sleep 31") == 0; ++i) {
        std::this_thread::sleep_for(10ms); // until exec has happened
    }

    EXPECT_EQ(WLIBCProcCmdMatch(sleeper, "/bin/sleep 31"), 1) << "arguments are joined with blanks";
    EXPECT_EQ(WLIBCProcCmdMatch(sleeper, "sleep 30"), 0);
    // Under a user-mode emulator the kernel names the process after the
    // emulator, so the expected name is read back rather than assumed.
    std::string comm = appliance::ReadFile("/proc/" + std::to_string(zombie) + "/comm");
    // Drops the newline that ends the comm file.
    comm.pop_back();
    EXPECT_EQ(WLIBCProcCmdMatch(zombie, ("(" + comm + ") Z").c_str()), 1);
    EXPECT_EQ(WLIBCProcCmdMatch(getpid(), "corelib_test"), 1);
    Stop(sleeper);
    waitpid(zombie, nullptr, 0);

    WLIBCErrSet(0, nullptr, 0);
    // After the zombie is reaped its pid no longer exists: the match gives 0 and the code 0x0900.
    EXPECT_EQ(WLIBCProcCmdMatch(zombie, "corelib_test"), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
}

TEST_F(ProcInfo, ContainerProcessesAreToldApartByTheirCgroup)
{
    struct Case {
        const char *cgroup;
        int notInDocker;
    } cases[] = {
        {"0::/system.slice/nas.service\n", 1},
        {"12:pids:/docker/3f2a9c\n0::/system.slice\n", 0},
        {"0::/system.slice\n12:pids:/docker/3f2a9c\n", 1}, // only the first line counts
        {"", 0},
    };
    for (const auto &c : cases) {
        const pid_t sleeper = StartSleeper("30");
        appliance::WriteFile("/tmp/cgroup", c.cgroup);
        const std::string target = "/proc/" + std::to_string(sleeper) + "/cgroup";
        // A bind mount over the sleeper's own cgroup file makes it read as the case's text; it is
        // detached before the sleeper is stopped.
        ASSERT_EQ(mount("/tmp/cgroup", target.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        EXPECT_EQ(WLIBCProcIsNotInDocker(sleeper), c.notInDocker) << c.cgroup;
        umount2(target.c_str(), MNT_DETACH);
        Stop(sleeper);
    }
    const pid_t gone = StartSleeper("30");
    Stop(gone);
    // A process that no longer exists gives 0.
    EXPECT_EQ(WLIBCProcIsNotInDocker(gone), 0);
}

class ProcRetry : public appliance::ApplianceTest {
protected:
    static inline int signals = 0;
    // The handler counts alarms and, on the feedOnSignal-th one, writes a byte to feedFd so a
    // blocked read can end; 0 or -1 never match, since the count is at least 1.
    static inline int feedFd = -1;
    static inline int feedOnSignal = 0;

    static void OnAlarm(int)
    {
        if (++signals == feedOnSignal) {
            (void)!write(feedFd, "x", 1);
        }
    }

    // A SIGALRM every 20 ms that interrupts rather than restarts calls.
    void StartInterrupting()
    {
        // No SA_RESTART in sa_flags, so each alarm makes a blocked call fail with EINTR instead of
        // going on.
        struct sigaction act {};
        act.sa_handler = OnAlarm;
        ASSERT_EQ(sigaction(SIGALRM, &act, nullptr), 0);
        // 20000 microseconds, 20 ms, both for the first alarm and between alarms.
        itimerval every{{0, 20000}, {0, 20000}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    }
    // Also called by hand inside the tests, to stop the alarms before the results are checked.
    void TearDown() override
    {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        signal(SIGALRM, SIG_DFL);
    }
};

TEST_F(ProcRetry, ReadGivesUpAfterThreeInterruptions)
{
    struct Case {
        int feedOnSignal;
        ssize_t result;
    } cases[] = {{2, 1}, {0, -1}};
    for (const auto &c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        signals = 0;
        feedFd = fds[1];
        feedOnSignal = c.feedOnSignal;
        StartInterrupting();
        char byte = 0;
        errno = 1234;
        EXPECT_EQ(WLIBCProcRead(fds[0], &byte, 1), c.result) << c.feedOnSignal;
        EXPECT_EQ(errno, 1234) << c.feedOnSignal;
        TearDown();
        if (c.result < 0) {
            EXPECT_GE(signals, 3);
        }
        close(fds[0]);
        close(fds[1]);
    }
}

TEST_F(ProcRetry, FgetsAndWriteRetryLikewise)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    signals = 0;
    feedFd = -1;
    feedOnSignal = -1;
    StartInterrupting();
    FILE *in = fdopen(fds[0], "r");
    ASSERT_NE(in, nullptr);
    char line[16];
    errno = 77;
    // The write end stays open and nothing is fed, so each read is only interrupted; the call
    // gives nullptr and errno keeps 77.
    EXPECT_EQ(WLIBCProcFgets(line, sizeof line, in), nullptr);
    EXPECT_EQ(errno, 77);
    TearDown();

    EXPECT_EQ(WLIBCProcWrite(fds[1], "ok\n", 3), 3);
    // The failed read left the stream's error flag set, which must be cleared before the stream is
    // read again.
    clearerr(in);
    EXPECT_EQ(WLIBCProcFgets(line, sizeof line, in), line);
    EXPECT_STREQ(line, "ok\n");
    fclose(in);
    close(fds[1]);
}

TEST_F(ProcRetry, RefusesBadArguments)
{
    char buffer[4];
    struct Case {
        const char *what;
        std::function<bool()> failed;
    } cases[] = {
        {"read fd", [&] { return WLIBCProcRead(-1, buffer, 1) == -1; }},
        {"read buffer", [] { return WLIBCProcRead(0, nullptr, 1) == -1; }},
        {"read count", [&] { return WLIBCProcRead(0, buffer, 0) == -1; }},
        {"write fd", [&] { return WLIBCProcWrite(-1, buffer, 1) == -1; }},
        {"write count", [&] { return WLIBCProcWrite(1, buffer, 0) == -1; }},
        {"fgets size", [&] { return WLIBCProcFgets(buffer, 0, stdin) == nullptr; }},
        {"fgets stream", [&] { return WLIBCProcFgets(buffer, 4, nullptr) == nullptr; }},
        {"exec path", [] { return WLIBCExecl(nullptr, 0, static_cast<char *>(nullptr)) == -1; }},
        {"spawn argv", [] { return WLIBCProcSpawn("/bin/true", nullptr, 1) == -1; }},
    };
    for (const auto &c : cases) {
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_TRUE(c.failed()) << c.what;
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00) << c.what;
    }
}

} // namespace

class ProcSearch : public appliance::ApplianceTest {
protected:
    // Makes a process's cgroup file read as given, for the container rule.
    void SetCgroup(pid_t pid, const std::string &cgroup)
    {
        // Each pid has a source file of its own, and each bound target is kept so TearDown can
        // detach it.
        const std::string source = "/tmp/cgroup." + std::to_string(pid);
        appliance::WriteFile(source, cgroup);
        const std::string target = "/proc/" + std::to_string(pid) + "/cgroup";
        ASSERT_EQ(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        bound_.push_back(target);
    }
    void TearDown() override
    {
        for (const auto &target : bound_) {
            umount2(target.c_str(), MNT_DETACH);
        }
    }

private:
    std::vector<std::string> bound_;
};

TEST_F(ProcSearch, FindsProcessesByCommandLineUpToTheCapacity)
{
    // Pid 1's cgroup file is made to read as outside any container, so only the command line
    // decides which processes count.
    SetCgroup(1, "0::/init.scope\n");
    const pid_t first = StartSleeper("41");
    const pid_t second = StartSleeper("41");
    pid_t pids[4] = {};
    // Up to 300 tries at 10 ms, until both sleepers have run exec and show the searched command
    // line.
    for (int i = 0; i < 300 && WLIBCProcPs("sleep 41", pids, 4) < 2; ++i) {
        std::this_thread::sleep_for(10ms); // until both have exec'd
    }
    ASSERT_EQ(WLIBCProcPs("sleep 41", pids, 4), 2);
    // The order of the pids found is not fixed.
    EXPECT_TRUE((pids[0] == first && pids[1] == second) || (pids[0] == second && pids[1] == first));
    // The capacity caps both the pids stored and the count returned: two match, yet capacity 1
    // gives 1.
    EXPECT_EQ(WLIBCProcPs("sleep 41", pids, 1), 1);
    // No array with capacity 0 still gives 1, while an array with capacity 0 is refused further
    // down.
    EXPECT_EQ(WLIBCProcPs("sleep 41", nullptr, 0), 1);
    EXPECT_EQ(WLIBCProcIsProcAlive("sleep 41"), 1);
    EXPECT_EQ(WLIBCProcIsProcAlive("sleep 42"), 0);
    EXPECT_EQ(WLIBCProcPs("sleep 42", pids, 4), 0);
    Stop(first);
    Stop(second);
}

TEST_F(ProcSearch, ContainerProcessesCountOnlyInsideAContainer)
{
    const pid_t host = StartSleeper("43");
    const pid_t contained = StartSleeper("43");
    pid_t pids[4] = {};
    for (int i = 0; i < 300 && WLIBCProcPs("sleep 43", pids, 4) < 2; ++i) {
        std::this_thread::sleep_for(10ms); // until both have exec'd
    }
    SetCgroup(host, "0::/system.slice/nas.service\n");
    SetCgroup(contained, "12:pids:/docker/3f2a9c\n");

    SetCgroup(1, "0::/init.scope\n");
    // While pid 1 reads as outside a container, a process whose cgroup names docker is left out,
    // so only the host sleeper is found.
    ASSERT_EQ(WLIBCProcPs("sleep 43", pids, 4), 1);
    EXPECT_EQ(pids[0], host);

    // The earlier bind over pid 1's cgroup is detached first, so the new one is the file read.
    umount2("/proc/1/cgroup", MNT_DETACH);
    SetCgroup(1, "12:pids:/docker/77aa01\n");
    // Once pid 1 itself reads as inside a container, the contained sleeper counts too.
    EXPECT_EQ(WLIBCProcPs("sleep 43", pids, 4), 2);
    Stop(host);
    Stop(contained);
}

TEST_F(ProcSearch, RefusesMissingNameOrCapacity)
{
    pid_t pids[1];
    struct Case {
        const char *name;
        pid_t *array;
        int capacity;
    } cases[] = {{nullptr, nullptr, 0}, {"x", pids, 0}, {"x", pids, -1}};
    for (const auto &c : cases) {
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCProcPs(c.name, c.array, c.capacity), -1);
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    }
    // The refusals are also written to the system log.
    EXPECT_TRUE(appliance::SyslogHas(" Bad parameters"));
    WLIBCErrSet(0, nullptr, 0);
    // With a null name the process is reported as not alive, yet the error code is set.
    EXPECT_EQ(WLIBCProcIsProcAlive(nullptr), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
}
