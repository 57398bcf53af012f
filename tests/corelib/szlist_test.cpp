/*
 * Exercises the packed string list from corelib: one heap block that holds a header, a slot array
 * of item pointers and the string bytes, with a placeholder byte standing in for empty slots. Each
 * test builds a list through MakeList or WLIBCSzListAlloc and owns it through ListPtr. A routine
 * that may grow the block takes the address of the caller's pointer and may replace it, so the
 * tests release ownership before such a call and reset it afterwards. The sort mode is set while
 * the list is still empty, and the find and union routines check the mode of each list they are
 * handed.
 */
#include "corelib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Deleter that lets a unique_ptr free a list through the library routine instead of delete.
struct ListFree {
    void operator()(SzList *list) const { WLIBCSzListFree(list); }
};
using ListPtr = std::unique_ptr<SzList, ListFree>;

// The mode is set on the empty list so that sorted modes place each item as it arrives. Each push
// may move the block, which is why the raw pointer is passed by address and only wrapped at the
// end. A failing push is recorded as a test failure, but the list is still returned.
ListPtr MakeList(std::initializer_list<const char *> items, int mode = SZLIST_UNSORTED)
{
    SzList *list = WLIBCSzListAlloc(0);
    WLIBCSzListSort(list, mode);
    for (const char *item : items) {
        EXPECT_GE(WLIBCSzListPush(&list, item), 0);
    }
    return ListPtr(list);
}

// Reads the slots directly in index order. A gap slot points at the placeholder, a zero byte, so
// it reads as an empty string.
std::vector<std::string> Items(const SzList *list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->count; ++i) {
        items.emplace_back(list->items[i]);
    }
    return items;
}

using Strings = std::vector<std::string>;
// Header size that the free count is measured against: four 4-byte fields and two pointers. With
// 8-byte pointers that is 32 bytes, which leaves 480 free in a fresh 512-byte block.
constexpr int kHeader = 4 * 4 + 2 * static_cast<int>(sizeof(char *));

TEST(SzList, AllocatesAtLeast512BytesAndKeepsTheAccounting)
{
    ListPtr list(WLIBCSzListAlloc(0));
    ASSERT_NE(list, nullptr);
    // A request of zero is raised to the 512-byte minimum.
    EXPECT_EQ(list->total, 512);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->free, 512 - kHeader);
    // The placeholder is the last byte of the block, at offset 511.
    EXPECT_EQ(list->placeholder, reinterpret_cast<char *>(list.get()) + 511);

    SzList *raw = list.release();
    ASSERT_EQ(WLIBCSzListPush(&raw, "abc"), 0);
    list.reset(raw);
    // Pushing "abc" costs three bytes plus the terminator and one slot; with 8-byte pointers free
    // goes from 480 - 4 - 8 to 468.
    EXPECT_EQ(list->free, 512 - kHeader - 4 - static_cast<int>(sizeof(char *)));
    // The first string ends on the placeholder byte.
    EXPECT_EQ(list->items[0] + 3, list->placeholder);

    // Clearing resets count and free but keeps the block, so no new pointer is handed back.
    WLIBCSzListClear(list.get());
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->free, 512 - kHeader);
}

TEST(SzList, InsertPastTheEndLeavesPlaceholderGaps)
{
    ListPtr list = MakeList({});
    SzList *raw = list.release();
    // Inserting at index 5 into an empty list returns 5, fills slots 0 to 4 with the placeholder
    // and makes count 6.
    ASSERT_EQ(WLIBCSzListInsert(&raw, 5, "x"), 5);
    list.reset(raw);
    ASSERT_EQ(list->count, 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list->items[i], list->placeholder);
        EXPECT_STREQ(WLIBCSzListGet(list.get(), i), "");
    }
    // Find does not match the empty string against gap slots.
    EXPECT_EQ(WLIBCSzListFind(list.get(), ""), -1);
    EXPECT_EQ(WLIBCSzListFind(list.get(), "x"), 5);
    // Sorting drops the gaps, so only the real item is left.
    WLIBCSzListSort(list.get(), SZLIST_SORT_STRCMP);
    EXPECT_EQ(Items(list.get()), Strings{"x"});
}

TEST(SzList, SortedModesInsertInOrder)
{
    ListPtr exact = MakeList({"b", "a", "d"}, SZLIST_SORT_STRCMP);
    SzList *raw = exact.release();
    // In strcmp mode a new item equal to an existing one goes in front of it, at index 0.
    EXPECT_EQ(WLIBCSzListPush(&raw, "a"), 0);  // before the equal item
    exact.reset(raw);
    EXPECT_EQ(Items(exact.get()), (Strings{"a", "a", "b", "d"}));
    EXPECT_EQ(WLIBCSzListFind(exact.get(), "d"), 3);
    EXPECT_EQ(WLIBCSzListFind(exact.get(), "c"), -1);

    ListPtr folded = MakeList({"beta", "Alpha", "GAMMA", "alpha"}, SZLIST_SORT_CASE);
    // Case-folded order puts "Alpha" and "alpha" first, so "beta" lands at index 2 whichever of
    // the equal pair comes first.
    EXPECT_EQ(folded->items[2], std::string("beta"));
    EXPECT_GE(WLIBCSzListCaseFind(folded.get(), "Gamma"), 0);
    EXPECT_EQ(WLIBCSzListCaseFind(folded.get(), "delta"), -1);

    // An unsorted list accepts both finds. CaseFind folds the non-ASCII Ü/ü pair, while Find
    // compares the bytes exactly.
    ListPtr plain = MakeList({"Über", "x"});
    EXPECT_EQ(WLIBCSzListCaseFind(plain.get(), "üBER"), 0);
    EXPECT_EQ(WLIBCSzListFind(plain.get(), "üBER"), -1);
}

TEST(SzList, FindRoutinesRefuseTheOtherSortMode)
{
    ListPtr exact = MakeList({"a"}, SZLIST_SORT_STRCMP);
    ListPtr folded = MakeList({"a"}, SZLIST_SORT_CASE);
    // The error code is reset before each call so that a stale code cannot satisfy the check.
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(WLIBCSzListCaseFind(exact.get(), "a"), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(WLIBCSzListFind(folded.get(), "a"), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    SzList *raw = exact.get();
    WLIBCErrSet(0, nullptr, 0);
    // A union of a strcmp list with a case-folded list is refused as well.
    EXPECT_EQ(WLIBCSzListOr(&raw, folded.get(), 0), nullptr);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    // A negative index is refused, and reads or removals at or past count return null.
    EXPECT_EQ(WLIBCSzListInsert(&raw, -1, "a"), -1);
    EXPECT_EQ(WLIBCSzListGet(exact.get(), 1), nullptr);
    EXPECT_EQ(WLIBCSzListRemove(exact.get(), 1), nullptr);
}

TEST(SzList, GrowthReplacesTheCallersPointerAndKeepsTheItems)
{
    SzList *raw = WLIBCSzListAlloc(0);
    SzList *first = raw;
    Strings expected;
    // Pushes until the block moves, which shows that growth hands the caller a new pointer. In an
    // unsorted list each push returns its append index.
    for (int i = 0; raw == first; ++i) {
        expected.push_back("item-" + std::to_string(i) + std::string(20, 'x'));
        ASSERT_EQ(WLIBCSzListPush(&raw, expected.back().c_str()), i);
    }
    ListPtr list(raw);
    // One growth step took the 512-byte block to 1024.
    EXPECT_EQ(list->total, 1024);
    EXPECT_EQ(Items(list.get()), expected);

    // The pointer returned by a removal is still readable right after the call.
    const char *removed = WLIBCSzListRemove(list.get(), 0);
    EXPECT_EQ(std::string(removed), expected[0]);
    EXPECT_EQ(list->count, static_cast<int>(expected.size()) - 1);
    // RemoveLast returns the last item pushed; RemoveFirst then returns expected[1], which is now
    // at the front.
    EXPECT_STREQ(WLIBCSzListRemoveLast(list.get()), expected.back().c_str());
    EXPECT_STREQ(WLIBCSzListRemoveFirst(list.get()), expected[1].c_str());
}

TEST(SzList, ExpandRepacksAndDropsRemovedBytes)
{
    ListPtr list = MakeList({"one", "two", "three"});
    WLIBCSzListRemove(list.get(), 1);
    // Expand takes the old block and returns a 1024-byte copy, so the unique_ptr gives up the old
    // pointer first.
    SzList *grown = WLIBCSzListExpand(list.release());
    ASSERT_NE(grown, nullptr);
    list.reset(grown);
    EXPECT_EQ(list->total, 1024);
    EXPECT_EQ(Items(list.get()), (Strings{"one", "three"}));
    // Only live strings are copied: two slots plus "one" and "three" with their terminators (4 + 6
    // bytes). The 4 bytes of the removed "two" are gone: 1024 - 32 - 16 - 10 = 966 with 8-byte
    // pointers.
    EXPECT_EQ(list->free, 1024 - kHeader - 2 * static_cast<int>(sizeof(char *)) - 4 - 6);
}

TEST(SzList, GrowthBeyondTheSizeFieldIsRefused)
{
    ListPtr list = MakeList({"a"});
    SzList *raw = list.get();
    // Item slots up to such an index would need a block larger than its
    // int size field can state.
    for (int index : {1 << 28, 1 << 29, INT32_MAX}) {
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCSzListInsert(&raw, index, "x"), -1) << index;
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00) << index;
        // A refused insert leaves the caller's pointer unchanged.
        EXPECT_EQ(raw, list.get()) << index;
    }
    EXPECT_EQ(Items(list.get()), Strings{"a"});

    // A block of 1 GiB cannot double. The header alone tells the routine
    // its size: no such block is needed to show the refusal.
    const int32_t total = list->total;
    list->total = 1 << 30;
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(WLIBCSzListExpand(list.get()), nullptr);
    // This refusal reports a different code from the index refusals above.
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0200);
    // Restored before the list is read or freed, since the real block is still 512 bytes.
    list->total = total;
    EXPECT_EQ(Items(list.get()), Strings{"a"});
}

TEST(SzList, DumpToStringAtItsSizeLimits)
{
    ListPtr list = MakeList({"a", "b"});
    char buf[8];
    // Size 4 holds "a,b" plus its terminator; the return value is the length without the
    // terminator.
    EXPECT_EQ(WLIBCSzListDump2Str(list.get(), ",", buf, 4), 3);
    EXPECT_STREQ(buf, "a,b");
    // At size 3 the output stops after the last whole item, "a", without its separator, and the
    // call fails.
    EXPECT_EQ(WLIBCSzListDump2Str(list.get(), ",", buf, 3), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0xBF00);
    EXPECT_STREQ(buf, "a");
    // A zero size is refused with the same code as the mode and index errors.
    EXPECT_EQ(WLIBCSzListDump2Str(list.get(), ",", buf, 0), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
}

// One union scenario: the destination and source items with their modes as raw numbers (0 in the
// unsorted cases, as each label shows), the expected result into a new list and in place, and the
// destination's mode after the in-place union.
struct OrCase {
    const char *name;
    std::initializer_list<const char *> dest;
    int destMode;
    std::initializer_list<const char *> src;
    int srcMode;
    Strings inPlace;
    Strings newList;
    int inPlaceMode;
};

TEST(SzList, UnionFollowsTheModesOfBothLists)
{
    // Worked example, "unsorted/unsorted": dest {c,a} with source {b,a,b}. The new list drops only
    // the "a" already in dest and keeps both "b"s, giving {c,a,b,b}. In place, "b" is added only
    // once, giving {c,a,b}.
    const OrCase cases[] = {
        {"unsorted/unsorted", {"c", "a"}, 0, {"b", "a", "b"}, 0, {"c", "a", "b"}, {"c", "a", "b", "b"}, 0},
        {"unsorted/sorted", {"c", "a", "e"}, 0, {"b", "a"}, 1, {"c", "e", "a", "b"}, {"a", "b", "c", "e"}, 0},
        {"sorted/unsorted", {"c", "a"}, 1, {"b", "a", "d"}, 0, {"a", "b", "c", "d"}, {"a", "c", "b", "d"}, 1},
        {"sorted/sorted", {"a", "c", "e"}, 1, {"b", "c", "f"}, 1, {"a", "b", "c", "e", "f"},
         {"a", "b", "c", "e", "f"}, 1},
        {"case/case", {"Apple", "cherry"}, 16, {"APPLE", "banana"}, 16, {"Apple", "banana", "cherry"},
         {"Apple", "banana", "cherry"}, 16},
        {"unsorted/case", {"x", "APPLE"}, 0, {"apple"}, 16, {"x", "apple"}, {"apple", "x"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ListPtr src = MakeList(c.src, c.srcMode);
        ListPtr dest = MakeList(c.dest, c.destMode);
        SzList *raw = dest.get();
        // With SZLIST_OR_NEW_LIST the result is a separate list owned here, and the destination
        // pointer stays where it was.
        ListPtr fresh(WLIBCSzListOr(&raw, src.get(), SZLIST_OR_NEW_LIST));
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(raw, dest.get());
        EXPECT_EQ(Items(fresh.get()), c.newList);
        // A new list is sorted only when both inputs are, and then it takes the destination's
        // mode. This is why "sorted/unsorted" yields an unsorted {a,c,b,d}.
        EXPECT_EQ(fresh->mode, c.destMode != 0 && c.srcMode != 0 ? c.destMode : 0);

        // The in-place union may move the destination block, so ownership moves to the raw pointer
        // for the call.
        dest.release();
        SzList *result = WLIBCSzListOr(&raw, src.get(), 0);
        dest.reset(raw);
        ASSERT_EQ(result, raw);
        EXPECT_EQ(Items(dest.get()), c.inPlace);
        EXPECT_EQ(dest->mode, c.inPlaceMode);
    }
}

} // namespace

namespace {

// An empty string pushed first onto a sorted list sits on the placeholder:
// the list reads it as a gap, and a union skips gaps, into a new list or in
// place.
TEST(SzList, UnionOfSortedListsSkipsAnEmptyStringStoredOnThePlaceholder)
{
    for (int mode : {SZLIST_SORT_STRCMP, SZLIST_SORT_CASE}) {
        for (bool emptyInSource : {false, true}) {
            for (int flags : {int{SZLIST_OR_NEW_LIST}, 0}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << (emptyInSource ? ", source" : ", destination")
                                                << ", flags " << flags);
                ListPtr withGap = MakeList({"", "b"}, mode);
                // The empty string pushed first is laid down on the placeholder byte itself, so
                // its slot cannot be told apart from a gap.
                ASSERT_EQ(withGap->items[0], withGap->placeholder);
                ListPtr plain = MakeList({"a", "c"}, mode);
                // A reference, so that whichever list serves as the destination can be released
                // and reset around the call.
                ListPtr &dest = emptyInSource ? plain : withGap;
                const SzList *src = emptyInSource ? withGap.get() : plain.get();
                SzList *raw = dest.release();
                SzList *result = WLIBCSzListOr(&raw, src, flags);
                dest.reset(raw);
                // Only a new list needs freeing here; an in-place result is the destination
                // itself, which dest already owns.
                ListPtr fresh(flags != 0 ? result : nullptr);
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(Items(result), (Strings{"a", "b", "c"}));
            }
        }
    }
}

} // namespace
