#include "corelib/szlist.h"
#include "corv_conventions.h"
#include "shared/szlist_internal.h"

#include <cstring>

int WLIBCSzListInsert(SzList **pList, int index, const char *sz)
{
    using namespace corv::szlist;
    if (pList == nullptr || *pList == nullptr || sz == nullptr || index < 0) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    SzList *list = *pList;
    if (list->mode == SZLIST_SORT_STRCMP || list->mode == SZLIST_SORT_CASE) {
        // An equal item is found at its index: the new one goes before it.
        index = WLIBCSzListBinarySearch(list, list->count - 1, 0, sz, list->mode == SZLIST_SORT_CASE);
        if (index < 0) {
            index = ~index;
        }
    }

    int bytes = static_cast<int>(std::strlen(sz)) + 1;
    int slots = index < list->count ? 1 : index - list->count + 1;
    int need = bytes + slots * kSlotSize;
    while (list->free < need) {
        SzList *grown = WLIBCSzListExpand(list);
        if (grown == nullptr) {
            return -1;
        }
        list = grown;
        *pList = list;
    }

    list->top -= bytes;
    std::memcpy(list->top, sz, static_cast<size_t>(bytes));
    if (index < list->count) {
        std::memmove(&list->items[index + 1], &list->items[index],
                     static_cast<size_t>(list->count - index) * sizeof(char *));
        list->count += 1;
    } else {
        for (int i = list->count; i < index; ++i) {
            list->items[i] = list->placeholder;
        }
        list->count = index + 1;
    }
    list->items[index] = list->top;
    list->free -= need;
    return index;
}
