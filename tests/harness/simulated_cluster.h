// The cluster stack of a simulated two-node cluster: its tools at the paths
// the cluster package installs them, each a scripted stand-in (calls logged,
// read back with appliance::ToolCalls) whose answers come from one state
// shared by all of them under "/sim/cluster/", so that what one call creates
// the next call finds. A test lays the state, may script single calls by
// number (ToolScenario::calls), and reads the state back.
#pragma once

#include "appliance.h"

#include <string>
#include <vector>

namespace appliance::cluster {

inline const std::string kCibadmin = "/var/packages/Twinhold/target/usr/bin/cibadmin";
inline const std::string kCrm = "/var/packages/Twinhold/target/usr/bin/crm";
inline const std::string kCrmResource = "/var/packages/Twinhold/target/usr/bin/crm_resource";
inline const std::string kCrmNode = "/var/packages/Twinhold/target/usr/bin/crm_node";
inline const std::string kCorosyncObjctl = "/var/packages/Twinhold/target/usr/bin/corosync-objctl";
inline const std::string kIpAgent = "/var/packages/Twinhold/target/lib/ocf/resource.d/corvanta/IPaddr2";

// The cluster's resources as the package configures them.
inline const std::vector<std::string> kResources = {"IP",          "DRBD",       "INFO_SET", "CONF_SYNC",
                                                    "CHECKPOINT_LAST", "DUMMY_START", "DUMMY_END"};

// The stack is the generation of Pacemaker over Corosync 1: the information
// base keys its nodes by host name, "crm_node --list" shows Corosync's node
// ids, and the tools exit with the error number of what failed (6 nothing
// matched, 107 no cluster, 203 an update the schema refuses; the crm shell
// 1); deleting what is not there succeeds, and a delete removes the first
// match. "crm node standby" sets the node's stand-by attribute in the
// information base and the node's resources stop there; the cluster runs
// nothing on a node in stand-by.
//
// Installs all six tools answering from the state, with a cluster
// information base that holds these nodes and resources, and the nodes
// listed as members ("<id> <name> member", the id that of the heartbeat
// address 169.254.1.<n>, n counted from 1: 16907945 and 33685161 for two).
void Install(const std::vector<std::string> &nodes = {"nodeA", "nodeB"},
             const std::vector<std::string> &resources = kResources);
// Corosync's node id of an IPv4 address (the address read as a
// little-endian 32-bit number): "33685161" for "169.254.1.2".
std::string NodeId(const std::string &address);
// (Re)installs one tool with a scenario of the test's; an answer without a
// status, output or script of its own answers from the state.
void InstallTool(const std::string &path, ToolScenario scenario);
// A script for ToolAnswer::script that runs `shell` first (a change of the
// state at that call) and then answers from the state.
std::string AnswerAfter(const std::string &shell);

// No cluster: the tools that need the information base exit 107 (the crm
// shell 1).
void StopCluster();

// The state, read and written directly (nothing logged).
// Where each resource runs: lines "<resource> <node> [<role>]".
void SetRunning(const std::vector<std::string> &lines);
std::string Running();
// What "crm_node --list" prints, line by line.
void SetNodeList(const std::vector<std::string> &lines);
// A fail count of a resource in the node's status section.
void AddFailCount(const std::string &node, const std::string &resource);
// The information base's XML and the elements an XPath selects in it.
std::string Cib();
std::vector<std::string> CibSelect(const std::string &xpath);
// Messages sent with crm_node: "<node>\t<message>" each.
std::vector<std::string> Messages();
// The IP agent's last action ("start", "stop"), empty when none ran.
std::string IpAgentState();

} // namespace appliance::cluster
