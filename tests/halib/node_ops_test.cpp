/*
 * Tests the cluster-node operations of halib against a simulated two-node cluster. Each test
 * installs canned or scripted answers for the cluster tools and calls one library function. It
 * then checks the return value, the argument lists each tool received, the seconds elapsed on the
 * clock set by SetClock, syslog lines and the simulated CIB. The NodeOps fixture prepares the same
 * cluster before every test, and the parameterised Unbind suite reuses it to check which
 * membership id is removed for each heartbeat-address layout.
 */
#include "appliance.h"
#include "ha_fixture.h"
#include "halib.h"
#include "simulated_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace cluster = appliance::cluster;
using Strings = std::vector<std::string>;

// Fixture for every test here and base of Unbind; each test starts from both nodes online with
// nodeA as host0 and nodeB as host1.
class NodeOps : public appliance::ApplianceTest {
protected:
    // The base SetUp runs first so that the cluster files, directories and tools are laid on top
    // of a reset appliance. The clock is set last, so ClockElapsed counts from a fixed start;
    // tests that time a second call set it to the same value again.
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        // The first text is the node status with both nodes ONLINE; the second is the
        // configuration, which the Unbind cases and UnbindFailures later replace with WriteConf.
        hatest::RunningCluster("nodeA:ONLINE\nnodeB:ONLINE\n",
                               "host0=nodeA\nhost1=nodeB\ndrbd_ip0=169.254.1.1\ndrbd_ip1=169.254.1.2\n");
        appliance::MakeDir(HA_STATE_DIR);
        // Directory in which StandbyTimesOut expects the ha_standby_failed marker file.
        appliance::MakeDir("/var/lib/ha");
        cluster::Install();
        appliance::SetClock(1700000000);
    }
};

// Drops argv[0] so that checks compare only the arguments; the call must have at least the program
// name, as begin() + 1 is otherwise past the end.
Strings Args(const appliance::ToolCall &call)
{
    return Strings(call.argv.begin() + 1, call.argv.end());
}

// Feeds HACrmIsResourceOn one locate output per case. A role word after the node name still
// matches, and a null host accepts any node. A blank first line is passed over, exit status 234 is
// read as a normal answer, and status 1 counts as a failure.
TEST_F(NodeOps, LocateOutput)
{
    struct Case {
        const char *name;
        appliance::ToolAnswer answer;
        const char *host;
        int expected;
    } cases[] = {
        {"role after the name", {.out = {"resource DRBD is running on: nodeA Master"}}, "nodeA", 1},
        {"another node", {.out = {"resource DRBD is running on: nodeA Master"}}, "nodeB", 0},
        {"any node", {.out = {"", "resource DRBD is running on: nodeB"}}, nullptr, 1},
        {"not running", {.out = {"resource DRBD is NOT running"}}, nullptr, 0},
        {"status 234 is an answer", {.status = 234, .out = {"resource DRBD is running on: nodeA"}}, "nodeA", 1},
        {"status 1 is a failure", {.status = 1, .out = {"resource DRBD is running on: nodeA"}}, "nodeA", 0},
    };
    // The tool is reinstalled for each case, and every case must have asked crm_resource the same
    // locate question for the DRBD resource.
    for (const auto &c : cases) {
        cluster::InstallTool(cluster::kCrmResource, {.otherwise = c.answer});
        EXPECT_EQ(HACrmIsResourceOn(c.host, "DRBD"), c.expected) << c.name;
        EXPECT_EQ(Args(appliance::ToolCalls(cluster::kCrmResource).at(0)), (Strings{"--resource", "DRBD", "--locate"}));
    }
    // Checked once after the loop, so at least one case (presumably the failing one) must have
    // logged the locate failure.
    EXPECT_TRUE(appliance::SyslogHas("Failed to get resource location of DRBD"));
    // An unknown resource, from the state.
    cluster::InstallTool(cluster::kCrmResource, {});
    // The tool answers nothing for the unknown resource, which counts as not running and is logged
    // like a failed locate.
    EXPECT_EQ(HACrmIsResourceRunning("NOPE"), 0);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get resource location of NOPE"));
    // A null resource name gives 0 rather than a match.
    EXPECT_EQ(HACrmIsResourceOn("nodeA", nullptr), 0);
    // The stack down: nothing asked.
    hatest::Stack(true, false);
    cluster::InstallTool(cluster::kCrmResource, {});
    EXPECT_EQ(HACrmIsResourceRunning("DRBD"), 0);
    EXPECT_TRUE(appliance::ToolCalls(cluster::kCrmResource).empty());
}

TEST_F(NodeOps, NodeList)
{
    // Only well-formed "id name member" lines count. The lost node, the line with a double space
    // and the line with an extra field are rejected, and the duplicate nodeE is kept once, giving
    // 2.
    cluster::SetNodeList({"1 nodeA member", "2 nodeB lost", "3  nodeC member", "4 nodeD member extra", "5 nodeE member",
                          "5 nodeE member"});
    // Seeded with a stale entry to show that the set is replaced, not added to.
    std::set<std::string> nodes = {"old"};
    ASSERT_EQ(HACrmListNodes(nodes), 2);
    EXPECT_EQ(nodes, (std::set<std::string>{"nodeA", "nodeE"}));
    EXPECT_EQ(Args(appliance::ToolCalls(cluster::kCrmNode).at(0)), Strings{"--list"});

    // On a failing crm_node the result is -1 and the set from the previous call is left as it was.
    cluster::InstallTool(cluster::kCrmNode, {.otherwise = {.status = 102}});
    EXPECT_EQ(HACrmListNodes(nodes), -1);
    EXPECT_EQ(nodes, (std::set<std::string>{"nodeA", "nodeE"}));
}

TEST_F(NodeOps, StandbyCompletes)
{
    // Running entries are "resource node [role]"; standing nodeB by moves all of its resources off
    // it, leaving only nodeA's Slave.
    cluster::SetRunning({"DUMMY_START nodeB", "DRBD nodeB Master", "DRBD nodeA Slave"});
    EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 1);
    EXPECT_EQ(Args(appliance::ToolCalls(cluster::kCrm).at(0)), (Strings{"node", "standby", "nodeB"}));
    EXPECT_EQ(cluster::Running(), "DRBD nodeA Slave\n");
    EXPECT_EQ(cluster::CibSelect("//node[@id=\"nodeB\"]//nvpair[@name=\"standby\" and @value=\"on\"]").size(), 1u);
    // Zero elapsed seconds: the stand-by was seen complete at the first check, with no waiting.
    EXPECT_EQ(appliance::ClockElapsed(), 0s);

    // Done, but the local node has failed operations.
    cluster::SetRunning({"DRBD nodeB Master"});
    // A fail count on the local node turns a completed stand-by into 0. The time-out marker file
    // is not written, because that file belongs to the time-out path only.
    cluster::AddFailCount("nodeA", "DRBD");
    EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
    EXPECT_TRUE(appliance::SyslogHas("Local has failed CRM operation"));
    EXPECT_FALSE(appliance::Exists("/var/lib/ha/ha_standby_failed-nodeB"));
}

TEST_F(NodeOps, StandbyTimesOut)
{
    // 2404 program starts: under the emulator each of the library's forks
    // copies the emulator, which takes longer than the test may. The loop
    // holds nothing that depends on the processor; the completing stand-by
    // runs in both builds.
    if (!appliance::ProgramPrefix().empty()) {
        GTEST_SKIP() << "the stand-by time-out runs in the native build";
    }
    // The node keeps its resources: plain answers, so that the 1202 rounds
    // start no more programs than they must.
    appliance::InstallScriptedTool(cluster::kCrm, {});
    // crm_resource always reports DUMMY_START on nodeB, so the node never empties and the wait
    // runs to its limit.
    appliance::InstallScriptedTool(cluster::kCrmResource,
                                   {.otherwise = {.out = {"resource DUMMY_START is running on: nodeB"}}});
    EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
    // The wait gives up after 1201 simulated seconds, writes the failed marker for nodeB and logs
    // the time-out.
    EXPECT_EQ(appliance::ClockElapsed(), 1201s);
    EXPECT_TRUE(appliance::Exists("/var/lib/ha/ha_standby_failed-nodeB"));
    EXPECT_TRUE(appliance::SyslogHas("crm standby timeout (host: nodeB)"));
    const auto shell = appliance::ToolCalls(cluster::kCrm);
    // Every one of the 1202 locates has a crm call beside it, plus the final clearstate, giving
    // 1203.
    ASSERT_EQ(shell.size(), 1203u);
    EXPECT_EQ(Args(shell.back()), (Strings{"-F", "node", "clearstate", "nodeB"}));
    EXPECT_EQ(appliance::ToolCalls(cluster::kCrmResource).size(), 1202u);
}

TEST_F(NodeOps, NodeOnlineRetries)
{
    // nodeB never comes online in this part, so every retry runs.
    hatest::NodeStatus("nodeA:ONLINE\nnodeB:OFFLINE\n");
    EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
    const auto shell = appliance::ToolCalls(cluster::kCrm);
    // The first online command and four more, ten seconds apart.
    ASSERT_EQ(shell.size(), 6u);
    EXPECT_EQ(Args(shell[0]), (Strings{"-F", "node", "clearstate", "nodeB"}));
    for (size_t i = 1; i < shell.size(); ++i) {
        EXPECT_EQ(Args(shell[i]), (Strings{"node", "online", "nodeB"}));
    }
    // Five online commands ten seconds apart span four gaps, 4 × 10 = 40 seconds. Even after that
    // time-out the call still returns 1.
    EXPECT_EQ(appliance::ClockElapsed(), 40s);
    // Retries are logged only for a node that dropped out after coming online.
    EXPECT_FALSE(appliance::SyslogHas("node online retry"));
    EXPECT_TRUE(appliance::SyslogHas("node online timeout: 6"));

    // Online at the second check, and staying so.
    appliance::InstallScriptedTool(cluster::kCrm,
                                   {.calls = {{3, {.script = "printf 'nodeA:ONLINE\\nnodeB:ONLINE\\n' > " HA_NODE_STATUS_FILE}}}});
    // Resets the clock so that ClockElapsed measures only the next call.
    appliance::SetClock(1700000000);
    EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
    EXPECT_EQ(appliance::ToolCalls(cluster::kCrm).size(), 3u);
    EXPECT_EQ(appliance::ClockElapsed(), 20s);

    // Already online: nothing run.
    appliance::InstallScriptedTool(cluster::kCrm, {});
    EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
    EXPECT_TRUE(appliance::ToolCalls(cluster::kCrm).empty());
}

TEST_F(NodeOps, WaitAllStarted)
{
    // DUMMY_END runs on this node from the third locate on.
    cluster::InstallTool(cluster::kCrmResource,
                         {.calls = {{3, {.script = cluster::AnswerAfter("echo 'DUMMY_END nodeA' >> /sim/cluster/running")}}}});
    EXPECT_EQ(HACrmWaitAllStarted(), 1);
    EXPECT_EQ(appliance::ClockElapsed(), 60s);
    EXPECT_EQ(appliance::ToolCalls(cluster::kCrmResource).size(), 4u);

    // Elsewhere: the four resources on this node are enough.
    cluster::SetRunning({"DUMMY_END nodeB", "CONF_SYNC nodeA", "INFO_SET nodeA", "CHECKPOINT_LAST nodeA", "DRBD nodeA"});
    appliance::SetClock(1700000000);
    EXPECT_EQ(HACrmWaitAllStarted(), 1);
    EXPECT_EQ(appliance::ClockElapsed(), 0s);

    // Failed operations end the wait.
    cluster::SetRunning({});
    // An empty running list with a fail count on nodeA returns 0 instead of waiting.
    cluster::AddFailCount("nodeA", "DRBD");
    EXPECT_EQ(HACrmWaitAllStarted(), 0);
    EXPECT_TRUE(appliance::SyslogHas("Local has failed operation"));
}

// One heartbeat layout for Unbind; each field is a C string so the cases can be built as
// constants.
struct UnbindCase {
    const char *name;
    const char *conf;
    // Corosync's ids of this node (nodeA) and of the peer (nodeB).
    const char *localId;
    const char *peerId;
    // The id removed from the membership; empty: none.
    const char *removedId;
};

// Lets gtest print a case by its name alone in failure messages.
void PrintTo(const UnbindCase &c, std::ostream *os)
{
    *os << c.name;
}

// Runs the NodeOps SetUp for each UnbindCase.
class Unbind : public NodeOps, public ::testing::WithParamInterface<UnbindCase> {};

TEST_P(Unbind, TellsThePeerAndRemovesIt)
{
    const UnbindCase &param = GetParam();
    hatest::WriteConf(param.conf);
    // Removed after the configuration is rewritten, so that no cached configuration from SetUp is
    // left beside it.
    appliance::Remove(HA_CONF_CACHE_FILE);
    hatest::NodeStatus("nodeA:ONLINE\nnodeB:OFFLINE\n");
    const std::string local = std::string(param.localId) + " nodeA member";
    cluster::SetNodeList({local, std::string(param.peerId) + " nodeB member"});
    // The peer is lost once it got the message.
    const std::string lost = "printf '%s\\n' '" + local + "' '" + param.peerId + " nodeB lost' > /sim/cluster/nodes";
    // The first crm_node call, the unbind message, rewrites the node list with the peer lost, so
    // the later offline wait can end.
    cluster::InstallTool(cluster::kCrmNode, {.calls = {{1, {.script = cluster::AnswerAfter(lost)}}}});
    // Adds a standby rule for the peer so that its removal can be checked against the CIB at the
    // end.
    ASSERT_EQ(HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_STANDBY), 0);

    EXPECT_EQ(HAUnbindRemote("reason"), 0);
    // The message is the node, a tab, then "UNBIND", two spaces and the reason.
    EXPECT_EQ(cluster::Messages(), Strings{"nodeB\tUNBIND  reason"});
    const auto node = appliance::ToolCalls(cluster::kCrmNode);
    ASSERT_GE(node.size(), 3u);
    EXPECT_EQ(Args(node[0]), (Strings{"--node", "nodeB", "--mesg", "UNBIND  reason"}));
    Strings removals;
    // Collects every "-R" call; each must name exactly the expected id, followed by --force.
    for (const auto &call : node) {
        if (Args(call).at(0) == "-R") {
            removals.push_back(Args(call).at(1));
            EXPECT_EQ(Args(call), (Strings{"-R", param.removedId, "--force"}));
        }
    }
    // An empty removedId means no removal call at all, and the syslog then says the id was
    // skipped.
    EXPECT_EQ(removals, *param.removedId != '\0' ? Strings{param.removedId} : Strings{});
    EXPECT_EQ(appliance::SyslogHas("skip removing its node id"), *param.removedId == '\0');
    // This node stays a member whatever the peer's address.
    std::set<std::string> members;
    // nodeA must survive as the single member, whichever id was removed.
    ASSERT_EQ(HACrmListNodes(members), 1);
    EXPECT_EQ(members, std::set<std::string>{"nodeA"});

    // One clean-up round, then the pause before the second listing.
    const auto shell = appliance::ToolCalls(cluster::kCrm);
    // Exactly one fence, clearstate and delete round on the peer.
    ASSERT_EQ(shell.size(), 3u);
    EXPECT_EQ(Args(shell[0]), (Strings{"-F", "node", "fence", "nodeB"}));
    EXPECT_EQ(Args(shell[1]), (Strings{"-F", "node", "clearstate", "nodeB"}));
    EXPECT_EQ(Args(shell[2]), (Strings{"node", "delete", "nodeB"}));
    const auto cib = appliance::ToolCalls(cluster::kCibadmin);
    // Finds the first five-argument --delete. The status-section delete must follow it directly;
    // only the first iterator is checked against end().
    const auto deletes = std::find_if(cib.begin(), cib.end(),
                                      [](const auto &call) { return Args(call).at(0) == "--delete" && Args(call).size() == 5; });
    ASSERT_NE(deletes, cib.end());
    EXPECT_EQ(Args(*deletes), (Strings{"--delete", "--obj_type", "nodes", "--crm_xml", "<node uname=\"nodeB\"/>"}));
    EXPECT_EQ(Args(*(deletes + 1)),
              (Strings{"--delete", "--obj_type", "status", "--crm_xml", "<node_state uname=\"nodeB\"/>"}));
    EXPECT_EQ(Args(appliance::ToolCalls(cluster::kCorosyncObjctl).at(0)),
              (Strings{"-d", "runtime.totem.pg.mrp.srp.members.nodeB"}));
    // The whole unbind takes 30 simulated seconds, including the offline wait logged below.
    EXPECT_EQ(appliance::ClockElapsed(), 30s);
    EXPECT_TRUE(cluster::CibSelect("//node[@uname=\"nodeB\"]").empty());
    EXPECT_EQ(cluster::CibSelect("//node[@uname=\"nodeA\"]").size(), 1u);
    EXPECT_TRUE(cluster::CibSelect("//rsc_location").empty());
    EXPECT_TRUE(appliance::SyslogHas("waiting remote offline:nodeB:6...."));
}

// This node is nodeA; the peer nodeB's heartbeat address decides its id.
INSTANTIATE_TEST_SUITE_P(
    HeartbeatAddress, Unbind,
    ::testing::Values(
        UnbindCase{"Peer169_254_1_2", "host0=nodeA\nhost1=nodeB\ndrbd_ip0=169.254.1.1\ndrbd_ip1=169.254.1.2\n",
                   "16907945", "33685161", "33685161"},
        UnbindCase{"Peer169_254_1_1", "host0=nodeB\nhost1=nodeA\ndrbd_ip0=169.254.1.1\ndrbd_ip1=169.254.1.2\n",
                   "33685161", "16907945", "16907945"},
        // Any other address has no id that is surely the peer's: the one of
        // 169.254.1.2 would be this node's own.
        UnbindCase{"PeerWithoutAddress", "host0=nodeA\nhost1=nodeB\ndrbd_ip0=169.254.1.2\ndrbd_ip1=\n", "33685161",
                   "50462377", ""},
        UnbindCase{"PeerOtherAddress", "host0=nodeA\nhost1=nodeB\ndrbd_ip0=169.254.1.2\ndrbd_ip1=169.254.1.3\n",
                   "33685161", "50462377", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Two failure paths, each returning -1: the message to the peer not sent, and no peer configured
// at all.
TEST_F(NodeOps, UnbindFailures)
{
    // The message not sent: the peer, online and healthy, is neither waited
    // for, fenced nor deleted; only its rules go.
    ASSERT_EQ(HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_TEMP), 0);
    // Only the first crm_node call, the message, fails; nothing after it may run.
    cluster::InstallTool(cluster::kCrmNode, {.calls = {{1, {.status = 1}}}});
    EXPECT_EQ(HAUnbindRemote("x"), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to send unbind message to nodeB"));
    EXPECT_TRUE(cluster::Messages().empty());
    EXPECT_EQ(appliance::ToolCalls(cluster::kCrmNode).size(), 1u);
    EXPECT_TRUE(appliance::ToolCalls(cluster::kCrm).empty());
    EXPECT_TRUE(appliance::ToolCalls(cluster::kCorosyncObjctl).empty());
    EXPECT_EQ(appliance::ClockElapsed(), 0s);
    EXPECT_FALSE(appliance::SyslogHas("waiting remote offline"));
    // The peer's node entry stays in the CIB, while its location rule is gone.
    EXPECT_EQ(cluster::CibSelect("//node[@id=\"nodeB\"]").size(), 1u);
    EXPECT_TRUE(cluster::CibSelect("//rsc_location").empty());

    // No peer configured: nothing sent, its rules still removed.
    hatest::WriteConf("host0=nodeA\nhost1=\n");
    appliance::Remove(HA_CONF_CACHE_FILE);
    // Installed empty so that their call lists start from nothing for the second case.
    appliance::InstallScriptedTool(cluster::kCrmNode, {});
    appliance::InstallScriptedTool(cluster::kCibadmin, {});
    EXPECT_EQ(HAUnbindRemote("x"), -1);
    EXPECT_TRUE(appliance::SyslogHas("No remote already"));
    EXPECT_TRUE(appliance::ToolCalls(cluster::kCrmNode).empty());
    // With no peer name, the rules are removed by an XPath delete on RULE_SYNC_DONE.
    EXPECT_EQ(Args(appliance::ToolCalls(cluster::kCibadmin).at(0)),
              (Strings{"--delete", "--xpath", "//rsc_location[@id='RULE_SYNC_DONE']"}));
    EXPECT_TRUE(appliance::SyslogHas("crm remove constraint: 2"));
}

} // namespace
