/*
 * Shared trimming step that strips leading and trailing characters of a set, and optionally one
 * pair of enclosing double quotes. It writes the result into the destination, or back in place
 * when there is none, and returns its length.
 */
#include "corelib/error.h"
#include "trim_internal.h"

#include <cstring>

namespace corv {

int TrimInto(char *szSrc, char *szDest, const char *szSet, bool dropQuotes, const char *szUnit, int line)
{
    if (szSrc == nullptr) {
        WLIBCErrSet(ERR_INVALID_ARGUMENT, szUnit, line);
        return -1;
    }
    size_t srcLen = std::strlen(szSrc);
    // A destination that starts inside the source, after its first byte, is refused. The source
    // pointer itself or a separate buffer is accepted.
    if (szDest != nullptr && szDest > szSrc && szDest <= szSrc + srcLen) {
        WLIBCErrSet(ERR_INVALID_ARGUMENT, szUnit, line);
        return -1;
    }
    char *out = szDest != nullptr ? szDest : szSrc;
    const char *begin = szSrc + std::strspn(szSrc, szSet);
    const char *end = szSrc + srcLen;
    while (end > begin && std::strchr(szSet, end[-1]) != nullptr) {
        --end;
    }
    // Quotes go only after the set is trimmed, and only when both ends are quotes; e.g. '  "ab" '
    // gives ab with length 2.
    if (dropQuotes && end - begin >= 2 && begin[0] == '"' && end[-1] == '"') {
        ++begin;
        --end;
    }
    size_t len = static_cast<size_t>(end - begin);
    std::memmove(out, begin, len);
    out[len] = '\0';
    return static_cast<int>(len);
}

} // namespace corv
