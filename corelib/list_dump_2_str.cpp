/*
 * Joins every item into the caller's buffer with the separator between them. Returns the joined
 * length, or -1 with an error set.
 */
#include "corelib/szlist.h"
#include "corv_conventions.h"

#include <cstring>

int WLIBCSzListDump2Str(const SzList *list, const char *szSep, char *szBuf, int cbBuf)
{
    if (list == nullptr || szSep == nullptr || szBuf == nullptr || cbBuf <= 0) {
        CORV_LOG("Parameter error");
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    // Zeroing the whole buffer supplies the terminating NUL, since the copies below never write
    // one.
    std::memset(szBuf, 0, static_cast<size_t>(cbBuf));
    size_t sepLen = std::strlen(szSep);
    size_t length = 0;
    for (int i = 0; i < list->count; ++i) {
        size_t itemLen = std::strlen(list->items[i]);
        size_t add = (i > 0 ? sepLen : 0) + itemLen;
        // The joined text and its NUL must fit.
        if (length + add >= static_cast<size_t>(cbBuf)) {
            // The buffer keeps the items joined so far, still NUL-terminated. For example, with 8
            // bytes, "ab" and "cd" joined by ", " need 6 and fit.
            CORV_ERR_SET(ERR_JOIN_TOO_SMALL);
            return -1;
        }
        if (i > 0) {
            std::memcpy(szBuf + length, szSep, sepLen);
            length += sepLen;
        }
        std::memcpy(szBuf + length, list->items[i], itemLen);
        length += itemLen;
    }
    return static_cast<int>(length);
}
