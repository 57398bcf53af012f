// UTF-8 to upper-cased UTF-16, shared by the Unicode upper-casing and the
// case-insensitive comparison.
#pragma once

#include "malloc_ptr.h"

#include <unicode/utypes.h>

namespace corv {

// Upper-cased UTF-16 of szSrc in *out (length in *outLen). Returns 0, or the
// error code to record (0x0200 or 0x8000).
int Utf8ToUpperUtf16(const char *szSrc, MallocPtr<UChar> *out, int32_t *outLen);

} // namespace corv
