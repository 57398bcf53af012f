/*
 * Case-sensitive lookup: binary search in a strcmp-sorted list, linear scan otherwise. A
 * case-sorted list is refused; a miss gives -1.
 */
#include "corelib/szlist.h"
#include "corv_conventions.h"
#include "szlist_internal.h"

int WLIBCSzListFind(const SzList *list, const char *sz)
{
    if (list == nullptr || sz == nullptr || list->mode == SZLIST_SORT_CASE) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (list->mode == SZLIST_SORT_STRCMP) {
        int index = WLIBCSzListBinarySearch(list, list->count - 1, 0, sz, 0);
        return index < 0 ? -1 : index;
    }
    return corv::szlist::LinearFind(list, sz, false);
}
