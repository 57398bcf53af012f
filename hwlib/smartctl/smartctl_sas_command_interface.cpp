// SCSI commands for SAS disks.
#include "corv_conventions.h"
#include "corv_platform.h"
#include "hwlib/smartctl.h"
#include "shared/sg_result.h"

#include <cstdint>
#include <scsi/sg.h>

namespace {

// Each SG_IO request may take up to 30 seconds.
constexpr unsigned int kTimeoutMs = 30000;

enum class Transfer { kNone, kIn, kOut };

// All 10 CDB bytes are sent, whatever the opcode. Unset bytes are zero. length is the byte count
// that the driver moves to or from pBuf.
struct ScsiCommand {
    uint8_t cdb[10];
    Transfer transfer;
    unsigned int length;
};

// Builds the CDB for a command code. pBuf is read here only by START STOP. Codes not in the table
// return false.
bool ScsiCommandFor(int command, const void *pBuf, ScsiCommand *pScsi)
{
    switch (command) {
    case DISK_CMD_INQUIRY:
        *pScsi = {{0x12, 0, 0, 0, 36}, Transfer::kIn, 36};
        return true;
    // EVPD is set in byte 1 and page 0x80 in byte 2, the unit serial number page, with 252 bytes
    // allowed.
    case DISK_CMD_INQUIRY_SERIAL:
        *pScsi = {{0x12, 0x01, 0x80, 0, 252}, Transfer::kIn, 252};
        return true;
    // LOG SENSE puts the page code in byte 2 and the allocation length in bytes 7-8. The driver is
    // still given 512 bytes.
    case DISK_CMD_LOG_READ_ERRORS:
        *pScsi = {{0x4D, 0, 0x43, 0, 0, 0, 0, 0, 64}, Transfer::kIn, 512};
        return true;
    case DISK_CMD_LOG_WRITE_ERRORS:
        *pScsi = {{0x4D, 0, 0x42, 0, 0, 0, 0, 0, 56}, Transfer::kIn, 512};
        return true;
    case DISK_CMD_LOG_VERIFY_ERRORS:
        *pScsi = {{0x4D, 0, 0x45, 0, 0, 0, 0, 0, 64}, Transfer::kIn, 512};
        return true;
    case DISK_CMD_LOG_TEMPERATURE:
        *pScsi = {{0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 16}, Transfer::kIn, 512};
        return true;
    case DISK_CMD_LOG_BACKGROUND_SCAN:
        *pScsi = {{0x4D, 0, 0x55, 0, 0, 0, 0, 0, 20}, Transfer::kIn, 512};
        return true;
    // Bytes 7-8 hold 0x01 and 0x94, so the allocation length is 0x0194, which is 404 bytes.
    case DISK_CMD_LOG_SELFTEST:
        *pScsi = {{0x4D, 0, 0x50, 0, 0, 0, 0, 1, 0x94}, Transfer::kIn, 512};
        return true;
    // Byte 1 sets PF and SP. The 24 bytes are sent from pBuf.
    case DISK_CMD_MODE_SELECT:
        *pScsi = {{0x15, 0x11, 0, 0, 24}, Transfer::kOut, 24};
        return true;
    case DISK_CMD_MODE_SENSE_IEC:
        *pScsi = {{0x1A, 0, 0x1C, 0, 64}, Transfer::kIn, 512};
        return true;
    // 0x5C is page 0x1C with the page-control bits set to 01, which asks for the changeable
    // values.
    case DISK_CMD_MODE_SENSE_IEC_CHANGEABLE:
        *pScsi = {{0x1A, 0, 0x5C, 0, 64}, Transfer::kIn, 512};
        return true;
    case DISK_CMD_MODE_SENSE_CONTROL:
        *pScsi = {{0x1A, 0, 0x0A, 0, 64}, Transfer::kIn, 512};
        return true;
    case DISK_CMD_REQUEST_SENSE:
        *pScsi = {{0x03, 0, 0, 0, 18}, Transfer::kIn, 512};
        return true;
    case DISK_CMD_START_STOP: {
        // Byte 1 sets IMMED. Byte 4's START bit is the low bit of pBuf's first byte, and 0 without
        // a buffer means stop.
        const uint8_t start = pBuf != nullptr ? (*static_cast<const uint8_t *>(pBuf) & 0x01) : 0;
        *pScsi = {{0x1B, 0x01, 0, 0, start}, Transfer::kNone, 0};
        return true;
    }
    case DISK_CMD_SYNC_CACHE:
        *pScsi = {{0x35}, Transfer::kNone, 0};
        return true;
    case DISK_CMD_TEST_UNIT_READY:
        *pScsi = {{0x00}, Transfer::kNone, 0};
        return true;
    default:
        return false;
    }
}

} // namespace

// Builds the command, sends it through SG_IO, and then checks the result in order: the ioctl
// itself, the transport, the sense key, and then whether a read moved any data. It returns 0 only
// when every step passes. TEST UNIT READY skips the sense key and data checks.
int sas_command_interface(int fd, int command, void *pBuf)
{
    ScsiCommand scsi{};
    if (!ScsiCommandFor(command, pBuf, &scsi)) {
        CORV_LOG("sas_command_interface unknown command:%d", command);
        return -1;
    }
    if (command == DISK_CMD_INQUIRY_SERIAL && pBuf != nullptr) {
        static_cast<uint8_t *>(pBuf)[1] = 0;
    }
    // Up to 32 bytes of sense data can come back. SenseKey reads them only up to the count that
    // was written.
    uint8_t sense[32] = {};
    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.cmd_len = sizeof scsi.cdb;
    hdr.cmdp = scsi.cdb;
    hdr.mx_sb_len = sizeof sense;
    hdr.sbp = sense;
    hdr.timeout = kTimeoutMs;
    hdr.dxfer_direction = scsi.transfer == Transfer::kIn    ? SG_DXFER_FROM_DEV
                          : scsi.transfer == Transfer::kOut ? SG_DXFER_TO_DEV
                                                            : SG_DXFER_NONE;
    // Commands with no data leave dxferp and dxfer_len at zero.
    if (scsi.transfer != Transfer::kNone) {
        hdr.dxfer_len = scsi.length;
        hdr.dxferp = pBuf;
    }
    // This catches only a failed ioctl. Failures the device or host report come back in hdr and
    // are judged below.
    if (CORVPlatformDiskIoctl(fd, SG_IO, &hdr) < 0) {
        CORV_LOG("ioctl SG_IO failed. command:%d", command);
        return -1;
    }
    // The status byte is stored before the transport check, so the caller has it even when -1
    // follows.
    if (command == DISK_CMD_TEST_UNIT_READY && pBuf != nullptr) {
        *static_cast<uint8_t *>(pBuf) = hdr.status;
    }
    char why[128];
    if (corv::disk::TransportFailed(hdr, why, sizeof why)) {
        CORV_LOG("SG_IO command:%d failed, %s", command, why);
        return -1;
    }
    // TEST UNIT READY answers with its status byte, which the caller has.
    if (command == DISK_CMD_TEST_UNIT_READY) {
        return 0;
    }
    // A recovered error (failure prediction among them) still delivered
    // the data; any other sense key means the disk refused the command.
    const uint8_t key = corv::disk::SenseKey(hdr, sense);
    if (key != corv::disk::kSenseNoSense && key != corv::disk::kSenseRecoveredError) {
        CORV_LOG("SG_IO command:%d ended with status 0x%02x, sense key 0x%x", command, hdr.status, key);
        return -1;
    }
    // This check applies only to reads. A write or a command with no data passes.
    if (corv::disk::NothingRead(hdr, why, sizeof why)) {
        CORV_LOG("SG_IO command:%d failed, %s", command, why);
        return -1;
    }
    return 0;
}
