/*
 * Merges the source's items into the destination, skipping strings already held, either in place
 * or into a new list. Union wraps the list being built. It owns a fresh block until Release, or
 * follows the caller's list through its address because pushes may reallocate it. WLIBCSzListOr
 * checks the modes and picks one of four strategies by which sides are sorted. It returns the
 * result, or null.
 */
#include "corelib/szlist.h"
#include "corv_conventions.h"
#include "szlist_internal.h"

namespace {

using corv::szlist::Compare;
using corv::szlist::Holds;
using corv::szlist::IsPlaceholder;

bool IsSorted(int mode)
{
    return mode == SZLIST_SORT_STRCMP || mode == SZLIST_SORT_CASE;
}

// The list being built: either the caller's destination (through its
// address, since pushes may move it) or a new block.
class Union {
public:
    // In place, the destination is compacted first so gaps are not taken as items. A new block is
    // sized by both lists' used bytes.
    Union(SzList **pDest, bool newList, int size) : newList_(newList)
    {
        if (newList_) {
            fresh_ = WLIBCSzListAlloc(size);
            target_ = &fresh_;
        } else {
            target_ = pDest;
            WLIBCSzListCompact(*pDest);
        }
    }
    // A fresh block is freed here unless Release cleared it, so each failure drops a half-built
    // list.
    ~Union()
    {
        if (newList_) {
            WLIBCSzListFree(fresh_);
        }
    }
    Union(const Union &) = delete;
    Union &operator=(const Union &) = delete;

    bool Ok() const { return *target_ != nullptr; }
    bool IsNew() const { return newList_; }
    SzList *List() const { return *target_; }
    bool Push(const char *sz) { return WLIBCSzListPush(target_, sz) >= 0; }
    // In place this is the caller's possibly moved block, which *pDest already points to.
    SzList *Release()
    {
        SzList *list = *target_;
        fresh_ = nullptr;
        return list;
    }

private:
    bool newList_;
    SzList *fresh_ = nullptr;
    SzList **target_;
};

// Appends the items of from, from first on, that pass keep (1 keep, 0 skip, -2 failure).
// Keeps every item.
int KeepAll(const char *)
{
    return 1;
}

// Gaps in from are skipped. A -2 verdict or a failed push returns false and keeps what was pushed.
template <typename Keep>
bool AppendItems(Union &r, const SzList *from, int count, Keep keep, int first = 0)
{
    for (int i = first; i < count; ++i) {
        if (IsPlaceholder(from, i)) {
            continue;
        }
        int verdict = keep(from->items[i]);
        if (verdict == -2 || (verdict == 1 && !r.Push(from->items[i]))) {
            return false;
        }
    }
    return true;
}

bool BothUnsorted(Union &r, const SzList *d, const SzList *s)
{
    if (r.IsNew()) {
        // Only the destination's own items count as held: a string repeated
        // in the source is added each time.
        return AppendItems(r, d, d->count, KeepAll) &&
               AppendItems(r, s, s->count, [d](const char *sz) { return 1 - Holds(d, sz, false); });
    }
    // In place each source item is checked against the growing result, so a repeated source string
    // is added once.
    return AppendItems(r, s, s->count, [&r](const char *sz) { return 1 - Holds(r.List(), sz, false); });
}

// New list: the source's items, then the destination items the source lacks. In place: the
// source's items are appended, then the original destination items the source holds are removed.
bool SourceSorted(Union &r, const SzList *d, const SzList *s)
{
    bool ci = s->mode == SZLIST_SORT_CASE;
    if (r.IsNew()) {
        return AppendItems(r, s, s->count, KeepAll) &&
               AppendItems(r, d, d->count, [s, ci](const char *sz) {
                   int held = Holds(s, sz, ci);
                   return held == -2 ? -2 : 1 - held;
               });
    }
    int before = r.List()->count;
    if (!AppendItems(r, s, s->count, KeepAll)) {
        return false;
    }
    for (int i = before - 1; i >= 0; --i) {
        int held = Holds(s, r.List()->items[i], ci);
        if (held == -2) {
            return false;
        }
        if (held == 1) {
            WLIBCSzListRemove(r.List(), i);
        }
    }
    return true;
}

bool DestSorted(Union &r, const SzList *d, const SzList *s)
{
    int mode = d->mode;
    bool ci = mode == SZLIST_SORT_CASE;
    if (r.IsNew()) {
        if (!AppendItems(r, d, d->count, KeepAll)) {
            return false;
        }
    } else {
        WLIBCSzListSort(r.List(), SZLIST_UNSORTED);
    }
    // This checks the growing result, so source repeats are added once. In place the list is
    // switched to unsorted for the appends and sorted back to its mode afterwards.
    auto missing = [&r, ci](const char *sz) {
        int held = Holds(r.List(), sz, ci);
        return held == -2 ? -2 : 1 - held;
    };
    if (!AppendItems(r, s, s->count, missing)) {
        return false;
    }
    if (!r.IsNew()) {
        WLIBCSzListSort(r.List(), mode);
    }
    return true;
}

// Index of the first item from k on that is not a gap. An empty string
// stored first in a sorted list sits on the placeholder and reads as one.
int NextItem(const SzList *list, int k)
{
    while (k < list->count && IsPlaceholder(list, k)) {
        ++k;
    }
    return k;
}

// Merge walk of two lists sharing one order. In place, destination items are only stepped over,
// source items are pushed to the end, and the list is re-sorted.
bool BothSorted(Union &r, const SzList *d, const SzList *s)
{
    int mode = d->mode;
    bool ci = mode == SZLIST_SORT_CASE;
    if (!r.IsNew()) {
        WLIBCSzListSort(r.List(), SZLIST_UNSORTED);
    }
    // In place the destination's items stay where they are (compacted
    // already); pushes append.
    const int dCount = d->count;
    // In place, i indexes the result, whose first dCount items are the compacted destination with
    // no gaps.
    int i = r.IsNew() ? NextItem(d, 0) : 0;
    int j = NextItem(s, 0);
    while (i < dCount && j < s->count) {
        const char *dItem = r.IsNew() ? d->items[i] : r.List()->items[i];
        int cmp = Compare(dItem, s->items[j], ci);
        if (ci && cmp == -2) {
            return false;
        }
        // Equal heads keep the destination's item once and skip the source's. For example, d {a,
        // c} and s {b, c} give a, b, c.
        if (cmp <= 0) {
            if (r.IsNew() && !r.Push(dItem)) {
                return false;
            }
            i = r.IsNew() ? NextItem(d, i + 1) : i + 1;
            if (cmp == 0) {
                j = NextItem(s, j + 1);
            }
        } else {
            if (!r.Push(s->items[j])) {
                return false;
            }
            j = NextItem(s, j + 1);
        }
    }
    // In place the leftover destination items already sit in the list.
    if (r.IsNew() && !AppendItems(r, d, dCount, KeepAll, i)) {
        return false;
    }
    if (!AppendItems(r, s, s->count, KeepAll, j)) {
        return false;
    }
    r.List()->mode = SZLIST_UNSORTED;
    WLIBCSzListSort(r.List(), mode);
    return true;
}

} // namespace

SzList *WLIBCSzListOr(SzList **pDest, const SzList *src, int flags)
{
    // Two sorted lists must share a mode, since the merge depends on one order.
    if (pDest == nullptr || *pDest == nullptr || src == nullptr ||
        (IsSorted((*pDest)->mode) && IsSorted(src->mode) && (*pDest)->mode != src->mode)) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    SzList *d = *pDest;
    // Any other mode is rejected with null, without setting an error.
    if ((d->mode != SZLIST_UNSORTED && !IsSorted(d->mode)) ||
        (src->mode != SZLIST_UNSORTED && !IsSorted(src->mode))) {
        return nullptr;
    }
    bool newList = (flags & SZLIST_OR_NEW_LIST) != 0;
    Union r(pDest, newList, (d->total - d->free) + (src->total - src->free));
    if (!r.Ok()) {
        return nullptr;
    }
    bool ok;
    if (!IsSorted(d->mode)) {
        ok = IsSorted(src->mode) ? SourceSorted(r, d, src) : BothUnsorted(r, d, src);
    } else {
        ok = IsSorted(src->mode) ? BothSorted(r, d, src) : DestSorted(r, d, src);
    }
    // On failure an in-place destination keeps the changes made so far, and *pDest points at its
    // current block.
    return ok ? r.Release() : nullptr;
}
