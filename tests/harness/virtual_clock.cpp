// The test's hold on the appliance's virtual clock.
#include "appliance.h"
#include "sandbox_internal.h"
#include "sim_control.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace appliance {
namespace {

// Seconds become nanoseconds. For example, 1700000000 s gives 1.7e18 ns, within int64_t, whose
// limit is about 9.2e18.
constexpr int64_t kNanosPerSecond = 1000000000;

// TZ as the sandbox started, once a test changed it.
bool gTimeZoneChanged = false;
// nullopt means TZ was unset at the start, and RestoreTimeZone then unsets it. That is why a
// separate flag records whether anything changed.
std::optional<std::string> gOriginalTimeZone;

corv::sim::ClockState CurrentClock()
{
    auto state = corv::sim::ReadClock();
    if (!state) {
        throw std::runtime_error("the appliance clock cannot be kept here");
    }
    return *state;
}

void StoreClock(const corv::sim::ClockState &state)
{
    if (!corv::sim::SetClock(state)) {
        throw std::runtime_error("the appliance clock cannot be set");
    }
}

} // namespace

void SetClock(time_t start)
{
    // The start is in nanoseconds, with the second field zero.
    StoreClock({static_cast<int64_t>(start) * kNanosPerSecond, 0});
}

void SetClockLocal(const std::string &dateTime)
{
    struct tm local {};
    const char *end = strptime(dateTime.c_str(), "%Y-%m-%d %H:%M:%S", &local);
    if (end == nullptr || *end != '\0') {
        throw std::invalid_argument("not YYYY-MM-DD HH:MM:SS: " + dateTime);
    }
    // -1 lets mktime decide from the zone whether daylight saving applies on that date. tzset
    // makes a zone just set through SetTimeZone take effect.
    local.tm_isdst = -1;
    tzset();
    SetClock(mktime(&local));
}

void SetTimeZone(const std::string &tz)
{
    // Only the first change records the original. After several SetTimeZone calls, RestoreTimeZone
    // still returns to the value the sandbox started with.
    if (!gTimeZoneChanged) {
        const char *original = getenv("TZ");
        gOriginalTimeZone = original != nullptr ? std::optional<std::string>(original) : std::nullopt;
        gTimeZoneChanged = true;
    }
    setenv("TZ", tz.c_str(), 1);
    tzset();
}

void RestoreTimeZone()
{
    if (!gTimeZoneChanged) {
        return;
    }
    if (gOriginalTimeZone) {
        setenv("TZ", gOriginalTimeZone->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    gTimeZoneChanged = false;
}

std::chrono::nanoseconds ClockElapsed()
{
    return std::chrono::nanoseconds(CurrentClock().elapsedNs);
}

void AdvanceClock(std::chrono::nanoseconds by)
{
    // Negative steps are refused before the simulated clock is touched.
    if (by.count() < 0) {
        throw std::invalid_argument("the appliance clock only moves forward");
    }
    if (!corv::sim::AdvanceClock(by.count())) {
        throw std::runtime_error("the appliance clock cannot be kept here");
    }
}

} // namespace appliance
