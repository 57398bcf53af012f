/*
 * Lazily opens one ICU collator and hands the same handle to every later caller. A failed open
 * caches nothing, so the next call tries again.
 */
#include "corelib/strutil.h"
#include "corv_conventions.h"

#include <unicode/ucol.h>

namespace {

// Opened once and kept for the process's life.
UCollator *gCollator = nullptr;

} // namespace

void *WLIBCUnicodeOpenCollator(void)
{
    if (gCollator == nullptr) {
        UErrorCode status = U_ZERO_ERROR;
        UCollator *collator = ucol_open("", &status);
        // A handle returned together with a failure status is closed before the error is reported.
        if (collator == nullptr || U_FAILURE(status)) {
            if (collator != nullptr) {
                ucol_close(collator);
            }
            CORV_ERR_SET(ERR_OPEN);
            return nullptr;
        }
        gCollator = collator;
    }
    return gCollator;
}
