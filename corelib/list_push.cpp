/*
 * Appends sz after the last string by inserting it at index count; a null list pointer, list or
 * string fails with -1.
 */
#include "corelib/szlist.h"
#include "corv_conventions.h"

int WLIBCSzListPush(SzList **pList, const char *sz)
{
    if (pList == nullptr || *pList == nullptr || sz == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    return WLIBCSzListInsert(pList, (*pList)->count, sz);
}
