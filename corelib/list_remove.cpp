/*
 * Removes one string pointer from a list, shifts the later pointers down one slot and returns the
 * removed string, whose bytes still live in the list's block.
 */
#include "corelib/szlist.h"
#include "corv_conventions.h"
#include "szlist_internal.h"

#include <cstring>

const char *WLIBCSzListRemove(SzList *list, int index)
{
    if (list == nullptr || list->count <= 0 || index < 0 || index >= list->count) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    // The string's bytes stay in the block until it is repacked.
    const char *sz = list->items[index];
    list->count -= 1;
    list->free += corv::szlist::kSlotSize;
    // Example: with count 5 and index 1, count becomes 4 and the 3 pointers at 2..4 move to 1..3.
    std::memmove(&list->items[index], &list->items[index + 1],
                 static_cast<size_t>(list->count - index) * sizeof(char *));
    return sz;
}
