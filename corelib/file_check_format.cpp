#include "corelib/keyvalue.h"
#include "corv_conventions.h"

#include <cstring>

int WLIBCFileCheckFormat(const char *szFormat)
{
    if (szFormat == nullptr) {
        return 1;
    }
    // The format gets exactly two strings, key then value: any other
    // conversion would read arguments that are not there.
    const char *conversions[2] = {};
    int found = 0;
    for (const char *p = szFormat; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        if (p[1] == '%') {
            ++p;
            continue;
        }
        if (p[1] != 's' || found == 2) {
            CORV_ERR_SET(ERR_BAD_FORMAT);
            return 0;
        }
        conversions[found++] = p++;
    }
    if (found != 2) {
        CORV_ERR_SET(ERR_BAD_FORMAT);
        return 0;
    }
    const char *equals = std::strchr(conversions[0] + 2, '=');
    if (equals == nullptr || equals > conversions[1] || std::strchr(conversions[1] + 2, '\n') == nullptr) {
        CORV_ERR_SET(ERR_BAD_FORMAT);
        return 0;
    }
    return 1;
}
