/*
 * Copies a section name from a header line, starting after its first byte, into a buffer; returns
 * 0 when the line yields no name or the name plus its terminator won't fit.
 */
#include "corelib/keyvalue.h"
#include "section_internal.h"

#include <cstdio>

int WLIBCFileSectionNameGet(const char *szLine, int cbLine, char *szName, int cbName)
{
    int len = corv::SectionNameLength(szLine, cbLine);
    if (len < 0 || szName == nullptr || len >= cbName) {
        return 0;
    }
    std::snprintf(szName, static_cast<size_t>(cbName), "%.*s", len, szLine + 1);
    return 1;
}
