#include "corelib/strutil.h"
#include "split_internal.h"

#include <cstring>

int WLIBCStrSep(const char *szString, const char *szDelim, SzList **pList)
{
    // strsep keeps the empty tokens between adjacent delimiters.
    return corv::SplitIntoList(szString, szDelim, pList, strsep, CORV_SOURCE_FILE, __LINE__);
}
