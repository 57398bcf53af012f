#include "corv_conventions.h"
#include "corv_platform.h"
#include "hwlib/smartctl.h"
#include "malloc_ptr.h"
#include "shared/ata_commands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/hdreg.h>

namespace {

// HDIO_DRIVE_CMD's block: four registers, then room for the data.
constexpr size_t kRegisterBytes = 4;
constexpr size_t kDataSectors = 248;

// A packet device (bit 15 of IDENTIFY word 0) answers IDENTIFY PACKET
// DEVICE where others answer IDENTIFY DEVICE.
bool IsPacketDevice(int fd)
{
    uint8_t identity[corv::disk::kSectorBytes] = {};
    return CORVPlatformDiskIoctl(fd, HDIO_GET_IDENTITY, identity) == 0 && (identity[1] & 0x80) != 0;
}

} // namespace

int ata_command_interface(int fd, int command, void *pBuf)
{
    if (command == DISK_CMD_PROBE) {
        // The driver refuses a request without a block with EINVAL: it
        // knows the request.
        if (CORVPlatformDiskIoctl(fd, HDIO_DRIVE_CMD, nullptr) != 0 && errno != EINVAL) {
            CORV_ERR_SET(ERR_ATA_COMMAND);
            return -1;
        }
        return 0;
    }
    corv::disk::AtaCommand ata{};
    if (command == DISK_CMD_IDLE || !corv::disk::AtaCommandFor(command, &ata)) {
        return -1;
    }
    if ((command == DISK_CMD_IDENTIFY || command == DISK_CMD_IDENTIFY_PACKET) && IsPacketDevice(fd)) {
        ata.command = command == DISK_CMD_IDENTIFY ? corv::disk::kAtaIdentifyPacket : corv::disk::kAtaIdentify;
    }
    // 127 KB: from the heap, and a failure like any other of the library.
    corv::MallocPtr<uint8_t> buffer(
        static_cast<uint8_t *>(calloc(1, kRegisterBytes + corv::disk::kSectorBytes * kDataSectors)));
    if (!buffer) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    uint8_t *block = buffer.get();
    block[0] = ata.command;
    block[1] = ata.sectorNumber;
    block[2] = ata.feature;
    block[3] = ata.sectorCount;
    if (CORVPlatformDiskIoctl(fd, HDIO_DRIVE_CMD, block) != 0) {
        CORV_ERR_SET(ERR_ATA_COMMAND);
        return -1;
    }
    if (pBuf != nullptr) {
        if (ata.dataIn) {
            memcpy(pBuf, block + kRegisterBytes, corv::disk::kSectorBytes);
        } else if (command == DISK_CMD_CHECK_POWER_MODE) {
            // The sector-count register the drive handed back.
            *static_cast<uint8_t *>(pBuf) = block[2];
        }
    }
    return 0;
}
