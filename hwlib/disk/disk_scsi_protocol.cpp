/*
 * Reports the disk protocol from the board configuration alone: SAS when the board supports SAS,
 * otherwise 0, which CORVDiskIsSataDisk reads as SATA.
 */
#include "corelib/conf.h"
#include "corv_conventions.h"
#include "hwlib/disk.h"

int CORVDiskScsiProtocolGet(const char *szPath)
{
    if (szPath == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    // The board decides, not the disk.
    return WLIBCConfSupportSas() ? DISK_PROTOCOL_SAS : 0;
}

int CORVDiskIsSataDisk(const char *szPath)
{
    if (szPath == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    const int protocol = CORVDiskScsiProtocolGet(szPath);
    if (protocol == DISK_PROTOCOL_SATA) {
        return 1;
    }
    // The protocol query only returns SAS or 0, so on a board without SAS every disk counts as
    // SATA.
    if (protocol == 0) {
        return WLIBCConfSupportSas() ? 0 : 1;
    }
    return 0;
}
