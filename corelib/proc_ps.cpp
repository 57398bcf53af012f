/*
 * Finds processes that match a name. It lists the entries of /proc, reads each numeric name as a
 * pid and asks WLIBCProcCmdMatch about it; on a host, processes whose cgroup mentions docker are
 * skipped. With a null pPids it returns 1 at the first match, otherwise it stores up to cPids pids
 * and returns how many it stored.
 */
#include "container_ptr.h"
#include "corelib/keyvalue.h"
#include "corelib/proc.h"
#include "corelib/szlist.h"
#include "corv_conventions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kProcListBytes = 256;
constexpr size_t kPidDigits = 7;

} // namespace

int WLIBCProcPs(const char *szName, pid_t *pPids, int cPids)
{
    if (szName == nullptr || (pPids != nullptr && cPids < 1)) {
        CORV_LOG("Bad parameters");
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    corv::SzListPtr holder(WLIBCSzListAlloc(kProcListBytes));
    if (!holder) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        CORV_LOG("Fail to allocate list");
        return -1;
    }
    // The list goes to WLIBCFileEnumDir by address, since it may be changed there, and is taken
    // back afterwards so that every return frees it.
    SzList *list = holder.release();
    const int listed = WLIBCFileEnumDir("/proc", nullptr, &list, FILE_ENUM_DIR);
    holder.reset(list);
    if (listed < 0) {
        CORV_LOG("Fail to enum /proc");
        return -1;
    }

    // Inside a container every process is one of ours; on the host, those
    // of containers are not.
    const bool skipContainers = WLIBCProcIsNotInDocker(1) == 1;
    int stored = 0;
    for (int i = 0; i < list->count; ++i) {
        const char *entry = WLIBCSzListGet(list, i);
        if (entry == nullptr) {
            continue;
        }
        // Only the first 7 characters are parsed: "12345" gives 12345, while a non-numeric name
        // such as "self" gives 0 and is skipped.
        char digits[kPidDigits + 1] = {};
        strncpy(digits, entry, kPidDigits);
        errno = 0;
        const long pid = strtol(digits, nullptr, 10);
        if (pid == 0 || errno == ERANGE || errno == EINVAL) {
            continue;
        }
        if (WLIBCProcCmdMatch(static_cast<pid_t>(pid), szName) != 1) {
            continue;
        }
        if (skipContainers && WLIBCProcIsNotInDocker(static_cast<pid_t>(pid)) == 0) {
            continue;
        }
        if (pPids == nullptr) {
            return 1;
        }
        pPids[stored++] = static_cast<pid_t>(pid);
        // Stopping at cPids keeps every write inside the caller's array.
        if (stored == cPids) {
            break;
        }
    }
    return stored;
}

// Returns 1 when at least one process matches, because WLIBCProcPs with a null pPids returns 1 at
// the first match; no match or a failed scan gives 0.
int WLIBCProcIsProcAlive(const char *szName)
{
    if (szName == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    return WLIBCProcPs(szName, nullptr, 0) > 0 ? 1 : 0;
}
