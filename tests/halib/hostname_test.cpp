#include "appliance.h"
#include "appliance_system.h"
#include "child_helper.h"
#include "corelib.h"
#include "ha_fixture.h"
#include "halib.h"
#include "planted_files.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

namespace {

// The appliance keeps its lock files in a directory of their own.
class SystemHostname : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        appliance::MakeDir("/run/corvsdk/lock");
    }
};

TEST_F(SystemHostname, UpToTheFirstDot)
{
    struct Case {
        std::string system;
        int result;
        std::string expected;
    } cases[] = {
        {"nas01.example.com", 1, "nas01"},
        {"nas01", 1, "nas01"},
        {std::string(63, 'h'), 1, std::string(63, 'h')},
        {".example.com", 0, ""},
    };
    for (const auto &c : cases) {
        appliance::SetHostName(c.system);
        char name[HA_HOSTNAME_SIZE];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(HANetLnxGetHostname(name), c.result) << c.system;
        name[sizeof name - 1] = '\0';
        EXPECT_EQ(std::string(name), c.expected) << c.system;
    }
}

TEST_F(SystemHostname, FailuresRecordTheirCause)
{
    // The kernel's longest name does not fit 64 bytes with its NUL.
    appliance::SetHostName(std::string(64, 'h'));
    char name[HA_HOSTNAME_SIZE] = {};
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(HANetLnxGetHostname(name), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_SYSTEM_CALL);

    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(HANetLnxGetHostname(nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);

    // The lock is given back on the failing path too.
    appliance::SetHostName("nas01");
    EXPECT_EQ(WLIBCFileLock(0x100 | LOCK_EX | LOCK_NB, 0), 0);
    WLIBCFileUnlock(0x100);
}

TEST_F(SystemHostname, WaitsFiveSecondsForARename)
{
    appliance::SetHostName("nas01");
    testutil::Holder renamer([] { return WLIBCFileLock(0x100 | LOCK_EX | LOCK_NB, 0) == 0; });
    ASSERT_TRUE(renamer.Locked());

    const auto waitedBefore = appliance::ClockElapsed();
    char name[HA_HOSTNAME_SIZE] = "untouched";
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(HANetLnxGetHostname(name), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_LOCK_NOT_OBTAINED);
    EXPECT_STREQ(name, "untouched");
    const auto waited = appliance::ClockElapsed() - waitedBefore;
    EXPECT_GE(waited, std::chrono::seconds(5));
    EXPECT_LT(waited, std::chrono::seconds(6));

    renamer.Release();
    EXPECT_EQ(HANetLnxGetHostname(name), 1);
    EXPECT_STREQ(name, "nas01");
}

TEST_F(SystemHostname, IsTheLocalNameWithoutASavedOne)
{
    appliance::SetHostName("nodeA.cluster.example");
    hatest::WriteConf("host0=nodeA\nhost1=nodeB\n");
    char name[HA_HOSTNAME_SIZE] = {};
    EXPECT_EQ(HAGetLocalHostname(name), 1);
    EXPECT_STREQ(name, "nodeA");
    EXPECT_EQ(HAGetHostDirection(), 0);

    // A saved file whose first line is empty names nobody.
    hatest::SavedHostname("\nnodeB\n");
    EXPECT_EQ(HAGetLocalHostname(name), 1);
    EXPECT_STREQ(name, "nodeA");

    appliance::SetHostName("");
    EXPECT_EQ(HAGetLocalHostname(name), 0);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get hostname.[0x"));
    EXPECT_EQ(HAGetHostDirection(), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get host name"));
}

// The saved name lies in the shared "/tmp": only root's own regular file that
// no one else may write names this node. Anything else there is no file, so
// the name comes from the next place (the system's here): another account's
// file would make this node take the peer's name and report the peer's
// status as its own, and a FIFO would hold every caller (the harness's time
// limit bounds this test if one does).
TEST_F(SystemHostname, OnlyRootsOwnSavedNameNamesThisNode)
{
    using appliance::Planted;
    appliance::ShareTmp();
    appliance::SetHostName("nodeA");
    hatest::RunningCluster("nodeA:OFFLINE\nnodeB:ONLINE\n");
    appliance::WriteFile("/var/lib/roots-name", "nodeB\n");
    struct Case {
        const char *what;
        std::function<void()> lay;
        const char *name;
    } cases[] = {
        {"root's own file", [] { hatest::SavedHostname("nodeB\n"); }, "nodeB"},
        {"another account's file",
         [] { appliance::Plant(HA_SAVED_HOSTNAME_FILE, {Planted::Kind::File, "nodeB\n", 0644}); }, "nodeA"},
        {"a FIFO", [] { appliance::Plant(HA_SAVED_HOSTNAME_FILE, {Planted::Kind::Fifo, "", 0666}); }, "nodeA"},
        {"a link to root's file",
         [] { appliance::Plant(HA_SAVED_HOSTNAME_FILE, {Planted::Kind::Link, "/var/lib/roots-name"}); }, "nodeA"},
        {"root's file that anyone may write", [] { appliance::WriteFile(HA_SAVED_HOSTNAME_FILE, "nodeB\n", 0666); },
         "nodeA"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Remove(HA_SAVED_HOSTNAME_FILE);
        c.lay();
        char name[HA_HOSTNAME_SIZE] = {};
        EXPECT_EQ(HAGetLocalHostname(name), 1);
        EXPECT_STREQ(name, c.name);
        const bool peer = std::string(c.name) == "nodeB";
        EXPECT_EQ(HAGetHostDirection(), peer ? 1 : 0);
        EXPECT_EQ(HAGetNodeStatus(HA_NODE_LOCAL), peer ? HA_NODE_STATUS_ONLINE : HA_NODE_STATUS_OFFLINE);
    }

    // Refused in "/tmp", the package's other copy still names this node.
    appliance::WriteFile(HA_SAVED_HOSTNAME_FALLBACK, "nodeB\n");
    appliance::Plant(HA_SAVED_HOSTNAME_FILE, {Planted::Kind::Fifo, "", 0666});
    char name[HA_HOSTNAME_SIZE] = {};
    EXPECT_EQ(HAGetLocalHostname(name), 1);
    EXPECT_STREQ(name, "nodeB");
}

} // namespace
