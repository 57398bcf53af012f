/*
 * Tests SzHash, a string-to-string table whose slots are reached by probing onward from a key's
 * home slot, and its writer WLIBCSzHashFileHash2File. WLIBCSzHashSetValue may move the table to a
 * new block, as the growth test shows. Set therefore passes the raw pointer in and wraps whatever
 * comes back, so HashPtr holds the current block. The cases check slots and probing, reuse of
 * value bytes, growth of the bucket count and string area, key enumeration in slot order, and the
 * text written to a file.
 */
#include "appliance.h"
#include "corelib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct HashFree {
    void operator()(SzHash *hash) const { WLIBCSzHashFree(hash); }
};
using HashPtr = std::unique_ptr<SzHash, HashFree>;

// Sets through a smart pointer, as callers do through their own pointer.
int Set(HashPtr &hash, const char *key, const char *value)
{
    // The setter takes the pointer's address and may replace the hash, so ownership is released
    // for the call and taken back afterwards.
    SzHash *raw = hash.release();
    int slot = WLIBCSzHashSetValue(&raw, key, value);
    hash.reset(raw);
    return slot;
}

TEST(SzHash, KeysCollideAtTheirHomeSlotAndProbeOnwards)
{
    // Alloc(0) is expected to give 31 buckets and a 512-byte string area.
    HashPtr hash(WLIBCSzHashAlloc(0));
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash->buckets, 31);
    EXPECT_EQ(hash->area, 512);
    EXPECT_EQ(Set(hash, "ab", "1"), 13);
    // "abcd" has the same home slot as "ab", so it lands in the next slot, 14.
    EXPECT_EQ(Set(hash, "abcd", "2"), 14);
    EXPECT_STREQ(WLIBCSzHashRemoveKey(hash.get(), "ab"), "1");
    EXPECT_EQ(hash->items, 1);
    // Still found past the deleted home slot, which a new set passes over.
    EXPECT_STREQ(WLIBCSzHashGetValue(hash.get(), "abcd"), "2");
    EXPECT_EQ(WLIBCSzHashGetValue(hash.get(), "ab"), nullptr);
    EXPECT_EQ(Set(hash, "ab", "3"), 15);
    // The empty string is accepted as a key and lands in slot 0.
    EXPECT_EQ(Set(hash, "", "empty"), 0);
    EXPECT_STREQ(WLIBCSzHashGetValue(hash.get(), ""), "empty");
    // Removing a key that is not present returns null.
    EXPECT_EQ(WLIBCSzHashRemoveKey(hash.get(), "zz"), nullptr);
}

TEST(SzHash, ReplacingAValueReusesItsBytesWhenItFits)
{
    HashPtr hash(WLIBCSzHashAlloc(0));
    int slot = Set(hash, "key", "longvalue");
    char *next = hash->next;
    SzHash *block = hash.get();
    EXPECT_EQ(Set(hash, "key", "short"), slot);
    // A shorter value is written over the old bytes, so neither the next free position in the area
    // nor the block moves.
    EXPECT_EQ(hash->next, next);
    EXPECT_EQ(hash.get(), block);
    // A longer value keeps its slot and the item count stays 1.
    EXPECT_EQ(Set(hash, "key", "a much longer value"), slot);
    EXPECT_STREQ(WLIBCSzHashGetValue(hash.get(), "key"), "a much longer value");
    EXPECT_EQ(hash->items, 1);
    // A value taken from the hash itself survives the set.
    EXPECT_GE(Set(hash, "copy", WLIBCSzHashGetValue(hash.get(), "key")), 0);
    EXPECT_STREQ(WLIBCSzHashGetValue(hash.get(), "copy"), "a much longer value");
}

TEST(SzHash, GrowsTo119BucketsAtThe25thKey)
{
    HashPtr hash(WLIBCSzHashAlloc(0));
    for (int i = 0; i < 24; ++i) {
        std::string key = "k" + std::to_string(i);
        ASSERT_GE(Set(hash, key.c_str(), ("v" + std::to_string(i)).c_str()), 0);
    }
    EXPECT_EQ(hash->buckets, 31);
    SzHash *before = hash.get();
    // 24 keys fit in 31 buckets; the 25th moves the hash to a new block with 119 buckets.
    ASSERT_GE(Set(hash, "k24", "v24"), 0);
    EXPECT_NE(hash.get(), before);
    EXPECT_EQ(hash->buckets, 119);
    EXPECT_EQ(hash->items, 25);
    // Every key must still be found after the move.
    for (int i = 0; i < 25; ++i) {
        std::string key = "k" + std::to_string(i);
        EXPECT_EQ(WLIBCSzHashGetValue(hash.get(), key.c_str()), "v" + std::to_string(i));
    }
}

TEST(SzHash, GrowsTheStringAreaForLongPairs)
{
    HashPtr hash(WLIBCSzHashAllocator(7, 16));
    std::string big(100, 'x');
    ASSERT_GE(Set(hash, "a", "1"), 0);
    // The pair "big" needs 105 bytes: 3 for the key plus its NUL, and 100 for the value plus its
    // NUL. That is more than the 16-byte area holds, so the area grows while the bucket count
    // stays 7.
    ASSERT_GE(Set(hash, "big", big.c_str()), 0);
    EXPECT_EQ(hash->buckets, 7);
    // 16 + 105 + (7 - 1) * (16 / 1)
    EXPECT_EQ(hash->area, 217);
    EXPECT_EQ(WLIBCSzHashGetValue(hash.get(), "big"), big);
    EXPECT_STREQ(WLIBCSzHashGetValue(hash.get(), "a"), "1");
}

TEST(SzHash, EnumeratesLiveKeysInSlotOrder)
{
    HashPtr hash(WLIBCSzHashAlloc(0));
    SzList *list = WLIBCSzListAlloc(0);
    EXPECT_EQ(WLIBCSzHashEnumKey(hash.get(), &list), 0);
    EXPECT_EQ(list->count, 0);
    Set(hash, "abcd", "2");  // slot 13
    Set(hash, "b", "1");     // slot 5
    Set(hash, "gone", "x");
    WLIBCSzHashRemoveKey(hash.get(), "gone");
    // With a null list the call only counts live keys, so the removed "gone" is not counted.
    EXPECT_EQ(WLIBCSzHashEnumKey(hash.get(), nullptr), 2);
    EXPECT_EQ(WLIBCSzHashEnumKey(hash.get(), &list), 2);
    ASSERT_EQ(list->count, 2);
    // Keys come out in slot order, "b" from slot 5 before "abcd" from slot 13.
    EXPECT_STREQ(list->items[0], "b");
    EXPECT_STREQ(list->items[1], "abcd");
    WLIBCSzListFree(list);
    EXPECT_EQ(WLIBCSzHashEnumKey(nullptr, nullptr), -1);
}

using HashFile = appliance::ApplianceTest;

TEST_F(HashFile, WritesTheSectionAndPairsWithTheFormat)
{
    HashPtr hash(WLIBCSzHashAlloc(0));
    Set(hash, "abcd", "2");
    Set(hash, "b", "1");
    // With a section, a "[s]" header line comes first, and a null format writes key=value lines.
    // The third format is refused with 0x0D00, and nothing is written, not even the header.
    struct Case {
        const char *section;
        const char *format;
        int result;
        const char *content;
        int code;
    } cases[] = {
        {"s", nullptr, 0, "[s]\nb=1\nabcd=2\n", 0},
        {nullptr, "%s=\"%s\"\n", 0, "b=\"1\"\nabcd=\"2\"\n", 0},
        {"s", "%s %s\n", -1, "", 0x0D00},
    };
    for (const auto &c : cases) {
        FILE *fp = std::fopen("/tmp/out", "w");
        ASSERT_NE(fp, nullptr);
        // Clears the error record so each case reads the code from its own call.
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCSzHashFileHash2File(fp, c.section, hash.get(), c.format), c.result);
        // Closed before reading so the stream's buffered output reaches the file.
        std::fclose(fp);
        EXPECT_EQ(appliance::ReadFile("/tmp/out"), c.content);
        EXPECT_EQ(WLIBCErrCodeGet(), c.code);
    }
}

TEST_F(HashFile, RefusesValuesWithLineBreaksBeforeWriting)
{
    HashPtr hash(WLIBCSzHashAlloc(0));
    Set(hash, "a", "1");
    Set(hash, "b", "2\nroot=1");
    FILE *fp = std::fopen("/tmp/out", "w");
    ASSERT_NE(fp, nullptr);
    // A value holding a line break would add a line of its own, so the whole write is refused and
    // the file stays empty, header and valid pair included.
    EXPECT_EQ(WLIBCSzHashFileHash2File(fp, "s", hash.get(), nullptr), -1);
    std::fclose(fp);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    EXPECT_EQ(appliance::ReadFile("/tmp/out"), "");
}

} // namespace
