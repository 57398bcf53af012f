/*
 * Compares two UTF-8 strings without regard to case by upper-casing both to UTF-16 and ordering
 * them with the shared collator. It returns -1, 0 or 1, and -2 on any failure.
 */
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "unicode_internal.h"

#include <unicode/ucol.h>

int WLIBCUnicodeUtf8StrCaseCmp(const char *sz1, const char *sz2)
{
    if (sz1 == nullptr || sz2 == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -2;
    }
    auto *collator = static_cast<UCollator *>(WLIBCUnicodeOpenCollator());
    if (collator == nullptr) {
        return -2;
    }
    corv::MallocPtr<UChar> upper1;
    corv::MallocPtr<UChar> upper2;
    int32_t len1 = 0;
    int32_t len2 = 0;
    // The second string is converted only if the first succeeded.
    int code = corv::Utf8ToUpperUtf16(sz1, &upper1, &len1);
    if (code == 0) {
        code = corv::Utf8ToUpperUtf16(sz2, &upper2, &len2);
    }
    if (code != 0) {
        CORV_ERR_SET(code);
        return -2;
    }
    // Both sides are upper-cased first, so letter case never decides.
    switch (ucol_strcoll(collator, upper1.get(), len1, upper2.get(), len2)) {
    case UCOL_LESS:
        return -1;
    case UCOL_EQUAL:
        return 0;
    // Only UCOL_GREATER remains here, because ucol_strcoll has just three results.
    default:
        return 1;
    }
}
