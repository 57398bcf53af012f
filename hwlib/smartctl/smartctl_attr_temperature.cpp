/*
 * Finds the temperature attributes in a SMART READ VALUES sector. The table is scanned for the
 * attribute ID, and that entry's raw value is parsed to text and then to an int. The parser turns
 * IDs 190 and 194 into the low raw byte only.
 */
#include "hwlib/smartctl.h"

#include <cstdlib>

namespace {

constexpr int kAttributes = 30;
constexpr size_t kFirstAttribute = 2;
constexpr size_t kAttributeBytes = 12;

// The temperature an attribute's raw value holds, -1 without the attribute.
int AttributeTemperature(const uint8_t *pValues, uint8_t id)
{
    if (pValues == nullptr) {
        return -1;
    }
    // The 30 twelve-byte entries start after 2 leading bytes. Entry i is at byte 2 + 12 × i, so
    // entry 3 is at byte 38. The first entry with a matching ID wins.
    for (int i = 0; i < kAttributes; ++i) {
        const uint8_t *entry = pValues + kFirstAttribute + kAttributeBytes * i;
        if (entry[0] == id) {
            char text[16];
            SmartctlAttribRawValueParse(text, entry);
            return atoi(text);
        }
    }
    return -1;
}

} // namespace

int SmartAttrTemperatureGet(const uint8_t *pValues)
{
    return AttributeTemperature(pValues, 194);
}

int SmartAttrAirflowTemperatureGet(const uint8_t *pValues)
{
    return AttributeTemperature(pValues, 190);
}
