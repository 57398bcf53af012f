// The cluster library's layer over the resource manager's tools: probes of
// the cluster information base, the rule constraints that keep the cluster's
// start-up resource off a node, the floating IP resource, and the node
// operations (online, standby, start-up wait, removal of the peer). Every
// change runs a tool and then polls until the change shows; nothing is kept
// between calls.
#pragma once

#include "halib/state.h"

#include <set>
#include <string>

// Why a node must not run the start-up resource; each rule is one location
// constraint of DUMMY_START with score -INFINITY on that node.
typedef int HARuleType;
enum {
    HA_RULE_SYNC_DONE = 0,
    HA_RULE_CONF_SYNC_DONE = 1,
    HA_RULE_SPACE_SYNC = 2,
    HA_RULE_SERV_FAIL = 3,
    HA_RULE_MEMSIZE = 4,
    HA_RULE_PING_SERVER = 5,
    HA_RULE_STANDBY = 6, // "RULE_SB_<host>"
    HA_RULE_VER_MISMATCH = 7,
    HA_RULE_TEMP = 8,
};
#define HA_RULE_TYPES 9
#define HA_RULE_ID_SIZE 1024

// Probes: 1 or 0, never failing (a tool that fails counts as "absent").
// HACrmIsManaged answers 0 only when is-managed is false.
int HACrmIsManaged(const char *szResource);
int HACrmIsIPUnmanaged(void);
int HACrmHasTargetRole(const char *szResource);
int HACrmHasLocation(const char *szConstraintId);
int HACrmHasFailedOps(int nodeType);
int HACrmIsNodeExist(int nodeType);
int HACrmHasConstraint(int nodeType, int rule);
int HACrmHasAnyConstraint(int nodeType);

// The constraint id of a rule into HA_RULE_ID_SIZE bytes (szHost for
// HA_RULE_STANDBY only). 1, or 0.
int HACrmRuleId(char *szId, int rule, const char *szHost);
// Runs argv (argv[0] the tool's path) until check(szName) gives the wanted
// answer, five times at most, three seconds apart. 1 done, else 0.
int HACrmRunUntil(const char *szName, int (*check)(const char *), int wanted, char *const argv[]);

// The IP resource under or out of the resource manager's control. 0 (also
// when the change did not show in time), or -1 when a tool could not be
// started.
int HACrmSetIPManaged(int managed);
int HACrmManageIP(void);
int HACrmUnmanageIP(void);
// Runs the IP agent's stop (1) or start (0). 1 when it succeeded, else 0.
int HAIPaddr2(int stop);
// Stops and starts the IP agent with the resource unmanaged meanwhile; left
// unmanaged when either fails. 0, or -1 (the agent is not run when the
// resource could not be seen unmanaged).
int HARestartIP(void);

// Removes left-over administrative constraints and meta attributes. 0.
int HACrmCleanState(void);
// Adds (add == 1) or removes a rule constraint. 0 (also when the change did
// not show in time), or -1 (no host name, or a tool could not be started).
int HACrmSetConstraint(int add, int nodeType, int rule);
// Removes every rule constraint of the node. 0.
int HACrmRemoveConstraints(int nodeType);
// The CIB tool's exit status of the admin epoch bump.
int HACrmBumpAdminEpoch(void);

// 1 when the resource runs on szHost (any node for a null host), else 0.
int HACrmIsResourceOn(const char *szHost, const char *szResource);
int HACrmIsResourceRunning(const char *szResource);
// The names of the nodes that are not lost, replacing *nodes. Their number,
// or -1 (nodes untouched).
int HACrmListNodes(std::set<std::string> &nodes);
// Brings a warning or offline node back online. 1.
int HACrmNodeOnline(int nodeType);
// 1 when the node's resources have left it after the standby, else 0.
int HACrmStandby(int nodeType);
// 1 when the cluster's resources have started where they should, else 0.
int HACrmWaitAllStarted(void);
// Tells the peer to unbind and removes it from the cluster. 0 once the
// message was sent, else -1.
int HAUnbindRemote(const char *szArgument);
