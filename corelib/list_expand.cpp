/*
 * Grows a list into a new block twice the size, repacking each string from the top of the block
 * downward, then frees the old block. Callers must switch to the returned pointer.
 */
#include "corelib/szlist.h"
#include "corv_conventions.h"
#include "szlist_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

SzList *WLIBCSzListExpand(SzList *list)
{
    using namespace corv::szlist;
    if (list == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    // Twice the block would no longer fit the header's int.
    if (list->total > INT32_MAX / 2) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    int total = list->total * 2;
    auto *grown = static_cast<SzList *>(std::malloc(static_cast<size_t>(total)));
    if (grown == nullptr) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    InitHeader(grown, total, list->mode);
    // Repacking also drops the bytes of removed items.
    for (int i = 0; i < list->count; ++i) {
        if (IsPlaceholder(list, i)) {
            // Gaps point at the new block's own placeholder so they still read as gaps. They cost
            // a slot but no string bytes.
            grown->items[i] = grown->placeholder;
            grown->free -= kSlotSize;
            continue;
        }
        size_t bytes = std::strlen(list->items[i]) + 1;
        // Strings are laid from the block's end toward the slot array; free shrinks by each string
        // plus its slot.
        grown->top -= bytes;
        std::memcpy(grown->top, list->items[i], bytes);
        grown->items[i] = grown->top;
        grown->free -= static_cast<int>(bytes) + kSlotSize;
    }
    grown->count = list->count;
    // Every failure above leaves the old list untouched and usable; only success frees it.
    std::free(list);
    return grown;
}
