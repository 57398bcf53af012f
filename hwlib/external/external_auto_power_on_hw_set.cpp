// The automatic power-on schedule. The caller gives local times; the
// microcontroller keeps UTC, so every entry is moved by the zone's current
// offset, its weekdays with it when the time crosses midnight.
#include "corv_conventions.h"
#include "corv_platform.h"
#include "hwlib/external.h"
#include "unique_fd.h"

#include <cstring>
#include <ctime>

namespace {

constexpr int kControlType = 3;
constexpr int kScheduleEnabledCode = 0x5700;
constexpr int kScheduleDisabledCode = 0x5701;

// Entry day + d is the bit weekday d takes when the time moves to the
// previous day (0), stays (1) or moves to the next day (2).
constexpr uint8_t kWeekdayRotation[9] = {64, 1, 2, 4, 8, 16, 32, 64, 1};

struct UtcOffset {
    int hours;
    int minutes;
};

// Local time minus this is UTC, both parts signed and truncated.
UtcOffset CurrentUtcOffset()
{
    tzset();
    time_t now = CORVPlatformTime(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    long daylightShift = 0;
    if (local.tm_isdst > 0) {
        struct tm standard = local;
        standard.tm_isdst = 0;
        daylightShift = static_cast<long>(mktime(&standard) - now);
    }
    long offset = timezone - daylightShift;
    return {static_cast<int>(offset / 3600), static_cast<int>((offset % 3600) / 60)};
}

AUTO_POWERON_ENTRY ToUtc(const AUTO_POWERON_ENTRY &entry, UtcOffset offset)
{
    int minute = entry.minute + offset.minutes;
    int carry = minute < 0 ? -1 : (minute > 59 ? 1 : 0);
    int hour = entry.hour + carry + offset.hours + 24;
    int day = hour / 24;
    AUTO_POWERON_ENTRY utc{};
    utc.minute = static_cast<uint8_t>((minute + 60) % 60);
    utc.hour = static_cast<uint8_t>(hour % 24);
    for (int d = 0; d < 7; ++d) {
        if (entry.weekdays & (1u << d)) {
            utc.weekdays |= kWeekdayRotation[day + d];
        }
    }
    return utc;
}

// The weekday table covers one day each way: only real times of day.
bool ScheduleValid(const AUTO_POWERON_SCHEDULE &schedule)
{
    if (schedule.count < 0 || schedule.count > AUTO_POWERON_MAX_ENTRIES) {
        return false;
    }
    if (!schedule.enabled) {
        return true;
    }
    for (int i = 0; i < schedule.count; ++i) {
        if (schedule.entries[i].hour > 23 || schedule.entries[i].minute > 59) {
            return false;
        }
    }
    return true;
}

} // namespace

int CORVExternalAutoPowerOnHWSet(AUTO_POWERON_SCHEDULE *pSchedule)
{
    if (pSchedule == nullptr || !ScheduleValid(*pSchedule)) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    corv::UniqueFd bios(CORVBiosOpen());
    if (!bios.valid()) {
        return -1;
    }
    AUTO_POWERON_SCHEDULE record;
    memset(&record, 0, sizeof record);
    record.count = pSchedule->count;
    record.enabled = pSchedule->enabled;
    AUTO_POWERON_SCHEDULE *request = pSchedule;
    if (pSchedule->enabled) {
        const UtcOffset offset = CurrentUtcOffset();
        for (int i = 0; i < pSchedule->count; ++i) {
            record.entries[i] = ToUtc(pSchedule->entries[i], offset);
        }
        request = &record;
    }
    if (CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_POWERON_SCHEDULE, request) < 0) {
        return -1;
    }
    CORVExternalHWExternalControl(pSchedule->enabled ? kScheduleEnabledCode : kScheduleDisabledCode, 0, nullptr,
                                  kControlType);
    return 0;
}
