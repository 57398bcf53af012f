/*
 * Releases the table locks named by a bit mask: a lock held more than once only drops one count,
 * while the last release unlocks, closes the stream and clears the row.
 */
#include "corelib/lock.h"
#include "corv_conventions.h"

#include <sys/file.h>

#include <cstdio>

int WLIBCFileUnlock(uint32_t bits)
{
    int result = 0;
    // The table ends at a row whose bit is 0; a failing row sets -1 but the others are still
    // released.
    for (LockTableEntry *row = WLIBCFileLockTableGet(); row->bit != 0; ++row) {
        if ((row->bit & bits) == 0 || row->stream == nullptr) {
            continue;
        }
        if (row->count >= 2) {
            --row->count;
            continue;
        }
        if (flock(fileno(row->stream), LOCK_UN) != 0) {
            CORV_ERR_SET(ERR_LOCK_RELEASE);
            result = -1;
        }
        if (fclose(row->stream) != 0) {
            result = -1;
        }
        row->stream = nullptr;
        row->count = 0;
        row->operation = 0;
    }
    return result;
}
