/*
 * Upper-cases a UTF-8 string by way of UTF-16 and copies the UTF-8 result to the caller when it
 * fits with its NUL. On success it returns the full byte length, so a call with size 0 and a null
 * destination measures the result.
 */
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "unicode_internal.h"

#include <unicode/ustring.h>

#include <cstring>

int WLIBCUnicodeUtf8StrUpper(const char *szSrc, char *szDest, int cbDest)
{
    // A null destination is allowed only with a size of 0.
    if (szSrc == nullptr || cbDest < 0 || (szDest == nullptr && cbDest > 0)) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    // An empty source skips every conversion and yields an empty destination and length 0.
    if (*szSrc == '\0') {
        if (cbDest != 0) {
            *szDest = '\0';
        }
        return 0;
    }
    corv::MallocPtr<UChar> upper;
    int32_t upperLen = 0;
    if (int code = corv::Utf8ToUpperUtf16(szSrc, &upper, &upperLen); code != 0) {
        CORV_ERR_SET(code);
        return -1;
    }
    // Each UTF-16 unit encodes to at most 3 UTF-8 bytes, so 6 per unit plus the NUL leaves room;
    // e.g. 4 units get 25 bytes.
    int32_t utf8Cap = 6 * upperLen + 1;
    corv::MallocPtr<char> utf8 = corv::MallocArray<char>(static_cast<size_t>(utf8Cap));
    if (!utf8) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf8Len = 0;
    u_strToUTF8(utf8.get(), utf8Cap, &utf8Len, upper.get(), upperLen, &status);
    if (U_FAILURE(status)) {
        CORV_ERR_SET(ERR_UNICODE);
        return -1;
    }
    // A result that does not fit leaves an empty destination; callers
    // compare the returned length with their size.
    if (cbDest > 0) {
        if (utf8Len < cbDest) {
            std::memcpy(szDest, utf8.get(), static_cast<size_t>(utf8Len) + 1);
        } else {
            *szDest = '\0';
        }
    }
    return utf8Len;
}
