/*
 * Converts a UTF-8 string to UTF-16 and upper-cases it. On success it hands back a malloc-owned
 * buffer and its length and returns 0; on failure it returns an error code.
 */
#include "corelib/error.h"
#include "corelib/strutil.h"
#include "unicode_internal.h"

#include <unicode/ustring.h>

#include <cstring>

namespace corv {

int Utf8ToUpperUtf16(const char *szSrc, MallocPtr<UChar> *out, int32_t *outLen)
{
    size_t srcLen = std::strlen(szSrc);
    // Each UTF-8 byte gives at most one UTF-16 unit, so 2 * srcLen + 1 is ample; e.g. 3 bytes get
    // 7 units.
    int32_t wideCap = static_cast<int32_t>(2 * srcLen + 1);
    MallocPtr<UChar> wide = MallocArray<UChar>(static_cast<size_t>(wideCap));
    if (!wide) {
        return ERR_OUT_OF_MEMORY;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t wideLen = 0;
    u_strFromUTF8(wide.get(), wideCap, &wideLen, szSrc, -1, &status);
    if (U_FAILURE(status)) {
        return ERR_UNICODE;
    }

    // Upper-casing can lengthen text, so twice the input plus the NUL is only a first guess. A
    // longer result makes the callee grow the buffer.
    int32_t upperCap = 2 * wideLen + 1;
    MallocPtr<UChar> upper = MallocArray<UChar>(static_cast<size_t>(upperCap));
    if (!upper) {
        return ERR_OUT_OF_MEMORY;
    }
    // The upper-casing may move the buffer; take it back from the raw pointer.
    auto *raw = reinterpret_cast<uint16_t *>(upper.release());
    int upperLen = WLIBCUnicodeUtf16StrUpper(reinterpret_cast<const uint16_t *>(wide.get()), &raw, upperCap);
    upper.reset(reinterpret_cast<UChar *>(raw));
    if (upperLen < 0) {
        return WLIBCErrCodeGet();
    }
    *out = std::move(upper);
    *outLen = upperLen;
    return 0;
}

} // namespace corv
