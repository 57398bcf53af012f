/*
 * Reads a disk's SMART values, and optionally its thresholds, through whatever command interface
 * SmartCommandInterfaceGet gives for the device. SmartDataRead opens the device once and tries the
 * values read twice before failing. It reads thresholds only when a buffer is given, and accepts
 * them only when SmartChecksum returns 0. Devices answered with sas_command_interface get -1 for
 * both reads.
 */
#include "hwlib/smartctl.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <syslog.h>

// The SMART data block's 16-bit fields are little-endian, as this processor's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "SMART data needs byte swaps on this processor");

#define SMART_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d) " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

int SmartValuesRead(const char *szDevice, int fd, uint8_t *pValues)
{
    DISK_COMMAND_INTERFACE command = SmartCommandInterfaceGet(szDevice);
    if (command == sas_command_interface) {
        return -1;
    }
    return command(fd, DISK_CMD_SMART_READ_VALUES, pValues);
}

int SmartDataRead(const char *szDevice, uint8_t *pValues, uint8_t *pThresholds)
{
    if (szDevice == nullptr || pValues == nullptr) {
        SMART_LOG("Bad parameter");
        return -1;
    }
    corv::UniqueFd fd(open(szDevice, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        SMART_LOG("open device %s fail", szDevice);
        return -1;
    }
    // The second read runs only when the first returns nonzero. Both use the same descriptor,
    // which UniqueFd closes on every return.
    if (SmartValuesRead(szDevice, fd.get(), pValues) != 0 && SmartValuesRead(szDevice, fd.get(), pValues) != 0) {
        SMART_LOG("read value %s fail", szDevice);
        return -1;
    }
    if (pThresholds != nullptr) {
        DISK_COMMAND_INTERFACE command = SmartCommandInterfaceGet(szDevice);
        if (command == sas_command_interface || command(fd.get(), DISK_CMD_SMART_READ_THRESHOLDS, pThresholds) != 0 ||
            SmartChecksum(pThresholds) != 0) {
            SMART_LOG("read threshhold %s fail", szDevice);
            return -1;
        }
    }
    return 0;
}
