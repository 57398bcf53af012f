// Disk requests as the kernel carries them to a drive: libata's HDIO
// requests and its SCSI-ATA translation, the SCSI generic request, and the
// Marvell SoC driver's vendor record. Each request is logged on the disk it
// reached, then answered by the disk's model (disk_model.h).
#include "corv_platform.h"
#include "disk_model.h"
#include "sim_control.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <string>
#include <sys/ioctl.h>

namespace {

using corv::sim::AtaOutcome;
using corv::sim::AtaRegisters;
using corv::sim::DiskModel;
using corv::sim::HexBytes;
using corv::sim::ScsiOutcome;

constexpr size_t kSectorSize = 512;
constexpr uint8_t kAtaPassThrough16 = 0x85;
constexpr uint8_t kAtaPassThrough12 = 0xA1;
constexpr uint8_t kAtaSmart = 0xB0;
constexpr uint8_t kSenseRecoveredError = 0x01;
constexpr uint8_t kSenseAbortedCommand = 0x0B;
constexpr size_t kMarvellRecordBytes = 540;
constexpr size_t kMarvellRegisters = 6;
// DRIVER_SENSE of the SCSI generic driver status, and its error codes.
constexpr unsigned short kDriverSense = 0x08;
constexpr unsigned short kDriverErrorMask = 0x07;
constexpr uint8_t kRequestSense = 0x03;

int Fail(int err)
{
    errno = err;
    return -1;
}

const char *RequestName(unsigned long request)
{
    switch (request) {
    case HDIO_GET_IDENTITY:
        return "HDIO_GET_IDENTITY";
    case HDIO_DRIVE_CMD:
        return "HDIO_DRIVE_CMD";
    case SG_IO:
        return "SG_IO";
    case SCSI_IOCTL_SEND_COMMAND:
        return "SCSI_IOCTL_SEND_COMMAND";
    default:
        return nullptr;
    }
}

// Which requests reach a drive of each kind; the others end in the layers
// above it with EINVAL, as on the appliance's kernel.
bool Accepts(const DiskModel &disk, unsigned long request)
{
    const std::string &kind = disk.Kind();
    switch (request) {
    case HDIO_GET_IDENTITY:
    case HDIO_DRIVE_CMD:
        return kind == "ata";
    case SG_IO:
        return kind != "marvell";
    case SCSI_IOCTL_SEND_COMMAND:
        return kind == "marvell";
    default:
        return false;
    }
}

bool SpeaksAta(const DiskModel &disk)
{
    return disk.Kind() == "ata" || disk.Kind() == "sat";
}

void CopyOut(const std::string &data, uint8_t *buffer, size_t size)
{
    memset(buffer, 0, size);
    memcpy(buffer, data.data(), std::min(size, data.size()));
}

// A planned failure of this request on this disk, counted per request kind
// and device ("SG_IO:/dev/sda").
int PlannedError(const DiskModel &disk, const char *request)
{
    return corv::sim::PlannedFault(std::string(request) + ":/dev/" + disk.Name()).value_or(0);
}

int GetIdentity(DiskModel &disk, void *arg)
{
    disk.Log("HDIO_GET_IDENTITY");
    if (int err = PlannedError(disk, "HDIO_GET_IDENTITY")) {
        return Fail(err);
    }
    // libata hands out the IDENTIFY data it read when it probed the drive;
    // the drive itself is not asked.
    auto identify = disk.Identity();
    if (!identify) {
        return Fail(EIO);
    }
    CopyOut(*identify, static_cast<uint8_t *>(arg), kSectorSize);
    return 0;
}

// Logs a request that carries a block, with the block's first bytes: 0 when
// the drive goes on with it, else the errno it ends with.
int Receive(const DiskModel &disk, const char *request, const void *arg, size_t offset, size_t count)
{
    if (arg == nullptr) {
        disk.Log(request);
        return EINVAL;
    }
    disk.Log(std::string(request) + " " + HexBytes(static_cast<const uint8_t *>(arg) + offset, count));
    return PlannedError(disk, request);
}

// libata's HDIO_DRIVE_CMD: the block {command, sector number, feature,
// sector count} becomes an ATA PASS-THROUGH; a SMART command takes the
// sector number as LBA low, any other as its count. Non-data commands hand
// back status, error and count in the first three bytes.
int DriveCommand(DiskModel &disk, void *arg)
{
    if (int err = Receive(disk, "HDIO_DRIVE_CMD", arg, 0, 4)) {
        return Fail(err);
    }
    auto *block = static_cast<uint8_t *>(arg);
    AtaRegisters regs;
    regs.command = block[0];
    regs.feature = block[2];
    if (regs.command == kAtaSmart) {
        regs.count = block[3];
        regs.lbaLow = block[1];
        regs.lbaMid = 0x4F;
        regs.lbaHigh = 0xC2;
    } else {
        regs.count = block[1];
    }
    const size_t dataBytes = kSectorSize * block[3];
    AtaOutcome outcome = disk.Ata(regs);
    if (outcome.aborted) {
        return Fail(EIO);
    }
    if (dataBytes > 0) {
        CopyOut(outcome.data, block + 4, dataBytes);
    } else {
        block[0] = outcome.status;
        block[1] = outcome.error;
        block[2] = outcome.returned.count;
    }
    return 0;
}

// The descriptor-format sense of an ATA PASS-THROUGH that returns the
// registers: the ATA Status Return descriptor at byte 8.
std::string AtaStatusSense(uint8_t key, uint8_t ascq, const AtaOutcome &outcome)
{
    std::string sense(22, '\0');
    sense[0] = static_cast<char>(0x72);
    sense[1] = static_cast<char>(key);
    sense[3] = static_cast<char>(ascq);
    sense[7] = 14;
    uint8_t *desc = reinterpret_cast<uint8_t *>(sense.data()) + 8;
    desc[0] = 0x09;
    desc[1] = 0x0C;
    desc[3] = outcome.error;
    desc[5] = outcome.returned.count;
    desc[7] = outcome.returned.lbaLow;
    desc[9] = outcome.returned.lbaMid;
    desc[11] = outcome.returned.lbaHigh;
    desc[12] = outcome.returned.device;
    desc[13] = outcome.status;
    return sense;
}

ScsiOutcome AtaPassThrough(DiskModel &disk, const uint8_t *cdb, size_t cdbLen, sg_io_hdr_t &hdr)
{
    const bool sixteen = cdb[0] == kAtaPassThrough16;
    if (cdbLen < (sixteen ? 16u : 12u)) {
        return disk.Scsi(cdb, 0, {});
    }
    AtaRegisters regs;
    if (sixteen) {
        regs = {cdb[14], cdb[4], cdb[6], cdb[8], cdb[10], cdb[12], cdb[13]};
    } else {
        regs = {cdb[9], cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8]};
    }
    const int protocol = (cdb[1] >> 1) & 0x0F;
    const bool dataIn = protocol == 4 || protocol == 6 || protocol == 10;
    const bool checkCondition = (cdb[2] & 0x20) != 0;
    if (dataIn != (hdr.dxfer_direction == SG_DXFER_FROM_DEV)) {
        ScsiOutcome refused;
        refused.status = corv::sim::kScsiCheckCondition;
        refused.sense = corv::sim::FixedSense(0x05, 0x24, 0); // invalid field in CDB
        return refused;
    }
    AtaOutcome outcome = disk.Ata(regs);
    ScsiOutcome result;
    if (outcome.aborted) {
        result.status = corv::sim::kScsiCheckCondition;
        result.sense = AtaStatusSense(kSenseAbortedCommand, 0x00, outcome);
        return result;
    }
    result.data = outcome.data;
    if (checkCondition && disk.ReturnsCheckPowerSense()) {
        result.status = corv::sim::kScsiCheckCondition;
        result.sense = AtaStatusSense(kSenseRecoveredError, 0x1D, outcome); // ATA pass-through information available
    }
    return result;
}

int ScsiGeneric(DiskModel &disk, void *arg)
{
    if (arg == nullptr) {
        disk.Log("SG_IO");
        return Fail(EFAULT);
    }
    auto &hdr = *static_cast<sg_io_hdr_t *>(arg);
    if (hdr.interface_id != 'S') {
        disk.Log("SG_IO");
        return Fail(ENOSYS);
    }
    if (hdr.cmdp == nullptr || hdr.cmd_len == 0 || hdr.iovec_count != 0 ||
        (hdr.dxfer_len > 0 && hdr.dxferp == nullptr && hdr.dxfer_direction != SG_DXFER_NONE)) {
        disk.Log("SG_IO");
        return Fail(EINVAL);
    }
    const uint8_t *cdb = hdr.cmdp;
    std::string line = "SG_IO " + HexBytes(cdb, hdr.cmd_len);
    std::string dataOut;
    switch (hdr.dxfer_direction) {
    case SG_DXFER_FROM_DEV:
        line += " in " + std::to_string(hdr.dxfer_len);
        break;
    case SG_DXFER_TO_DEV:
        dataOut.assign(static_cast<const char *>(hdr.dxferp), hdr.dxfer_len);
        line += " out " + std::to_string(hdr.dxfer_len) + " " +
                HexBytes(static_cast<const uint8_t *>(hdr.dxferp), hdr.dxfer_len);
        break;
    default:
        line += " none";
        break;
    }
    disk.Log(line);
    if (int err = PlannedError(disk, "SG_IO")) {
        return Fail(err);
    }

    const corv::sim::SgFaults faults = disk.Faults();
    // A host or driver error ends the request before the drive runs it.
    const bool reached = faults.hostStatus == 0 && (faults.driverStatus & kDriverErrorMask) == 0;
    ScsiOutcome outcome;
    if (reached && faults.scsiStatus) {
        outcome.status = *faults.scsiStatus;
    } else if (reached) {
        outcome = (cdb[0] == kAtaPassThrough16 || cdb[0] == kAtaPassThrough12) && SpeaksAta(disk)
                      ? AtaPassThrough(disk, cdb, hdr.cmd_len, hdr)
                      : disk.Scsi(cdb, hdr.cmd_len, dataOut);
        if (faults.dataSense && outcome.status == corv::sim::kScsiGood && cdb[0] != kRequestSense) {
            outcome.status = corv::sim::kScsiCheckCondition;
            outcome.sense = *faults.dataSense;
        }
        if (faults.noDataIn) {
            outcome.data.clear();
        }
    }

    hdr.status = outcome.status;
    hdr.masked_status = static_cast<unsigned char>(outcome.status >> 1);
    hdr.msg_status = 0;
    hdr.host_status = faults.hostStatus;
    hdr.driver_status = faults.driverStatus;
    hdr.sb_len_wr = 0;
    hdr.resid = 0;
    hdr.duration = 0;
    hdr.info = 0;
    if (hdr.dxfer_direction == SG_DXFER_FROM_DEV) {
        const size_t moved = std::min<size_t>(hdr.dxfer_len, outcome.data.size());
        memcpy(hdr.dxferp, outcome.data.data(), moved);
        hdr.resid = static_cast<int>(hdr.dxfer_len - moved);
    }
    if (!outcome.sense.empty() && hdr.sbp != nullptr && hdr.mx_sb_len > 0) {
        const size_t written = std::min<size_t>(hdr.mx_sb_len, outcome.sense.size());
        memcpy(hdr.sbp, outcome.sense.data(), written);
        hdr.sb_len_wr = static_cast<unsigned char>(written);
        hdr.driver_status |= kDriverSense;
    }
    if (hdr.status != 0 || hdr.host_status != 0 || hdr.driver_status != 0) {
        hdr.info |= SG_INFO_CHECK;
    }
    return 0;
}

// The Marvell SoC driver's record: {in length, out length, 540 bytes}, the
// ATA registers at bytes 6-9 (command, sector number, feature, sector
// count). Data comes back from byte 6 on, the registers of a non-data
// command in place.
int MarvellCommand(DiskModel &disk, void *arg)
{
    if (int err = Receive(disk, "SCSI_IOCTL_SEND_COMMAND", arg, 8, kMarvellRegisters + 4)) {
        return Fail(err);
    }
    auto *record = static_cast<uint8_t *>(arg);
    uint32_t inLength = 0;
    uint32_t outLength = 0;
    memcpy(&inLength, record, sizeof inLength);
    memcpy(&outLength, record + 4, sizeof outLength);
    uint8_t *command = record + 8;
    if (inLength > kMarvellRecordBytes || outLength > kMarvellRecordBytes || command[0] != 0x0C) {
        return Fail(EINVAL);
    }
    AtaRegisters regs;
    regs.command = command[6];
    regs.lbaLow = command[7];
    regs.feature = command[8];
    regs.count = command[9];
    if (regs.command == kAtaSmart) {
        regs.lbaMid = 0x4F;
        regs.lbaHigh = 0xC2;
    }
    AtaOutcome outcome = disk.Ata(regs);
    if (outcome.aborted) {
        return Fail(EIO);
    }
    if (!outcome.data.empty()) {
        CopyOut(outcome.data, command + kMarvellRegisters, std::min<size_t>(kSectorSize, outLength - kMarvellRegisters));
    } else {
        command[6] = outcome.status;
        command[7] = outcome.error;
        command[9] = outcome.returned.count;
    }
    return 0;
}

} // namespace

namespace {

int Dispatch(DiskModel &disk, unsigned long request, void *arg)
{
    switch (request) {
    case HDIO_GET_IDENTITY:
        return GetIdentity(disk, arg);
    case HDIO_DRIVE_CMD:
        return DriveCommand(disk, arg);
    case SG_IO:
        return ScsiGeneric(disk, arg);
    default:
        return MarvellCommand(disk, arg);
    }
}

} // namespace

int CORVPlatformDiskIoctl(int fd, unsigned long request, void *arg)
{
    if (fcntl(fd, F_GETFD) < 0) {
        return Fail(EBADF);
    }
    const std::string path = corv::sim::PathOfDescriptor(fd);
    constexpr std::string_view kDev = "/dev/";
    const char *name = RequestName(request);
    if (path.compare(0, kDev.size(), kDev) != 0 || name == nullptr) {
        return Fail(ENOTTY);
    }
    auto disk = DiskModel::Find(path.substr(kDev.size()));
    if (!disk) {
        return Fail(ENOTTY);
    }
    if (!Accepts(*disk, request)) {
        disk->Log(std::string(name) + " refused");
        return Fail(EINVAL);
    }
    // The model's file reads leave errno behind; a request that succeeds
    // leaves it as it was.
    const int savedErrno = errno;
    const int result = Dispatch(*disk, request, arg);
    if (result == 0) {
        errno = savedErrno;
    }
    return result;
}
