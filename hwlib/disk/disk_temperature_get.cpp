/*
 * Reads a disk's temperature, trying sources in order: a debug override, the SCT status log, the
 * SAS temperature log page for SAS disks, and finally the SMART attributes. A sleeping or
 * secure-erasing disk gets -1 without being touched. CORVDiskTemperatureGet then reports any
 * reading above 200 as 0.
 */
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "hwlib/smartctl.h"
#include "unique_fd.h"

#include <cstdint>
#include <fcntl.h>

namespace {

constexpr int kHottestReading = 200;
constexpr uint8_t kTemperaturePage = 0x0D;

// The temperature log page of a SAS disk: byte 9 is the current value.
int SasTemperature(const char *szPath)
{
    corv::UniqueFd fd(open(szPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        CORV_LOG("open %s failed.", szPath);
        return -1;
    }
    uint8_t page[512] = {};
    if (sas_command_interface(fd.get(), DISK_CMD_LOG_TEMPERATURE, page) != 0) {
        CORV_LOG("sas_command_interface get temp failed.");
        return -1;
    }
    // A zero reading is trusted only when the page code (the low six bits of byte 0) is the
    // temperature page; any nonzero byte 9 is returned as read.
    if (page[9] == 0 && (page[0] & 0x3F) != kTemperaturePage) {
        CORV_LOG("Invaild SMART log page: %x", page[0] & 0x3F);
        return -1;
    }
    return page[9];
}

int SmartTemperature(const char *szPath)
{
    uint8_t values[512] = {};
    if (SmartDataRead(szPath, values, nullptr) != 0) {
        CORV_LOG("read value %s fail", szPath);
        return -1;
    }
    int temperature = SmartAttrTemperatureGet(values);
    if (temperature < 0) {
        // The airflow attribute is used only when the temperature attribute gives a negative
        // result.
        temperature = SmartAttrAirflowTemperatureGet(values);
    }
    return temperature;
}

int Reading(const char *szPath)
{
    // A disk that is asleep or being erased is not to be disturbed.
    if (!CORVDiskIsRunning(szPath) || CORVDiskIsSecureErasing(szPath)) {
        return -1;
    }
    int temperature = 0;
    // A debug override is returned before any command reaches the disk.
    if (CORVDiskStatusDebugTempGet(szPath, &temperature) == 1) {
        return temperature;
    }
    temperature = CORVDiskSctTemperatureGet(szPath);
    if (temperature != -1) {
        return temperature;
    }
    // When SCT gives nothing, a protocol value of 2 selects the SAS log page and any other value
    // the SMART attributes.
    if (CORVDiskScsiProtocolGet(szPath) == 2) {
        return SasTemperature(szPath);
    }
    return SmartTemperature(szPath);
}

} // namespace

int CORVDiskTemperatureGet(const char *szPath)
{
    if (szPath == nullptr) {
        return -1;
    }
    const int temperature = Reading(szPath);
    // -1 passes through unchanged, while a reading of, say, 255 becomes 0.
    return temperature > kHottestReading ? 0 : temperature;
}
