/*
 * Names the system device from board configuration alone: the RAID device /dev/md0 when RAID is
 * supported, otherwise /dev/sda5 on a regional edition and /dev/sda1 elsewhere.
 */
#include "corelib/conf.h"
#include "corv_conventions.h"
#include "hwlib/boot.h"

#include <cstdio>

int CORVDiskSysDevicePathGet(char *szDevPath, int cbDevPath)
{
    if (szDevPath == nullptr || cbDevPath <= 0) {
        CORV_LOG("out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    const size_t size = static_cast<size_t>(cbDevPath);
    if (WLIBCConfSupportRaid()) {
        // Output longer than the buffer is cut to cbDevPath - 1 characters and still returns 0.
        snprintf(szDevPath, size, "%s", "/dev/md0");
    } else if (WLIBCConfIsRegionalEdition()) {
        snprintf(szDevPath, size, "%s/%sa5", "/dev", "sd");
    } else {
        snprintf(szDevPath, size, "%s/%sa1", "/dev", "sd");
    }
    return 0;
}
