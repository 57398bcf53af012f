// ATA commands through the Marvell SoC SATA driver's vendor record.
#include "corv_conventions.h"
#include "corv_platform.h"
#include "hwlib/smartctl.h"
#include "shared/ata_commands.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <scsi/scsi_ioctl.h>

namespace {

// The record carries one 540-byte command area, used both for the input and for the output.
constexpr uint32_t kRecordBytes = 540;
// Returned data starts after the first 6 bytes of the command area.
constexpr size_t kRegisters = 6;

struct MarvellRecord {
    uint32_t inLength;
    uint32_t outLength;
    uint8_t command[kRecordBytes];
};
static_assert(sizeof(MarvellRecord) == 548, "two lengths and the 540-byte command");

} // namespace

int marvell_command_interface(int fd, int command, void *pBuf)
{
    // As in the ATA interface, EINVAL on a null argument still shows that the ioctl is known.
    if (command == DISK_CMD_PROBE) {
        if (CORVPlatformDiskIoctl(fd, SCSI_IOCTL_SEND_COMMAND, nullptr) != 0 && errno != EINVAL) {
            CORV_LOG("marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
            return -1;
        }
        return 0;
    }
    corv::disk::AtaCommand ata{};
    // Codes from DISK_CMD_INQUIRY up are refused before the ATA table is consulted.
    if (command >= DISK_CMD_INQUIRY || !corv::disk::AtaCommandFor(command, &ata)) {
        return -1;
    }
    // IDLE's sector count is the first byte of pBuf, or 0 without a buffer.
    if (command == DISK_CMD_IDLE) {
        ata.sectorCount = pBuf != nullptr ? *static_cast<const uint8_t *>(pBuf) : 0;
    }
    MarvellRecord record{};
    record.inLength = kRecordBytes;
    record.outLength = kRecordBytes;
    record.command[0] = 0x0C;
    record.command[4] = 6;
    // The ATA registers go into bytes 6 to 9 of the command area, in the same order as
    // HDIO_DRIVE_CMD's block.
    record.command[6] = ata.command;
    record.command[7] = ata.sectorNumber;
    record.command[8] = ata.feature;
    record.command[9] = ata.sectorCount;
    if (CORVPlatformDiskIoctl(fd, SCSI_IOCTL_SEND_COMMAND, &record) != 0) {
        CORV_LOG("marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
        return -1;
    }
    // Sectors are copied from byte 6 of the area. For CHECK POWER MODE, byte 9, the sector-count
    // register, is returned.
    if (pBuf != nullptr) {
        if (ata.dataIn) {
            memcpy(pBuf, record.command + kRegisters, corv::disk::kSectorBytes);
        } else if (command == DISK_CMD_CHECK_POWER_MODE) {
            *static_cast<uint8_t *>(pBuf) = record.command[9];
        }
    }
    return 0;
}
