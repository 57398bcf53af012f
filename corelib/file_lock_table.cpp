/*
 * Holds a per-thread table of lock files, one bit per lock, that the locking code walks until the
 * row with bit 0. Each row keeps its open stream, how often the lock is held and the flock
 * operation used. Being thread_local, every thread opens its own streams and keeps its own counts.
 * A fork handler and WLIBCFileLockTableClose both close the streams and zero the rows.
 */
#include "corelib/lock.h"
#include "corv_conventions.h"

#include <pthread.h>

#include <array>
#include <cerrno>
#include <cstdio>

namespace {

// Every lock file lives in this one directory, joined to its name by literal concatenation.
#define CORV_LOCK_DIR "/run/corvsdk/lock/"

// This is the number of real rows; the extra slot is the terminator with bit 0. Row bits start at
// 0x10, which leaves the low four bits of a request free for the flock operation.
constexpr size_t kLockRows = 28;

using LockTable = std::array<LockTableEntry, kLockRows + 1>;

// Several locks of one request are taken in this order, so two requests
// never wait for each other crosswise.
thread_local LockTable tlsLockTable = {{
    {nullptr, CORV_LOCK_DIR "lock_corvinfo", 0x800, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_pw", 0x10, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_gr", 0x20, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_rc", 0x80, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_host", 0x100, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_smb", 0x40, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_exports", 0x200, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_nw", 0x400, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_apple", 0x1000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_snmp", 0x2000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_win", 0x4000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_tapebkp", 0x8000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_connect", 0x10000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_usbidmap", 0x20000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_duseruid", 0x40000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_dusergid", 0x80000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_fstab", 0x100000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_hotswap", 0x200000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_space", 0x400000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_ttys1", 0x800000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_srvmgr", 0x1000000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_corvmount", 0x2000000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_lunbkptask", 0x4000000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_lunbkp_env", 0x8000000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_pkg", 0x10000000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_ftp_currlog", 0x20000000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_sshd_refernce", 0x40000000, 0, 0},
    {nullptr, CORV_LOCK_DIR "lock_sftp_currlog", 0x80000000, 0, 0},
    {nullptr, "", 0, 0, 0},
}};

// A child must never believe it holds its parent's locks. Closing its copy
// of a stream leaves the parent's flock in place.
void DropInheritedLocks()
{
    // In the child only the forking thread survives, so clearing its own table is enough.
    for (size_t i = 0; i < kLockRows; ++i) {
        LockTableEntry &row = tlsLockTable[i];
        if (row.stream != nullptr) {
            fclose(row.stream);
        }
        row.stream = nullptr;
        row.count = 0;
        // Counts and operations are cleared too, so a later lock call in the child opens fresh
        // streams.
        row.operation = 0;
    }
}

// Lives beside the table so that every program using the locks links it.
[[maybe_unused]] const bool gForkHandlerRegistered = [] {
    // This runs once at load time as a child-side handler. pthread_atfork returns an error number
    // instead of setting errno, hence the copy for %m.
    if (int rc = pthread_atfork(nullptr, nullptr, DropInheritedLocks); rc != 0) {
        errno = rc;
        syslog(LOG_ERR, "%s:%d Failed to register fork handler (%m)", CORV_SOURCE_FILE, __LINE__);
        return false;
    }
    return true;
}();

} // namespace

LockTableEntry *WLIBCFileLockTableGet(void)
{
    // Callers walk from this first row until the row with bit 0.
    return tlsLockTable.data();
}

int WLIBCFileLockTableClose(void)
{
    int result = 0;
    for (size_t i = 0; i < kLockRows; ++i) {
        LockTableEntry &row = tlsLockTable[i];
        // Every row is reset even when fclose fails; a failure is reported as -1 only after all
        // rows are done.
        if (row.stream != nullptr && fclose(row.stream) != 0) {
            result = -1;
        }
        row.stream = nullptr;
        row.count = 0;
        row.operation = 0;
    }
    return result;
}
