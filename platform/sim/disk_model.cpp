/*
 * Each simulated drive is a directory "/sim/disk/<name>/" whose files hold both its state and the
 * answers a test has planned. DiskModel reads those files anew on every request, so a test can
 * change a drive's behaviour between two calls just by editing a file. Ata takes one ATA register
 * set and Scsi takes one CDB; each is answered from the drive's files, and failure is expressed
 * through AtaOutcome or ScsiOutcome values built by small helpers. The only state these requests
 * write back is the power mode and the MODE SELECT data, besides the append-only "commands" log.
 */
#include "disk_model.h"

#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace corv::sim {
namespace {

constexpr const char *kDiskRoot = "/sim/disk/";

// ATA commands and SMART features the drives know.
constexpr uint8_t kAtaSmart = 0xB0;
constexpr uint8_t kAtaCheckPowerMode = 0xE5;
constexpr uint8_t kAtaStandbyImmediate = 0xE0;
constexpr uint8_t kAtaStandby = 0xE2;
constexpr uint8_t kAtaIdle = 0xE3;
constexpr uint8_t kAtaSleep = 0xE6;
constexpr uint8_t kAtaIdentify = 0xEC;
constexpr uint8_t kAtaIdentifyPacket = 0xA1;
constexpr uint8_t kAtaReadLogExt = 0x2F;
constexpr uint8_t kSmartReadValues = 0xD0;
constexpr uint8_t kSmartReadThresholds = 0xD1;
constexpr uint8_t kSmartExecuteOffline = 0xD4;
constexpr uint8_t kSmartReadLog = 0xD5;
constexpr uint8_t kSmartEnable = 0xD8;
constexpr uint8_t kSmartDisable = 0xD9;
constexpr uint8_t kSmartLbaMid = 0x4F;
constexpr uint8_t kSmartLbaHigh = 0xC2;

constexpr uint8_t kPowerActive = 0xFF;
constexpr uint8_t kPowerIdle = 0x80;
constexpr uint8_t kPowerStandby = 0x00;
constexpr uint8_t kErrorAbort = 0x04;

constexpr uint8_t kSenseNotReady = 0x02;
constexpr uint8_t kSenseIllegalRequest = 0x05;

// Two lowercase hex digits of the low byte name a page's file, so page 0x30 reads "log/30" and
// page 0x80 reads "vpd/80".
std::string PageName(int page)
{
    char name[8];
    snprintf(name, sizeof name, "%02x", page & 0xFF);
    return name;
}

// "70 00 05 ..." or "700005...": blanks between bytes are optional.
std::string ParseHex(const std::string &text)
{
    std::string bytes;
    std::string digits;
    for (char c : text) {
        if (isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
            if (digits.size() == 2) {
                bytes += static_cast<char>(strtoul(digits.c_str(), nullptr, 16));
                digits.clear();
            }
        } else {
            // A non-hex character drops a half-read pair: "70 00 5" gives the two bytes 0x70 0x00,
            // and the lone final digit is lost.
            digits.clear();
        }
    }
    return bytes;
}

// The first parsed byte only. A missing file, or text without a full hex pair, gives nullopt,
// which each caller replaces with its own default.
std::optional<uint8_t> HexByte(const std::optional<std::string> &text)
{
    if (!text) {
        return std::nullopt;
    }
    std::string bytes = ParseHex(*text);
    if (bytes.empty()) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(bytes[0]);
}

AtaOutcome Aborted(const AtaRegisters &regs, uint8_t error)
{
    AtaOutcome outcome;
    outcome.aborted = true;
    outcome.status = 0x51; // DRDY | DSC | ERR
    outcome.error = error;
    // The request's registers come back unchanged, so a sense descriptor built from this outcome
    // reports the command's own count and LBA.
    outcome.returned = regs;
    return outcome;
}

AtaOutcome Done(const AtaRegisters &regs, std::string data = {})
{
    AtaOutcome outcome;
    outcome.returned = regs;
    outcome.data = std::move(data);
    return outcome;
}

ScsiOutcome CheckCondition(std::string sense)
{
    ScsiOutcome outcome;
    outcome.status = kScsiCheckCondition;
    outcome.sense = std::move(sense);
    return outcome;
}

ScsiOutcome Good(std::string data = {})
{
    ScsiOutcome outcome;
    outcome.data = std::move(data);
    return outcome;
}

ScsiOutcome IllegalRequest(uint8_t asc)
{
    return CheckCondition(FixedSense(kSenseIllegalRequest, asc, 0));
}

// Commands that a drive in standby answers without spinning up.
bool KeepsPowerMode(uint8_t command)
{
    return command == kAtaCheckPowerMode || command == kAtaStandbyImmediate || command == kAtaStandby ||
           command == kAtaIdle || command == kAtaSleep;
}

// Bit 15 of IDENTIFY word 0, the high bit of the second byte, marks a packet device. Data shorter
// than two bytes counts as a non-packet device.
bool IsPacketDevice(const std::string &identify)
{
    return identify.size() >= 2 && (static_cast<uint8_t>(identify[1]) & 0x80) != 0;
}

} // namespace

// Fixed-format sense, 18 bytes long: response code 0x70, the key in byte 2, additional length 10,
// and ASC/ASCQ in bytes 12 and 13. FixedSense(0x05, 0x24, 0) is "invalid field in CDB".
std::string FixedSense(uint8_t key, uint8_t asc, uint8_t ascq)
{
    std::string sense(18, '\0');
    sense[0] = static_cast<char>(0x70);
    sense[2] = static_cast<char>(key);
    sense[7] = 10;
    sense[12] = static_cast<char>(asc);
    sense[13] = static_cast<char>(ascq);
    return sense;
}

std::string HexBytes(const uint8_t *bytes, size_t count)
{
    std::string text;
    char byte[4];
    for (size_t i = 0; i < count; ++i) {
        // {0x70, 0x00} becomes "70 00", and a count of 0 gives an empty string. The four-byte
        // buffer holds a blank, two digits and the terminator.
        snprintf(byte, sizeof byte, "%s%02x", i == 0 ? "" : " ", bytes[i]);
        text += byte;
    }
    return text;
}

std::optional<DiskModel> DiskModel::Find(const std::string &name)
{
    // Rejects names that would leave the disk root. A drive exists only when the first word of its
    // "kind" file can be read; any later words are ignored.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return std::nullopt;
    }
    const std::string dir = kDiskRoot + name + "/";
    std::ifstream kindFile(dir + "kind");
    std::string kind;
    if (!(kindFile >> kind)) {
        return std::nullopt;
    }
    return DiskModel(name, dir, kind);
}

std::optional<std::string> DiskModel::File(const std::string &relative) const
{
    std::ifstream in(dir_ + relative, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The file's bytes are returned unchanged. An empty file yields an empty string, which callers
    // still treat as present; nullopt comes only when the file cannot be opened.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void DiskModel::Store(const std::string &relative, const std::string &content) const
{
    // The file is truncated and rewritten, and a failed write goes unreported.
    std::ofstream out(dir_ + relative, std::ios::binary | std::ios::trunc);
    out << content;
}

void DiskModel::Log(const std::string &line) const
{
    const std::string record = line + "\n";
    corv::UniqueFd fd(open((dir_ + "commands").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.valid()) {
        // One write, so lines from several processes never interleave.
        (void)!write(fd.get(), record.data(), record.size());
    }
}

bool DiskModel::ReturnsCheckPowerSense() const
{
    auto setting = File("check_power_sense");
    // When "check_power_sense" is absent, or holds anything not starting with "no", the drive
    // returns sense; "no" turns it off.
    return !setting || setting->rfind("no", 0) != 0;
}

SgFaults DiskModel::Faults() const
{
    SgFaults faults;
    // Host and driver status default to 0, SCSI status is set only by its file, and "no_data_in"
    // acts by existing alone, whatever it holds.
    faults.hostStatus = HexByte(File("host_status")).value_or(0);
    faults.driverStatus = HexByte(File("driver_status")).value_or(0);
    faults.scsiStatus = HexByte(File("scsi_status"));
    if (auto sense = File("data_sense")) {
        faults.dataSense = ParseHex(*sense);
    }
    faults.noDataIn = File("no_data_in").has_value();
    return faults;
}

uint8_t DiskModel::PowerMode() const
{
    // A drive with no "power_mode" file reads as active (0xFF).
    return HexByte(File("power_mode")).value_or(kPowerActive);
}

void DiskModel::SetPowerMode(uint8_t mode) const
{
    char text[8];
    snprintf(text, sizeof text, "%02x\n", mode);
    Store("power_mode", text);
}

AtaOutcome DiskModel::Ata(const AtaRegisters &regs)
{
    // An "ata_error" file aborts every command with that error byte, before the power mode can
    // change.
    if (auto error = HexByte(File("ata_error"))) {
        return Aborted(regs, *error);
    }
    // Any command outside KeepsPowerMode wakes a standby drive. For example, SMART READ VALUES
    // sent in standby makes a later CHECK POWER MODE report 0xFF.
    if (!KeepsPowerMode(regs.command) && PowerMode() == kPowerStandby) {
        SetPowerMode(kPowerActive);
    }
    switch (regs.command) {
    case kAtaCheckPowerMode: {
        AtaRegisters returned = regs;
        // CHECK POWER MODE reports the mode in the returned count register.
        returned.count = PowerMode();
        return Done(returned);
    }
    case kAtaStandbyImmediate:
    case kAtaStandby:
    case kAtaSleep:
        SetPowerMode(kPowerStandby);
        return Done(regs);
    case kAtaIdle:
        SetPowerMode(kPowerIdle);
        return Done(regs);
    case kAtaIdentify:
    case kAtaIdentifyPacket: {
        auto identify = File("identify");
        // A packet device aborts IDENTIFY DEVICE, any other IDENTIFY PACKET DEVICE.
        if (!identify || IsPacketDevice(*identify) != (regs.command == kAtaIdentifyPacket)) {
            return Aborted(regs, kErrorAbort);
        }
        return Done(regs, *identify);
    }
    case kAtaReadLogExt: {
        // READ LOG EXT takes the page from LBA low and reads the same "log/<page>" files as SMART
        // READ LOG.
        auto page = File("log/" + PageName(regs.lbaLow));
        return page ? Done(regs, *page) : Aborted(regs, kErrorAbort);
    }
    case kAtaSmart:
        break;
    default:
        return Aborted(regs, kErrorAbort);
    }

    // SMART is aborted unless LBA mid and high carry the signature 0x4F/0xC2; the drive-command
    // paths in disk.cpp fill it in themselves.
    if (regs.lbaMid != kSmartLbaMid || regs.lbaHigh != kSmartLbaHigh) {
        return Aborted(regs, kErrorAbort);
    }
    std::optional<std::string> data;
    switch (regs.feature) {
    case kSmartEnable:
    case kSmartDisable:
    case kSmartExecuteOffline:
        return Done(regs);
    case kSmartReadValues:
        data = File("smart_values");
        break;
    case kSmartReadThresholds:
        data = File("smart_thresholds");
        break;
    case kSmartReadLog:
        data = File("log/" + PageName(regs.lbaLow));
        break;
    default:
        break;
    }
    // A data-returning SMART feature whose file is missing, or any unknown feature, ends in an
    // abort.
    return data ? Done(regs, *data) : Aborted(regs, kErrorAbort);
}

ScsiOutcome DiskModel::Scsi(const uint8_t *cdb, size_t cdbLen, const std::string &dataOut)
{
    // A CDB shorter than six bytes is refused as an invalid operation code (ASC 0x20).
    if (cdbLen < 6) {
        return IllegalRequest(0x20);
    }
    const uint8_t opcode = cdb[0];
    constexpr uint8_t kRequestSense = 0x03;
    // A "scsi_sense" file makes every command except REQUEST SENSE fail with that sense. REQUEST
    // SENSE then returns the same bytes as data, and returns no-sense fixed data when the file is
    // absent.
    if (opcode != kRequestSense) {
        if (auto sense = File("scsi_sense")) {
            return CheckCondition(ParseHex(*sense));
        }
    }
    switch (opcode) {
    case 0x00: // TEST UNIT READY
        if (PowerMode() == kPowerStandby) {
            return CheckCondition(FixedSense(kSenseNotReady, 0x04, 0x02)); // initializing command required
        }
        return Good();
    case kRequestSense: {
        auto sense = File("scsi_sense");
        return Good(sense ? ParseHex(*sense) : FixedSense(0, 0, 0));
    }
    case 0x12: { // INQUIRY
        const bool evpd = (cdb[1] & 0x01) != 0;
        // A standard INQUIRY with a nonzero page code is refused; only EVPD reads a "vpd/" page.
        if (!evpd && cdb[2] != 0) {
            return IllegalRequest(0x24);
        }
        auto data = evpd ? File("vpd/" + PageName(cdb[2])) : File("inquiry");
        return data ? Good(*data) : IllegalRequest(0x24);
    }
    case 0x4D: { // LOG SENSE
        // Only the low six bits select the page, so the page-control bits and any subpage are
        // ignored.
        auto page = File("log_page/" + PageName(cdb[2] & 0x3F));
        return page ? Good(*page) : IllegalRequest(0x24);
    }
    case 0x1A: { // MODE SENSE(6)
        // Page control 1 (changeable values) reads "<page>.changeable", and every other control
        // reads the current page. For example, cdb[2] = 0x48 gives control 1 and page 08, so the
        // file is "mode_page/08.changeable".
        const int control = cdb[2] >> 6;
        auto page = File("mode_page/" + PageName(cdb[2] & 0x3F) + (control == 1 ? ".changeable" : ""));
        return page ? Good(*page) : IllegalRequest(0x24);
    }
    case 0x15: // MODE SELECT(6)
        Store("mode_select", dataOut);
        return Good();
    case 0x1B: // START STOP UNIT
        // The START bit alone decides the new mode: set means active, clear means standby.
        SetPowerMode((cdb[4] & 0x01) != 0 ? kPowerActive : kPowerStandby);
        return Good();
    case 0x35: // SYNCHRONIZE CACHE(10)
        return Good();
    default:
        return IllegalRequest(0x20); // invalid command operation code
    }
}

} // namespace corv::sim
