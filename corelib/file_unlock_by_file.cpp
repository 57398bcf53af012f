/*
 * Unlocks and closes a locked descriptor, returning 1 on success and 0 on a negative descriptor or
 * a failed unlock or close.
 */
#include "corelib/lock.h"
#include "corv_conventions.h"

#include <sys/file.h>
#include <unistd.h>

int WLIBCFileUnlockByFile(int fd)
{
    if (!CORV_ARG_CHECK(0 <= fd, fd)) {
        return 0;
    }
    if (flock(fd, LOCK_UN) != 0) {
        CORV_ERR_SET(ERR_LOCK_RELEASE);
        return 0;
    }
    if (close(fd) != 0) {
        CORV_ERR_SET(ERR_CLOSE_OR_WAIT);
        return 0;
    }
    return 1;
}
