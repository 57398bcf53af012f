/*
 * Removes and returns the first string; an empty list is rejected inside WLIBCSzListRemove, which
 * returns null.
 */
#include "corelib/szlist.h"
#include "corv_conventions.h"

const char *WLIBCSzListRemoveFirst(SzList *list)
{
    if (list == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    return WLIBCSzListRemove(list, 0);
}
