// The boot-partition lock: one System V semaphore shared by every program
// that writes the boot partition, held for as long as the partition stays
// mounted for writing. SEM_UNDO gives it back when a holder dies.
#include "corelib/conf.h"
#include "corelib/proc.h"
#include "corv_platform.h"
#include "exception_barrier.h"
#include "hwlib/boot.h"
#include "shared_dir.h"
#include "sysv_semaphore.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char *kInstallFlag = "/proc/sys/kernel/corv_install_flag";
constexpr const char *kBootMount = "/tmp/bootmnt";
constexpr const char *kEfiMount = "/boot/efi";
constexpr size_t kDevicePathBytes = 4096;

// The lock's messages carry the unit's name and line.
#define BOOT_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, "boot_lock", __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// Takes the lock, or gives back the one this process holds.
bool ChangeSemaphore(bool take)
{
    int semId = -1;
    if (!CORVBootSemGet(&semId)) {
        syslog(LOG_ERR, "CORVBootSemGet fail\n");
        return false;
    }
    if (!(take ? corv::TakeSemaphore(semId) : corv::ReleaseSemaphore(semId))) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semId, errno);
        return false;
    }
    return true;
}

// Raises ("1") or lowers ("0") the kernel's count of installs in progress.
bool WriteInstallFlag(const char *value, const char *failure)
{
    corv::UniqueFd fd(open(kInstallFlag, O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        BOOT_LOG("failed to open %s", kInstallFlag);
        return false;
    }
    if (write(fd.get(), value, 1) < 1) {
        BOOT_LOG("failed to %s refcnt on %s", failure, kInstallFlag);
        return false;
    }
    return true;
}

int MountWithLock(const char *szDevice, const char *szDir, int op)
{
    char device[kDevicePathBytes];
    snprintf(device, sizeof device, "%s", szDevice);
    if (op != 1) {
        // Only the device itself, never through a link, never another
        // file system mounted at the name.
        if (CORVBootDeviceMountedAt(device, szDir) == 1) {
            umount2(szDir, UMOUNT_NOFOLLOW);
        }
        CORVBootSemSignal();
        return 0;
    }
    if (!CORVBootSemWait()) {
        return -1;
    }
    if (CORVBootDeviceMount(device, szDir) != 0) {
        CORVBootSemSignal();
        return -1;
    }
    return 0;
}

} // namespace

int CORVBootPartitionsExist(void)
{
    // This model has no dedicated boot partitions.
    return 0;
}

int CORVBootSemGet(int *pSemId)
{
    if (pSemId == nullptr) {
        return 0;
    }
    int semId = -1;
    if (!corv::OpenRootSemaphore(CORV_BOOT_SEM_KEY, &semId)) {
        return 0;
    }
    *pSemId = semId;
    return 1;
}

int CORVBootSemWait(void)
{
    if (!ChangeSemaphore(true)) {
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!CORVBootPartitionsExist()) {
        return 1;
    }
    if (!WriteInstallFlag("1", "inc")) {
        CORVBootSemPost();
        return 0;
    }
    return 1;
}

int CORVBootSemSignal(void)
{
    int result = 1;
    if (CORVBootPartitionsExist() && !WriteInstallFlag("0", "dec")) {
        result = 0;
    }
    if (!CORVBootSemPost()) {
        syslog(LOG_ERR, "Signal fail");
    }
    return result;
}

int CORVBootSemPost(void)
{
    return ChangeSemaphore(false) ? 1 : 0;
}

namespace {

// The number the device's file systems carry. An unknown device matches no
// mount at all.
dev_t DeviceNumber(const char *szDevice)
{
    dev_t number = 0;
    if (CORVPlatformBlockDeviceNumber(szDevice, &number) != 0) {
        return static_cast<dev_t>(-1);
    }
    return number;
}

// The mount went where it was asked: the device itself is mounted on the
// directory, not through a link and not something else.
int MountedThere(const char *szDevice, const char *szDir)
{
    if (corv::IsMountedDevice(szDir, DeviceNumber(szDevice))) {
        return 0;
    }
    BOOT_LOG("%s is not mounted on %s after the mount", szDevice, szDir);
    umount2(szDir, UMOUNT_NOFOLLOW);
    return -1;
}

} // namespace

int CORVBootMountPointPrepare(const char *szDevice, const char *szDir)
try {
    if (szDevice == nullptr || szDir == nullptr || *szDir == '\0') {
        BOOT_LOG("failed to mkdir.");
        return -1;
    }
    // What mkdir -p did for a path that is not there at all: its parents.
    struct stat st;
    if (lstat(szDir, &st) != 0 && errno == ENOENT) {
        std::string parent(szDir);
        const size_t slash = parent.find_last_of('/');
        parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
        if (stat(parent.c_str(), &st) != 0 && WLIBCExec("/bin/mkdir", "-p", parent.c_str(), nullptr, nullptr) != 0) {
            BOOT_LOG("failed to mkdir.");
            return -1;
        }
    }
    switch (corv::PrepareMountPoint(szDir, DeviceNumber(szDevice))) {
    case corv::MountPoint::Ready:
        return 0;
    case corv::MountPoint::Mounted:
        return 1;
    case corv::MountPoint::Refused:
        break;
    }
    BOOT_LOG("failed to mkdir.");
    return -1;
} catch (...) {
    // A cancelled thread (blocked in mkdir's wait) is unwound on through.
    corv::RethrowForcedUnwind();
    BOOT_LOG("failed to mkdir.");
    return -1;
}

int CORVBootDeviceMountedAt(const char *szDevice, const char *szDir)
{
    if (szDevice == nullptr || szDir == nullptr) {
        return 0;
    }
    return corv::IsMountedDevice(szDir, DeviceNumber(szDevice)) ? 1 : 0;
}

int CORVBootDeviceMount(const char *szDevice, const char *szDir)
{
    // Only on root's own directory: a link or another account's directory
    // planted at the name (in "/tmp", say) would carry the mount, and
    // everything written through it, anywhere; and never over another
    // file system mounted there.
    const int state = CORVBootMountPointPrepare(szDevice, szDir);
    if (state == 1) {
        // Mounted there already: the kernel refuses the same mount again.
        errno = EBUSY;
        return -1;
    }
    if (state != 0) {
        return -1;
    }
    if (CORVPlatformMount(szDevice, szDir, "ext2", MS_SILENT, nullptr) == 0) {
        return MountedThere(szDevice, szDir);
    }
    if (errno == EBUSY) {
        return -1;
    }
    if (CORVPlatformMount(szDevice, szDir, "vfat", MS_SILENT, nullptr) == 0) {
        return MountedThere(szDevice, szDir);
    }
    if (errno != EBUSY) {
        BOOT_LOG("failed to mount boot device %s %s (errno:%d)", szDevice, szDir, errno);
    }
    return -1;
}

int CORVBootPartitionMount(const char *szDevice, int op)
{
    return MountWithLock(szDevice != nullptr ? szDevice : "/dev/corvboot2", kBootMount, op);
}

int CORVBootEfiPartitionMount(int op)
{
    return MountWithLock(WLIBCConfIsRegionalEdition() ? "/dev/sda1" : "/dev/corvboot1", kEfiMount, op);
}

int CORVBootPartitionUnlock(void)
{
    return CORVBootPartitionMount(WLIBCConfIsRegionalEdition() ? "/dev/sda2" : "/dev/corvboot2", 1);
}

int CORVBootPartitionLock(void)
{
    CORVBootPartitionMount(WLIBCConfIsRegionalEdition() ? "/dev/sda2" : "/dev/corvboot2", 0);
    return 0;
}
