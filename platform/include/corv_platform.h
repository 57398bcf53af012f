// The appliance's platform interfaces that only its own kernel and board have.
// Every call into them goes through this header: the sim build answers from
// stand-ins inside the appliance sandbox, the device build makes the real
// request.
#pragma once

#include "corv_bios_abi.h"
#include "corv_mtd_abi.h"

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// The MTD driver's flash buffer: allocate with 1, release with 0. Returns the
// call's result; -1 with errno on failure, ENOSYS where the platform has no
// such buffer.
long CORVPlatformMtdDriverBuffer(int allocate);

// An MTD request (MEMGETINFO, MEMERASE, MEMLOCK, MEMUNLOCK and the vendor
// requests of corv_mtd_abi.h) on an open MTD device: ioctl's result, -1 with
// errno on failure.
int CORVPlatformMtdIoctl(int fd, unsigned long request, void *arg);

// Writes to an open flash device as write(2) does. Flash bits only go from 1
// to 0 until the next erase.
ssize_t CORVPlatformDeviceWrite(int fd, const void *buf, size_t count);

// The size in bytes of a block device (BLKGETSIZE64). 0; -1 with errno when
// the device cannot be opened; -2 with errno when the size request fails.
int CORVPlatformBlockDeviceSize(const char *path, uint64_t *size);

// A request to a disk on its open device node: HDIO_GET_IDENTITY,
// HDIO_DRIVE_CMD, SG_IO (SCSI commands and ATA PASS-THROUGH) or
// SCSI_IOCTL_SEND_COMMAND. ioctl's result; -1 with errno on failure. The sim
// build answers from the disk's model under "/sim/disk/<name>/".
int CORVPlatformDiskIoctl(int fd, unsigned long request, void *arg);

// mount(2), with the board's block devices ("/dev/sda4", "/dev/md0", ...)
// reachable by name.
int CORVPlatformMount(const char *source, const char *target, const char *fstype, unsigned long flags,
                      const void *data);

// The device number that the file systems of a block device ("/dev/sda4")
// carry (what stat reports as st_dev for a file on it): the device node's
// own number. 0; -1 with errno when it names no block device. The sim
// build answers for its simulated devices.
int CORVPlatformBlockDeviceNumber(const char *device, dev_t *number);

// A request on the board's platform driver "/dev/corvbios" (the requests of
// corv_bios_abi.h), on a descriptor opened read-write: ioctl's result, -1
// with errno on failure.
int CORVPlatformBiosIoctl(int fd, unsigned long request, void *arg);

// Hands one 32-bit value to an expansion-unit chip: writes "0x%x" to the
// SCSI host's "corv_pm_gpio" file at szPath. The characters written, or -1
// with errno when the file cannot be opened or the chip refuses the value.
int CORVPlatformEBoxGpioWrite(const char *szPath, uint32_t value);

// The clock. Every wait on the world and every time reading that a deadline
// or a schedule is computed from goes through these, with the semantics of
// sleep(3), usleep(3), nanosleep(2), time(2) and clock_gettime(2). The device
// build makes the real calls; the sim build keeps one virtual clock for all
// processes of a sandbox, which a wait advances at once.
unsigned int CORVPlatformSleep(unsigned int seconds);
int CORVPlatformUsleep(useconds_t micros);
int CORVPlatformNanosleep(const struct timespec *request, struct timespec *remain);
time_t CORVPlatformTime(time_t *now);
int CORVPlatformClockGettime(clockid_t clock, struct timespec *now);

// The processor's hardware capability word, as getauxval(AT_HWCAP) gives it:
// 0 with errno ENOENT when the kernel publishes none. The sim build answers
// the value laid in "/sim/platform/hwcap" (decimal or 0x hexadecimal), none
// without that file.
unsigned long CORVPlatformHwcap(void);

// The pause between two tries at something another process of the box holds
// (a lock, a file it is writing), as usleep(3). The sim build advances the
// virtual clock by the whole pause but also lets at most a millisecond of
// real time pass, so that the holder, which runs in real time, can get on
// and a time-out still spans real progress of the other side.
int CORVPlatformRetryPause(useconds_t micros);

// A file that the appliance's services read while the system writes it
// (the progress file) has just been written with this text. The device
// build does nothing; the sim build appends the text to the file's watch
// log under "/sim/watch/" when a test has created one, so that every record
// of a run can be seen in order.
void CORVPlatformFileWritten(const char *path, const char *text);

#ifdef __cplusplus
}
#endif
