#include "corelib/szlist.h"
#include "corv_conventions.h"
#include "szlist_internal.h"

#include <cstdint>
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

    const int64_t bytes = static_cast<int64_t>(std::strlen(sz)) + 1;
    const int64_t slots = index < list->count ? 1 : int64_t{index} - list->count + 1;
    // An item that no block the list can grow to would hold (its size would
    // leave int) is refused before the block is touched.
    if (bytes + slots * kSlotSize > GrowthLimit(list->total) - kHeaderSize) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    const int need = static_cast<int>(bytes + slots * kSlotSize);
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
