/*
 * Tells whether a non-comment line's text before the first '=' trims to exactly szKey.
 */
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "malloc_ptr.h"

#include <cstring>

int WLIBCFileLineKeyMatch(char *szLine, const char *szKey)
{
    if (szLine == nullptr || szKey == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    // The scratch buffer receives the trimmed key, and the line's length bounds it.
    corv::MallocPtr<char> scratch = corv::MallocArray<char>(std::strlen(szLine) + 1);
    if (!scratch) {
        return 0;
    }
    if (szLine[0] == '#' || szLine[0] == ';') {
        return 0;
    }
    char *cursor = szLine;
    char *keyText = WLIBCStrTokNext(&cursor, "=");
    if (keyText == nullptr) {
        return 0;
    }
    WLIBCStrTrimSpace(keyText, scratch.get());
    // The comparison is case-sensitive: "Key" does not match "key".
    return std::strcmp(scratch.get(), szKey) == 0 ? 1 : 0;
}
