// The boot media: the first disk's partition geometry, the system
// partition's device, and the lock that guards mounting the boot partition.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The IPC key of the boot-partition semaphore, shared by every program that
// writes the boot partition.
#define CORV_BOOT_SEM_KEY 0x09335808

// Length in sectors of partition n of szDisk ("sda" or "/dev/sda"), with its
// start sector and (hexadecimal) partition id; -1 when it is not listed.
int64_t RCPartitionConfigs(int n, const char *szDisk, uint64_t *pStart, int *pId);

// The system partition's device path, cut to the buffer.
int CORVDiskSysDevicePathGet(char *szDevPath, int cbDevPath);

int CORVBootPartitionsExist(void);
int CORVBootSemGet(int *pSemId);
int CORVBootSemWait(void);
int CORVBootSemSignal(void);
int CORVBootSemPost(void);
// Mounts the device (as "ext2", else "vfat") on szDir, made ready by
// CORVBootMountPointPrepare: 0 when the device itself is mounted there now;
// -1 when it was there already (errno EBUSY, nothing logged), when the
// mount point is refused, or when the mount fails.
int CORVBootDeviceMount(const char *szDevice, const char *szDir);
// The one way a boot partition's mount point is made and checked before a
// mount of the device. What is mounted there is judged by the kernel's
// device number, never by a mount's source name. 0: ready, root's own
// directory with nothing mounted on it; 1: the device itself is mounted
// there already; -1 (logged): refused, with nothing touched when another
// file system is mounted there, or the name cannot be made ready. A name
// that is not there at all is made with its parents.
int CORVBootMountPointPrepare(const char *szDevice, const char *szDir);
// 1 when szDir itself (not a link) is the root of a mount of the device,
// else 0.
int CORVBootDeviceMountedAt(const char *szDevice, const char *szDir);
// op 1 takes the lock and mounts at "/tmp/bootmnt"; anything else unmounts
// and releases it. A null device is "/dev/corvboot2".
int CORVBootPartitionMount(const char *szDevice, int op);
int CORVBootEfiPartitionMount(int op);
// Mounts the boot partition for writing, holding the lock (0), or -1.
int CORVBootPartitionUnlock(void);
// Unmounts it and releases the lock; always 0.
int CORVBootPartitionLock(void);

#ifdef __cplusplus
}
#endif
