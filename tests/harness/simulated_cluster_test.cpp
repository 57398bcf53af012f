/*
 * Checks the simulated cluster stack end to end through a shell. Each test installs the tools with
 * Install, runs them by their real command lines through Shell, and checks exit statuses, printed
 * text and the shared state read back with CibSelect, Running and Messages. Steps within a test
 * build on each other, because every call changes the one state the next call reads, so their
 * order matters. The last test layers per-call scripting with InstallTool and AnswerAfter over
 * that state.
 */
#include "appliance.h"
#include "simulated_cluster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace cluster = appliance::cluster;
using Strings = std::vector<std::string>;
using SimulatedCluster = appliance::ApplianceTest;

// Runs a command line through the harness; the tests read both its exit status and its output.
appliance::CommandResult Shell(const std::string &command)
{
    return appliance::RunCommand(command);
}

// A location constraint, id RULE_TEMP, that keeps DUMMY_START off nodeB; the tests copy it and
// swap the resource or the id by string replacement to get variants.
const std::string kConstraint = "<configuration ><constraints ><rsc_location id=\"RULE_TEMP\" node=\"nodeB\" "
                                "rsc=\"DUMMY_START\" score=\"-INFINITY\"/></constraints></configuration>";

// The stack of Pacemaker over Corosync 1: its tools exit with the error
// number of what failed.
TEST_F(SimulatedCluster, CibQueriesAnswerLikeTheRealTool)
{
    cluster::Install();
    const std::string query = cluster::kCibadmin + " -Ql --xpath \"//rsc_location[@id='RULE_TEMP']\"";
    auto missing = Shell(query);
    EXPECT_EQ(missing.status, 6);
    EXPECT_EQ(missing.output, "Call cib_query failed (-6): No such device or address\n");
    // The failure message is on standard error: discarding it empties the output, so Shell's
    // output carries both streams.
    EXPECT_EQ(Shell(query + " 2>/dev/null").output, "");

    auto created = Shell(cluster::kCibadmin + " --create -X '" + kConstraint + "'");
    EXPECT_EQ(created.status, 0) << created.output;
    auto found = Shell(query);
    EXPECT_EQ(found.status, 0);
    EXPECT_NE(found.output.find("RULE_TEMP"), std::string::npos) << found.output;

    // Creating it again merges: still one constraint.
    EXPECT_EQ(Shell(cluster::kCibadmin + " --create -X '" + kConstraint + "'").status, 0);
    // CibSelect reads the state directly, so it adds no logged tool call.
    EXPECT_EQ(cluster::CibSelect("//rsc_location").size(), 1u);

    // A location of a resource that does not exist does not conform to the
    // schema.
    std::string unknown = kConstraint;
    // 11 is the length of "DUMMY_START", so only the resource name changes.
    unknown.replace(unknown.find("DUMMY_START"), 11, "NO_SUCH");
    EXPECT_EQ(Shell(cluster::kCibadmin + " --create -X '" + unknown + "'").status, 203);

    EXPECT_EQ(Shell(cluster::kCibadmin + " --delete --xpath \"//rsc_location[@id='RULE_TEMP']\"").status, 0);
    EXPECT_EQ(Shell(query).status, 6);
    // Deleting what is not there succeeds.
    EXPECT_EQ(Shell(cluster::kCibadmin + " --delete --xpath \"//rsc_location[@id='RULE_TEMP']\"").status, 0);

    // A delete removes the first match only.
    std::string second = kConstraint;
    // 9 is the length of "RULE_TEMP": the copy differs only in its id.
    second.replace(second.find("RULE_TEMP"), 9, "RULE_MEMSIZE");
    ASSERT_EQ(Shell(cluster::kCibadmin + " --create -X '" + kConstraint + "'").status, 0);
    ASSERT_EQ(Shell(cluster::kCibadmin + " --create -X '" + second + "'").status, 0);
    // The XPath matches both constraints; RULE_TEMP was created first, so it is the one removed.
    EXPECT_EQ(Shell(cluster::kCibadmin + " --delete --xpath //rsc_location").status, 0);
    // Selecting an attribute yields its text with a leading space, as the expected value shows.
    EXPECT_EQ(cluster::CibSelect("//rsc_location/@id"), Strings{" id=\"RULE_MEMSIZE\""});
    // Deletes by object type and attribute match: the constraint left, RULE_MEMSIZE, matches on
    // rsc DUMMY_START.
    EXPECT_EQ(Shell(cluster::kCibadmin + " --delete --obj_type constraints --crm_xml '<rsc_location rsc=\"DUMMY_START\"/>'")
                  .status,
              0);
    EXPECT_TRUE(cluster::CibSelect("//rsc_location").empty());
    // By attributes, whatever the element's id.
    EXPECT_EQ(Shell(cluster::kCibadmin + " --delete --obj_type status --crm_xml '<node_state uname=\"nodeB\"/>'").status, 0);
    EXPECT_EQ(cluster::CibSelect("//node_state/@uname"), Strings{" uname=\"nodeA\""});
    // nodeB's status entry is already gone; this second delete still exits 0.
    EXPECT_EQ(Shell(cluster::kCibadmin + " --delete --obj_type status --crm_xml '<node_state uname=\"nodeB\"/>'").status, 0);

    cluster::StopCluster();
    auto stopped = Shell(query);
    EXPECT_EQ(stopped.status, 107);
    EXPECT_EQ(stopped.output, "Could not connect to the CIB service: Transport endpoint is not connected\n");
    // Sixteen: every cibadmin run above is logged, the failing and redirected ones and the run
    // after StopCluster included, while CibSelect and StopCluster add none.
    EXPECT_EQ(appliance::ToolCalls(cluster::kCibadmin).size(), 16u);
}

TEST_F(SimulatedCluster, ResourcesNodesAndMessagesShareOneState)
{
    cluster::Install();
    // The information base knows the nodes by their host names.
    EXPECT_EQ(cluster::CibSelect("//node[@id=\"nodeB\" and @uname=\"nodeB\"]").size(), 1u);
    // Both the node entry and its status entry use the host name as id.
    EXPECT_EQ(cluster::CibSelect("//node_state[@id=\"nodeA\" and @uname=\"nodeA\"]").size(), 1u);

    // The state follows the name only where the resource is the master; NOT
    // running goes to standard error.
    cluster::SetRunning({"DRBD nodeA Master", "DRBD nodeB Slave"});
    const std::string locate = cluster::kCrmResource + " --resource DRBD --locate";
    // DRBD on nodeB is a Slave, so its line ends with a blank where the role would be.
    EXPECT_EQ(Shell(locate).output,
              "resource DRBD is running on: nodeA Master\nresource DRBD is running on: nodeB \n");
    const std::string locateIp = cluster::kCrmResource + " --resource IP --locate";
    EXPECT_EQ(Shell(locateIp).output, "resource IP is NOT running\n");
    auto notRunning = Shell(locateIp + " 2>/dev/null");
    // Not running is no failure: the status stays 0 and only the message goes to standard error.
    EXPECT_EQ(notRunning.status, 0);
    EXPECT_EQ(notRunning.output, "");
    // A resource the information base does not hold exits 6, nothing matched.
    EXPECT_EQ(Shell(cluster::kCrmResource + " --resource NOPE --locate").status, 6);

    EXPECT_EQ(Shell(cluster::kCrmResource +
                  " --resource IP --set-parameter is-managed --meta --parameter-value false")
                  .status,
              0);
    // The meta attribute lands as an nvpair whose id joins the resource, "meta_attributes" and the
    // name.
    EXPECT_EQ(cluster::CibSelect("//nvpair[@id=\"IP-meta_attributes-is-managed\" and @value=\"false\"]").size(), 1u);
    // Deleting a parameter that is not there succeeds.
    EXPECT_EQ(Shell(cluster::kCrmResource + " --resource DRBD --delete-parameter target-role --meta").status, 0);

    // Stand-by is the node's attribute; the node's resources stop there, and
    // nothing runs on it while it holds.
    EXPECT_EQ(Shell(cluster::kCrm + " node standby nodeB").status, 0);
    // Stand-by of nodeB removed its DRBD Slave line from the running state.
    EXPECT_EQ(cluster::Running(), "DRBD nodeA Master\n");
    const std::string standby = "//node[@id=\"nodeB\"]/instance_attributes[@id=\"nodes-nodeB\"]/"
                                "nvpair[@id=\"nodes-nodeB-standby\" and @name=\"standby\" and @value=\"%s\"]";
    // Fills the %s of the XPath with the expected stand-by value and checks for exactly one match.
    auto standbyIs = [&standby](const std::string &value) {
        std::string xpath = standby;
        return cluster::CibSelect(xpath.replace(xpath.find("%s"), 2, value)).size() == 1;
    };
    EXPECT_TRUE(standbyIs("on"));
    // Written directly, not through the tools: nodeB still holds stand-by, so locate must ignore
    // this line.
    cluster::SetRunning({"DRBD nodeB"});
    // The redirections send standard error into the captured output and discard standard output,
    // so only the NOT running message is checked.
    EXPECT_EQ(Shell(locate + " 2>&1 >/dev/null").output, "resource DRBD is NOT running\n");
    EXPECT_EQ(Shell(cluster::kCrm + " node online nodeB").status, 0);
    EXPECT_TRUE(standbyIs("off"));
    // Back online, the line laid at nodeB counts again.
    EXPECT_EQ(Shell(locate).output, "resource DRBD is running on: nodeB \n");
    // An unknown node makes the crm shell exit 1.
    EXPECT_EQ(Shell(cluster::kCrm + " node standby nodeX").status, 1);

    // The membership lists Corosync's node ids.
    EXPECT_EQ(cluster::NodeId("169.254.1.2"), "33685161");
    EXPECT_EQ(Shell(cluster::kCrmNode + " --list").output, "16907945 nodeA member\n33685161 nodeB member\n");
    // A member cannot be deleted from the information base.
    EXPECT_EQ(Shell(cluster::kCrm + " node delete nodeB").status, 1);
    // Removing nodeB's id from the membership is what lets the node delete below succeed.
    EXPECT_EQ(Shell(cluster::kCrmNode + " -R 33685161 --force").status, 0);
    EXPECT_EQ(Shell(cluster::kCrmNode + " --list").output, "16907945 nodeA member\n");
    // The message text reaches the state unchanged, double blank included.
    EXPECT_EQ(Shell(cluster::kCrmNode + " --node nodeB --mesg 'UNBIND  x'").status, 0);
    EXPECT_EQ(cluster::Messages(), (Strings{"nodeB\tUNBIND  x"}));

    // Removes both the node and its status entry, leaving nodeA's.
    EXPECT_EQ(Shell(cluster::kCrm + " node delete nodeB").status, 0);
    EXPECT_TRUE(cluster::CibSelect("//node[@uname=\"nodeB\"]").empty());
    EXPECT_TRUE(cluster::CibSelect("//node_state[@uname=\"nodeB\"]").empty());
    EXPECT_EQ(cluster::CibSelect("//node[@uname=\"nodeA\"]").size(), 1u);
    // Unlike cibadmin's delete, deleting a node that is already gone fails.
    EXPECT_EQ(Shell(cluster::kCrm + " node delete nodeB").status, 1);
    EXPECT_EQ(Shell(cluster::kCrm + " -F node fence nodeB").status, 1);
    EXPECT_EQ(Shell(cluster::kCrm + " configure delete nothing").status, 1);

    cluster::StopCluster();
    // Once stopped, crm_resource exits 107 and the crm shell 1.
    EXPECT_EQ(Shell(locate).status, 107);
    EXPECT_EQ(Shell(cluster::kCrm + " node online nodeA").status, 1);
}

TEST_F(SimulatedCluster, SingleCallsCanBeScripted)
{
    cluster::Install();
    // DRBD starts on nodeA at the second call.
    cluster::InstallTool(cluster::kCrmResource,
                         {.calls = {{2, {.script = cluster::AnswerAfter("echo 'DRBD nodeA' >> /sim/cluster/running")}},
                                    {3, {.status = 1}}}});
    // Call 2 appends DRBD on nodeA to the running state before answering, call 3 exits 1, and
    // calls 1 and 4 answer from the state alone.
    const std::string locate = cluster::kCrmResource + " --resource DRBD --locate";
    // First call: nothing runs yet.
    EXPECT_EQ(Shell(locate).output, "resource DRBD is NOT running\n");
    // Second call: its script wrote the running line first, so the answer already shows it.
    EXPECT_EQ(Shell(locate).output, "resource DRBD is running on: nodeA \n");
    // Third call is forced to fail with status 1.
    EXPECT_EQ(Shell(locate).status, 1);
    // Fourth call: the line written at call 2 persists in the shared state.
    EXPECT_EQ(Shell(locate).output, "resource DRBD is running on: nodeA \n");
    // All four calls are logged, the scripted ones included.
    EXPECT_EQ(appliance::ToolCalls(cluster::kCrmResource).size(), 4u);
}

} // namespace
