/*
 * Lowercases szSrc into szDest, or in place when szDest is null. A destination must hold
 * strlen(szSrc) + 1 bytes: "ABC" needs cbDest of at least 4.
 */
#include "corelib/strutil.h"
#include "corv_conventions.h"

#include <cctype>
#include <cstring>

char *WLIBCStrCaseLower(char *szSrc, char *szDest, int cbDest)
{
    if (szSrc == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    size_t len = std::strlen(szSrc);
    if (szDest != nullptr && (cbDest < 0 || static_cast<size_t>(cbDest) < len + 1)) {
        CORV_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    char *out = szDest != nullptr ? szDest : szSrc;
    // Bytes above 0x7F must not reach tolower as negative values.
    for (size_t i = 0; i <= len; ++i) {
        // The loop runs to i == len, so the terminator is copied too.
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(szSrc[i])));
    }
    return out;
}
