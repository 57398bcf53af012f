// Locks that the cluster library and the cluster package's programs take
// around operations on shared cluster resources: an exclusive flock on one
// of a fixed set of files in "/tmp/ha/", held as long as the caller keeps
// the file's stream open. Between processes only; not re-entrant.
#pragma once

#include <cstdio>

typedef int HAResourceLockType;
enum {
    HA_LOCK_SPACE = 0,
    HA_LOCK_HDINFOSET = 1,
    HA_LOCK_MDINFOSET = 2,
    HA_LOCK_IFINFOSET = 3,
    HA_LOCK_NODEINFOSET = 4,
    HA_LOCK_UPGRADE = 5,
    HA_LOCK_CORVLOG_SEND = 6,
    HA_LOCK_SPACE_CHECK_TASK = 7,
    HA_LOCK_LOAD_OVERVIEW = 8,
    HA_LOCK_LOAD_SPACE = 9,
    HA_LOCK_CRM_OPERATION = 10,
    HA_LOCK_DISK_INFO = 11,
    HA_LOCK_HB_OPERATION = 12,
    HA_LOCK_USER_ACTION_IMPACT_CONF = 13,
    HA_LOCK_HOTSPARE_CONF = 14,
    HA_LOCK_SWITCHOVER_CHECK = 15,
};
#define HA_LOCK_TYPES 16

// The row of a lock type in the lock table, or -1.
int HAResourceLockIndex(int type);
// Tries retries + 1 times, a second apart (a negative count: until locked).
// 0 with *pHandle set, or -1 with *pHandle as it was.
int HAResourceLock(FILE **pHandle, int type, int retries);
// Releases and closes; *pHandle becomes null. 0, or -1 for a null handle.
int HAResourceUnlock(FILE **pHandle);
