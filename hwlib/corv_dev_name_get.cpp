/*
 * Gives the disk name behind a device or partition path: the path goes through StripDev, then
 * CORVDevPartitionGet writes the name without any partition number, and 0 or -1 reports the
 * outcome.
 */
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "shared/disk_paths.h"

#include <cstring>

int CORVDevNameGet(const char *szPath, char *szDevName, int cbDevName)
{
    if (szPath == nullptr || szDevName == nullptr || cbDevName <= 0) {
        CORV_LOG("Incorrect parameter");
        return -1;
    }
    // The buffer must hold all of szPath plus its terminator, so a 10-character path with a
    // 10-byte buffer is refused before any parsing.
    if (static_cast<size_t>(cbDevName) < std::strlen(szPath) + 1) {
        CORV_LOG("cbDevName should be longer than string length of szPath");
        return -1;
    }
    const char *name = corv::disk::StripDev(szPath);
    if (CORVDevPartitionGet(name, szDevName, cbDevName) == -1) {
        CORV_LOG("Failed to remove the partion number of %s", szPath);
        return -1;
    }
    return 0;
}
