/*
 * Splits szString at szDelim, using WLIBCStrTokNext for each token, and pushes the tokens onto
 * *pList.
 */
#include "corelib/strutil.h"
#include "split_internal.h"

int WLIBCStrTok(const char *szString, const char *szDelim, SzList **pList)
{
    return corv::SplitIntoList(szString, szDelim, pList, WLIBCStrTokNext, CORV_SOURCE_FILE, __LINE__);
}
