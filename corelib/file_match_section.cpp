/*
 * Checks whether a line is the header of one named section: 1 for a match, 0 for none, -1 for null
 * input.
 */
#include "corelib/keyvalue.h"
#include "corv_conventions.h"

#include <cstring>

int WLIBCFileMatchSection(const char *szLine, int cbLine, const char *szSection)
{
    if (szLine == nullptr || szSection == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    int nameLen = static_cast<int>(std::strlen(szSection));
    // Example for section "net": "[net]\n" matches, while "[network]" fails at the bracket check
    // because byte 4 is 'w'.
    if (cbLine < nameLen + 2 || szLine[0] != '[' || std::strncmp(szLine + 1, szSection, nameLen) != 0 ||
        szLine[nameLen + 1] != ']') {
        return 0;
    }
    // Only spaces, tabs, CR or LF may follow the bracket, and a NUL before cbLine also rejects.
    for (int i = nameLen + 2; i < cbLine; ++i) {
        if (szLine[i] == '\0' || std::strchr(" \t\r\n", szLine[i]) == nullptr) {
            return 0;
        }
    }
    return 1;
}
