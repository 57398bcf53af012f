// The cluster as the cluster package and the stack leave it on disk: flag
// files, pid files, the node-status file, ha.conf and the saved host name.
#pragma once

#include "appliance.h"
#include "halib.h"

#include <unistd.h>

#include <string>

namespace hatest {

// A pid that no process of the sandbox has.
constexpr int kDeadPid = 3999999;

inline void ClusterModeOn()
{
    appliance::WriteFile(HA_RUNNING_FLAG, "");
}

// Each daemon's pid file names a live process (this one) or a dead one.
inline void Stack(bool corosync, bool pacemaker)
{
    const std::string alive = std::to_string(getpid()) + "\n";
    const std::string dead = std::to_string(kDeadPid) + "\n";
    appliance::WriteFile(HA_COROSYNC_PID_FILE, corosync ? alive : dead);
    appliance::WriteFile(HA_PACEMAKER_PID_FILE, pacemaker ? alive : dead);
}

inline void WriteConf(const std::string &content)
{
    appliance::WriteFile(HA_CONF_FILE, content);
}

// The name this node saved for itself, as the package writes it.
inline void SavedHostname(const std::string &content)
{
    appliance::WriteFile(HA_SAVED_HOSTNAME_FILE, content);
}

inline void NodeStatus(const std::string &content)
{
    appliance::WriteFile(HA_NODE_STATUS_FILE, content);
}

// A running two-node cluster whose hosts are nodeA (this appliance) and
// nodeB, with the node-status lines given.
inline void RunningCluster(const std::string &nodeStatus, const std::string &conf = "host0=nodeA\nhost1=nodeB\n")
{
    ClusterModeOn();
    Stack(true, true);
    WriteConf(conf);
    SavedHostname("nodeA\n");
    NodeStatus(nodeStatus);
}

inline std::string ConfGet(int type, int index = 0)
{
    char value[HA_CONF_VALUE_SIZE] = {};
    return HAConfGet(type, index, value, sizeof value) == 0 ? std::string(value) : std::string("<failed>");
}

} // namespace hatest
