/*
 * Upper-cases a NUL-terminated UTF-16 string into a malloc'd buffer that the caller passes by
 * address. When the result and its NUL do not fit, the buffer is enlarged with realloc and the
 * conversion is run again. It returns the length without the NUL, or -1.
 */
#include "corelib/strutil.h"
#include "corv_conventions.h"

#include <unicode/ustring.h>

#include <cstdlib>

int WLIBCUnicodeUtf16StrUpper(const uint16_t *src, uint16_t **pDest, int cchDest)
{
    if (src == nullptr || pDest == nullptr || cchDest <= 0) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    auto *from = reinterpret_cast<const UChar *>(src);
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = u_strToUpper(reinterpret_cast<UChar *>(*pDest), cchDest, from, -1, "", &status);
    // A result of exactly cchDest units fits without its NUL and ICU reports that as success, so
    // that case also grows the buffer.
    if (status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && len >= cchDest)) {
        // Room for the result and its NUL, then once more.
        void *grown = std::realloc(*pDest, (static_cast<size_t>(len) + 1) * sizeof(uint16_t));
        if (grown == nullptr) {
            CORV_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pDest = static_cast<uint16_t *>(grown);
        status = U_ZERO_ERROR;
        len = u_strToUpper(reinterpret_cast<UChar *>(*pDest), len + 1, from, -1, "", &status);
    }
    if (U_FAILURE(status)) {
        CORV_ERR_SET(ERR_UNICODE);
        return -1;
    }
    return len;
}
