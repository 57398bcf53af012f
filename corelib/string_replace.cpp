/*
 * Replaces the first occurrence of szSearch in szText, writing to szDest or, when szDest is null,
 * in place. It returns 1 after a replacement and 0 when szSearch does not occur.
 */
#include "corelib/strutil.h"
#include "corv_conventions.h"

#include <cstring>

int WLIBCStrReplace(char *szText, const char *szSearch, const char *szReplace, char *szDest, int cb)
{
    if (szText == nullptr || szSearch == nullptr || szReplace == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    long long textLen = static_cast<long long>(std::strlen(szText));
    long long searchLen = static_cast<long long>(std::strlen(szSearch));
    long long replaceLen = static_cast<long long>(std::strlen(szReplace));
    // Signed arithmetic keeps the size check from wrapping when szSearch is longer than szText.
    // Example: "a-b" with "-" replaced by "::" needs cb of at least 3 - 1 + 2 + 1 = 5 and gives
    // "a::b". The check also applies in place and when nothing matches.
    if (cb < textLen - searchLen + replaceLen + 1) {
        CORV_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // An empty szSearch matches at the start: "ab" with "" replaced by "x" gives "xab".
    char *found = std::strstr(szText, szSearch);
    if (found == nullptr) {
        return 0;
    }
    size_t before = static_cast<size_t>(found - szText);
    const char *rest = found + searchLen;
    size_t restBytes = std::strlen(rest) + 1;
    if (szDest != nullptr) {
        std::memmove(szDest, szText, before);
        std::memmove(szDest + before + replaceLen, rest, restBytes);
        std::memcpy(szDest + before, szReplace, static_cast<size_t>(replaceLen));
    } else {
        // The tail moves before the replacement is written, so a longer replacement cannot
        // overwrite bytes that still have to move.
        std::memmove(found + replaceLen, rest, restBytes);
        std::memcpy(found, szReplace, static_cast<size_t>(replaceLen));
    }
    return 1;
}
