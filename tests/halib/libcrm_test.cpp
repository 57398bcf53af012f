/*
 * Exercises the halib cluster resource-manager helpers against a simulated cluster whose CIB and
 * resource tools record every call they get. Each test arranges the simulated tools, then calls an
 * HACrm*, HAIPaddr2 or HARestartIP function. The arrangements are per-call scripted exit statuses,
 * removed binaries or a stopped cluster. The test then checks the recorded argument lists, the
 * resulting CIB through XPath selections, the simulated clock and syslog. The fixture starts every
 * test from a running two-node cluster and a fixed clock, so elapsed-time checks measure only the
 * waits the library makes between retries.
 */
#include "appliance.h"
#include "ha_fixture.h"
#include "halib.h"
#include "halib/work_dir.h"
#include "planted_files.h"
#include "simulated_cluster.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace cluster = appliance::cluster;
using Strings = std::vector<std::string>;

// A running cluster: this appliance is nodeA (host0), its peer nodeB.
class Crm : public appliance::ApplianceTest {
protected:
    // The base SetUp runs first so the cluster state, state directory and simulated tools are laid
    // into the fresh appliance; the clock is set last, as the per-case loops below do again, so
    // that ClockElapsed reads zero before the code under test runs.
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        hatest::RunningCluster("nodeA:ONLINE\nnodeB:ONLINE\n");
        appliance::MakeDir(HA_STATE_DIR);
        cluster::Install();
        appliance::SetClock(1700000000);
    }
};

// Drops argv[0], the tool's path, so expectations list only the arguments the library chose.
Strings Args(const appliance::ToolCall &call)
{
    return Strings(call.argv.begin() + 1, call.argv.end());
}

// Each probe must cost exactly one cibadmin call, with a fixed XPath, and answer from what that
// query found.
TEST_F(Crm, ProbesAskTheInformationBase)
{
    // Lays one match for each positive probe: a fail count on nodeA, a target-role on DRBD and a
    // RULE_TEMP constraint on nodeB.
    cluster::AddFailCount("nodeA", "DRBD");
    ASSERT_EQ(std::system((cluster::kCrmResource + " --resource DRBD --set-parameter target-role --meta --parameter-value Stopped >/dev/null").c_str()), 0);
    ASSERT_EQ(HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_TEMP), 0);
    // Reinstalling the tool starts an empty call log, so the counts below hold only the probes'
    // own calls.
    appliance::InstallScriptedTool(cluster::kCibadmin, {}); // fresh call log
    cluster::InstallTool(cluster::kCibadmin, {});

    // probe is a captureless lambda held as a plain function pointer; args is the exact argument
    // list expected after the tool's path.
    struct Case {
        const char *name;
        int (*probe)();
        int expected;
        Strings args;
    } cases[] = {
        {"IsManaged", [] { return HACrmIsManaged("IP"); }, 1,
         {"-Ql", "--xpath",
          "//nvpair[@id=\"IP-meta_attributes-is-managed\" and @name=\"is-managed\" and @value=\"false\"]"}},
        {"IsIPUnmanaged", [] { return HACrmIsIPUnmanaged(); }, 0,
         {"-Ql", "--xpath",
          "//nvpair[@id=\"IP-meta_attributes-is-managed\" and @name=\"is-managed\" and @value=\"false\"]"}},
        {"HasTargetRole", [] { return HACrmHasTargetRole("DRBD"); }, 1,
         {"-Ql", "--xpath", "//nvpair[@id=\"DRBD-meta_attributes-target-role\" and @name=\"target-role\"]"}},
        {"HasLocation", [] { return HACrmHasLocation("RULE_TEMP"); }, 1,
         {"-Ql", "--xpath", "//rsc_location[@id='RULE_TEMP']"}},
        {"HasFailedOps local", [] { return HACrmHasFailedOps(HA_NODE_LOCAL); }, 1,
         {"--query", "--local", "--xpath", "//node_state[@id=\"nodeA\"]//nvpair[contains(@id,\"fail-count\")]"}},
        {"HasFailedOps remote", [] { return HACrmHasFailedOps(HA_NODE_REMOTE); }, 0,
         {"--query", "--local", "--xpath", "//node_state[@id=\"nodeB\"]//nvpair[contains(@id,\"fail-count\")]"}},
        {"IsNodeExist", [] { return HACrmIsNodeExist(HA_NODE_REMOTE); }, 1,
         {"--query", "--local", "--xpath", "//node[@id=\"nodeB\"]"}},
        {"HasConstraint", [] { return HACrmHasConstraint(HA_NODE_REMOTE, HA_RULE_TEMP); }, 1,
         {"--query", "--xpath", "//rsc_location[@id=\"RULE_TEMP\" and @node=\"nodeB\"]"}},
        {"HasConstraint other node", [] { return HACrmHasConstraint(HA_NODE_LOCAL, HA_RULE_TEMP); }, 0,
         {"--query", "--xpath", "//rsc_location[@id=\"RULE_TEMP\" and @node=\"nodeA\"]"}},
        {"HasAnyConstraint", [] { return HACrmHasAnyConstraint(HA_NODE_REMOTE); }, 1,
         {"--query", "--local", "--xpath",
          "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" or "
          "@id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or @id=\"RULE_VER_MISMATCH\" or "
          "@id=\"RULE_TEMP\" or @id=\"RULE_SB_nodeB\") and (@node=\"nodeB\")]"}},
        {"HasAnyConstraint none", [] { return HACrmHasAnyConstraint(HA_NODE_LOCAL); }, 0,
         {"--query", "--local", "--xpath",
          "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" or "
          "@id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or @id=\"RULE_VER_MISMATCH\" or "
          "@id=\"RULE_TEMP\" or @id=\"RULE_SB_nodeA\") and (@node=\"nodeA\")]"}},
        {"BumpAdminEpoch", [] { return HACrmBumpAdminEpoch(); }, 0,
         {"--modify", "--xml-text", "<cib admin_epoch=\"admin_epoch++\"/>"}},
    };
    // Counting before and after each probe pins the one-call rule per case and lets calls.back()
    // be that probe's own call.
    for (const auto &c : cases) {
        const size_t before = appliance::ToolCalls(cluster::kCibadmin).size();
        EXPECT_EQ(c.probe(), c.expected) << c.name;
        const auto calls = appliance::ToolCalls(cluster::kCibadmin);
        ASSERT_EQ(calls.size(), before + 1) << c.name;
        EXPECT_EQ(Args(calls.back()), c.args) << c.name;
    }
    // The single BumpAdminEpoch call in the table leaves admin_epoch at 1 through cibadmin's "++"
    // increment form.
    EXPECT_EQ(cluster::CibSelect("/cib[@admin_epoch=\"1\"]").size(), 1u);

    // Without a cluster every probe says no.
    cluster::StopCluster();
    // With no cluster a query finds nothing: HasLocation gives 0 and IsManaged gives 1, since it
    // answers 1 whenever no is-managed=false pair is found.
    EXPECT_EQ(HACrmHasLocation("RULE_TEMP"), 0);
    EXPECT_EQ(HACrmIsManaged("IP"), 1);
    // The changing call, unlike the probes, reports a nonzero result instead of 0.
    EXPECT_EQ(HACrmBumpAdminEpoch(), 107);
}

// Rule numbers 0 to 8 map to fixed ids; only rule 6 appends the host, so it alone needs one and
// refuses a host with a quote, while rule 1 ignores the "x" it is given. Numbers 9 and -1 are
// refused.
TEST_F(Crm, RuleIds)
{
    struct Case {
        int rule;
        const char *host;
        const char *id; // null: refused
    } cases[] = {
        {0, nullptr, "RULE_SYNC_DONE"}, {1, "x", "RULE_CONF_SYNC_DONE"}, {2, nullptr, "RULE_SPACE_SYNC"},
        {3, nullptr, "RULE_SERV_FAIL"}, {4, nullptr, "RULE_MEMSIZE"},    {5, nullptr, "RULE_PING_SERVER"},
        {6, "nodeA", "RULE_SB_nodeA"},  {7, nullptr, "RULE_VER_MISMATCH"}, {8, nullptr, "RULE_TEMP"},
        {6, nullptr, nullptr},          {9, "nodeA", nullptr},           {-1, nullptr, nullptr},
        {6, "node\"A", nullptr},
    };
    for (const auto &c : cases) {
        char id[HA_RULE_ID_SIZE] = {};
        EXPECT_EQ(HACrmRuleId(id, c.rule, c.host), c.id != nullptr ? 1 : 0) << c.rule;
        if (c.id != nullptr) {
            EXPECT_STREQ(id, c.id);
        }
    }
}

// The scripted statuses replace the real tool on calls 1 and 3, both creations, so those report
// success yet change nothing. Call 5 reaches the simulated CIB and the query after it finds the
// rule. The three rounds of create and query give 6 calls, and the two waits of three seconds
// between rounds give 6s.
TEST_F(Crm, ConstraintVisibleAfterRetries)
{
    // The first two creations are lost: the third one shows.
    cluster::InstallTool(cluster::kCibadmin, {.calls = {{1, {.status = 0}}, {3, {.status = 0}}}});
    ASSERT_EQ(HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_SYNC_DONE), 0);
    const auto calls = appliance::ToolCalls(cluster::kCibadmin);
    ASSERT_EQ(calls.size(), 6u);
    const Strings create = {"--create", "-X",
                            "<configuration ><constraints ><rsc_location id=\"RULE_SYNC_DONE\" node=\"nodeB\" "
                            "rsc=\"DUMMY_START\" score=\"-INFINITY\"/></constraints></configuration>"};
    EXPECT_EQ(Args(calls[0]), create);
    EXPECT_EQ(Args(calls[1]), (Strings{"-Ql", "--xpath", "//rsc_location[@id='RULE_SYNC_DONE']"}));
    EXPECT_EQ(Args(calls[4]), create);
    EXPECT_EQ(appliance::ClockElapsed(), 6s);
    EXPECT_EQ(cluster::CibSelect("//rsc_location[@id=\"RULE_SYNC_DONE\" and @node=\"nodeB\" and @rsc=\"DUMMY_START\" "
                                 "and @score=\"-INFINITY\"]")
                  .size(),
              1u);
    EXPECT_TRUE(appliance::SyslogHas("Add constraint RULE_SYNC_DONE on node nodeB"));
    // The operation's lock file remains in the work directory after it.
    EXPECT_TRUE(appliance::Exists("/tmp/ha/.ha.crm_operation.lock"));

    // Removal needs no host name and finds the rule on any node.
    hatest::WriteConf("");
    appliance::Remove(HA_CONF_CACHE_FILE);
    ASSERT_EQ(HACrmSetConstraint(0, HA_NODE_REMOTE, HA_RULE_SYNC_DONE), 0);
    EXPECT_EQ(Args(appliance::ToolCalls(cluster::kCibadmin)[6]),
              (Strings{"--delete", "--xpath", "//rsc_location[@id='RULE_SYNC_DONE']"}));
    EXPECT_TRUE(cluster::CibSelect("//rsc_location").empty());
    EXPECT_TRUE(appliance::SyslogHas("Remove constraint RULE_SYNC_DONE"));
    // Adding still needs the peer's name, so it now fails with -1.
    EXPECT_EQ(HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_SYNC_DONE), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get host name of node type 2"));
}

// All five creations are lost, giving five rounds and 10 calls, with four three-second waits
// making 12s. The wait then gives up with a timeout message but still returns 0.
TEST_F(Crm, ChangeThatNeverShowsTimesOut)
{
    cluster::InstallTool(cluster::kCibadmin, {.calls = {{1, {.status = 0}}, {3, {.status = 0}}, {5, {.status = 0}},
                                                        {7, {.status = 0}}, {9, {.status = 0}}}});
    EXPECT_EQ(HACrmSetConstraint(1, HA_NODE_LOCAL, HA_RULE_TEMP), 0);
    EXPECT_EQ(appliance::ToolCalls(cluster::kCibadmin).size(), 10u);
    EXPECT_EQ(appliance::ClockElapsed(), 12s);
    EXPECT_TRUE(appliance::SyslogHas("check RULE_TEMP timeout"));
}

// The CIB tool answers "nothing matched" and "no cluster" with statuses
// that differ between stack generations: every status but 0 is an absence, so
// removals and the clean-up are done at once, and a change that never shows
// ends with the usual result, never with -1, which a caller testing the
// answer for truth would take as done.
TEST_F(Crm, AnyOtherStatusIsAnAbsence)
{
    // lay puts the tool or cluster into one of the states whose answer is an absence.
    struct Case {
        const char *name;
        void (*lay)();
    } cases[] = {
        {"nothing matched", [] {}},
        {"no cluster", [] { cluster::StopCluster(); }},
        {"status 1", [] { cluster::InstallTool(cluster::kCibadmin, {.otherwise = {.status = 1}}); }},
        {"status 255", [] { cluster::InstallTool(cluster::kCibadmin, {.otherwise = {.status = 255}}); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Reinstalling per case restores the running cluster and clears the call log left by the
        // case before.
        cluster::Install();
        c.lay();
        appliance::SetClock(1700000000);
        // Removals, clean-up and re-managing find nothing and need no wait: a nonzero status ends
        // each one at once, as the zero elapsed time shows.
        EXPECT_EQ(HACrmRemoveConstraints(HA_NODE_REMOTE), 0);
        EXPECT_EQ(HACrmSetConstraint(0, HA_NODE_LOCAL, HA_RULE_STANDBY), 0);
        EXPECT_EQ(HACrmCleanState(), 0);
        EXPECT_EQ(HACrmManageIP(), 0);
        EXPECT_EQ(appliance::ClockElapsed(), 0s);
        // One delete and one query per rule, one query per clean-up step
        // and for the address.
        EXPECT_EQ(appliance::ToolCalls(cluster::kCibadmin).size(), 20u + 7u + 1u);

        // A creation that never shows, run through HACrmRunUntil directly, takes five rounds (12s)
        // and still returns 0.
        std::string tool = cluster::kCibadmin;
        std::string create = "--create";
        std::string xml = "<configuration/>";
        char *argv[] = {tool.data(), create.data(), xml.data(), nullptr};
        EXPECT_EQ(HACrmRunUntil("RULE_TEMP", HACrmHasLocation, 1, argv), 0);
        EXPECT_EQ(appliance::ClockElapsed(), 12s);
    }
    // The timeout messages name the rule or resource checked; no message for RULE_SYNC_DONE or
    // DRBD shows that neither the removals nor the clean-up ran into a timeout.
    EXPECT_FALSE(appliance::SyslogHas("check RULE_SYNC_DONE timeout"));
    EXPECT_FALSE(appliance::SyslogHas("check DRBD timeout"));
}

// Only a tool that cannot be started at all fails a change.
TEST_F(Crm, ToolThatCannotStartFailsTheChange)
{
    // With cibadmin missing, every change fails before it is logged as done.
    appliance::Remove(cluster::kCibadmin);
    EXPECT_EQ(HACrmUnmanageIP(), -1);
    EXPECT_EQ(HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_TEMP), -1);
    EXPECT_FALSE(appliance::SyslogHas("Add constraint"));
    EXPECT_EQ(HACrmSetConstraint(0, HA_NODE_REMOTE, HA_RULE_TEMP), -1);
    EXPECT_FALSE(appliance::SyslogHas("Remove constraint"));
    // Here the changing tool, crm, still starts; only the probe's tool is missing, which counts as
    // an absence, so HACrmRunUntil ends with its usual 0.
    std::string tool = cluster::kCrm;
    std::string word = "configure";
    char *argv[] = {tool.data(), word.data(), nullptr};
    EXPECT_EQ(HACrmRunUntil("RULE_TEMP", HACrmHasLocation, 1, argv), 0);

    // The changing tool missing, the probe there.
    cluster::Install();
    // The resource tool alone is missing: unmanaging fails, but the probe still runs and finds no
    // is-managed=false pair.
    appliance::Remove(cluster::kCrmResource);
    EXPECT_EQ(HACrmUnmanageIP(), -1);
    EXPECT_EQ(HACrmIsIPUnmanaged(), 0);
    // Nothing to change: done without it.
    EXPECT_EQ(HACrmManageIP(), 0);
}

// Each name carries a quote, an XML or XPath sign, or ".." as the peer's host. Removing the cache
// makes the library read the newly written configuration.
TEST_F(Crm, NamesThatWouldChangeTheQueryAreRefused)
{
    for (const char *host : {"node\"B", "node'B", "a<b", "a>b", "a&b", "a/b", ".."}) {
        hatest::WriteConf(std::string("host0=nodeA\nhost1=") + host + "\n");
        appliance::Remove(HA_CONF_CACHE_FILE);
        ASSERT_EQ(hatest::ConfGet(HA_CONF_REMOTE_HOST), host);
        // Changes refuse with -1 and probes give their "no" answer; for HACrmIsManaged in the
        // later check, that answer is 1.
        EXPECT_EQ(HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_TEMP), -1) << host;
        EXPECT_EQ(HACrmSetConstraint(0, HA_NODE_REMOTE, HA_RULE_STANDBY), -1) << host;
        EXPECT_EQ(HACrmHasConstraint(HA_NODE_REMOTE, HA_RULE_TEMP), 0) << host;
        EXPECT_EQ(HACrmHasAnyConstraint(HA_NODE_REMOTE), 0) << host;
        EXPECT_EQ(HACrmHasFailedOps(HA_NODE_REMOTE), 0) << host;
        EXPECT_EQ(HACrmIsNodeExist(HA_NODE_REMOTE), 0) << host;
        EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0) << host;
    }
    EXPECT_EQ(HACrmHasLocation("x' or @id='RULE_TEMP"), 0);
    EXPECT_EQ(HACrmHasTargetRole("DRBD\" or @name=\"x"), 0);
    EXPECT_EQ(HACrmIsManaged("IP\" or \"1\"=\"1"), 1);
    // No tool is started at all, so the refusal happens before any query or change is built.
    EXPECT_TRUE(appliance::ToolCalls(cluster::kCibadmin).empty());
    EXPECT_TRUE(appliance::ToolCalls(cluster::kCrm).empty());
    EXPECT_TRUE(appliance::SyslogHas(": Invalid argument"));
}

// With an empty peer name and only nodeA in the status, the probe answers 0 without querying.
TEST_F(Crm, RemoteConstraintWhilePeerAbsent)
{
    hatest::WriteConf("host0=nodeA\nhost1=\n");
    hatest::NodeStatus("nodeA:ONLINE\n");
    EXPECT_EQ(HACrmHasConstraint(HA_NODE_REMOTE, HA_RULE_TEMP), 0);
    EXPECT_TRUE(appliance::ToolCalls(cluster::kCibadmin).empty());
}

// Argument 1 runs the agent's stop and 0 its start. Success gives 1, and an agent failure gives 0
// with its status logged. Each agent call gets the package's own OCF_ROOT, while the caller's
// environment is left as it was, both unset and set.
TEST_F(Crm, IpAgentRunsWithTheAgentRoot)
{
    unsetenv("OCF_ROOT");
    EXPECT_EQ(HAIPaddr2(1), 1);
    EXPECT_EQ(getenv("OCF_ROOT"), nullptr);
    setenv("OCF_ROOT", "/usr/lib/ocf", 1);
    EXPECT_EQ(HAIPaddr2(0), 1);
    EXPECT_STREQ(getenv("OCF_ROOT"), "/usr/lib/ocf");
    const auto calls = appliance::ToolCalls(cluster::kIpAgent);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(Args(calls[0]), Strings{"stop"});
    EXPECT_EQ(Args(calls[1]), Strings{"start"});
    for (const auto &call : calls) {
        EXPECT_EQ(call.env.at("OCF_ROOT"), "/var/packages/Twinhold/target/lib/ocf");
    }
    cluster::InstallTool(cluster::kIpAgent, {.otherwise = {.status = 7}});
    EXPECT_EQ(HAIPaddr2(0), 0);
    EXPECT_TRUE(appliance::SyslogHas("Failed to start IP, funcRet = 7"));
}

// The restart unmanages the address, runs the agent's stop and start, and manages it again. It
// then removes the skip flag.
TEST_F(Crm, RestartIp)
{
    ASSERT_EQ(HARestartIP(), 0);
    EXPECT_EQ(cluster::IpAgentState(), "start");
    EXPECT_EQ(cluster::CibSelect("//nvpair[@name=\"is-managed\" and @value=\"true\"]").size(), 1u);
    EXPECT_FALSE(appliance::Exists(HA_SKIP_HOSTNAME_CHANGE_FLAG));
    const auto calls = appliance::ToolCalls(cluster::kCrmResource);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(Args(calls[0]),
              (Strings{"--resource", "IP", "--set-parameter", "is-managed", "--meta", "--parameter-value", "false"}));
    EXPECT_EQ(Args(calls[1]),
              (Strings{"--resource", "IP", "--set-parameter", "is-managed", "--meta", "--parameter-value", "true"}));

    // The flag is there while the agent runs.
    cluster::InstallTool(cluster::kIpAgent,
                         {.otherwise = {.script = cluster::AnswerAfter("test -f " HA_SKIP_HOSTNAME_CHANGE_FLAG " || exit 9")}});
    ASSERT_EQ(HARestartIP(), 0);

    // A failing stop leaves the resource unmanaged and still removes the flag.
    cluster::InstallTool(cluster::kIpAgent, {.otherwise = {.status = 1}});
    EXPECT_EQ(HARestartIP(), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to stop ip"));
    EXPECT_EQ(HACrmIsIPUnmanaged(), 1);
    EXPECT_EQ(appliance::ToolCalls(cluster::kIpAgent).size(), 1u);
    EXPECT_FALSE(appliance::Exists(HA_SKIP_HOSTNAME_CHANGE_FLAG));
}

// The flag goes into the cluster's work directory, made root's own first: a
// link another account put at "/tmp/ha" leads no flag elsewhere, and is
// kept, moved aside.
TEST_F(Crm, RestartIpMakesItsFlagOnlyInRootsOwnDirectory)
{
    appliance::ShareTmp();
    appliance::MakeDir("/var/elsewhere");
    // A link at the work directory's path points at a directory of another place.
    appliance::Plant(HA_WORK_DIR, {appliance::Planted::Kind::Link, "/var/elsewhere"});
    const std::string flagOnlyInRootsOwn =
        "test -f " HA_SKIP_HOSTNAME_CHANGE_FLAG " && test ! -e /var/elsewhere/skip_change_ha_hostname || exit 9";
    cluster::InstallTool(cluster::kIpAgent, {.otherwise = {.script = cluster::AnswerAfter(flagOnlyInRootsOwn)}});
    ASSERT_EQ(HARestartIP(), 0);
    struct stat st {};
    // lstat does not follow a link, so this checks that the path itself is now a directory owned
    // by uid 0.
    ASSERT_EQ(lstat(HA_WORK_DIR, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_FALSE(appliance::Exists(HA_SKIP_HOSTNAME_CHANGE_FLAG));
    EXPECT_FALSE(appliance::Exists("/var/elsewhere/skip_change_ha_hostname"));
    // Exactly one moved-aside entry holds the planted link.
    EXPECT_EQ(appliance::RunCommand("ls -d /tmp/ha.planted-* | wc -l").output, "1\n");
}

// The address is stopped only once the resource manager has let go of it:
// a managed address stopped behind its back is recovered or moved.
TEST_F(Crm, RestartIpNeedsTheAddressUnmanaged)
{
    // Each case makes unmanaging fail. The restart must then return -1 without starting the agent
    // or creating the flag.
    struct Case {
        const char *name;
        void (*lay)();
    } cases[] = {
        {"resource tool cannot start", [] { appliance::Remove(cluster::kCrmResource); }},
        {"the change never shows", [] { cluster::InstallTool(cluster::kCrmResource, {.otherwise = {.status = 1}}); }},
        {"no cluster", [] { cluster::StopCluster(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cluster::Install();
        c.lay();
        EXPECT_EQ(HARestartIP(), -1);
        EXPECT_TRUE(appliance::ToolCalls(cluster::kIpAgent).empty());
        EXPECT_EQ(cluster::IpAgentState(), "");
        EXPECT_FALSE(appliance::Exists(HA_SKIP_HOSTNAME_CHANGE_FLAG));
    }
    EXPECT_TRUE(appliance::SyslogHas("Failed to unmanage ip"));
    EXPECT_FALSE(appliance::SyslogHas("Failed to stop ip"));
}

// The shell-made standby constraint, the target-role on CONF_SYNC and the is-managed pair on DRBD
// are laid with the real tools. Both tools are then reinstalled, so their call logs hold only the
// clean-up's calls.
TEST_F(Crm, CleanStateRemovesWhatTheShellLeft)
{
    const std::string tool = cluster::kCrmResource;
    ASSERT_EQ(std::system((cluster::kCibadmin + " --create -X '<constraints><rsc_location id=\"cli-standby-DUMMY_START\" "
                                                "rsc=\"DUMMY_START\" node=\"nodeB\" score=\"-INFINITY\"/></constraints>'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system((tool + " --resource CONF_SYNC --set-parameter target-role --meta --parameter-value Stopped").c_str()), 0);
    ASSERT_EQ(std::system((tool + " --resource DRBD --set-parameter is-managed --meta --parameter-value false").c_str()), 0);
    appliance::InstallScriptedTool(cluster::kCrmResource, {});
    cluster::InstallTool(cluster::kCrmResource, {});
    appliance::InstallScriptedTool(cluster::kCrm, {});
    cluster::InstallTool(cluster::kCrm, {});

    EXPECT_EQ(HACrmCleanState(), 0);
    EXPECT_TRUE(cluster::CibSelect("//rsc_location").empty());
    EXPECT_TRUE(cluster::CibSelect("//nvpair").empty());
    const auto shell = appliance::ToolCalls(cluster::kCrm);
    ASSERT_GE(shell.size(), 2u);
    // The crm shell deletes the standby constraint first and the prefer constraint last.
    EXPECT_EQ(Args(shell[0]), (Strings{"configure", "delete", "cli-standby-DUMMY_START"}));
    EXPECT_EQ(Args(shell.back()), (Strings{"configure", "delete", "cli-prefer-DUMMY_START"}));
    const auto resource = appliance::ToolCalls(cluster::kCrmResource);
    // Five resource-tool calls run, starting with INFO_SET's target-role and ending with DRBD's
    // target-role and then its is-managed pair.
    ASSERT_EQ(resource.size(), 5u);
    EXPECT_EQ(Args(resource[0]), (Strings{"--resource", "INFO_SET", "--delete-parameter", "target-role", "--meta"}));
    EXPECT_EQ(Args(resource[3]), (Strings{"--resource", "DRBD", "--delete-parameter", "target-role", "--meta"}));
    EXPECT_EQ(Args(resource[4]), (Strings{"--resource", "DRBD", "--delete-parameter", "is-managed", "--meta"}));
}

} // namespace
