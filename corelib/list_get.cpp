/*
 * Returns a pointer into the block, which an expand or a free invalidates. Out-of-range indexes
 * give null and an error.
 */
#include "corelib/szlist.h"
#include "corv_conventions.h"

const char *WLIBCSzListGet(const SzList *list, int index)
{
    if (list == nullptr || index < 0 || index >= list->count) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    return list->items[index];
}
