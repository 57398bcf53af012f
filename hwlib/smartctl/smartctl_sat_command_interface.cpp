// ATA commands wrapped in ATA PASS-THROUGH(16), for disks behind a SCSI-ATA
// translation (USB bridges, some SATA drivers).
#include "corv_conventions.h"
#include "corv_platform.h"
#include "hwlib/smartctl.h"
#include "shared/ata_commands.h"
#include "shared/sg_result.h"

#include <cstring>
#include <scsi/sg.h>

namespace {

constexpr uint8_t kAtaPassThrough16 = 0x85;
constexpr uint8_t kProtocolPioIn = 4 << 1;
constexpr uint8_t kProtocolNonData = 3 << 1;
// T_DIR from the device, BYT_BLOK, length in the count field.
constexpr uint8_t kTransferIn = 0x0E;
constexpr uint8_t kNoTransfer = 0x0C;
// CK_COND: the registers come back in the sense data.
constexpr uint8_t kCheckCondition = 0x20;
constexpr unsigned int kTimeoutMs = 20000;
constexpr uint8_t kAtaStatusError = 0x01;

// An aborted command comes back as sense data that is no mere register
// return: a sense key other than NO SENSE or RECOVERED ERROR, or an ATA
// status with ERR set.
bool CommandFailed(const sg_io_hdr_t &hdr, const uint8_t *sense)
{
    if (hdr.sb_len_wr == 0) {
        return false;
    }
    const uint8_t key = corv::disk::SenseKey(hdr, sense);
    if (key != corv::disk::kSenseNoSense && key != corv::disk::kSenseRecoveredError) {
        return true;
    }
    const bool descriptor = (sense[0] & 0x7F) >= 0x72;
    return descriptor && hdr.sb_len_wr > 21 && sense[8] == 0x09 && (sense[21] & kAtaStatusError) != 0;
}

} // namespace

int sat_command_interface(int fd, int command, void *pBuf)
{
    if (command == DISK_CMD_PROBE) {
        return 0;
    }
    corv::disk::AtaCommand ata{};
    if (command == DISK_CMD_IDLE || !corv::disk::AtaCommandFor(command, &ata)) {
        CORV_LOG("unknown command:%d \n", command);
        return -1;
    }
    uint8_t cdb[16] = {};
    cdb[0] = kAtaPassThrough16;
    cdb[1] = ata.dataIn ? kProtocolPioIn : kProtocolNonData;
    cdb[2] = ata.dataIn ? kTransferIn : command == DISK_CMD_CHECK_POWER_MODE ? (kCheckCondition | kNoTransfer) : kNoTransfer;
    cdb[4] = ata.feature;
    cdb[6] = ata.dataIn ? 1 : 0;
    cdb[8] = ata.sectorNumber;
    if (ata.command == corv::disk::kAtaSmart) {
        cdb[10] = 0x4F;
        cdb[12] = 0xC2;
    }
    cdb[14] = ata.command;

    uint8_t sense[32] = {};
    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.cmd_len = sizeof cdb;
    hdr.cmdp = cdb;
    hdr.mx_sb_len = sizeof sense;
    hdr.sbp = sense;
    hdr.timeout = kTimeoutMs;
    if (ata.dataIn) {
        if (pBuf != nullptr) {
            memset(pBuf, 0, corv::disk::kSectorBytes);
        }
        hdr.dxfer_direction = SG_DXFER_FROM_DEV;
        hdr.dxfer_len = corv::disk::kSectorBytes;
        hdr.dxferp = pBuf;
    } else {
        hdr.dxfer_direction = SG_DXFER_NONE;
    }
    if (CORVPlatformDiskIoctl(fd, SG_IO, &hdr) < 0) {
        CORV_LOG("sat ioctl HDIO_DRIVE_CMD error \n");
        return -1;
    }
    char why[128];
    if (corv::disk::TransportFailed(hdr, why, sizeof why)) {
        CORV_LOG("sat command:%d failed, %s", command, why);
        return -1;
    }
    if (CommandFailed(hdr, sense)) {
        CORV_LOG("sat command:%d failed, sense key 0x%x", command, corv::disk::SenseKey(hdr, sense));
        return -1;
    }
    if (corv::disk::NothingRead(hdr, why, sizeof why)) {
        CORV_LOG("sat command:%d failed, %s", command, why);
        return -1;
    }
    if (command == DISK_CMD_CHECK_POWER_MODE) {
        // The count register of the ATA Status Return descriptor: a bridge
        // that returns no registers leaves the power mode unknown.
        if (hdr.sb_len_wr <= 13) {
            CORV_LOG("sat command:%d returned no registers", command);
            return -1;
        }
        if (pBuf != nullptr) {
            *static_cast<uint8_t *>(pBuf) = sense[13];
        }
    }
    return 0;
}
