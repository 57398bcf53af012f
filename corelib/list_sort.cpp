/*
 * Sorts a list's string pointers with qsort, either in exact byte order or case-insensitively
 * through the UTF-8 comparison, and records the requested mode on the list.
 */
#include "corelib/strutil.h"
#include "corelib/szlist.h"

#include <cstdlib>
#include <cstring>

namespace {

// qsort hands each comparator pointers to array elements, so each argument is dereferenced once to
// reach the char pointer.
int CompareExact(const void *a, const void *b)
{
    return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

int CompareCase(const void *a, const void *b)
{
    return WLIBCUnicodeUtf8StrCaseCmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

} // namespace

void WLIBCSzListSort(SzList *list, int mode)
{
    if (list == nullptr) {
        return;
    }
    // A sorted list is not sorted again; mode 0 only unmarks it.
    if (list->mode == SZLIST_UNSORTED && (mode & (SZLIST_SORT_STRCMP | SZLIST_SORT_CASE)) != 0) {
        WLIBCSzListCompact(list);
        std::qsort(list->items, static_cast<size_t>(list->count), sizeof(char *),
                   (mode & SZLIST_SORT_STRCMP) != 0 ? CompareExact : CompareCase);
    }
    // The mode is stored even when no sort ran, so any call replaces the previous mode.
    list->mode = mode;
}
