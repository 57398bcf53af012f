#include "corelib/lock.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "lock_file.h"
#include "lock_tries.h"
#include "shared_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr uint32_t kOperationMask = 0xF;

enum class Attempt { Obtained, Retry, Refused };

// One pass over the table. Whatever it fails to complete is given back, so
// the thread holds exactly what it held before.
Attempt TryOnce(uint32_t wanted, int operation)
{
    uint32_t touched = 0;
    uint32_t obtained = 0;
    for (LockTableEntry *row = WLIBCFileLockTableGet(); row->bit != 0; ++row) {
        if ((row->bit & wanted) == 0) {
            continue;
        }
        if (row->stream != nullptr) {
            // Upgrading our own shared hold would wait for ourselves.
            if (row->operation == (LOCK_SH | LOCK_NB) && operation == (LOCK_EX | LOCK_NB)) {
                WLIBCFileUnlock(touched);
                return Attempt::Refused;
            }
            ++row->count;
            touched |= row->bit;
            obtained |= row->bit;
            continue;
        }
        // Only the regular file CheckDir judged, close-on-exec: no program
        // the caller starts keeps the lock after the caller is gone.
        corv::UniqueFd file = corv::OpenRegularNoFollow(row->path, O_RDONLY);
        if (!file.valid() && corv::RefusedAsNoRegularFile(errno)) {
            WLIBCFileUnlock(touched);
            return Attempt::Refused;
        }
        FILE *stream = file.valid() ? fdopen(file.get(), "r") : nullptr;
        if (stream == nullptr) {
            continue;
        }
        file.release();
        row->stream = stream;
        row->count = 1;
        touched |= row->bit;
        if (flock(fileno(stream), operation) != 0) {
            WLIBCFileUnlock(touched);
            return Attempt::Retry;
        }
        row->operation = operation;
        obtained |= row->bit;
    }
    if (obtained == wanted) {
        return Attempt::Obtained;
    }
    WLIBCFileUnlock(touched);
    return Attempt::Retry;
}

} // namespace

int WLIBCFileLock(uint32_t request, int timeout)
{
    const int operation = static_cast<int>(request & kOperationMask);
    // Anything but the non-blocking forms would block inside a try or
    // never succeed at all.
    if (!CORV_ARG_CHECK((LOCK_SH | LOCK_NB) == operation || (LOCK_EX | LOCK_NB) == operation, operation)) {
        return -1;
    }
    if (WLIBCFileLockTableGet() == nullptr || WLIBCFileLockCheckDir() != 0) {
        return -1;
    }

    const uint32_t wanted = request & ~kOperationMask;
    const long long tries = corv::LockTries(timeout);
    for (long long done = 0; tries == corv::kLockTriesForever || done < tries; ++done) {
        if (done > 0) {
            CORVPlatformRetryPause(corv::kLockRetryMicros);
        }
        switch (TryOnce(wanted, operation)) {
        case Attempt::Obtained:
            return 0;
        case Attempt::Refused:
            CORV_ERR_SET(ERR_LOCK_NOT_OBTAINED);
            return -1;
        case Attempt::Retry:
            break;
        }
    }
    CORV_ERR_SET(ERR_LOCK_NOT_OBTAINED);
    return -1;
}
