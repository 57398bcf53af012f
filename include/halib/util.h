// The cluster library's smaller services: binding progress and the package's
// flag files, the cluster address lists, the enabled cluster interfaces and
// interface names, the environment of the stack's tools, host names and the
// synchronisation status of a node, and a few text helpers.
#pragma once

#include "halib/state.h"

#include <string>

// An interface's kind, by the start of its name.
typedef int HAIfType;
enum {
    HA_IF_ETH = 0,      // "eth", "ntb_eth"
    HA_IF_BOND = 1,     // "bond"
    HA_IF_OVS_ETH = 2,  // "ovs_eth"
    HA_IF_OVS_BOND = 3, // "ovs_bond"
    HA_IF_INVALID = 4,
};

// A parsed interface name: its kind and the number after its letters.
typedef struct HAIfId {
    int type;
    int index;
} HAIfId;

// One enabled cluster interface; a list of them is always this many entries.
#define HA_INTERFACE_ENTRIES 12
typedef struct HAInterfaceEntry {
    char name[16];
    char address[20];
    char netmask[20];
    int reserved; // always zero
} HAInterfaceEntry;
static_assert(sizeof(HAInterfaceEntry) == 60, "HAInterfaceEntry layout");

// How far a node's resources have come.
typedef int HASyncStatus;
enum {
    HA_SYNC_NOT_ONLINE = 0,    // not online, not a node of its own, or cluster mode off
    HA_SYNC_DONE = 1,          // DUMMY_END runs on it
    HA_SYNC_RESOURCES_UP = 2,  // CONF_SYNC, INFO_SET, CHECKPOINT_LAST and DRBD run on it
    HA_SYNC_IN_PROGRESS = 3,   // online, but not all of those run on it
    HA_SYNC_STARTING = 4,      // DUMMY_START runs on it
    HA_SYNC_SAFE_MODE = 5,
};

// The two log prefixes of HAGetSyncLogPath.
enum {
    HA_SYNC_LOG_HA = 0,     // "corvha_"
    HA_SYNC_LOG_LOGSET = 1, // "corvlogset_"
};

// 1 when a line of the file, trimmed of blanks and line ends, is the text.
int HAFileHasLine(const char *szPath, const char *szText);
// Takes the first line (its line end too, when it fits cbBuffer) out of the
// file. An empty file leaves the buffer as it was. 0, or -1.
int HAFilePopFirstLine(const char *szPath, char *szBuffer, int cbBuffer);

// "BINDING" and "UNBINDING" of the binding state file. 0, or -1.
int HAGetBindingProgress(int *pProgress);
int HASetBindingProgress(int progress);
int HAGetUnbindingProgress(int *pProgress);
int HASetUnbindingProgress(int progress);

// Questions that never fail: an unreadable file is a no.
int HAIsPassiveBinding(void);
int HAIsClusterAddress(const char *szAddress);
int HAIsSafeMode(void);

// Fills up to HA_INTERFACE_ENTRIES entries (count must be that) with the
// enabled plain and bond interfaces, index by index. The number filled, or -1.
int HAGetEnabledInterfaces(HAInterfaceEntry *pEntries, int count);
HAIfType HAGetInterfaceType(const char *szName);
// 0, or -1 (0x0D00 null name, 0xD900 unknown kind, or no index).
int HAParseInterface(const char *szName, HAIfId *pId);

// PATH and OCF_ROOT as the stack's tools and agents expect them. 0, or -1.
int HASetupEnv(void);
// 0 set (value copied), 1 not set (value emptied), -1 failure.
int HAGetEnv(const std::string &name, std::string &value);
// Formatted text, cut to 4095 characters.
std::string HAStringPrintf(const char *szFormat, ...) __attribute__((format(printf, 1, 2)));
// The local host name, empty when it cannot be read.
std::string HAGetLocalHostnameString(void);
// A node's host name from the cluster configuration. 1 written, 0 failure.
int HAGetNodeHostname(HANodeType type, char *szHostname, int cbHostname);
// The path of a node's synchronisation log ("/var/lib/ha/sync/<prefix>left.log"
// for host0, "...right.log" for host1). 0, or -1.
int HAGetSyncLogPath(HANodeType type, int kind, char *szPath, int cbPath);
HASyncStatus HAGetNodeSyncStatus(HANodeType type);
HASyncStatus HAGetLocalSyncStatus(void);
