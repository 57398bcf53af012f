/*
 * Reads a disk's serial number and firmware revision, holding raised privileges while it does so.
 * The device is opened and its command interface chosen. SAS disks are asked through SCSI INQUIRY,
 * and every other disk through ATA IDENTIFY with a checksum check. The serial is then trimmed, its
 * spaces become underscores, and it may be unmasked. IdentifyStringGet turns IDENTIFY's
 * byte-swapped words into trimmed text, and SmartChecksum gives the block's byte sum.
 */
#include "corelib/strutil.h"
#include "hwlib/disk.h"
#include "hwlib/smartctl.h"
#include "shared/ata_commands.h"
#include "unique_fd.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>

namespace {

constexpr int kMaxIdentifyString = 64;
// When byte 510 holds this value, byte 511 is a checksum and all 512 bytes must sum to 0.
constexpr uint8_t kIdentifySignature = 0xA5;

// Every log line carries the public entry point's name, whichever helper wrote it.
#define SMART_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d) " fmt, "DoSmartFirmAndSerialRead", __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// SCSI disks: the unit serial number page and the product revision level
// of the standard INQUIRY data.
bool ScsiFirmAndSerial(int fd, char *szFirm, int cbFirm, char *szSerial, int cbSerial)
{
    uint8_t page[corv::disk::kSectorBytes] = {};
    if (sas_command_interface(fd, DISK_CMD_INQUIRY_SERIAL, page) != 0) {
        return false;
    }
    // The page length in byte 3 bounds the copy from byte 4. snprintf cuts it further to cbSerial.
    snprintf(szSerial, static_cast<size_t>(cbSerial), "%.*s", page[3], reinterpret_cast<const char *>(page + 4));
    memset(page, 0, sizeof page);
    if (sas_command_interface(fd, DISK_CMD_INQUIRY, page) != 0) {
        return false;
    }
    // The product revision level is the four bytes at offset 32 of the standard INQUIRY data.
    snprintf(szFirm, static_cast<size_t>(cbFirm), "%.4s", reinterpret_cast<const char *>(page + 32));
    return true;
}

// ATA disks: IDENTIFY words 10-19 (serial) and 23-26 (firmware).
bool AtaFirmAndSerial(int fd, DISK_COMMAND_INTERFACE command, char *szFirm, int cbFirm, char *szSerial, int cbSerial)
{
    uint8_t identify[corv::disk::kSectorBytes] = {};
    // IDENTIFY PACKET is tried only after IDENTIFY fails, into the same buffer.
    if (command(fd, DISK_CMD_IDENTIFY, identify) != 0 && command(fd, DISK_CMD_IDENTIFY_PACKET, identify) != 0) {
        return false;
    }
    // Without the signature, the block is taken as it is and the checksum is not tested.
    if (identify[510] == kIdentifySignature && SmartChecksum(identify) != 0) {
        syslog(LOG_ERR, "Read identify failed\n");
        return false;
    }
    // Words 10-19 are bytes 20-39, 20 characters of serial. Words 23-26 are bytes 46-53, 8
    // characters of firmware.
    IdentifyStringGet(szSerial, cbSerial, identify + 20, 20);
    IdentifyStringGet(szFirm, cbFirm, identify + 46, 8);
    return true;
}

int ReadFirmAndSerial(const char *szDevice, char *szFirm, int cbFirm, char *szSerial, int cbSerial, int raw)
{
    // Buffers need at least 8 bytes of firmware and 20 of serial.
    if (szDevice == nullptr || szFirm == nullptr || szSerial == nullptr || cbFirm <= 7 || cbSerial <= 19) {
        SMART_LOG("bad parameter");
        return -1;
    }
    // O_NONBLOCK keeps the open from waiting on the device.
    corv::UniqueFd fd(open(szDevice, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        SMART_LOG("open device %s fail", szDevice);
        return -1;
    }
    DISK_COMMAND_INTERFACE command = SmartCommandInterfaceGet(szDevice);
    if (command == sas_command_interface) {
        if (!ScsiFirmAndSerial(fd.get(), szFirm, cbFirm, szSerial, cbSerial)) {
            SMART_LOG("ScsiSmartFirmAndSerialRead fail");
            return -1;
        }
    } else if (!AtaFirmAndSerial(fd.get(), command, szFirm, cbFirm, szSerial, cbSerial)) {
        SMART_LOG("AtaSmartFirmAndSerialRead fail");
        return -1;
    }
    WLIBCStrTrimSpace(szSerial, nullptr);
    // Each call runs while the previous one returned 1, at most cbSerial times. The loop stops at
    // the first other result.
    for (int replaced = 0; replaced < cbSerial; ++replaced) {
        if (WLIBCStrReplace(szSerial, " ", "_", nullptr, cbSerial) != 1) {
            break;
        }
    }
    // The maker's hard disks may show their serial masked: the fourth
    // character 0 reads 1.
    if (raw == 0 && strlen(szSerial) > 3 && szSerial[3] == '0' && CORVDiskIsMaskSerial(szDevice) != 0 &&
        CORVDiskIsSSD(szDevice) == 0 && CORVDiskIsCorvanta(szDevice) == 1) {
        // The unmasking applies only when raw is 0, the serial is longer than 3 characters, and
        // the disk passes all three checks: masked serial, not an SSD, and the maker's own disk.
        szSerial[3] = '1';
    }
    return 0;
}

} // namespace

int DoSmartFirmAndSerialRead(const char *szDevice, char *szFirm, int cbFirm, char *szSerial, int cbSerial, int raw)
{
    // The result is kept so that the leave macro runs on every path, failures included.
    ENTERCriticalSection;
    const int result = ReadFirmAndSerial(szDevice, szFirm, cbFirm, szSerial, cbSerial, raw);
    LEAVECriticalSection;
    return result;
}

int SmartFirmAndSerialRead(const char *szDevice, char *szFirm, int cbFirm, char *szSerial, int cbSerial)
{
    // raw is 1, so the serial comes back exactly as the disk reports it.
    return DoSmartFirmAndSerialRead(szDevice, szFirm, cbFirm, szSerial, cbSerial, 1);
}

int SmartSerialRead(const char *szDevice, char *szSerial, int cbSerial)
{
    // The firmware is read into 32 bytes and discarded, which clears the 8-byte minimum. raw is 0,
    // so the serial may be unmasked.
    char firm[32];
    return DoSmartFirmAndSerialRead(szDevice, firm, sizeof firm, szSerial, cbSerial, 0);
}

void IdentifyStringGet(char *szOut, int cbOut, const uint8_t *pBytes, int length)
{
    if (szOut == nullptr || cbOut <= 0) {
        return;
    }
    szOut[0] = '\0';
    if (pBytes == nullptr || length <= 0) {
        return;
    }
    // The text is capped at 64 characters, and text has room for those plus its NUL.
    if (length > kMaxIdentifyString) {
        length = kMaxIdentifyString;
    }
    // Two characters per 16-bit word, in swapped order.
    char text[kMaxIdentifyString + 1] = {};
    // Each pair of bytes is swapped. The bytes "BADC" become "ABCD". With an odd length the last
    // byte is dropped, and the zero-filled array ends the text.
    for (int i = 0; i + 1 < length; i += 2) {
        text[i] = static_cast<char>(pBytes[i + 1]);
        text[i + 1] = static_cast<char>(pBytes[i]);
    }
    const char *start = text;
    while (*start != '\0' && isspace(static_cast<unsigned char>(*start))) {
        ++start;
    }
    size_t end = strlen(start);
    while (end > 0 && isspace(static_cast<unsigned char>(start[end - 1]))) {
        --end;
    }
    // Leading and trailing white space are dropped. The rest is cut to the output's size.
    snprintf(szOut, static_cast<size_t>(cbOut), "%.*s", static_cast<int>(end), start);
}

uint8_t SmartChecksum(const uint8_t *pBlock)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < corv::disk::kSectorBytes; ++i) {
        // The sum wraps at 256, so a sound signed block gives 0.
        sum = static_cast<uint8_t>(sum + pBlock[i]);
    }
    return sum;
}
