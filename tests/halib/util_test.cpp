/*
 * Tests the library's helpers. They cover interface-name parsing, the enabled-interface list read
 * from ha.conf, the environment prepared for cluster tools, popping a file's first line, binding
 * and unbinding progress in the status file, cluster addresses and safe mode, sync log paths, and
 * sync status derived from resources running on a simulated cluster. Results are checked through
 * return values, the library's recorded error code, the files left behind and the lines written to
 * syslog.
 */
#include "appliance.h"
#include "planted_files.h"
#include "corelib/error.h"
#include "ha_fixture.h"
#include "halib.h"
#include "simulated_cluster.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

namespace cluster = appliance::cluster;
using InterfaceNames = appliance::ApplianceTest;
using EnabledInterfaces = appliance::ApplianceTest;
using ToolEnvironment = appliance::ApplianceTest;
using PopFirstLine = appliance::ApplianceTest;
using BindingState = appliance::ApplianceTest;
using SyncLogPath = appliance::ApplianceTest;
using SyncStatus = appliance::ApplianceTest;

// The name's prefix gives the type and up to two following digits give the index. "eth123"
// therefore reads as index 12, and "ntb_eth0" counts as ETH. An unknown prefix fails with type
// invalid, while a known prefix without digits keeps its type and fails on the index.
TEST_F(InterfaceNames, TypeAndIndex)
{
    struct Case {
        const char *name;
        int result;
        int type;
        int index;
        // Zero means the recorded error code is not checked for that row.
        int error; // recorded on failure
    } cases[] = {
        {"eth1", 0, HA_IF_ETH, 1, 0},
        {"ovs_bond12", 0, HA_IF_OVS_BOND, 12, 0},
        {"eth123", 0, HA_IF_ETH, 12, 0}, // two digits at most
        {"ntb_eth0", 0, HA_IF_ETH, 0, 0},
        {"bond3", 0, HA_IF_BOND, 3, 0},
        {"ovs_eth7", 0, HA_IF_OVS_ETH, 7, 0},
        {"wlan0", -1, HA_IF_INVALID, -1, 0xD900},
        {"bondx", -1, HA_IF_BOND, -1, 0},
    };
    for (const auto &c : cases) {
        // Clearing the recorded error keeps a code left by an earlier row from satisfying the
        // check.
        WLIBCErrSet(0, nullptr, 0);
        // Starting from -1 shows the type is written even on failure, while the index stays -1
        // when no digits follow.
        HAIfId id{-1, -1};
        EXPECT_EQ(HAParseInterface(c.name, &id), c.result) << c.name;
        EXPECT_EQ(id.type, c.type) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(id.index, c.index) << c.name;
        } else if (c.error != 0) {
            EXPECT_EQ(WLIBCErrCodeGet(), c.error) << c.name;
        }
    }
    EXPECT_TRUE(appliance::SyslogHas("Failed to get index from bondx"));
    // HAGetInterfaceType looks at the prefix only, so text after it does not matter. A null name
    // gives invalid and records 0x0D00.
    EXPECT_EQ(HAGetInterfaceType("ethernet"), HA_IF_ETH);
    EXPECT_EQ(HAGetInterfaceType("ovs_ethx"), HA_IF_OVS_ETH);
    EXPECT_EQ(HAGetInterfaceType(nullptr), HA_IF_INVALID);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
}

// Within each index the plain interface comes before the bond one. Only the exact lowercase "true"
// enables an entry, so ha_if1 with "TRUE" is skipped.
TEST_F(EnabledInterfaces, PlainBeforeBondAndOnlyExactTrue)
{
    hatest::WriteConf("ha_if_enabled0=true\nha_if0=eth0\nha_ip0=10.0.0.1\nha_netmask0=255.255.255.0\n"
                      "ha_bond_if_enabled0=true\nha_bond_if0=bond0\nha_bond_ip0=10.1.0.1\nha_bond_netmask0=255.255.0.0\n"
                      "ha_if_enabled1=TRUE\nha_if1=eth1\n");
    HAInterfaceEntry entries[HA_INTERFACE_ENTRIES];
    // The 0x55 fill shows what the call writes: entries past the last one found must come back
    // zeroed.
    std::memset(entries, 0x55, sizeof entries);
    ASSERT_EQ(HAGetEnabledInterfaces(entries, HA_INTERFACE_ENTRIES), 2);
    EXPECT_STREQ(entries[0].name, "eth0");
    EXPECT_STREQ(entries[0].address, "10.0.0.1");
    EXPECT_STREQ(entries[0].netmask, "255.255.255.0");
    EXPECT_STREQ(entries[1].name, "bond0");
    EXPECT_STREQ(entries[1].address, "10.1.0.1");
    EXPECT_STREQ(entries[1].netmask, "255.255.0.0");
    EXPECT_EQ(entries[1].reserved, 0);
    EXPECT_STREQ(entries[2].name, ""); // the rest zeroed
    // A capacity of 11 is refused outright, without a partial list.
    EXPECT_EQ(HAGetEnabledInterfaces(entries, 11), -1);
}

TEST_F(EnabledInterfaces, NeverMoreThanTwelveEntries)
{
    std::string conf;
    // Twelve indexes, each with a plain and a bond interface, give 24 candidates. The list stops
    // at twelve: indexes 0 to 5, with entries 10 and 11 being eth5 and bond5.
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        conf += "ha_if_enabled" + n + "=true\nha_if" + n + "=eth" + n + "\n";
        conf += "ha_bond_if_enabled" + n + "=true\nha_bond_if" + n + "=bond" + n + "\n";
    }
    hatest::WriteConf(conf);
    // One index fills two entries: the thirteenth must not be written.
    struct {
        HAInterfaceEntry entries[HA_INTERFACE_ENTRIES];
        HAInterfaceEntry guard;
    } list;
    std::memset(&list, 0x55, sizeof list);
    ASSERT_EQ(HAGetEnabledInterfaces(list.entries, HA_INTERFACE_ENTRIES), 12);
    EXPECT_STREQ(list.entries[10].name, "eth5");
    EXPECT_STREQ(list.entries[11].name, "bond5");
    EXPECT_EQ(list.guard.reserved, 0x55555555);
    EXPECT_EQ(static_cast<unsigned char>(list.guard.name[0]), 0x55);
}

// The package's usr/bin and sbin go in front of the old PATH and /usr/local/bin is appended; a
// second call adds nothing again. OCF_ROOT is set to the package's OCF directory.
TEST_F(ToolEnvironment, PathGetsThePackageDirectoriesOnce)
{
    setenv("PATH", "/bin:/sbin", 1);
    unsetenv("OCF_ROOT");
    ASSERT_EQ(HASetupEnv(), 0);
    const std::string expected = "/var/packages/Twinhold/target/usr/bin:/var/packages/Twinhold/target/sbin:"
                                 "/bin:/sbin:/usr/local/bin";
    EXPECT_EQ(std::string(getenv("PATH")), expected);
    EXPECT_STREQ(getenv("OCF_ROOT"), "/var/packages/Twinhold/target/lib/ocf/");
    ASSERT_EQ(HASetupEnv(), 0);
    EXPECT_EQ(std::string(getenv("PATH")), expected);

    // No empty element (the current directory) where an empty PATH stood.
    for (bool set : {true, false}) {
        // An empty PATH and an unset one must give the same result.
        set ? setenv("PATH", "", 1) : unsetenv("PATH");
        ASSERT_EQ(HASetupEnv(), 0);
        EXPECT_EQ(std::string(getenv("PATH")),
                  "/var/packages/Twinhold/target/usr/bin:/var/packages/Twinhold/target/sbin:/usr/local/bin");
    }

    // Nor where an empty element stood in the old PATH: at its start, in its
    // middle or at its end.
    const std::string front = "/var/packages/Twinhold/target/usr/bin:/var/packages/Twinhold/target/sbin:";
    // Empty elements are dropped wherever they stand. For example "::/bin:::/sbin::" becomes the
    // front plus "/bin:/sbin:/usr/local/bin". A /usr/local/bin already present keeps its place and
    // is not appended again.
    const struct {
        const char *path;
        std::string expected;
    } cases[] = {
        {":/bin", front + "/bin:/usr/local/bin"},
        {"/bin::/sbin", front + "/bin:/sbin:/usr/local/bin"},
        {"/bin:", front + "/bin:/usr/local/bin"},
        {"::/bin:::/sbin::", front + "/bin:/sbin:/usr/local/bin"},
        {":::", front + "/usr/local/bin"},
        {"/usr/local/bin::/bin", front + "/usr/local/bin:/bin"},
    };
    for (const auto &c : cases) {
        setenv("PATH", c.path, 1);
        ASSERT_EQ(HASetupEnv(), 0);
        EXPECT_EQ(std::string(getenv("PATH")), c.expected) << c.path;
        // A second call on the result leaves it unchanged.
        EXPECT_EQ(HASetupEnv(), 0);
        EXPECT_EQ(std::string(getenv("PATH")), c.expected) << c.path;
    }

    std::string value = "old";
    // An unset variable answers 1 and clears the value. A set one answers 0 with its value, and an
    // empty name answers -1 and logs.
    EXPECT_EQ(HAGetEnv("HA_NEVER_SET", value), 1);
    EXPECT_EQ(value, "");
    EXPECT_EQ(HAGetEnv("OCF_ROOT", value), 0);
    EXPECT_EQ(value, "/var/packages/Twinhold/target/lib/ocf/");
    EXPECT_EQ(HAGetEnv("", value), -1);
    EXPECT_TRUE(appliance::SyslogHas("Bad parameter"));
}

TEST_F(PopFirstLine, TakesTheFirstLineAndKeepsTheFile)
{
    const std::string path = "/tmp/ha/queue";
    // The mode and owner laid here are checked after the pop, so the rewrite of the remaining
    // lines must keep them.
    appliance::WriteFile(path, "first\nsecond\nthird\n", 0640);
    ASSERT_EQ(chown(path.c_str(), 1234, 4321), 0);
    char line[64] = {};
    ASSERT_EQ(HAFilePopFirstLine(path.c_str(), line, sizeof line), 0);
    // The popped line keeps its newline.
    EXPECT_STREQ(line, "first\n");
    EXPECT_EQ(appliance::ReadFile(path), "second\nthird\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);

    // Cut to the buffer; an empty file leaves the buffer alone.
    char small[4] = {};
    // A 4-byte buffer takes 3 characters and the terminator, so "second" comes back as "sec".
    ASSERT_EQ(HAFilePopFirstLine(path.c_str(), small, sizeof small), 0);
    EXPECT_STREQ(small, "sec");
    appliance::WriteFile(path, "");
    std::strcpy(line, "kept");
    // An empty file answers 0 and leaves the buffer untouched.
    ASSERT_EQ(HAFilePopFirstLine(path.c_str(), line, sizeof line), 0);
    EXPECT_STREQ(line, "kept");
    EXPECT_EQ(appliance::ReadFile(path), "");

    // A missing file and a zero-sized buffer both answer -1.
    EXPECT_EQ(HAFilePopFirstLine("/tmp/ha/none", line, sizeof line), -1);
    EXPECT_EQ(HAFilePopFirstLine(path.c_str(), line, 0), -1);
}

TEST_F(BindingState, ProgressAndQuestions)
{
    appliance::WriteFile(HA_STATUS_FILE, "BINDING=\"3\"\n");
    int progress = -1;
    // The quoted value in BINDING="3" reads as 3, and at that progress HAIsPassiveBinding answers
    // 1.
    ASSERT_EQ(HAGetBindingProgress(&progress), 0);
    EXPECT_EQ(progress, 3);
    EXPECT_EQ(HAIsPassiveBinding(), 1);
    // After progress 7 is set, the same question answers 0.
    ASSERT_EQ(HASetBindingProgress(7), 0);
    EXPECT_EQ(HAIsPassiveBinding(), 0);
    ASSERT_EQ(HASetUnbindingProgress(2), 0);
    // Setting unbinding progress adds its own line and keeps the BINDING line.
    EXPECT_EQ(appliance::ReadFile(HA_STATUS_FILE), "BINDING=\"7\"\nUNBINDING=\"2\"\n");
    ASSERT_EQ(HAGetUnbindingProgress(&progress), 0);
    EXPECT_EQ(progress, 2);

    appliance::WriteFile(HA_PASSIVE_BINDING_FLAG, "");
    // The passive-binding flag answers 1 on its own, even while the progress says 7.
    EXPECT_EQ(HAIsPassiveBinding(), 1);
    appliance::Remove(HA_PASSIVE_BINDING_FLAG);
    appliance::Remove(HA_STATUS_FILE);
    EXPECT_EQ(HAIsPassiveBinding(), 0);
    // Without the status file, reading progress fails and logs the error code in hex.
    EXPECT_EQ(HAGetBindingProgress(&progress), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get binding progress [0x"));
}

// The binding state lies in the shared "/tmp": another account's file there
// reads as none and is never written through, since the rewrite would keep
// its owner; the next progress goes into a new file of root's.
TEST_F(BindingState, OnlyRootsOwnFileHoldsTheProgress)
{
    using appliance::Planted;
    appliance::ShareTmp();
    // Root's real status file for the link row. Its content is checked at the end, so no write may
    // have gone through the link.
    appliance::WriteFile("/tmp/roots-status", "BINDING=\"3\"\n");
    const appliance::PlantingCase plantings[] = {
        {"another account's file", {Planted::Kind::File, "BINDING=\"3\"\n"}},
        {"a link to root's file", {Planted::Kind::Link, "/tmp/roots-status"}},
        {"a FIFO", {Planted::Kind::Fifo}},
        {"a directory", {Planted::Kind::Dir, "", 0777}},
    };
    for (const auto &p : plantings) {
        SCOPED_TRACE(p.what);
        appliance::Plant(HA_STATUS_FILE, p.planted);
        int progress = -1;
        // Whatever was planted reads as no progress and no passive binding, even when it says
        // BINDING="3".
        EXPECT_EQ(HAGetBindingProgress(&progress), -1);
        EXPECT_EQ(HAIsPassiveBinding(), 0);
        // Setting progress still succeeds, leaving a regular root-owned file at the name that
        // holds only the new line.
        ASSERT_EQ(HASetBindingProgress(5), 0);
        struct stat st;
        ASSERT_EQ(lstat(HA_STATUS_FILE, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(appliance::ReadFile(HA_STATUS_FILE), "BINDING=\"5\"\n");
        ASSERT_EQ(HAGetBindingProgress(&progress), 0);
        EXPECT_EQ(progress, 5);
    }
    // The file behind the link keeps its old content.
    EXPECT_EQ(appliance::ReadFile("/tmp/roots-status"), "BINDING=\"3\"\n");

    // Root's own file that anyone may write holds anyone's word.
    appliance::WriteFile(HA_STATUS_FILE, "BINDING=\"3\"\n", 0666);
    int progress = -1;
    EXPECT_EQ(HAGetBindingProgress(&progress), -1);
    EXPECT_EQ(HAIsPassiveBinding(), 0);
}

TEST_F(BindingState, ClusterAddressesAndSafeMode)
{
    // Addresses match after the whitespace around each line is trimmed.
    appliance::WriteFile(HA_REMOTE_ADDRESS_LIST, "10.0.0.1\n  10.0.0.2  \t\n");
    // With cluster mode off the list is not consulted, so even a listed address answers 0.
    EXPECT_EQ(HAIsClusterAddress("10.0.0.2"), 0); // cluster mode off
    EXPECT_EQ(HAIsSafeMode(), 0);
    hatest::ClusterModeOn();
    EXPECT_EQ(HAIsClusterAddress("10.0.0.2"), 1);
    EXPECT_EQ(HAIsClusterAddress("10.0.0.3"), 0);
    EXPECT_EQ(HAIsClusterAddress(nullptr), 0);
    EXPECT_EQ(HAIsSafeMode(), 0);
    appliance::WriteFile(HA_SAFEMODE_FLAG, "");
    // The safe-mode flag answers 1 once laid, here with cluster mode on.
    EXPECT_EQ(HAIsSafeMode(), 1);
}

// Kind 1 uses the "corvlogset" prefix and kind 0 uses "corvha". HOST0 maps to left and HOST1 to
// right, while LOCAL and REMOTE follow the saved name. Kind 2 fails on the prefix; HA_NODE_NONE
// and type 5 fail as unknown node types.
TEST_F(SyncLogPath, SideAndPrefix)
{
    hatest::RunningCluster("nodeA:ONLINE\nnodeB:ONLINE\n");
    struct Case {
        int type;
        int kind;
        const char *path; // null: fails
    } cases[] = {
        {HA_NODE_HOST0, 1, "/var/lib/ha/sync/corvlogset_left.log"},
        {HA_NODE_HOST1, 0, "/var/lib/ha/sync/corvha_right.log"},
        {HA_NODE_LOCAL, 0, "/var/lib/ha/sync/corvha_left.log"},
        {HA_NODE_REMOTE, 0, "/var/lib/ha/sync/corvha_right.log"},
        {HA_NODE_HOST0, 2, nullptr},
        {HA_NODE_NONE, 0, nullptr},
        {5, 0, nullptr},
    };
    for (const auto &c : cases) {
        char path[128] = {};
        EXPECT_EQ(HAGetSyncLogPath(c.type, c.kind, path, sizeof path), c.path != nullptr ? 0 : -1) << c.type;
        if (c.path != nullptr) {
            EXPECT_STREQ(path, c.path) << c.type;
        }
    }
    EXPECT_TRUE(appliance::SyslogHas("Failed to get log prefix"));
    EXPECT_TRUE(appliance::SyslogHas("Unknown node type: 5"));
    char tiny[8];
    // An 8-byte buffer cannot hold the path, so the call answers -1 instead of returning a cut
    // path.
    EXPECT_EQ(HAGetSyncLogPath(HA_NODE_HOST0, 0, tiny, sizeof tiny), -1);

    // This node named neither host: the local side is unresolved.
    hatest::SavedHostname("nodeC\n");
    char path[128];
    // With the saved name matching neither host, LOCAL resolves to no side and logs node type 0.
    EXPECT_EQ(HAGetSyncLogPath(HA_NODE_LOCAL, 0, path, sizeof path), -1);
    EXPECT_TRUE(appliance::SyslogHas("Unknown node type: 0"));
    hatest::Stack(true, false);
    // With the stack only half up, even a fixed host fails and logs that HA is not running.
    EXPECT_EQ(HAGetSyncLogPath(HA_NODE_HOST0, 0, path, sizeof path), -1);
    EXPECT_TRUE(appliance::SyslogHas("HA is not running"));
}

TEST_F(SyncStatus, ByTheResourcesOnTheNode)
{
    hatest::RunningCluster("nodeA:ONLINE\nnodeB:OFFLINE\n");
    // Installs the simulated cluster that reports which resources are running; SetRunning replaces
    // that list for each row.
    cluster::Install();
    struct Case {
        std::vector<std::string> running;
        // nodeA is this appliance. DUMMY_END running on nodeA gives done, even beside DUMMY_START.
        // DUMMY_START with DRBD Master gives starting. CONF_SYNC, INFO_SET, CHECKPOINT_LAST and
        // DRBD Master all on nodeA give resources up. With CHECKPOINT_LAST on nodeB, or only
        // DUMMY_END on nodeB, the status is in progress.
        int status;
    } cases[] = {
        {{"DUMMY_END nodeA", "DUMMY_START nodeA"}, HA_SYNC_DONE},
        {{"DUMMY_START nodeA", "DRBD nodeA Master"}, HA_SYNC_STARTING},
        {{"CONF_SYNC nodeA", "INFO_SET nodeA", "CHECKPOINT_LAST nodeA", "DRBD nodeA Master"}, HA_SYNC_RESOURCES_UP},
        {{"CONF_SYNC nodeA", "INFO_SET nodeA", "DRBD nodeA Master", "CHECKPOINT_LAST nodeB"}, HA_SYNC_IN_PROGRESS},
        {{"DUMMY_END nodeB"}, HA_SYNC_IN_PROGRESS},
    };
    for (const auto &c : cases) {
        cluster::SetRunning(c.running);
        // Each row is labelled by its first resource.
        EXPECT_EQ(HAGetLocalSyncStatus(), c.status) << c.running.front();
    }
    // nodeB is offline in the status file, so the remote side is not online.
    EXPECT_EQ(HAGetNodeSyncStatus(HA_NODE_REMOTE), HA_SYNC_NOT_ONLINE);
    EXPECT_EQ(HAGetNodeSyncStatus(HA_NODE_HOST0), HA_SYNC_NOT_ONLINE);
    // Safe mode answers before the node's status is looked at.
    appliance::WriteFile(HA_SAFEMODE_FLAG, "");
    EXPECT_EQ(HAGetNodeSyncStatus(HA_NODE_REMOTE), HA_SYNC_SAFE_MODE);
    // The safe-mode flag is still present, yet with cluster mode turned off the local side answers
    // not online, so cluster mode is checked before safe mode.
    appliance::Remove(HA_RUNNING_FLAG);
    appliance::WriteFile(HA_NOT_RUNNING_FLAG, "");
    EXPECT_EQ(HAGetNodeSyncStatus(HA_NODE_LOCAL), HA_SYNC_NOT_ONLINE);
}

} // namespace
