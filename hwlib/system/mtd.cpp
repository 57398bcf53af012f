// The thin layer between the updater's flash stage and the MTD devices. Each
// routine opens the device by path, makes one or two requests and closes it;
// failures are logged with errno and reported as -1. The error state is left
// alone: the flash stage decides on retries from the results.
#include "hwlib/mtd.h"

#include "corv_conventions.h"
#include "corv_platform.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

// kMtdInfoSize below comes from the first size, and CORVMTDGetDeviceInfo refuses any buffer
// smaller than it.
static_assert(sizeof(mtd_info_user) == 32, "MEMGETINFO fills 32 bytes on every target");
static_assert(sizeof(erase_info_user) == 8, "erase ranges are two 32-bit words");

namespace {

constexpr int kMtdInfoSize = static_cast<int>(sizeof(mtd_info_user));
// A partition-table entry whose first name byte is this value ends the table that
// CORVMTDGetPartitionInfo reads.
constexpr uint8_t kEndOfDirectory = 0xFF;

// read() until the buffer is full, end of file or an error.
ssize_t ReadFully(int fd, void *buf, size_t count)
{
    auto *bytes = static_cast<uint8_t *>(buf);
    size_t done = 0;
    while (done < count) {
        ssize_t got = read(fd, bytes + done, count - done);
        // An interrupted read is retried and adds no progress.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // End of file returns the short count, which the caller sees as a size mismatch. An
            // error returns -1 even after some bytes were read.
            return got < 0 ? -1 : static_cast<ssize_t>(done);
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Opens a partition read-write and reads its geometry, logging as the
// erase and lock requests do.
corv::UniqueFd OpenWithInfo(const char *szDevPath, mtd_info_user &info, const char *caller)
{
    // Opened read-write because the erase and lock requests go through this descriptor.
    corv::UniqueFd fd(open(szDevPath, O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", caller, __LINE__, szDevPath, errno);
        return fd;
    }
    memset(&info, 0, sizeof info);
    if (CORVPlatformMtdIoctl(fd.get(), MEMGETINFO, &info) != 0) {
        syslog(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", caller, __LINE__, szDevPath,
               errno);
        // Closing on a failed geometry request lets callers check one invalid descriptor for both
        // kinds of failure.
        fd.reset();
    }
    return fd;
}

bool Erase(int fd, const char *szDevPath, uint32_t start, uint32_t length)
{
    // Start comes first, then length, each a 32-bit word.
    erase_info_user range{start, length};
    if (CORVPlatformMtdIoctl(fd, MEMERASE, &range) != 0) {
        syslog(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", szDevPath, errno);
        return false;
    }
    return true;
}

} // namespace

int CORVMTDGetDeviceInfo(const char *szDevPath, void *pBuf, int cbBuf)
{
    // cbBuf must hold a whole mtd_info_user because the request writes that many bytes. Any extra
    // bytes stay zero from the memset below.
    if (szDevPath == nullptr || pBuf == nullptr || cbBuf < kMtdInfoSize) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }
    memset(pBuf, 0, static_cast<size_t>(cbBuf));
    corv::UniqueFd fd(open(szDevPath, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        CORV_LOG_FUNC("fail to open mtd device, errno = %d", errno);
        return -1;
    }
    if (CORVPlatformMtdIoctl(fd.get(), MEMGETINFO, pBuf) != 0) {
        CORV_LOG_FUNC("fail to get mtd size, errno = %d", errno);
        return -1;
    }
    return 0;
}

int CORVMTDGetPartitionInfo(const char *szDevPath, FIS_ENTRY *pEntries, int cbBuf, int *pcbRead)
{
    // A null array asks only for the count and byte size, and then cbBuf must be 0. Otherwise
    // cbBuf is the array's size in bytes.
    const bool sizeOnly = pEntries == nullptr;
    if (pcbRead == nullptr || szDevPath == nullptr || (!sizeOnly && cbBuf < 1) || (sizeOnly && cbBuf != 0)) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }
    corv::UniqueFd fd(open(szDevPath, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        CORV_LOG_FUNC("fail to open mtd device, errno = %d", errno);
        return -1;
    }

    int entries = 0;
    long long bytes = 0;
    // Entries are read back to back from offset 0 until the marker. A short read before the marker
    // fails. Example: three entries and then the marker return 3, with *pcbRead set to 3 *
    // sizeof(FIS_ENTRY).
    for (;;) {
        FIS_ENTRY entry;
        memset(&entry, 0, sizeof entry);
        if (ReadFully(fd.get(), &entry, sizeof entry) != static_cast<ssize_t>(sizeof entry)) {
            CORV_LOG_FUNC("failed to read from %s(errno = %d)", szDevPath, errno);
            return -1;
        }
        // The marker is neither counted nor copied. *pcbRead is written only here, so it is
        // untouched on every failure.
        if (static_cast<uint8_t>(entry.name[0]) == kEndOfDirectory) {
            *pcbRead = static_cast<int>(bytes);
            return entries;
        }
        bytes += static_cast<long long>(sizeof entry);
        if (!sizeOnly) {
            // The check comes before the copy. With cbBuf the size of two entries, the third entry
            // pushes bytes past cbBuf, and the call fails without writing beyond the array, though
            // the first two slots are already filled.
            if (bytes > cbBuf) {
                CORV_LOG_FUNC("not enough memory");
                return -1;
            }
            pEntries[entries] = entry;
        }
        ++entries;
    }
}

int CORVMTDModifyPartitionSize(const char *szDevPath, uint32_t flashAddress, uint32_t size)
{
    if (szDevPath == nullptr) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }
    corv::UniqueFd fd(open(szDevPath, O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        CORV_LOG_FUNC("fail to open mtd device %s, errno = %d", szDevPath, errno);
        return -1;
    }
    MTD_PARTITION_SIZE request{flashAddress, size};
    if (CORVPlatformMtdIoctl(fd.get(), CORV_MTD_REQ_PARTITION_SIZE, &request) != 0) {
        syslog(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", szDevPath, errno);
        return -1;
    }
    return 0;
}

int CORVMTDModifyFISEntry(const char *szDevPath, const MTD_FIS_ENTRY *pEntry)
{
    if (szDevPath == nullptr || pEntry == nullptr) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }
    corv::UniqueFd fd(open(szDevPath, O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        CORV_LOG_FUNC("fail to open mtd device %s, errno = %d", szDevPath, errno);
        return -1;
    }
    // The ioctl gets a local copy, so the caller's const entry is never passed to it.
    MTD_FIS_ENTRY request = *pEntry;
    if (CORVPlatformMtdIoctl(fd.get(), CORV_MTD_REQ_FIS_ENTRY, &request) != 0) {
        syslog(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__, szDevPath, errno);
        return -1;
    }
    return 0;
}

int CORVMTDErasePartition(const char *szDevPath)
{
    if (szDevPath == nullptr) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }
    mtd_info_user info;
    // The erase runs from offset 0 over info.size, the whole partition as MEMGETINFO reports it.
    corv::UniqueFd fd = OpenWithInfo(szDevPath, info, __func__);
    if (!fd.valid()) {
        return -1;
    }
    return Erase(fd.get(), szDevPath, 0, info.size) ? 0 : -1;
}

int CORVMTDErasePartitionRange(int fd, const char *szDevPath, uint32_t start, uint32_t length)
{
    // fd belongs to the caller and is never closed here. A zero length is refused before any
    // request is made.
    if (length == 0 || szDevPath == nullptr || fd < 0) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }
    mtd_info_user info{};
    // The geometry is fetched on every call, so the range is checked against the partition's
    // current size.
    if (CORVPlatformMtdIoctl(fd, MEMGETINFO, &info) != 0) {
        CORV_LOG_FUNC("Could not get MTD device info for %s, errno = %d", szDevPath, errno);
        return -1;
    }
    // Written so that none of the comparisons can wrap around.
    if (length > info.size || start >= info.size || length > info.size - start) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }
    // Example: with size 0x20000 and start 0x10000, a length of 0x10000 passes because it equals
    // size - start, while 0x10001 is refused.
    return Erase(fd, szDevPath, start, length) ? 0 : -1;
}

int CORVMTDILock(const char *szDevPath, int lock)
{
    if (szDevPath == nullptr) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }
    mtd_info_user info;
    corv::UniqueFd fd = OpenWithInfo(szDevPath, info, __func__);
    if (!fd.valid()) {
        return -1;
    }
    // Locking and unlocking both cover the whole partition. Any lock value other than 1 unlocks.
    erase_info_user range{0, info.size};
    if (CORVPlatformMtdIoctl(fd.get(), lock == 1 ? MEMLOCK : MEMUNLOCK, &range) != 0) {
        syslog(LOG_ERR, "Could not lock/unlock MTD device: %s, errno = %d\n", szDevPath, errno);
        return -1;
    }
    return 0;
}

int CORVMTDUnlock(const char *szDevPath)
{
    // Unlocks the whole partition through the same path, with its open and geometry checks.
    return CORVMTDILock(szDevPath, 0);
}

int CORVMTDOpenPartition(const char *szDevPath, int flags)
{
    if (szDevPath == nullptr) {
        CORV_LOG_FUNC("parameter error");
        return -1;
    }
    // flags reach open() unchanged, so close-on-exec is the caller's choice. The returned
    // descriptor, or -1, is the caller's to close.
    int fd = open(szDevPath, flags);
    if (fd < 0) {
        CORV_LOG_FUNC("fail to open mtd device %s, errno = %d", szDevPath, errno);
    }
    return fd;
}
