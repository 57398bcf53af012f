#include "corv_conventions.h"
#include "hwlib/smartctl.h"

#include <cstdio>

namespace {

constexpr uint8_t kAirflowTemperature = 190;
constexpr uint8_t kTemperature = 194;
// Raw value bytes of an attribute entry: id, flags (2), current, worst, then 6.
constexpr size_t kRawOffset = 5;

} // namespace

long long SmartctlAttribRawValueParse(char *szOut, const uint8_t *pEntry)
{
    if (szOut == nullptr || pEntry == nullptr) {
        CORV_LOG("Invalid input !");
        return -1;
    }
    const uint8_t *raw = pEntry + kRawOffset;
    // Temperatures keep other readings (minimum, maximum) in the upper bytes.
    if (pEntry[0] == kAirflowTemperature || pEntry[0] == kTemperature) {
        snprintf(szOut, 16, "%d", raw[0]);
        return raw[0];
    }
    long long value = 0;
    for (int i = 5; i >= 0; --i) {
        value = (value << 8) | raw[i];
    }
    snprintf(szOut, 16, "%lld", value);
    return value;
}
