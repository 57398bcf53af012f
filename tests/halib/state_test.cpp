/*
 * Tests the library's cluster-status queries against files laid out on a simulated appliance. They
 * cover whether cluster mode is on, whether both stack daemons run, each node's crm flags and the
 * status derived from them, the cluster's overall state, and which configured host this appliance
 * is. Table-driven tests call appliance::Reset before every row so files from one row cannot
 * decide the next. The hatest helpers lay the usual pieces: cluster mode, daemon state,
 * node-status file, ha.conf and saved hostname. Several tests also check the lines the library
 * wrote to syslog.
 */
#include "appliance.h"
#include "ha_fixture.h"
#include "halib.h"
#include "planted_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

using ClusterMode = appliance::ApplianceTest;
using NodeStatusFile = appliance::ApplianceTest;
using NodeStatus = appliance::ApplianceTest;
using ClusterState = appliance::ApplianceTest;
using HostDirection = appliance::ApplianceTest;

// Flag files decide before any configuration is read. When both flags exist the positive one wins.
// A lone negative flag answers 0 even over a configuration that says yes. With no flags the
// configuration decides: values are compared without regard to letter case or quotes, and both
// support_ha on the board and runha on the system must say yes.
TEST_F(ClusterMode, FlagFilesComeBeforeTheConfiguration)
{
    struct Case {
        const char *name;
        bool runningFlag;
        bool notRunningFlag;
        const char *board;  // content of /etc.defaults/corvinfo.conf, null: none
        const char *system; // content of /etc/corvinfo.conf
        int expected;
        // True in every row that answers 0: answering no from the configuration leaves
        // HA_NOT_RUNNING_FLAG behind for later calls, while a yes creates no flag.
        bool negativeFlagAfter;
    } cases[] = {
        {"both flags: the positive one wins", true, true, nullptr, nullptr, 1, true},
        {"negative flag: configuration not read", false, true, "support_ha=yes\n", "runha=yes\n", 0, true},
        {"configuration in any letter case", false, false, "support_ha=Yes\n", "runha=\"YES\"\n", 1, false},
        {"runha absent", false, false, "support_ha=yes\n", "other=yes\n", 0, true},
        {"board without cluster support", false, false, "support_ha=no\n", "runha=yes\n", 0, true},
        {"no configuration at all", false, false, nullptr, nullptr, 0, true},
    };
    for (const auto &c : cases) {
        // Each row starts without flags or configuration, so the flag an earlier row left cannot
        // answer for this one.
        appliance::Reset();
        if (c.runningFlag) {
            appliance::WriteFile(HA_RUNNING_FLAG, "");
        }
        if (c.notRunningFlag) {
            appliance::WriteFile(HA_NOT_RUNNING_FLAG, "");
        }
        if (c.board != nullptr) {
            appliance::WriteFile(HA_BOARD_CONF, c.board);
        }
        if (c.system != nullptr) {
            appliance::WriteFile(HA_SYSTEM_CONF, c.system);
        }
        // Both entry points must agree on every row.
        EXPECT_EQ(HAIsRunning(), c.expected) << c.name;
        EXPECT_EQ(HAIsRunningAlias(), c.expected) << c.name;
        EXPECT_EQ(appliance::Exists(HA_NOT_RUNNING_FLAG), c.negativeFlagAfter) << c.name;
        // The running flag belongs to the package: no query creates or removes it, so after the
        // call it exists exactly when the row laid it.
        EXPECT_EQ(appliance::Exists(HA_RUNNING_FLAG), c.runningFlag) << c.name << ": the package's flag";
    }
    EXPECT_EQ(HAQueryFalse(), 0);
}

// The first query finds cluster support on the board but no runha, answers 0 and leaves the
// negative flag. Adding runha=yes then changes nothing until that flag is removed; only then is
// the configuration read again and the answer becomes 1.
TEST_F(ClusterMode, TheNegativeAnswerStaysUntilThePackageRemovesIt)
{
    appliance::WriteFile(HA_BOARD_CONF, "support_ha=yes\n");
    EXPECT_EQ(HAIsRunning(), 0);
    appliance::WriteFile(HA_SYSTEM_CONF, "runha=yes\n");
    EXPECT_EQ(HAIsRunning(), 0);
    appliance::Remove(HA_NOT_RUNNING_FLAG);
    EXPECT_EQ(HAIsRunning(), 1);
}

// The cluster's flags lie in the shared "/tmp": what another account puts at
// their names (a file, a link to root's flag, a FIFO) is no flag, and the
// configuration answers as when none is there.
TEST_F(ClusterMode, OnlyRootsOwnFlagsAnswer)
{
    using appliance::Planted;
    appliance::ShareTmp();
    // Root's real flag that the link rows point at, so a link leads to a genuine root-owned file.
    appliance::WriteFile("/tmp/roots-flag", "");
    const appliance::PlantingCase plantings[] = {
        {"another account's file", {Planted::Kind::File}},
        {"a link to root's file", {Planted::Kind::Link, "/tmp/roots-flag"}},
        {"a FIFO", {Planted::Kind::Fifo}},
    };
    for (const auto &p : plantings) {
        SCOPED_TRACE(p.what);
        // A planted "running" and "active" flag on a box without a cluster.
        appliance::Remove(HA_NOT_RUNNING_FLAG);
        appliance::Remove(HA_BOARD_CONF);
        appliance::Plant(HA_RUNNING_FLAG, p.planted);
        appliance::Plant(HA_ROLE_ACTIVE_FLAG, p.planted);
        appliance::Plant(HA_PASSIVE_BINDING_FLAG, p.planted);
        EXPECT_EQ(HAIsRunning(), 0);
        EXPECT_EQ(HAIsActiveRole(), 0);
        EXPECT_EQ(HAIsPassiveBinding(), 0);
        // The planted running flag goes before the second half, so the configuration alone decides
        // there.
        appliance::Remove(HA_RUNNING_FLAG);
        // A planted "not running" flag on a cluster node (before the package
        // raised its own flag).
        appliance::Plant(HA_NOT_RUNNING_FLAG, p.planted);
        appliance::WriteFile(HA_BOARD_CONF, "support_ha=yes\n");
        appliance::WriteFile(HA_SYSTEM_CONF, "runha=yes\n");
        // Were the planted negative flag honoured, this would answer 0; ignoring it lets
        // support_ha and runha give 1.
        EXPECT_EQ(HAIsRunning(), 1);
        // Without runha the next row's first half again has no configuration that says yes.
        appliance::Remove(HA_SYSTEM_CONF);
    }
}

// The negative flag is root's own whatever the umask: one that others may
// write could not be told from a file of theirs.
TEST_F(ClusterMode, TheNegativeFlagIsRootsOwnWhateverTheUmask)
{
    // Under umask 0 a file made with the default creation mode would be writable by all, so the
    // 0644 expected below shows the library sets the mode itself. The old mask is restored before
    // the checks so the rest of the process keeps it.
    const mode_t saved = umask(0);
    // No configuration is laid, so the query answers 0 and creates the negative flag under umask
    // 0.
    EXPECT_EQ(HAIsRunning(), 0);
    umask(saved);
    struct stat st {};
    // lstat does not follow a link, so a link at the name could not pass for a regular file.
    ASSERT_EQ(lstat(HA_NOT_RUNNING_FLAG, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The active-role flag answers 1 only while cluster mode is on; the flag alone answers 0.
TEST_F(ClusterMode, ActiveRoleNeedsClusterMode)
{
    appliance::WriteFile(HA_ROLE_ACTIVE_FLAG, "");
    EXPECT_EQ(HAIsActiveRole(), 0);
    hatest::ClusterModeOn();
    EXPECT_EQ(HAIsActiveRole(), 1);
    appliance::Remove(HA_ROLE_ACTIVE_FLAG);
    EXPECT_EQ(HAIsActiveRole(), 0);
}

// The stack counts as running only when both corosync and pacemaker do. Each daemon query reports
// just its own daemon.
TEST_F(ClusterMode, TheStackRunsWhenBothDaemonsDo)
{
    struct Case {
        bool corosync;
        bool pacemaker;
        int expected;
    } cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}, {false, false, 0}};
    for (const auto &c : cases) {
        appliance::Reset();
        hatest::Stack(c.corosync, c.pacemaker);
        EXPECT_EQ(HAIsCorosyncRunning(), c.corosync ? 1 : 0);
        EXPECT_EQ(HAIsPacemakerRunning(), c.pacemaker ? 1 : 0);
        EXPECT_EQ(HAIsClusterStackRunning(), c.expected);
        // std::to_string of a bool gives "1" or "0". For example, corosync up and pacemaker down
        // give "ERROR. corosync:1. pcmk:0.".
        const std::string detail =
            "ERROR. corosync:" + std::to_string(c.corosync) + ". pcmk:" + std::to_string(c.pacemaker) + ".";
        // The mismatch is logged only when exactly one daemon runs. Both up or both down log
        // nothing.
        EXPECT_EQ(appliance::SyslogHas(detail), c.corosync != c.pacemaker) << detail;
    }
    // No pid files at all: down, and no complaint about a mismatch.
    appliance::Reset();
    // After Reset there is no pid file for either daemon, which reads as down without any mismatch
    // line.
    EXPECT_EQ(HAIsClusterStackRunning(), 0);
    EXPECT_FALSE(appliance::SyslogHas("corosync:"));
}

// Flags are taken from the last line naming a host, not merged: nodeA's ONLINE is replaced by
// OFFLINE UNCLEAN. Host names match exactly, so "nodeB " with its space matches and "nodeB" does
// not. Flag words count even inside other text or after commas and colons, as nodeC's row shows. A
// line without a colon names no host, and a final line without a newline is still read.
TEST_F(NodeStatusFile, LastLineWinsAndHostsMatchExactly)
{
    hatest::NodeStatus("nodeA:ONLINE\n"
                       "nodeB :ONLINE\n"
                       "a line without a colon ONLINE\n"
                       "\n"
                       "nodeA:OFFLINE UNCLEAN\n"
                       "nodeC:xxONLINExx,STANDBY:ONFAIL\n"
                       "nodeD:PENDING");
    struct Case {
        const char *host;
        int flags;
    } cases[] = {
        {"nodeA", HA_CRM_OFFLINE | HA_CRM_UNCLEAN},
        {"nodeB", 0},
        {"nodeB ", HA_CRM_ONLINE},
        {"nodeC", HA_CRM_ONLINE | HA_CRM_STANDBY | HA_CRM_ONFAIL},
        {"nodeD", HA_CRM_PENDING},
        {"a line without a colon ONLINE", 0},
        {"", 0},
        {"missing", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HAReadCrmNodeFlags(c.host), c.flags) << "'" << c.host << "'";
    }
    // A null host answers 0 and logs an error tagged with node.cpp and the text for EINVAL.
    EXPECT_EQ(HAReadCrmNodeFlags(nullptr), 0);
    EXPECT_TRUE(appliance::SyslogHas("[HA-ERROR] node.cpp:"));
    EXPECT_TRUE(appliance::SyslogHas(": Invalid argument"));
}

TEST_F(NodeStatusFile, AMissingFileIsLoggedAndNamesNoHost)
{
    // A missing file answers 0 for any host and logs the open failure with strerror's text.
    EXPECT_EQ(HAReadCrmNodeFlags("nodeA"), 0);
    EXPECT_TRUE(appliance::SyslogHas("Failed to open /tmp/ha/ha_node_status: No such file or directory"));
}

// ONLINE alone maps to 3. ONLINE with STANDBY or UNCLEAN maps to 4. OFFLINE with STANDBY or
// PENDING maps to 5, while OFFLINE UNCLEAN stays 6. ONFAIL gives 7 over either side. Words without
// ONLINE or OFFLINE give 0.
TEST_F(NodeStatus, FlagsMapToOneStatus)
{
    struct Case {
        const char *words;
        int status;
        const char *name;
    } cases[] = {
        {"ONLINE", 3, "online"},
        {"ONLINE STANDBY", 4, "warning_online"},
        {"ONLINE UNCLEAN", 4, "warning_online"},
        {"OFFLINE STANDBY", 5, "warning_offline"},
        {"OFFLINE PENDING UNCLEAN", 5, "warning_offline"},
        {"OFFLINE", 6, "offline"},
        {"OFFLINE UNCLEAN", 6, "offline"},
        {"ONLINE ONFAIL", 7, "error"},
        {"OFFLINE ONFAIL", 7, "error"},
        {"PENDING", 0, "unknown"},
        {"UNCLEAN", 0, "unknown"},
        {"", 0, "unknown"},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        // nodeA gets the row's words and stands as HA_NODE_HOST0; nodeB stays online beside it.
        hatest::RunningCluster(std::string("nodeA:") + c.words + "\nnodeB:ONLINE\n");
        EXPECT_EQ(HAGetNodeStatus(HA_NODE_HOST0), c.status) << c.words;
        EXPECT_STREQ(HANodeStatusName(HAGetNodeStatus(HA_NODE_HOST0)), c.name) << c.words;
    }
    // Each lookup logs an info line with the node type as a number and the crm flags in hex.
    EXPECT_TRUE(appliance::SyslogHas("[HA-INFO] node.cpp:"));
    EXPECT_TRUE(appliance::SyslogHas(": node:3. crmst:0x"));
}

TEST_F(NodeStatus, EveryStatusHasItsText)
{
    const char *names[] = {"unknown", "standalone", "none", "online", "warning_online", "warning_offline",
                           "offline", "error"};
    // Names are indexed by status 0 to 7. Any value outside that range, above or negative, gives
    // "unknown".
    for (int status = 0; status < 8; ++status) {
        EXPECT_STREQ(HANodeStatusName(status), names[status]);
    }
    EXPECT_STREQ(HANodeStatusName(8), "unknown");
    EXPECT_STREQ(HANodeStatusName(9), "unknown");
    EXPECT_STREQ(HANodeStatusName(-1), "unknown");
}

// LOCAL and REMOTE resolve through the saved hostname. Saved nodeA makes LOCAL host0 and REMOTE
// host1.
TEST_F(NodeStatus, LocalAndRemoteFollowThisAppliancesName)
{
    hatest::RunningCluster("nodeA:ONLINE\nnodeB:OFFLINE\n");
    EXPECT_EQ(HAGetNodeStatus(HA_NODE_LOCAL), HA_NODE_STATUS_ONLINE);
    EXPECT_EQ(HAGetNodeStatus(HA_NODE_REMOTE), HA_NODE_STATUS_OFFLINE);
    EXPECT_EQ(HAGetNodeStatus(HA_NODE_HOST1), HA_NODE_STATUS_OFFLINE);

    // Saving nodeB swaps the sides: LOCAL now reads nodeB's OFFLINE.
    hatest::SavedHostname("nodeB\n");
    EXPECT_EQ(HAGetNodeStatus(HA_NODE_LOCAL), HA_NODE_STATUS_OFFLINE);
    EXPECT_EQ(HAGetNodeStatus(HA_NODE_REMOTE), HA_NODE_STATUS_ONLINE);

    // A saved name matching neither host leaves both sides unknown. LOCAL logs node 1 and REMOTE
    // logs node 2. The fixed HOST0 still resolves, while HA_NODE_NONE and 5 stay unknown.
    hatest::SavedHostname("nodeZ\n");
    EXPECT_EQ(HAGetNodeStatus(HA_NODE_LOCAL), HA_NODE_STATUS_UNKNOWN);
    EXPECT_TRUE(appliance::SyslogHas("Failed to check node 1"));
    EXPECT_EQ(HAGetNodeStatus(HA_NODE_REMOTE), HA_NODE_STATUS_UNKNOWN);
    EXPECT_TRUE(appliance::SyslogHas("Failed to check node 2"));
    EXPECT_EQ(HAGetNodeStatus(HA_NODE_HOST0), HA_NODE_STATUS_ONLINE);
    EXPECT_EQ(HAGetNodeStatus(HA_NODE_NONE), HA_NODE_STATUS_UNKNOWN);
    EXPECT_EQ(HAGetNodeStatus(5), HA_NODE_STATUS_UNKNOWN);
}

// Whenever cluster mode is off or the stack is not fully up, the local side and HOST0 answer
// standalone and the remote side and HOST1 answer none. This holds even though the status file
// says both nodes are online.
TEST_F(NodeStatus, WithoutAClusterTheLocalSideIsStandalone)
{
    struct Case {
        const char *name;
        bool mode;
        bool corosync;
        bool pacemaker;
    } cases[] = {
        {"cluster mode off", false, true, true},
        {"stack down", true, false, false},
        {"half a stack", true, true, false},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        hatest::RunningCluster("nodeA:ONLINE\nnodeB:ONLINE\n");
        if (!c.mode) {
            // Removing the running flag that RunningCluster laid turns cluster mode off.
            appliance::Remove(HA_RUNNING_FLAG);
        }
        // The row's daemon state replaces the one RunningCluster set up.
        hatest::Stack(c.corosync, c.pacemaker);
        EXPECT_EQ(HAGetNodeStatus(HA_NODE_LOCAL), HA_NODE_STATUS_STANDALONE) << c.name;
        EXPECT_EQ(HAGetNodeStatus(HA_NODE_HOST0), HA_NODE_STATUS_STANDALONE) << c.name;
        EXPECT_EQ(HAGetNodeStatus(HA_NODE_REMOTE), HA_NODE_STATUS_NONE) << c.name;
        EXPECT_EQ(HAGetNodeStatus(HA_NODE_HOST1), HA_NODE_STATUS_NONE) << c.name;
        EXPECT_EQ(HAGetNodeStatus(HA_NODE_NONE), HA_NODE_STATUS_UNKNOWN) << c.name;
    }
}

TEST_F(NodeStatus, AHostWithoutANameIsNone)
{
    // host1 is configured empty, and the ":ONLINE" line has an empty host that would match an
    // empty name. The peer is still none, so an empty name is never looked up.
    hatest::RunningCluster("nodeA:ONLINE\n:ONLINE\n", "host0=nodeA\nhost1=\n");
    EXPECT_EQ(HAGetNodeStatus(HA_NODE_HOST1), HA_NODE_STATUS_NONE);
    EXPECT_EQ(HAGetNodeStatus(HA_NODE_REMOTE), HA_NODE_STATUS_NONE);
}

// The state follows from both hosts' statuses. Both online gives 1. A peer offline or in standby
// gives 2, as do a missing status file or a missing ha.conf. A host in error gives 3. A stack not
// fully up gives 4. A peer that is unnamed or absent while this host is online gives 5, but this
// host offline gives 2. HAHasPassiveNode answers 1 with states 1 and 2, 0 with 5, and -1 with 3
// and 4.
TEST_F(ClusterState, FromBothHostsStatuses)
{
    struct Case {
        const char *name;
        const char *nodeStatus; // null: no node-status file
        const char *conf;       // null: no ha.conf
        bool corosync;
        bool pacemaker;
        int state;
        int passive;
    } cases[] = {
        {"both online", "nodeA:ONLINE\nnodeB:ONLINE\n", "host0=nodeA\nhost1=nodeB\n", true, true, 1, 1},
        {"peer offline", "nodeA:ONLINE\nnodeB:OFFLINE\n", "host0=nodeA\nhost1=nodeB\n", true, true, 2, 1},
        {"peer in standby", "nodeA:ONLINE\nnodeB:ONLINE STANDBY\n", "host0=nodeA\nhost1=nodeB\n", true, true, 2, 1},
        {"a host in error", "nodeA:ONLINE ONFAIL\nnodeB:ONLINE\n", "host0=nodeA\nhost1=nodeB\n", true, true, 3, -1},
        {"empty peer name", "nodeA:ONLINE\n", "host0=nodeA\nhost1=\n", true, true, 5, 0},
        {"peer not configured", "nodeA:ONLINE\n", "host0=nodeA\n", true, true, 5, 0},
        {"peer not configured, this host offline", "nodeA:OFFLINE\n", "host0=nodeA\n", true, true, 2, 1},
        {"no node-status file", nullptr, "host0=nodeA\nhost1=nodeB\n", true, true, 2, 1},
        {"no ha.conf", "nodeA:ONLINE\nnodeB:ONLINE\n", nullptr, true, true, 2, 1},
        {"half-running stack", "nodeA:ONLINE\nnodeB:ONLINE\n", "host0=nodeA\nhost1=nodeB\n", true, false, 4, -1},
        {"stack down", "nodeA:ONLINE\nnodeB:ONLINE\n", "host0=nodeA\nhost1=nodeB\n", false, false, 4, -1},
    };
    // Every row runs in cluster mode with nodeA saved as this appliance's name.
    for (const auto &c : cases) {
        appliance::Reset();
        hatest::ClusterModeOn();
        hatest::SavedHostname("nodeA\n");
        hatest::Stack(c.corosync, c.pacemaker);
        if (c.nodeStatus != nullptr) {
            hatest::NodeStatus(c.nodeStatus);
        }
        if (c.conf != nullptr) {
            hatest::WriteConf(c.conf);
        }
        EXPECT_EQ(HAGetClusterState(), c.state) << c.name;
        EXPECT_EQ(HAHasPassiveNode(), c.passive) << c.name;
    }
}

TEST_F(ClusterState, NotClusteredWhenModeIsOff)
{
    // With cluster mode off the state is NOT_CLUSTERED and no passive node is reported, whatever
    // the status file says.
    hatest::RunningCluster("nodeA:ONLINE\nnodeB:ONLINE\n");
    appliance::Remove(HA_RUNNING_FLAG);
    EXPECT_EQ(HAGetClusterState(), HA_CLUSTER_NOT_CLUSTERED);
    EXPECT_EQ(HAHasPassiveNode(), -1);
}

// Direction 0 means the saved name equals host0, whose quotes in ha.conf are dropped. A trailing
// "\n" or "\r\n" is ignored and only the first line counts. Any other name, including one with a
// trailing space or in another letter case, gives 1.
TEST_F(HostDirection, TheSavedNameDecidesWithOrWithoutALineEnd)
{
    struct Case {
        const char *saved;
        int direction;
    } cases[] = {
        {"nodeA", 0},   {"nodeA\n", 0},  {"nodeA\r\n", 0}, {"nodeA\nnodeB\n", 0},
        {"nodeB\n", 1}, {"nodeA \n", 1}, {"nodea\n", 1},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        hatest::WriteConf("host0=\"nodeA\"\nhost1=nodeB\n");
        hatest::SavedHostname(c.saved);
        EXPECT_EQ(HAGetHostDirection(), c.direction) << "'" << c.saved << "'";
        // HAGetLocalHostname answers 1 and never keeps the line end in the name it returns.
        char name[HA_HOSTNAME_SIZE] = {};
        EXPECT_EQ(HAGetLocalHostname(name), 1);
        EXPECT_EQ(std::string(name).find_first_of("\r\n"), std::string::npos);
    }
}

TEST_F(HostDirection, TheSecondSavedFileAndTheLimits)
{
    hatest::WriteConf("host0=nodeB\n");
    // With no first saved file the fallback file is read, and its nodeB equals host0, so the
    // direction is 0.
    appliance::WriteFile(HA_SAVED_HOSTNAME_FALLBACK, "nodeB\n");
    EXPECT_EQ(HAGetHostDirection(), 0);

    // The first file wins when it opens.
    hatest::SavedHostname("nodeA\n");
    EXPECT_EQ(HAGetHostDirection(), 1);

    // At most 63 characters are taken.
    const std::string longName(70, 'n');
    // A 70-character saved name comes back cut to its first 63 characters, with room left for the
    // terminator.
    hatest::SavedHostname(longName + "\n");
    char name[HA_HOSTNAME_SIZE] = {};
    EXPECT_EQ(HAGetLocalHostname(name), 1);
    EXPECT_EQ(std::string(name), longName.substr(0, 63));

    // A null buffer answers -1 and logs "Bad parameter." tagged with ha.cpp.
    EXPECT_EQ(HAGetLocalHostname(nullptr), -1);
    EXPECT_TRUE(appliance::SyslogHas("[HA-ERROR] ha.cpp:"));
    EXPECT_TRUE(appliance::SyslogHas(": Bad parameter."));
}

TEST_F(HostDirection, UnknownWithoutHost0)
{
    // Without host0 the direction is -1 and an error is logged, even though the saved name matches
    // host1.
    hatest::WriteConf("host1=nodeB\n");
    hatest::SavedHostname("nodeB\n");
    EXPECT_EQ(HAGetHostDirection(), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get conf host0"));
}

} // namespace
