// The string list against a model (a vector of strings, gaps as empty
// slots): every routine on a random sequence of calls, and after each the
// block's own bookkeeping (item area, string area, free bytes, the shared
// placeholder). Item indexes and block sizes near the limits of the header's
// 32-bit fields are part of the input, so that a size computation that
// overflows shows (as a sanitizer report, a broken block or a wrong item).
#include "corelib.h"
#include "fuzz_support.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Item = std::optional<std::string>; // nullopt: a gap
using Items = std::vector<Item>;

// Indexes from this one on need more item slots than a block whose size
// fits the header's int can hold: the list must refuse them. The input
// never asks for the range just below (a gigabyte or more that does fit,
// which would only be slow).
constexpr int kHugeIndex = static_cast<int>((int64_t{INT32_MAX} + 1) / static_cast<int64_t>(sizeof(char *)));

constexpr int kLargestBlockToExpand = 1 << 20;

std::string Text(FuzzedDataProvider &in, size_t max = 24)
{
    return std::string(in.ConsumeRandomLengthString(max).c_str());
}

std::string Show(const Items &items)
{
    std::string text = "[";
    for (const auto &item : items) {
        text += item ? corvfuzz::Printable(*item) : "<gap>";
        text += " ";
    }
    return text + "]";
}

Items Contents(const SzList *list)
{
    Items items;
    for (int i = 0; i < list->count; ++i) {
        if (list->items[i] == list->placeholder) {
            items.emplace_back();
        } else {
            items.emplace_back(list->items[i]);
        }
    }
    return items;
}

void CheckBlock(const SzList *list)
{
    const auto *base = reinterpret_cast<const char *>(list);
    const char *end = base + list->total;
    FUZZ_CHECK(list->total >= 512 && list->count >= 0 && list->free >= 0,
               "header total=" << list->total << " count=" << list->count << " free=" << list->free);
    FUZZ_CHECK(list->placeholder == end - 1 && *list->placeholder == '\0', "placeholder moved or overwritten");
    FUZZ_CHECK(reinterpret_cast<const char *>(&list->items[list->count]) + list->free == list->top,
               "free bytes " << list->free << " do not lie between the items and the strings");
    for (int i = 0; i < list->count; ++i) {
        const char *item = list->items[i];
        FUZZ_CHECK(item == list->placeholder || (item >= list->top && item < list->placeholder &&
                                                 std::memchr(item, '\0', static_cast<size_t>(end - item)) != nullptr),
                   "item " << i << " points outside the string area");
    }
}

// The first string stored ends on the placeholder byte, so an empty string
// stored first is the placeholder itself: the list holds it as a gap from
// then on (finds skip it, compaction and sorting drop it). The model follows.
void AbsorbEmptyIntoGaps(const SzList *list, Items &model)
{
    for (size_t i = 0; i < model.size() && i < static_cast<size_t>(list->count); ++i) {
        if (model[i] && model[i]->empty() && list->items[i] == list->placeholder) {
            model[i].reset();
        }
    }
}

void CheckSame(const SzList *list, const Items &model, const char *after)
{
    CheckBlock(list);
    const Items actual = Contents(list);
    FUZZ_CHECK(actual == model, "after " << after << ": list " << Show(actual) << " model " << Show(model));
}

int CaseCmp(const std::string &a, const std::string &b)
{
    return WLIBCUnicodeUtf8StrCaseCmp(a.c_str(), b.c_str());
}

bool AllValidUtf8(const Items &items)
{
    return std::all_of(items.begin(), items.end(), [](const Item &item) { return !item || CaseCmp(*item, *item) == 0; });
}

bool IsSorted(int mode)
{
    return mode == SZLIST_SORT_STRCMP || mode == SZLIST_SORT_CASE;
}

// Sorted by the mode's comparison; a case-sorted list only when every item
// can be compared at all. A gap in a sorted list can only be an empty string
// stored on the placeholder (every empty string sorts first, so there may be
// several, each on the placeholder or not): it is ordered as the empty
// string it reads as.
void CheckSorted(const Items &items, int mode)
{
    if (!IsSorted(mode) || (mode == SZLIST_SORT_CASE && !AllValidUtf8(items))) {
        return;
    }
    for (size_t i = 1; i < items.size(); ++i) {
        const std::string before = items[i - 1].value_or(""), after = items[i].value_or("");
        const int cmp = mode == SZLIST_SORT_STRCMP ? std::strcmp(before.c_str(), after.c_str()) : CaseCmp(before, after);
        FUZZ_CHECK(cmp <= 0, "not sorted by mode " << mode << " at " << i << ": " << Show(items));
    }
}


struct ListFree {
    void operator()(SzList *list) const { WLIBCSzListFree(list); }
};
using ListPtr = std::unique_ptr<SzList, ListFree>;

// A second list for the union, built with the public routines.
ListPtr BuildSource(FuzzedDataProvider &in, Items &model, int &mode)
{
    ListPtr src(WLIBCSzListAlloc(in.ConsumeIntegralInRange(0, 1024)));
    FUZZ_CHECK(src != nullptr, "allocation of a small list failed");
    const int n = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < n; ++i) {
        SzList *raw = src.release();
        const std::string text = Text(in, 12);
        FUZZ_CHECK(WLIBCSzListPush(&raw, text.c_str()) == i, "push onto a fresh list");
        src.reset(raw);
    }
    mode = in.PickValueInArray({SZLIST_UNSORTED, SZLIST_SORT_STRCMP, SZLIST_SORT_CASE});
    WLIBCSzListSort(src.get(), mode);
    model = Contents(src.get());
    CheckSorted(model, mode);
    return src;
}

// The union's result against the two inputs: every string of either is in
// it (by the comparison that decides equality), and nothing else is.
void CheckUnion(const Items &result, const Items &dest, const Items &src, bool caseInsensitive)
{
    std::set<std::string> inputs;
    for (const Items *side : {&dest, &src}) {
        for (const auto &item : *side) {
            if (item) {
                inputs.insert(*item);
            }
        }
    }
    for (const auto &item : result) {
        FUZZ_CHECK(inputs.count(item.value_or("")) == 1, "the union holds a gap or a string of neither list: "
                                                         << Show(result));
    }
    FUZZ_CHECK(result.size() <= dest.size() + src.size(), "the union grew beyond both lists: " << Show(result));
    for (const auto &wanted : inputs) {
        // An empty string pushed first lands on the placeholder and is a gap
        // from then on, which a sort or compaction of the result drops. In a
        // case-blind union it also stands for every string the collation
        // ignores whole (control characters), which equal it.
        if (wanted.empty() || (caseInsensitive && CaseCmp(wanted, "") == 0)) {
            continue;
        }
        const bool held = std::any_of(result.begin(), result.end(), [&](const Item &item) {
            const std::string held = item.value_or("");
            return held == wanted || (caseInsensitive && CaseCmp(held, wanted) == 0);
        });
        FUZZ_CHECK(held, "the union lost " << corvfuzz::Printable(wanted) << ": " << Show(result) << " of "
                                            << Show(dest) << " and " << Show(src));
    }
}

class ListUnderTest {
public:
    ListUnderTest() : list_(WLIBCSzListAlloc(512)) {}

    void Step(FuzzedDataProvider &in)
    {
        const char *name = "?";
        switch (in.ConsumeIntegralInRange(0, 17)) {
        case 0:
            name = "alloc";
            list_.reset(WLIBCSzListAlloc(in.ConsumeIntegralInRange(-16, 4096)));
            FUZZ_CHECK(list_ != nullptr, "allocation of a small list failed");
            model_.clear();
            mode_ = SZLIST_UNSORTED;
            orderKnown_ = true;
            break;
        case 1:
        case 2: {
            name = "insert";
            Insert(in);
            break;
        }
        case 3: {
            name = "push";
            const std::string text = Text(in);
            Add(WLIBCSzListPush(Raw(), text.c_str()), text, static_cast<int>(model_.size()));
            break;
        }
        case 4: {
            name = "insert first";
            const std::string text = Text(in);
            Add(WLIBCSzListInsertFirst(Raw(), text.c_str()), text, 0);
            break;
        }
        case 5: {
            name = "remove";
            const int index = in.ConsumeIntegralInRange(-2, static_cast<int>(model_.size()) + 2);
            Remove(WLIBCSzListRemove(list_.get(), index), index);
            break;
        }
        case 6:
            name = "remove first";
            Remove(WLIBCSzListRemoveFirst(list_.get()), 0);
            break;
        case 7:
            name = "remove last";
            Remove(WLIBCSzListRemoveLast(list_.get()), static_cast<int>(model_.size()) - 1);
            break;
        case 8: {
            name = "get";
            const int index = in.ConsumeIntegralInRange(-2, static_cast<int>(model_.size()) + 2);
            const char *got = WLIBCSzListGet(list_.get(), index);
            const bool valid = index >= 0 && index < static_cast<int>(model_.size());
            FUZZ_CHECK((got != nullptr) == valid && (!valid || got == std::string(model_[index].value_or(""))),
                       "get " << index << " of " << Show(model_));
            break;
        }
        case 9:
            name = "find";
            Find(Text(in));
            break;
        case 10:
            name = "case find";
            CaseFind(Text(in));
            break;
        case 11: {
            name = "sort";
            const int mode = in.PickValueInArray({SZLIST_UNSORTED, SZLIST_SORT_STRCMP, SZLIST_SORT_CASE});
            // A sorted list is re-marked only as unsorted or as what it is.
            if (IsSorted(mode_) && mode != SZLIST_UNSORTED && mode != mode_) {
                break;
            }
            WLIBCSzListSort(list_.get(), mode);
            if (mode_ == SZLIST_UNSORTED && IsSorted(mode)) {
                model_.erase(std::remove(model_.begin(), model_.end(), std::nullopt), model_.end());
                // The order is the list's: compare as multisets, then check the order.
                Items sortedModel = model_;
                Items actual = Contents(list_.get());
                auto byValue = [](const Item &a, const Item &b) { return *a < *b; };
                std::sort(sortedModel.begin(), sortedModel.end(), byValue);
                std::sort(actual.begin(), actual.end(), byValue);
                FUZZ_CHECK(actual == sortedModel, "sorting changed the items: " << Show(Contents(list_.get())));
                model_ = Contents(list_.get());
                CheckSorted(model_, mode);
                orderKnown_ = true;
            }
            mode_ = mode;
            FUZZ_CHECK(list_->mode == mode, "mode " << list_->mode << " after sorting with " << mode);
            break;
        }
        case 12:
            name = "compact";
            WLIBCSzListCompact(list_.get());
            model_.erase(std::remove(model_.begin(), model_.end(), std::nullopt), model_.end());
            break;
        case 13:
            name = "clear";
            WLIBCSzListClear(list_.get());
            model_.clear();
            orderKnown_ = true;
            break;
        case 14:
            name = "union";
            Union(in);
            break;
        case 15:
            name = "join";
            Join(in);
            break;
        case 16: {
            name = "expand";
            const int total = list_->total;
            // Doubling on and on reaches the gigabytes, which are only slow:
            // the block at the size limit has its own step.
            if (total > kLargestBlockToExpand) {
                break;
            }
            SzList *grown = WLIBCSzListExpand(list_.get());
            FUZZ_CHECK(grown != nullptr && grown->total == 2 * total, "expanding a list of " << total << " bytes");
            list_.release();
            list_.reset(grown);
            break;
        }
        case 17:
            name = "block at the size limit";
            HugeBlock(in);
            break;
        }
        AbsorbEmptyIntoGaps(list_.get(), model_);
        CheckSame(list_.get(), model_, name);
        // Sorting or inserting beside an item the case comparison refuses
        // leaves an order no comparison vouches for, even once that item is
        // gone; a fresh sort of comparable items restores it.
        if (mode_ == SZLIST_SORT_CASE && !AllValidUtf8(model_)) {
            orderKnown_ = false;
        }
        if (IsSorted(mode_) && orderKnown_) {
            CheckSorted(model_, mode_);
        }
    }

private:
    SzList **Raw()
    {
        raw_ = list_.release();
        return &raw_;
    }
    // Takes the list back after a call through Raw() (it may have moved).
    void Back() { list_.reset(raw_); }

    void Add(int index, const std::string &text, int wantedIndex)
    {
        Back();
        if (IsSorted(mode_)) {
            FUZZ_CHECK(index >= 0 && index <= static_cast<int>(model_.size()), "sorted insert answered " << index);
            model_.insert(model_.begin() + index, text);
            FUZZ_CHECK(list_->items[index] == text, "the new item is not at the index answered");
            return;
        }
        FUZZ_CHECK(index == wantedIndex, "insert at " << wantedIndex << " answered " << index);
        if (index < static_cast<int>(model_.size())) {
            model_.insert(model_.begin() + index, text);
        } else {
            model_.resize(static_cast<size_t>(index));
            model_.push_back(text);
        }
    }

    void Insert(FuzzedDataProvider &in)
    {
        int index;
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            index = in.ConsumeIntegralInRange(INT_MIN, -1);
            break;
        case 1:
            index = in.ConsumeIntegralInRange(kHugeIndex, INT_MAX);
            break;
        default:
            index = in.ConsumeIntegralInRange(0, static_cast<int>(model_.size()) + 8);
            break;
        }
        const std::string text = Text(in);
        const int answer = WLIBCSzListInsert(Raw(), index, text.c_str());
        if (index < 0 || (index >= kHugeIndex && !IsSorted(mode_))) {
            Back();
            FUZZ_CHECK(answer == -1, "insert at " << index << " answered " << answer);
            return;
        }
        Add(answer, text, index);
    }

    void Remove(const char *removed, int index)
    {
        const bool valid = index >= 0 && index < static_cast<int>(model_.size());
        FUZZ_CHECK((removed != nullptr) == valid, "remove " << index << " of " << Show(model_));
        if (valid) {
            FUZZ_CHECK(std::string(removed) == model_[index].value_or(""), "remove answered another item");
            model_.erase(model_.begin() + index);
        }
    }

    void Find(const std::string &text)
    {
        const int found = WLIBCSzListFind(list_.get(), text.c_str());
        if (mode_ == SZLIST_SORT_CASE) {
            FUZZ_CHECK(found == -1, "find in a case-sorted list answered " << found);
            return;
        }
        const auto first = std::find(model_.begin(), model_.end(), Item(text));
        if (mode_ == SZLIST_SORT_STRCMP) {
            // The binary search reads an empty string stored on the
            // placeholder as the string it is.
            const bool held = std::any_of(model_.begin(), model_.end(),
                                          [&](const Item &item) { return item.value_or("") == text; });
            FUZZ_CHECK(held == (found >= 0) && (found < 0 || model_[found].value_or("") == text),
                       "binary search for " << corvfuzz::Printable(text) << " answered " << found);
        } else if (first == model_.end()) {
            FUZZ_CHECK(found == -1, "found " << corvfuzz::Printable(text) << " at " << found << " in " << Show(model_));
        } else {
            FUZZ_CHECK(found == first - model_.begin(), "find answered " << found << " for the first match at "
                                                                        << first - model_.begin());
        }
    }

    void CaseFind(const std::string &text)
    {
        const int found = WLIBCSzListCaseFind(list_.get(), text.c_str());
        if (mode_ == SZLIST_SORT_STRCMP) {
            FUZZ_CHECK(found == -1, "case find in a strcmp-sorted list answered " << found);
            return;
        }
        if (found >= 0) {
            FUZZ_CHECK(found < static_cast<int>(model_.size()) && CaseCmp(model_[found].value_or(""), text) == 0,
                       "case find answered " << found << " for " << corvfuzz::Printable(text));
        }
        if (mode_ == SZLIST_UNSORTED) {
            // The first item that compares equal, unless an item before it
            // could not be compared at all.
            int expected = -1;
            for (size_t i = 0; i < model_.size(); ++i) {
                if (!model_[i]) {
                    continue;
                }
                const int cmp = CaseCmp(text, *model_[i]);
                if (cmp == 0 || cmp == -2) {
                    expected = cmp == 0 ? static_cast<int>(i) : -1;
                    break;
                }
            }
            FUZZ_CHECK(found == expected, "case find answered " << found << ", expected " << expected);
        } else if (orderKnown_ && AllValidUtf8(model_) && CaseCmp(text, text) == 0) {
            // The binary search reads an empty string stored on the
            // placeholder as the string it is.
            const bool held = std::any_of(model_.begin(), model_.end(),
                                          [&](const Item &item) { return CaseCmp(item.value_or(""), text) == 0; });
            FUZZ_CHECK(held == (found >= 0), "case find in a sorted list answered " << found);
        }
    }

    void Union(FuzzedDataProvider &in)
    {
        Items srcModel;
        int srcMode = SZLIST_UNSORTED;
        ListPtr src = BuildSource(in, srcModel, srcMode);
        const bool newList = in.ConsumeBool();
        const Items before = model_;
        const int destMode = mode_;
        SzList *result = WLIBCSzListOr(Raw(), src.get(), newList ? SZLIST_OR_NEW_LIST : 0);
        Back();
        CheckSame(src.get(), srcModel, "union (its source)");
        if (IsSorted(destMode) && IsSorted(srcMode) && destMode != srcMode) {
            FUZZ_CHECK(result == nullptr, "a union of lists sorted two ways was made");
            return;
        }
        const bool caseInsensitive = destMode == SZLIST_SORT_CASE || srcMode == SZLIST_SORT_CASE;
        const bool comparable = !caseInsensitive || (AllValidUtf8(before) && AllValidUtf8(srcModel));
        if (newList) {
            CheckSame(list_.get(), before, "union into a new list (the destination)");
            ListPtr owned(result);
            FUZZ_CHECK(result != nullptr || !comparable, "union into a new list failed");
            if (result != nullptr) {
                CheckBlock(result);
                CheckUnion(Contents(result), before, srcModel, caseInsensitive);
                if (IsSorted(result->mode)) {
                    CheckSorted(Contents(result), result->mode);
                }
            }
            return;
        }
        // In place the destination may be left half merged after a failed
        // comparison; it must still be a sound list.
        model_ = Contents(list_.get());
        mode_ = list_->mode;
        if (result == nullptr) {
            FUZZ_CHECK(!comparable, "union in place failed");
            return;
        }
        FUZZ_CHECK(result == list_.get(), "union in place answered another list");
        CheckUnion(model_, before, srcModel, caseInsensitive);
        // A sorted destination is sorted afresh at the end.
        orderKnown_ = orderKnown_ || IsSorted(mode_);
        FUZZ_CHECK(mode_ == destMode || (!IsSorted(destMode) && mode_ == SZLIST_UNSORTED),
                   "union in place changed the mode " << destMode << " to " << mode_);
    }

    void Join(FuzzedDataProvider &in)
    {
        const std::string sep = Text(in, 4);
        std::string joined;
        for (size_t i = 0; i < model_.size(); ++i) {
            joined += (i > 0 ? sep : "") + model_[i].value_or("");
        }
        const int cb = in.ConsumeIntegralInRange(-1, static_cast<int>(joined.size()) + 2);
        // Exactly cb bytes, so that a write past them is caught.
        std::unique_ptr<char[]> buf(cb > 0 ? new char[static_cast<size_t>(cb)] : nullptr);
        const int length = WLIBCSzListDump2Str(list_.get(), sep.c_str(), buf.get(), cb);
        if (cb <= 0 || joined.size() >= static_cast<size_t>(cb)) {
            FUZZ_CHECK(length == -1, "joining " << joined.size() << " bytes into " << cb << " answered " << length);
            return;
        }
        FUZZ_CHECK(length == static_cast<int>(joined.size()) && joined == buf.get(),
                   "joined " << corvfuzz::Printable(buf.get()) << " expected " << corvfuzz::Printable(joined));
    }

    // A list whose block is already more than half the largest size: it
    // can neither double nor take an item beyond it, and must say so
    // without touching what it holds.
    void HugeBlock(FuzzedDataProvider &in)
    {
        // Once per input, and only in one input of 32 (the first one run, so
        // a reproducer alone runs it): freeing a gigabyte under AddressSanitizer costs a
        // hundred times a whole ordinary input.
        static unsigned calls = 0;
        if (hugeDone_ || (calls++ % 32 != 0)) {
            return;
        }
        hugeDone_ = true;
        const int size = INT32_MAX / 2 + 1 + in.ConsumeIntegralInRange(0, 1 << 16);
        ListPtr huge(WLIBCSzListAlloc(size));
        if (!huge) {
            return;
        }
        SzList *raw = huge.release();
        const std::string text = Text(in);
        FUZZ_CHECK(WLIBCSzListPush(&raw, text.c_str()) == 0, "push onto a huge empty list");
        FUZZ_CHECK(WLIBCSzListExpand(raw) == nullptr && WLIBCErrCodeGet() == ERR_OUT_OF_MEMORY,
                   "a block of " << size << " bytes was doubled");
        FUZZ_CHECK(WLIBCSzListInsert(&raw, in.ConsumeIntegralInRange(size / 8, INT_MAX), "x") == -1,
                   "an item beyond the largest block was inserted");
        huge.reset(raw);
        Items model{text};
        AbsorbEmptyIntoGaps(huge.get(), model);
        CheckSame(huge.get(), model, "the refused growth of a huge list");
    }

    ListPtr list_;
    SzList *raw_ = nullptr;
    Items model_;
    int mode_ = SZLIST_UNSORTED;
    // False while the list's order may not be its mode's.
    bool orderKnown_ = true;
    bool hugeDone_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    ListUnderTest list;
    for (int step = 0; step < 256 && in.remaining_bytes() > 0; ++step) {
        list.Step(in);
    }
    return 0;
}
