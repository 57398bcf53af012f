/*
 * Shared helpers. Compare chooses strcmp or the UTF-8 case-insensitive compare. LinearFind scans
 * unsorted items, skipping gaps. Holds answers membership (1, 0 or -2) by binary search in sorted
 * lists and by a scan otherwise.
 */
#include "corelib/strutil.h"
#include "szlist_internal.h"

#include <cstring>

namespace corv::szlist {

int Compare(const char *a, const char *b, bool caseInsensitive)
{
    return caseInsensitive ? WLIBCUnicodeUtf8StrCaseCmp(a, b) : std::strcmp(a, b);
}

int LinearFind(const SzList *list, const char *sz, bool caseInsensitive)
{
    for (int i = 0; i < list->count; ++i) {
        if (IsPlaceholder(list, i)) {
            continue;
        }
        int cmp = Compare(sz, list->items[i], caseInsensitive);
        // Only the case-insensitive compare's -2 means failure; strcmp may return -2 as an
        // ordinary ordering.
        if (cmp == -2 && caseInsensitive) {
            return -2;
        }
        if (cmp == 0) {
            return i;
        }
    }
    return -1;
}

} // namespace corv::szlist

namespace corv::szlist {

int Holds(const SzList *list, const char *sz, bool caseInsensitive)
{
    // Unsorted lists are scanned: a found index becomes 1, a miss 0, a failure stays -2.
    if (list->mode != SZLIST_SORT_STRCMP && list->mode != SZLIST_SORT_CASE) {
        int index = LinearFind(list, sz, caseInsensitive);
        return index == -2 ? -2 : (index >= 0 ? 1 : 0);
    }
    int low = 0;
    int high = list->count - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int cmp = Compare(sz, list->items[mid], caseInsensitive);
        if (caseInsensitive && cmp == -2) {
            return -2;
        }
        if (cmp == 0) {
            return 1;
        }
        if (cmp < 0) {
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    return 0;
}

} // namespace corv::szlist
