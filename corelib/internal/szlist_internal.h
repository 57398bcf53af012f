// Block arithmetic shared by the string list routines.
#pragma once

#include "corelib/szlist.h"

#include <cstddef>
#include <cstdint>

namespace corv::szlist {

constexpr int kHeaderSize = static_cast<int>(offsetof(SzList, items));
constexpr int kSlotSize = static_cast<int>(sizeof(char *));
constexpr int kMinSize = 512;

static_assert(offsetof(SzList, items) == 4 * sizeof(int32_t) + 2 * sizeof(char *),
              "the header is six word-sized fields");

// The largest block that a list of total bytes can grow to by doubling
// while its size still fits the header's int.
inline int64_t GrowthLimit(int total)
{
    int64_t limit = total;
    while (limit > 0 && limit <= INT32_MAX / 2) {
        limit *= 2;
    }
    return limit;
}

inline char *BlockEnd(SzList *list)
{
    return reinterpret_cast<char *>(list) + list->total;
}

inline bool IsPlaceholder(const SzList *list, int index)
{
    return list->items[index] == list->placeholder;
}

// Header of an empty list over a block of total bytes.
inline void InitHeader(SzList *list, int total, int mode)
{
    list->total = total;
    list->count = 0;
    list->free = total - kHeaderSize;
    list->mode = mode;
    list->top = BlockEnd(list);
    list->placeholder = list->top - 1;
    *list->placeholder = '\0';
}

// The comparison of a sort mode: strcmp, or the case-insensitive Unicode
// collation (which answers -2 on failure).
int Compare(const char *a, const char *b, bool caseInsensitive);

// Index of the first non-placeholder item equal to sz by the comparison, -1
// when there is none, -2 when a comparison failed. Linear.
int LinearFind(const SzList *list, const char *sz, bool caseInsensitive);

} // namespace corv::szlist

namespace corv::szlist {

// 1 when the list holds sz by the comparison (binary search in a sorted
// list, linear otherwise), 0 when not, -2 when a comparison failed.
int Holds(const SzList *list, const char *sz, bool caseInsensitive);

} // namespace corv::szlist
