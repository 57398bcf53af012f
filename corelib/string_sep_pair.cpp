/*
 * Splits "key=value" at the first "=" and pushes the trimmed key, then the trimmed value. Example:
 * " a = b=c " gives "a" and "b=c". A string with no "=", or an empty key, is rejected.
 */
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "malloc_ptr.h"

#include <cstring>

int WLIBCStrSepPair(const char *szString, SzList **pList)
{
    if (szString == nullptr || pList == nullptr || *pList == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    corv::MallocPtr<char> copy = corv::DupString(szString);
    if (!copy) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    char *rest = copy.get();
    char *key = strsep(&rest, "=");
    // strsep sets rest to null when no "=" is found.
    if (rest == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (WLIBCStrTrimSpace(key, nullptr) <= 0) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (WLIBCSzListPush(pList, key) < 0) {
        return -1;
    }
    WLIBCStrTrimSpace(rest, nullptr);
    // If this push fails, the key pushed above stays in the list.
    return WLIBCSzListPush(pList, rest) < 0 ? -1 : 0;
}
