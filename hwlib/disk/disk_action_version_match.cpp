#include "hwlib/disk_action.h"

#include <cstdio>
#include <cstring>

namespace {

// "lo-hi" holding the build; as the last range also "lo-$", no upper end.
bool InRange(unsigned int build, const char *szRange, bool last)
{
    int lo = 0;
    int hi = 0;
    if (sscanf(szRange, "%d-%d", &lo, &hi) == 2) {
        return static_cast<unsigned int>(lo) <= build && build <= static_cast<unsigned int>(hi);
    }
    char end = '\0';
    return last && sscanf(szRange, "%d-%c", &lo, &end) == 2 && end == '$' && static_cast<unsigned int>(lo) <= build;
}

} // namespace

int CORVDiskActionVersionMatch(int build, const char *szRanges)
{
    if (szRanges == nullptr) {
        return 0;
    }
    // Read in place: neither conversion can cross a comma, so each range is
    // read as if it stood alone.
    const char *range = szRanges;
    for (;;) {
        const char *comma = strchr(range, ',');
        if (InRange(static_cast<unsigned int>(build), range, comma == nullptr)) {
            return 1;
        }
        if (comma == nullptr) {
            return 0;
        }
        range = comma + 1;
    }
}
