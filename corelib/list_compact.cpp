/*
 * Drops gap slots and shifts the remaining items down in order. Only each dropped slot's size goes
 * back to free.
 */
#include "corelib/szlist.h"
#include "szlist_internal.h"

void WLIBCSzListCompact(SzList *list)
{
    if (list == nullptr) {
        return;
    }
    int kept = 0;
    for (int i = 0; i < list->count; ++i) {
        if (!corv::szlist::IsPlaceholder(list, i)) {
            list->items[kept++] = list->items[i];
        }
    }
    list->free += (list->count - kept) * corv::szlist::kSlotSize;
    list->count = kept;
}
