#include "appliance.h"
#include "simulated_cluster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace cluster = appliance::cluster;
using Strings = std::vector<std::string>;
using SimulatedCluster = appliance::ApplianceTest;

appliance::CommandResult Shell(const std::string &command)
{
    return appliance::RunCommand(command);
}

const std::string kConstraint = "<configuration ><constraints ><rsc_location id=\"RULE_TEMP\" node=\"nodeB\" "
                                "rsc=\"DUMMY_START\" score=\"-INFINITY\"/></constraints></configuration>";

// The exit statuses measured on Pacemaker 2.1.5.
TEST_F(SimulatedCluster, CibQueriesAnswerLikeTheRealTool)
{
    cluster::Install();
    const std::string query = cluster::kCibadmin + " -Ql --xpath \"//rsc_location[@id='RULE_TEMP']\"";
    EXPECT_EQ(Shell(query).status, 105);

    auto created = Shell(cluster::kCibadmin + " --create -X '" + kConstraint + "'");
    EXPECT_EQ(created.status, 0) << created.output;
    auto found = Shell(query);
    EXPECT_EQ(found.status, 0);
    EXPECT_NE(found.output.find("RULE_TEMP"), std::string::npos) << found.output;

    // Creating it again merges: still one constraint.
    EXPECT_EQ(Shell(cluster::kCibadmin + " --create -X '" + kConstraint + "'").status, 0);
    EXPECT_EQ(cluster::CibSelect("//rsc_location").size(), 1u);

    std::string unknown = kConstraint;
    unknown.replace(unknown.find("DUMMY_START"), 11, "NO_SUCH");
    EXPECT_EQ(Shell(cluster::kCibadmin + " --create -X '" + unknown + "'").status, 78);

    EXPECT_EQ(Shell(cluster::kCibadmin + " --delete --xpath \"//rsc_location[@id='RULE_TEMP']\"").status, 0);
    EXPECT_EQ(Shell(query).status, 105);

    cluster::StopCluster();
    EXPECT_EQ(Shell(query).status, 102);
    EXPECT_EQ(appliance::ToolCalls(cluster::kCibadmin).size(), 8u);
}

TEST_F(SimulatedCluster, ResourcesNodesAndMessagesShareOneState)
{
    cluster::Install();
    cluster::SetRunning({"DRBD nodeA Master", "DRBD nodeB Slave"});
    EXPECT_EQ(Shell(cluster::kCrmResource + " --resource DRBD --locate").output,
              "resource DRBD is running on: nodeA Master\nresource DRBD is running on: nodeB Slave\n");
    EXPECT_EQ(Shell(cluster::kCrmResource + " --resource IP --locate").output, "resource IP is NOT running\n");
    EXPECT_EQ(Shell(cluster::kCrmResource + " --resource NOPE --locate").status, 105);

    EXPECT_EQ(Shell(cluster::kCrmResource +
                  " --resource IP --set-parameter is-managed --meta --parameter-value false")
                  .status,
              0);
    EXPECT_EQ(cluster::CibSelect("//nvpair[@id=\"IP-meta_attributes-is-managed\" and @value=\"false\"]").size(), 1u);

    // Standby moves the node's resources away.
    EXPECT_EQ(Shell(cluster::kCrm + " node standby nodeB").status, 0);
    EXPECT_EQ(cluster::Running(), "DRBD nodeA Master\n");

    EXPECT_EQ(Shell(cluster::kCrmNode + " --list").output, "1 nodeA member\n2 nodeB member\n");
    EXPECT_EQ(Shell(cluster::kCrmNode + " -R 2 --force").status, 0);
    EXPECT_EQ(Shell(cluster::kCrmNode + " --list").output, "1 nodeA member\n");
    EXPECT_EQ(Shell(cluster::kCrmNode + " --node nodeB --mesg 'UNBIND  x'").status, 0);
    EXPECT_EQ(cluster::Messages(), (Strings{"nodeB\tUNBIND  x"}));

    EXPECT_EQ(Shell(cluster::kCrm + " node delete nodeB").status, 0);
    EXPECT_TRUE(cluster::CibSelect("//node[@uname=\"nodeB\"]").empty());
    EXPECT_EQ(cluster::CibSelect("//node[@uname=\"nodeA\"]").size(), 1u);
}

TEST_F(SimulatedCluster, SingleCallsCanBeScripted)
{
    cluster::Install();
    // DRBD starts on nodeA at the second call.
    cluster::InstallTool(cluster::kCrmResource,
                         {.calls = {{2, {.script = cluster::AnswerAfter("echo 'DRBD nodeA' >> /sim/cluster/running")}},
                                    {3, {.status = 1}}}});
    const std::string locate = cluster::kCrmResource + " --resource DRBD --locate";
    EXPECT_EQ(Shell(locate).output, "resource DRBD is NOT running\n");
    EXPECT_EQ(Shell(locate).output, "resource DRBD is running on: nodeA\n");
    EXPECT_EQ(Shell(locate).status, 1);
    EXPECT_EQ(Shell(locate).output, "resource DRBD is running on: nodeA\n");
    EXPECT_EQ(appliance::ToolCalls(cluster::kCrmResource).size(), 4u);
}

} // namespace
