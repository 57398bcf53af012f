// Disk actions: the rules of "/var/lib/diskaction/diskaction.xml" (and an
// optional custom file of the same form) that attach action keywords to
// drive families, and the set of actions that apply to one disk.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Action ids; the bit of an action in a set is 1 << id.
typedef enum DISK_ACTION_ID {
    DISK_ACTION_APM_255 = 0,
    DISK_ACTION_APM_254 = 1,
    DISK_ACTION_NCQ_OFF = 2,
    DISK_ACTION_NCQ_ON = 3,
    DISK_ACTION_WD_IDLE_CHECK = 4,
    DISK_ACTION_DSLEEP_WCACHE_OFF = 5,
    DISK_ACTION_WD_IDLE_OFF = 6,
    DISK_ACTION_WCACHE_OFF = 7,
    DISK_ACTION_HIBERNATION_OFF = 8,
    DISK_ACTION_DSLEEP_OFF = 9,
    DISK_ACTION_TIMEOUT_15 = 10,
    DISK_ACTION_TIMEOUT_23 = 11,
    DISK_ACTION_SECERA_OFF = 12,
    DISK_ACTION_EPC_OFF = 13,
    DISK_ACTION_SCT_OFF = 14,
    DISK_ACTION_WCACHE_OFF_DISABLE = 15,
    DISK_ACTION_TRIM_OFF = 16,
    DISK_ACTION_DZAT_OFF = 17,
    DISK_ACTION_DSL_OFF = 18,
    DISK_ACTION_NCQ_ADJUST = 19,
    DISK_ACTION_DUMMY = 20,
    DISK_ACTION_START_STOP = 21,
    DISK_ACTION_NONE = 22, // no such action
} DISK_ACTION_ID;

// One parsed rule. Empty texts put no condition on the disk.
typedef struct DISK_ACTION_RULE {
    char szModel[32];       // extended regular expression, or "ALL"
    char szFirmware[32];    // must occur in the firmware revision, any case
    char szSerial[32];      // kept, not matched
    char szAction[32];      // the keyword as the table spells it
    char szEunit[32];       // must occur in the unit's name, any case, or "ALL"
    int32_t internal;       // 1: internal disks only
    char szVersion[32];     // build ranges "lo-hi,...", the last may be "lo-$"
    char szVendor[32];      // extended regular expression on the vendor
    char szAdapterCard[32]; // extended regular expression on the M.2 card's name
    int32_t id;             // DISK_ACTION_ID
    char szExtraInfo[32];   // handed out with the action
} DISK_ACTION_RULE;

typedef struct DISK_ACTION_RULES {
    int32_t count;
    DISK_ACTION_RULE *rules; // one heap array
} DISK_ACTION_RULES;

typedef struct DISK_ACTION_LIST {
    int32_t id;
    struct DISK_ACTION_LIST *next;
    char szArgument[32]; // the rule's extra_info
} DISK_ACTION_LIST;

// The actions that apply to a disk: the bit set, and one list node per
// applying rule in rule order. *ppList must be empty. 0; -1.
int CORVDiskConfigDiskActionGet(const char *szDevice, unsigned int *pActions, DISK_ACTION_LIST **ppList);
void CORVDiskActionListFree(DISK_ACTION_LIST **ppList);

// Adds the "disk" elements that the XPath expression selects in szFile to
// the rules. optional 1: a missing file or no element is no error. 0; -1.
int CORVDiskParseEnum(const char *szFile, DISK_ACTION_RULES *pRules, const char *szXPath, int optional);
int CORVDiskParseEnumFree(DISK_ACTION_RULES *pRules);
// The id of a keyword (any case), and its spelling in the table. 0; -1.
int CORVDiskParseAction(const char *szKeyword, int *pId, char *szAction, int cbAction);

// 1 when the build lies in one of the ranges, else 0.
int CORVDiskActionVersionMatch(int build, const char *szRanges);
// 1 when the disk sits on an M.2 adapter card whose name matches the
// extended regular expression (an empty one: any disk), else 0.
int CORVDiskAdapterCardMatch(const char *szDevice, const char *szPattern);

#ifdef __cplusplus
}
#endif
