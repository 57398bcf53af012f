/*
 * Splits disk names into disk and partition parts and strips a partition suffix from a path. It
 * also drops the "/dev/" prefix. Names containing "mmcblk", "nvc" or "sysd" split at a 'p', and
 * all others at their first digit.
 */
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "hwlib/disk.h"
#include "shared/disk_names.h"

#include <cctype>
#include <cstring>

namespace {

// Names of these kinds put a 'p' between the disk's number and the
// partition's ("mmcblk0p1", "nvc1p2", "sysd1p1").
bool HasPartitionP(const char *szName)
{
    // Matches the kind anywhere in the string, so a full path containing one of these names is
    // also treated this way.
    return std::strstr(szName, "mmcblk") != nullptr || std::strstr(szName, "nvc") != nullptr ||
           std::strstr(szName, "sysd") != nullptr;
}

} // namespace

// Writes the disk part of szName into szDisk. It returns 0 when that part equals the whole name (a
// whole disk), the partition number when both fields were scanned, and -1 otherwise. An exception
// also turns into -1.
int CORVDiskPartitionNumGet(const char *szName, char *szDisk, int cbDisk)
try {
    if (szName == nullptr || szDisk == nullptr || cbDisk <= 0) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    int partition = -1;
    int fields = corv::disk::ScanNameAndNumber(
        szName, HasPartitionP(szName) ? corv::disk::NameSplit::kBeforeP : corv::disk::NameSplit::kBeforeDigit, szDisk,
        cbDisk, &partition);
    if (fields == -1) {
        return -1;
    }
    if (std::strcmp(szDisk, szName) == 0) {
        return 0;
    }
    return fields == 2 ? partition : -1;
} CORV_FAIL_ON_EXCEPTION(-1)

int CORVDiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int cbDiskPath)
{
    if (szPartPath == nullptr || szDiskPath == nullptr || cbDiskPath <= 0) {
        syslog(LOG_DEBUG, "%s:%d Bad parameters", CORV_SOURCE_FILE, __LINE__);
        return -1;
    }
    const size_t length = std::strlen(szPartPath);
    // The buffer must hold the whole partition path and its terminator, even though the result is
    // never longer.
    if (static_cast<size_t>(cbDiskPath) < length + 1) {
        CORV_LOG("buffer size of szDiskPath should be longer than string length of szPartPath");
        return -1;
    }
    std::memcpy(szDiskPath, szPartPath, length + 1);
    if (HasPartitionP(szDiskPath)) {
        // Cuts at the last 'p' followed by a digit: "/dev/mmcblk0p1" becomes "/dev/mmcblk0". A
        // path with no such 'p' is kept whole.
        char *p = std::strrchr(szDiskPath, 'p');
        if (p != nullptr && p[1] != '\0' && std::isdigit(static_cast<unsigned char>(p[1]))) {
            *p = '\0';
        }
    } else {
        // Cuts at the first digit anywhere in the path: "/dev/sda1" becomes "/dev/sda", and a path
        // with no digit is kept whole.
        szDiskPath[std::strcspn(szDiskPath, "0123456789")] = '\0';
    }
    return 0;
}

const char *CORVDiskPathStripDev(const char *szPath)
{
    // A null path gives back null instead of being passed to StripDev.
    return szPath == nullptr ? nullptr : corv::disk::StripDev(szPath);
}
