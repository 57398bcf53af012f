#include "corelib/lock.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "lock_file.h"
#include "lock_tries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

int WLIBCFileLockTimeByFile(const char *szPath, int exclusive, int timeout, int *pFd)
{
    // Every failure leaves the caller -1, never a stale descriptor.
    if (pFd != nullptr) {
        *pFd = -1;
    }
    if (!CORV_ARG_NOT_NULL(szPath) || !CORV_ARG_NOT_NULL(pFd)) {
        return 0;
    }
    const int fd = corv::OpenLockFile(szPath, O_RDWR, 0644).release();
    if (fd < 0) {
        CORV_ERR_SET(corv::RefusedAsNoRegularFile(errno) ? ERR_LOCK_NOT_OBTAINED : ERR_OPEN);
        return 0;
    }
    *pFd = fd;

    const int operation = (exclusive != 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const long long tries = corv::LockTries(timeout);
    for (long long done = 0; tries == corv::kLockTriesForever || done < tries; ++done) {
        if (done > 0) {
            CORVPlatformRetryPause(corv::kLockRetryMicros);
        }
        if (flock(fd, operation) == 0) {
            return 1;
        }
    }
    // Nobody can use a descriptor that holds no lock; keeping it open would
    // only leak it.
    close(fd);
    *pFd = -1;
    CORV_ERR_SET(ERR_LOCK_NOT_OBTAINED);
    return 0;
}
