/*
 * Trims characters of a set from both ends of a string, with whitespace as the default set.
 */
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "trim_internal.h"

int WLIBCStrTrim(char *szSrc, char *szDest, const char *szSet)
{
    return corv::TrimInto(szSrc, szDest, szSet != nullptr ? szSet : " \t\n\r", false, CORV_SOURCE_FILE, __LINE__);
}
