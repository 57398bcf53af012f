#include "appliance.h"
#include "updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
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

TEST_F(ProgressFile, LockedFileIsLeftUnchanged)
{
    appliance::WriteFile("/tmp/update.progress", "A:10:      ");
    int holder = open("/tmp/update.progress", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(syscall(SYS_flock, holder, LOCK_EX), 0);
    EXPECT_EQ(UPDTProgressSet('P', 60), -2);
    EXPECT_EQ(UPDTFileWriteLocked("/tmp/update.progress", "x", 0), -2);
    close(holder);
    EXPECT_EQ(appliance::ReadFile("/tmp/update.progress"), "A:10:      ");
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
