#include "appliance.h"
#include "planted_files.h"
#include "shell_command.h"
#include "updater.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// What the progress file held at the moment each lock was released.
std::vector<std::string> gContentAtUnlock;
bool gWatchUnlocks = false;

} // namespace

// Interposes the C library's flock for this test program, to see the file
// as another process would the instant the writer lets go of its lock.
extern "C" int flock(int fd, int operation)
{
    if (gWatchUnlocks && operation == LOCK_UN) {
        gContentAtUnlock.push_back(appliance::ReadFile("/tmp/update.progress"));
    }
    return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace {

using ProgressFile = appliance::ApplianceTest;

// A process of the other account that holds a shared lock on a file until
// it is stopped.
class OtherAccountsLock {
public:
    explicit OtherAccountsLock(const std::string &path)
    {
        const std::string lines =
            "exec 3< " + corv::ShellQuote(path) + " && /usr/bin/flock -s 3 && echo $$ && exec sleep 600";
        pipe_ = popen(appliance::AsOtherAccount(lines).c_str(), "r");
        char line[32] = {};
        if (pipe_ != nullptr && fgets(line, sizeof line, pipe_) != nullptr) {
            pid_ = static_cast<pid_t>(atoi(line));
        }
    }
    ~OtherAccountsLock()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
        }
        if (pipe_ != nullptr) {
            pclose(pipe_);
        }
    }
    OtherAccountsLock(const OtherAccountsLock &) = delete;
    OtherAccountsLock &operator=(const OtherAccountsLock &) = delete;

    bool Held() const { return pid_ > 0; }
    // The file the holder has open.
    std::string Content() const { return appliance::ReadFile("/proc/" + std::to_string(pid_) + "/fd/3"); }

private:
    FILE *pipe_ = nullptr;
    pid_t pid_ = -1;
};

TEST_F(ProgressFile, RecordsAreWrittenInPlaceAndClamped)
{
    struct Step {
        char state;
        int value;
        const char *file;
    } steps[] = {
        {'A', 5, "A:5:      "},  // creates the file
        {'P', 150, "P:100:      "},
        {'C', -26, "C:-26:      "},
        {'R', 0, "R:0:        "},  // the tail of the longer record stays blank
    };
    for (const auto &step : steps) {
        EXPECT_EQ(UPDTProgressSet(step.state, step.value), 0);
        EXPECT_EQ(appliance::ReadFile("/tmp/update.progress"), step.file) << step.state;
    }
}

// Any account may open root's report files for reading and hold a shared
// lock on them for as long as it likes: once the lock cannot be had, the
// record goes into a new file of root's put in the old one's place, as the
// write in place would have left it. The holder keeps the old file.
TEST_F(ProgressFile, AnotherAccountsLockDoesNotKeepTheRecordOut)
{
    appliance::ShareTmp();
    const struct {
        const char *path;
        int (*before)();
        int (*write)();
        const char *record;
        const char *old;
    } files[] = {
        {"/tmp/update.progress", [] { return UPDTProgressSet('C', 100); }, [] { return UPDTProgressSet('R', 0); },
         "R:0:        ", "C:100:      "},
        {"/tmp/update.message", [] { return UPDTMessageSet("extramsg", "old"); },
         [] { return UPDTMessageSet("extramsg", "new"); }, "extramsg=\"new\"", "extramsg=\"old\""},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.path);
        ASSERT_EQ(file.before(), 0);
        OtherAccountsLock holder(file.path);
        ASSERT_TRUE(holder.Held());

        EXPECT_EQ(file.write(), 0);
        EXPECT_EQ(appliance::ReadFile(file.path), file.record);
        struct stat st{};
        ASSERT_EQ(lstat(file.path, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(holder.Content(), file.old);
    }
    EXPECT_EQ(UPDTFileWriteLocked("/no/such/dir/file", "x", 0), -1);
}

TEST_F(ProgressFile, RecordIsInTheFileBeforeTheLockIsReleased)
{
    gContentAtUnlock.clear();
    gWatchUnlocks = true;
    EXPECT_EQ(UPDTProgressSet('P', 61), 0);
    gWatchUnlocks = false;
    ASSERT_EQ(gContentAtUnlock.size(), 1u);
    EXPECT_EQ(gContentAtUnlock[0], "P:61:      ");
}

TEST_F(ProgressFile, MessagesKeepOtherKeys)
{
    appliance::WriteFile("/tmp/update.message", "other=\"kept\"\n");
    ASSERT_EQ(UPDTExtraMessageSet("Please reboot the system and upgrade immediately."), 0);
    EXPECT_EQ(appliance::ReadFile("/tmp/update.message"),
              "other=\"kept\"\nextramsg=\"Please reboot the system and upgrade immediately.\"\n");
    ASSERT_EQ(UPDTMessageSet("extramsg", "x"), 0);
    EXPECT_EQ(appliance::ReadFile("/tmp/update.message").substr(0, 12), "extramsg=\"x\"");
}

// Whatever another account left at either name in the shared "/tmp", the
// record goes into root's own file put in its place: that account can
// neither give the reader a record of its own nor keep root's out by
// holding its file locked, and nothing is written through a link.
TEST_F(ProgressFile, RecordsGoOnlyIntoRootsOwnFile)
{
    using appliance::Planted;
    appliance::ShareTmp();
    appliance::WriteFile("/etc/victim", "victim\n");
    struct Case {
        const char *name;
        Planted what;
        bool heldLocked;
    } cases[] = {
        {"another account's file", {.content = "R:0:      ", .mode = 0666}, false},
        {"another account's file it holds locked", {.content = "R:0:      ", .mode = 0666}, true},
        {"a link to root's file", {.kind = Planted::Kind::Link, .content = "/etc/victim"}, false},
        {"a link to nothing", {.kind = Planted::Kind::Link, .content = "/etc/made-through-link"}, false},
        {"a FIFO", {.kind = Planted::Kind::Fifo}, false},
        {"a directory", {.kind = Planted::Kind::Dir, .mode = 0777}, false},
    };
    const struct {
        const char *path;
        int (*write)();
        const char *record;
        bool inPlace; // later records go into the same file
    } files[] = {
        {"/tmp/update.progress", [] { return UPDTProgressSet('A', 5); }, "A:5:      ", true},
        {"/tmp/update.message", [] { return UPDTExtraMessageSet("Please reboot the system and upgrade immediately."); },
         "extramsg=\"Please reboot the system and upgrade immediately.\"\n", false},
    };
    for (const auto &file : files) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(file.path) + ": " + c.name);
            appliance::Plant(file.path, c.what);
            if (c.what.kind == Planted::Kind::Dir) {
                appliance::Plant(std::string(file.path) + "/inside", {});
            }
            int holder = -1;
            if (c.heldLocked) {
                holder = open(file.path, O_RDONLY | O_CLOEXEC);
                ASSERT_EQ(syscall(SYS_flock, holder, LOCK_EX), 0);
            }
            EXPECT_EQ(file.write(), 0);
            if (holder >= 0) {
                close(holder);
            }
            struct stat st{};
            ASSERT_EQ(lstat(file.path, &st), 0);
            ASSERT_TRUE(S_ISREG(st.st_mode)); // nothing else is read
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_EQ(appliance::ReadFile(file.path), file.record);
            EXPECT_EQ(appliance::ReadFile("/etc/victim"), "victim\n");
            EXPECT_FALSE(appliance::Exists("/etc/made-through-link"));
            // Root's own file stays.
            EXPECT_EQ(file.write(), 0);
            struct stat again{};
            ASSERT_EQ(lstat(file.path, &again), 0);
            EXPECT_EQ(again.st_uid, 0u);
            EXPECT_EQ(again.st_ino == st.st_ino, file.inPlace);
        }
    }
}

TEST_F(ProgressFile, SyncRunsTheDumpToolAroundSync)
{
    appliance::InstallTool("/usr/corv/sbin/corv_system_dump", "#!/bin/sh\necho dump >> /tmp/calls\n");
    EXPECT_EQ(CORVSyncCmd(1), 0);
    EXPECT_EQ(appliance::ReadFile("/tmp/calls"), "dump\ndump\n");
    EXPECT_EQ(CORVSyncCmd(0), 0);
    EXPECT_EQ(appliance::ReadFile("/tmp/calls"), "dump\ndump\n");
    EXPECT_EQ(UPDTSyncRootFs(), 0);
}

using UtilityRoutines = appliance::ApplianceTest;

TEST_F(UtilityRoutines, ExecuteSucceedsOnlyOnExitStatusZero)
{
    struct Case {
        const char *command;
        int result;
        const char *logged;
    } cases[] = {
        {"true", 0, nullptr},
        {"exit 3", -1, "UPDTExecute(", },
        {"kill -9 $$", -1, "], ret = -1"},  // killed: not a success
        {nullptr, -1, nullptr},
    };
    for (const auto &c : cases) {
        appliance::SyslogMessages();
        EXPECT_EQ(UPDTExecute(c.command), c.result) << (c.command ? c.command : "(null)");
        if (c.logged != nullptr) {
            EXPECT_TRUE(appliance::SyslogHas(c.logged)) << c.command;
        }
    }
    EXPECT_EQ(UPDTExecute("exit 3"), -1);
    EXPECT_TRUE(appliance::SyslogHas("): failed to execute cmd=[exit 3], ret = 3"));
}

// A stand-in that records who started it, with which words, environment and
// outputs, then ends as PROBE_END says: an exit status or "kill".
constexpr const char *kProbe = "/usr/bin/corv_probe";
constexpr const char *kProbeScript = R"(#!/bin/sh
echo "$PPID" > /tmp/probe.parent
cat /proc/$PPID/comm > /tmp/probe.parent_name
printf '%s\0' "$0" "$@" > /tmp/probe.args
outputs=$(readlink /proc/$$/fd/1 /proc/$$/fd/2)
echo "$outputs" > /tmp/probe.outputs
echo out
echo err >&2
if [ "$PROBE_END" = kill ]; then kill -9 $$; fi
exit "${PROBE_END:-0}"
)";

class ProbedCommand : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        appliance::InstallTool(kProbe, kProbeScript);
    }
    void TearDown() override { unsetenv("PROBE_END"); }

    static bool StartedByThisProcess()
    {
        return appliance::ReadFile("/tmp/probe.parent") == std::to_string(getpid()) + "\n";
    }
    static std::vector<std::string> Words()
    {
        std::vector<std::string> words;
        const std::string args = appliance::ReadFile("/tmp/probe.args");
        for (size_t at = 0, end; (end = args.find('\0', at)) != std::string::npos; at = end + 1) {
            words.push_back(args.substr(at, end - at));
        }
        return words;
    }
    static std::string OwnOutputs()
    {
        std::string outputs;
        for (const char *fd : {"/proc/self/fd/1", "/proc/self/fd/2"}) {
            char target[4096] = {};
            EXPECT_GT(readlink(fd, target, sizeof target - 1), 0);
            outputs += std::string(target) + "\n";
        }
        return outputs;
    }
};

// The program is started with no shell in front, gets exactly the quoted
// words and the environment, and writes where the command says.
TEST_F(ProbedCommand, SimpleCommandStartsTheProgramDirectly)
{
    const std::vector<std::string> nasty = {"it's", "with blank", "$(touch /tmp/pwned)", "new\nline",
                                            "back\\slash", ""};
    std::string command = std::string(kProbe) + " -f --";
    for (const auto &word : nasty) {
        command += " " + corv::ShellQuote(word);
    }
    for (const bool quiet : {false, true}) {
        appliance::Remove("/tmp/probe.args");
        EXPECT_EQ(UPDTShellStatus((command + (quiet ? " > /dev/null 2>&1" : "")).c_str()), 0);
        EXPECT_TRUE(StartedByThisProcess()) << appliance::ReadFile("/tmp/probe.parent_name");
        std::vector<std::string> expected = {kProbe, "-f", "--"};
        expected.insert(expected.end(), nasty.begin(), nasty.end());
        EXPECT_EQ(Words(), expected);
        EXPECT_EQ(appliance::ReadFile("/tmp/probe.outputs"), quiet ? "/dev/null\n/dev/null\n" : OwnOutputs());
    }
    EXPECT_FALSE(appliance::Exists("/tmp/pwned"));

    // The command's own end, as the shell would report it.
    setenv("PROBE_END", "3", 1);
    appliance::SyslogMessages();
    EXPECT_EQ(UPDTShellStatus(kProbe), 3);
    EXPECT_EQ(UPDTExecute(kProbe), -1);
    EXPECT_TRUE(appliance::SyslogHas(std::string("): failed to execute cmd=[") + kProbe + "], ret = 3"));
    setenv("PROBE_END", "kill", 1);
    EXPECT_EQ(UPDTShellStatus(kProbe), -1);
    EXPECT_TRUE(StartedByThisProcess());
    EXPECT_EQ(UPDTShellStatus("/usr/bin/corv_missing -x > /dev/null 2>&1"), 127);
    EXPECT_EQ(UPDTShellStatus("/usr/bin/corv_missing/below"), 127);
}

// The unmount goes the same way, with its own statuses.
TEST_F(ProbedCommand, UnmountStartsItsProgramDirectly)
{
    appliance::InstallTool("/bin/umount", kProbeScript);
    EXPECT_EQ(UPDTUmount("/tmp/my mnt"), 0);
    EXPECT_TRUE(StartedByThisProcess());
    EXPECT_EQ(Words(), (std::vector<std::string>{"/bin/umount", "-R", "/tmp/my mnt"}));
    setenv("PROBE_END", "32", 1);
    EXPECT_EQ(UPDTUmount("/tmp/my mnt"), 32);
    setenv("PROBE_END", "kill", 1);
    EXPECT_EQ(UPDTUmount("/tmp/my mnt"), -1);
}

// What only a shell can run still goes through one.
TEST_F(ProbedCommand, EverythingElseStillRunsThroughTheShell)
{
    EXPECT_EQ(UPDTShellStatus((std::string(kProbe) + " a; true").c_str()), 0);
    EXPECT_FALSE(StartedByThisProcess());
    EXPECT_EQ(appliance::ReadFile("/tmp/probe.parent_name"), "sh\n");
    EXPECT_EQ(Words(), (std::vector<std::string>{kProbe, "a"}));
    setenv("PROBE_END", "3", 1);
    EXPECT_EQ(UPDTShellStatus((std::string(kProbe) + " > /tmp/probe.out").c_str()), 3);
    EXPECT_EQ(appliance::ReadFile("/tmp/probe.out"), "out\n");
}

// A script without "#!" is the shell's to read, as before.
TEST_F(ProbedCommand, ScriptWithoutInterpreterLineRunsThroughTheShell)
{
    if (!appliance::ProgramPrefix().empty()) {
        // The emulator's spawning child cannot hand the failed start back:
        // it ends in 127 instead.
        GTEST_SKIP() << "under the user-mode emulator";
    }
    appliance::InstallTool("/usr/bin/corv_plain_script", "echo ran > /tmp/plain.ran\nexit 3\n");
    EXPECT_EQ(UPDTShellStatus("/usr/bin/corv_plain_script '$x' > /dev/null 2>&1"), 3);
    EXPECT_EQ(appliance::ReadFile("/tmp/plain.ran"), "ran\n");
}

TEST_F(UtilityRoutines, UnmountTakesAnyMountPointAsOneWord)
{
    appliance::MakeDir("/tmp/my mnt");
    ASSERT_EQ(appliance::RunCommand("mount -t tmpfs none '/tmp/my mnt'").status, 0);
    EXPECT_NE(UPDTUmount("/tmp/my mnt; touch /tmp/pwned"), 0);
    EXPECT_FALSE(appliance::Exists("/tmp/pwned"));
    EXPECT_EQ(UPDTUmount("/tmp/my mnt"), 0);
    EXPECT_EQ(appliance::ReadFile("/proc/mounts").find("/tmp/my"), std::string::npos);
}

TEST_F(UtilityRoutines, UpdateLogLinesCarryTheLocalTime)
{
    appliance::SetTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    appliance::SetClockLocal("2024-07-01 23:59:59");
    UPDTLogWrite("Start of the update...");
    UPDTLogWrite(nullptr);
    EXPECT_EQ(appliance::ReadFile("/var/log/corvupdate.log"), "2024/07/01 23:59:59\tStart of the update...\n");
}

} // namespace
