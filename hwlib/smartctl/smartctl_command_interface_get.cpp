/*
 * Chooses the function that sends disk commands, based on the device's container and SCSI
 * protocol. The checks run in a fixed order: USB or SATA first, then SAS, then the two driver
 * tests. The first check that matches decides. When the container cannot be read, the plain ATA
 * interface is used.
 */
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "hwlib/smartctl.h"

DISK_COMMAND_INTERFACE SmartCommandInterfaceGet(const char *szDevice)
{
    const int protocol = CORVDiskScsiProtocolGet(szDevice);
    int container = 0;
    if (CORVDiskContainerGet(szDevice, &container) != 0) {
        CORV_LOG("Failed to get container of %s, return ata_command_interface instead", szDevice);
        // The protocol was already read, but a failed container lookup overrides it.
        return ata_command_interface;
    }
    // USB bridges and SD readers translate ATA commands into SCSI ones.
    if (container == DISK_CONTAINER_USB || protocol == DISK_PROTOCOL_SATA) {
        return sat_command_interface;
    }
    if (protocol == DISK_PROTOCOL_SAS) {
        return sas_command_interface;
    }
    // Only a result of exactly 1 counts, so an error result from these checks falls through to the
    // next test.
    if (CORVDiskIsMvSocDriver(szDevice) == 1) {
        return marvell_command_interface;
    }
    if (CORVDiskIsMv1475Driver(szDevice) == 1) {
        return sat_command_interface;
    }
    return ata_command_interface;
}
