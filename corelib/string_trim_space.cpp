/*
 * Trims whitespace from both ends, then one pair of enclosing double quotes.
 */
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "trim_internal.h"

int WLIBCStrTrimSpace(char *szSrc, char *szDest)
{
    return corv::TrimInto(szSrc, szDest, " \t\n\r", true, CORV_SOURCE_FILE, __LINE__);
}
