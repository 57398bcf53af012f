// Named lock files under "/run/corvsdk/lock/" and flock on any file.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// One row of the calling thread's lock table. A row is held while its
// stream is open; count is this thread's nesting depth.
typedef struct LockTableEntry {
    FILE *stream;
    const char *path;
    uint32_t bit;
    int32_t count;
    int32_t operation; // 5 (LOCK_SH | LOCK_NB) or 6 (LOCK_EX | LOCK_NB)
} LockTableEntry;

// The calling thread's 28 rows, in the order locks are taken, then a
// sentinel row whose bit is 0.
LockTableEntry *WLIBCFileLockTableGet(void);

// Creates every missing lock file (mode 0444). 0, or -1 (0x0900).
int WLIBCFileLockCheckDir(void);

// Request: lock bits OR the flock operation (5 shared, 6 exclusive) in the
// low four bits. Time-out in seconds: 0 one try, -1 forever, below -1 none.
// 0 when every requested lock is held, else -1 (0x0400).
int WLIBCFileLock(uint32_t request, int timeout);
// Ends one level of nesting of each given lock. 0, or -1.
int WLIBCFileUnlock(uint32_t bits);
// Forgets every hold of this thread without unlocking (for forked children).
int WLIBCFileLockTableClose(void);

// flock on any file, created with mode 0644 if missing. 1 when locked, with
// the descriptor in *pFd; 0 otherwise, with *pFd -1 once it was opened.
int WLIBCFileLockTimeByFile(const char *szPath, int exclusive, int timeout, int *pFd);
// Unlocks and closes a descriptor from WLIBCFileLockTimeByFile. 1, or 0.
int WLIBCFileUnlockByFile(int fd);

#ifdef __cplusplus
}
#endif
