// Cluster mode, this node's role, the cluster stack and the status of each
// node. Every question reads its files anew: nothing is kept in memory.
#pragma once

// Which node a query is about.
typedef int HANodeType;
enum {
    HA_NODE_NONE = 0,
    HA_NODE_LOCAL = 1,  // the node this appliance is
    HA_NODE_REMOTE = 2, // its peer
    HA_NODE_HOST0 = 3,  // "host0" of the cluster configuration
    HA_NODE_HOST1 = 4,  // "host1"
};

// A node's status; HANodeStatusName gives its text.
typedef int HANodeStatus;
enum {
    HA_NODE_STATUS_UNKNOWN = 0,
    HA_NODE_STATUS_STANDALONE = 1,
    HA_NODE_STATUS_NONE = 2,
    HA_NODE_STATUS_ONLINE = 3,
    HA_NODE_STATUS_WARNING_ONLINE = 4,
    HA_NODE_STATUS_WARNING_OFFLINE = 5,
    HA_NODE_STATUS_OFFLINE = 6,
    HA_NODE_STATUS_ERROR = 7,
};

// The whole cluster's condition.
typedef int HAClusterState;
enum {
    HA_CLUSTER_BOTH_ONLINE = 1,
    HA_CLUSTER_OTHER = 2,          // any other combination of the two hosts
    HA_CLUSTER_HOST_ERROR = 3,
    HA_CLUSTER_NOT_CLUSTERED = 4,  // mode off, stack down or a host standalone
    HA_CLUSTER_PEER_ABSENT = 5,    // one host online, the other not configured
};

// A node's flags in the node-status file, one bit per word found.
enum {
    HA_CRM_UNCLEAN = 0x02,
    HA_CRM_ONLINE = 0x04,
    HA_CRM_OFFLINE = 0x08,
    HA_CRM_STANDBY = 0x10,
    HA_CRM_ONFAIL = 0x20,
    HA_CRM_PENDING = 0x40,
};

// Every host-name buffer of the library: 63 characters and the NUL.
#define HA_HOSTNAME_SIZE 64

// 1 cluster mode on, 0 off; never fails. A "no" from the configuration is
// remembered in a flag file until the cluster package removes it.
int HAIsRunning(void);
int HAIsRunningAlias(void);
int HAQueryFalse(void);
// 1 when cluster mode is on and this node holds the active role.
int HAIsActiveRole(void);
// 1 when the daemon named by its pid file exists; the stack runs when both do.
int HAIsCorosyncRunning(void);
int HAIsPacemakerRunning(void);
int HAIsClusterStackRunning(void);

// The flags of exactly that host name in the node-status file; 0 when no
// line names it.
int HAReadCrmNodeFlags(const char *szHost);
HANodeStatus HAGetNodeStatus(HANodeType type);
// Never null.
const char *HANodeStatusName(HANodeStatus status);
HAClusterState HAGetClusterState(void);
// 1 a second node is configured, 0 the peer is absent, -1 no usable cluster.
int HAHasPassiveNode(void);

// 0 this appliance is host0, 1 it is not, -1 unknown (either name unreadable).
int HAGetHostDirection(void);
// This appliance's host name as a cluster node, into HA_HOSTNAME_SIZE bytes:
// the saved name, else the system's. 1 written, 0 the system's is empty, -1.
int HAGetLocalHostname(char *szHostname);
// The system host name up to its first '.', into HA_HOSTNAME_SIZE bytes,
// read under the host-name lock. 1 written, 0 empty, -1 (error state set).
int HANetLnxGetHostname(char *szHostname);
