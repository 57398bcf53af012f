/*
 * Fills szHostname, which must hold HA_HOSTNAME_SIZE bytes, with this machine's host name cut at
 * its first dot, read under a shared lock on the host name. It returns 1 with a name and 0 with an
 * empty one. It returns -1 with an error code on a null argument, an unobtained lock or a failed
 * gethostname.
 */
#include "corelib/lock.h"
#include "corv_conventions.h"
#include "halib/state.h"

#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// "lock_host", taken shared: whoever renames the host takes it exclusively.
constexpr uint32_t kHostLock = 0x100;
constexpr int kHostLockSeconds = 5;

} // namespace

int HANetLnxGetHostname(char *szHostname)
{
    if (szHostname == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (WLIBCFileLock(kHostLock | LOCK_SH | LOCK_NB, kHostLockSeconds) != 0) {
        CORV_ERR_SET(ERR_LOCK_NOT_OBTAINED);
        return -1;
    }
    char name[HA_HOSTNAME_SIZE] = {};
    if (gethostname(name, sizeof name) != 0) {
        // Also a name that does not fit (ENAMETOOLONG).
        CORV_ERR_SET(ERR_SYSTEM_CALL);
        WLIBCFileUnlock(kHostLock);
        return -1;
    }
    // The last byte is set by hand, since gethostname need not end a cut name with NUL.
    name[sizeof name - 1] = '\0';
    // For example, "host.domain" becomes "host".
    name[std::strcspn(name, ".")] = '\0';
    WLIBCFileUnlock(kHostLock);
    if (name[0] == '\0') {
        szHostname[0] = '\0';
        return 0;
    }
    std::snprintf(szHostname, HA_HOSTNAME_SIZE, "%s", name);
    return 1;
}
