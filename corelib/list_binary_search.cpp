/*
 * Binary search between low and high inclusive in a sorted list. Returns the match's index, or the
 * complement of the insertion point.
 */
#include "corelib/szlist.h"
#include "szlist_internal.h"

int WLIBCSzListBinarySearch(const SzList *list, int high, int low, const char *sz, int caseInsensitive)
{
    // An empty list (high -1) gives -1, which is ~0, so insertion goes at index 0.
    if (list == nullptr || sz == nullptr || high == -1) {
        return -1;
    }
    while (low <= high) {
        int mid = (low + high) / 2;
        int cmp = corv::szlist::Compare(sz, list->items[mid], caseInsensitive != 0);
        // A -2 from the case-insensitive compare means failure and stops the search at the current
        // low bound.
        if (caseInsensitive && cmp == -2) {
            return ~low;
        }
        if (cmp < 0) {
            high = mid - 1;
        } else if (cmp > 0) {
            low = mid + 1;
        } else {
            return mid;
        }
    }
    // A miss is always negative: low 3 gives -4, and ~ recovers 3.
    return ~low;
}
