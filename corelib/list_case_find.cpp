/*
 * Case-insensitive lookup: binary search in a case-sorted list, linear scan in an unsorted one. A
 * strcmp-sorted list is refused.
 */
#include "corelib/szlist.h"
#include "corv_conventions.h"
#include "szlist_internal.h"

int WLIBCSzListCaseFind(const SzList *list, const char *sz)
{
    if (list == nullptr || sz == nullptr || list->mode == SZLIST_SORT_STRCMP) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (list->mode == SZLIST_SORT_CASE) {
        int index = WLIBCSzListBinarySearch(list, list->count - 1, 0, sz, 1);
        return index < 0 ? -1 : index;
    }
    int index = corv::szlist::LinearFind(list, sz, true);
    // A compare failure (-2) is reported as a plain miss.
    return index < 0 ? -1 : index;
}
