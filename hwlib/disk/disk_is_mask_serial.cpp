/*
 * Reports whether a disk's serial is masked, as 1 or 0, from its cached "mask_serial" attribute.
 * When that value can't be read for a hard disk of the maker, it takes a per-disk lock file. While
 * holding the lock it has corvstorage reset the attribute, then reads the value once more.
 */
#include "corelib/lock.h"
#include "corelib/proc.h"
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "shared/disk_paths.h"

#include <cstdio>

namespace {

constexpr const char *kAttr = "mask_serial";

} // namespace

int CORVDiskIsMaskSerial(const char *szPath)
{
    if (szPath == nullptr) {
        return 0;
    }
    int value = 0;
    // Only a stored value of 1 means masked; any other value that reads gives 0.
    if (CORVDiskCacheFileIntGet(szPath, kAttr, &value) == 0) {
        return value == 1 ? 1 : 0;
    }
    // Only the maker's own hard disks have their serial masked: the others
    // are not worth a repair.
    if (CORVDiskIsSSD(szPath) != 0 || CORVDiskIsCorvanta(szPath) != 1) {
        return 0;
    }
    CORV_LOG("Failed to get %s status of %s, retry it", kAttr, szPath);
    const char *name = corv::disk::StripDev(szPath);
    char lockFile[4096];
    corv::disk::CacheFilePath(lockFile, sizeof lockFile, name, ".lock.mask_serial");
    int fd = -1;
    // When the lock is not obtained, no reset is run, and the attribute is simply read again
    // below.
    const bool locked = WLIBCFileLockTimeByFile(lockFile, 1, 3, &fd) == 1;
    int answer = -1;
    if (locked) {
        // Another process may have repaired it while we waited.
        if (CORVDiskCacheFileIntGet(szPath, kAttr, &value) == 0) {
            answer = value == 1 ? 1 : 0;
        } else if (WLIBCExec("/usr/corv/sbin/corvstorage", "--reset-disk-attr", name, "serial-mask", nullptr) < 0) {
            CORV_LOG("Failed to re-set %s status of %s", kAttr, szPath);
        }
    }
    // An attribute still unreadable after the lock or reset step counts as not masked, so the
    // result is never -1.
    if (answer < 0) {
        if (CORVDiskCacheFileIntGet(szPath, kAttr, &value) == 0) {
            answer = value == 1 ? 1 : 0;
        } else {
            CORV_LOG("Failed to re-get %s status of %s", kAttr, szPath);
            answer = 0;
        }
    }
    // The lock is released only when taking it handed back a descriptor.
    if (fd >= 0) {
        WLIBCFileUnlockByFile(fd);
    }
    return answer;
}
