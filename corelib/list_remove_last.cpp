/*
 * Removes and returns the last string; on an empty list index -1 is rejected by WLIBCSzListRemove,
 * which returns null.
 */
#include "corelib/szlist.h"
#include "corv_conventions.h"

const char *WLIBCSzListRemoveLast(SzList *list)
{
    if (list == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    return WLIBCSzListRemove(list, list->count - 1);
}
