// Control codes for the board's microcontroller: through the platform driver,
// or as one to three characters on the serial line on boards that reach it
// that way.
#include "corelib/conf.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "hwlib/external.h"
#include "shared_dir.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

constexpr const char *kDebugFlag = "/tmp/hwexternalctl_dbg";
constexpr const char *kSerialLine = "/dev/ttyS1";

struct SerialCommand {
    int code;
    std::string_view bytes;
    useconds_t pauseBefore;
};

// The microcontroller needs these pauses before the two codes that follow
// another command closely.
constexpr SerialCommand kSerialCommands[] = {
    {0x4002, "4", 0},         {0x4003, "5", 0},         {0x5100, "B", 0},   {0x5101, "\x40", 0},
    {0x5102, "A", 0},         {0x5200, "8", 0},         {0x5201, ":", 0},   {0x5202, ";", 0},
    {0x5203, "7", 0},         {0x5204, "9", 0},         {0x5205, "LA1", 0}, {0x5206, "LA2", 0},
    {0x5207, "LA3", 0},       {0x5301, "3", 1200000},   {0x5302, "2", 600000},
    {0x5400, "1", 0},         {0x5500, "q", 0},         {0x5600, "p", 0},
    {0x5700, "s", 0}, // power-on schedule enabled
    {0x5701, "r", 0}, // power-on schedule disabled
    {0x5800, "u", 0},         {0x5801, "t", 0},
};

SerialCommand SerialCommandOf(int code)
{
    for (const auto &command : kSerialCommands) {
        if (command.code == code) {
            return command;
        }
    }
    switch (code & 0xFF00) {
    case 0x0800:
    case 0x1000:
        return {code, "8", 0};
    case 0x0900:
    case 0x1100:
        return {code, ";", 0};
    default:
        return {code, std::string_view("\0", 1), 0};
    }
}

bool CheckControlType(int type)
{
    // A flag in the shared "/tmp" counts only when it is root's own.
    if (corv::IsRootFlag(kDebugFlag)) {
        CORV_LOG("CheckControlType, type=%d", type);
    }
    if ((type >= 1 && type <= 8) || (type >= 101 && type <= 104)) {
        return true;
    }
    CORV_LOG("CheckControlType failed, type=%d", type);
    return false;
}

int SendOnSerialLine(int code)
{
    const SerialCommand command = SerialCommandOf(code);
    if (command.pauseBefore != 0) {
        CORVPlatformUsleep(command.pauseBefore);
    }
    corv::UniqueFd line(open(kSerialLine, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!line.valid()) {
        CORV_LOG("open uart2 error, error=(%d)%s", errno, strerror(errno));
        return -1;
    }
    if (WLIBCSerialLineSetup(line.get()) != 0) {
        return -1;
    }
    if (write(line.get(), command.bytes.data(), command.bytes.size()) <= 0) {
        CORV_LOG("write to uart2 error, error=(%d)%s", errno, strerror(errno));
        return -1;
    }
    return 0;
}

int SendToDriver(int code, int cbText, const char *szText)
{
    EXTERNAL_CONTROL record{};
    record.code = code;
    record.length = cbText;
    if (szText != nullptr) {
        // Only the caller's own characters: a shorter text than cbText says
        // ends at its NUL.
        size_t room = static_cast<size_t>(cbText) < sizeof record.text - 1 ? static_cast<size_t>(cbText)
                                                                           : sizeof record.text - 1;
        memcpy(record.text, szText, strnlen(szText, room));
    }
    corv::UniqueFd bios(CORVBiosOpen());
    if (!bios.valid()) {
        return -1;
    }
    return CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_EXTERNAL_CONTROL, &record);
}

} // namespace

int CORVExternalHWExternalControl(int code, int cbText, const char *szText, int type)
{
    if (!CheckControlType(type)) {
        return -1;
    }
    if (cbText < 0 || (cbText != 0 && szText == nullptr)) {
        return -1;
    }
    if (WLIBCConfSupportUart2()) {
        return SendOnSerialLine(code);
    }
    return SendToDriver(code, cbText, szText);
}
