/*
 * Exercises the WLIBC string helpers through case tables: splitting text into an SzList, cutting a
 * key=value pair, trimming, byte-wise lowercasing, replacing the first match, UTF-8 and UTF-16
 * uppercasing and case-insensitive comparison. Helpers that accept either a separate destination
 * or a null one are run both ways on the same case. After a failing call the test reads the error
 * code with WLIBCErrCodeGet, so that check has to follow the call directly.
 */
#include "case_mapping_cases.h"
#include "corelib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Deleter that lets a unique_ptr release an SzList through WLIBCSzListFree.
struct ListFree {
    void operator()(SzList *list) const { WLIBCSzListFree(list); }
};
using ListPtr = std::unique_ptr<SzList, ListFree>;

// Copies the list's count strings into std::string values so whole lists compare with EXPECT_EQ;
// list must not be null.
std::vector<std::string> Items(const SzList *list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->count; ++i) {
        items.emplace_back(list->items[i]);
    }
    return items;
}

using Strings = std::vector<std::string>;

TEST(StringSplit, TokSkipsEmptyTokensSepKeepsThem)
{
    struct Case {
        int (*split)(const char *, const char *, SzList **);
        const char *text;
        int result;
        Strings items;
    } cases[] = {
        {WLIBCStrTok, "a,,b", 2, {"a", "b"}},
        {WLIBCStrTok, ",,a", 1, {"a"}},
        {WLIBCStrTok, "", 0, {}},
        {WLIBCStrSep, "a,,b", 3, {"a", "", "b"}},
        {WLIBCStrSep, "", 1, {""}},
    };
    for (const auto &c : cases) {
        // The splitter takes the list by address, so ownership passes to ListPtr only after the
        // call has finished with raw.
        SzList *raw = WLIBCSzListAlloc(0);
        EXPECT_EQ(c.split(c.text, ",", &raw), c.result) << c.text;
        ListPtr list(raw);
        EXPECT_EQ(Items(list.get()), c.items) << c.text;
    }
    // With no list to fill, WLIBCStrTok returns -1 and sets the code checked next.
    SzList *raw = nullptr;
    EXPECT_EQ(WLIBCStrTok("a", ",", &raw), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
}

TEST(StringSplit, SepPairCutsAtTheFirstEqualsSign)
{
    struct Case {
        const char *text;
        int result;
        Strings items;
    } cases[] = {
        {" k = v ", 0, {"k", "v"}},
        {"k=a=b", 0, {"k", "a=b"}},
        {"k=", 0, {"k", ""}},
        {"=v", -1, {}},
        {"k", -1, {}},
    };
    for (const auto &c : cases) {
        SzList *raw = WLIBCSzListAlloc(0);
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCStrSepPair(c.text, &raw), c.result) << c.text;
        ListPtr list(raw);
        EXPECT_EQ(Items(list.get()), c.items) << c.text;
        EXPECT_EQ(WLIBCErrCodeGet(), c.result == 0 ? 0 : 0x0D00) << c.text;
    }
}

TEST(StringTrim, TrimSpaceDropsBlanksAndOnePairOfQuotes)
{
    struct Case {
        const char *text;
        int result;
        const char *trimmed;
    } cases[] = {
        {"  \"x y\"  ", 3, "x y"},
        {"\"\"", 0, ""},
        {"\"", 1, "\""},
        {" \t\r\n ", 0, ""},
        {"\"\"a\"\"", 3, "\"a\""},
        {"\vx\f", 3, "\vx\f"},
    };
    // The result is the trimmed length, and only space, tab, CR and LF count as blanks, so "\vx\f"
    // keeps all 3 bytes; a lone quote is not a pair and stays.
    for (const auto &c : cases) {
        char inPlace[32];
        std::strcpy(inPlace, c.text);
        EXPECT_EQ(WLIBCStrTrimSpace(inPlace, nullptr), c.result) << c.text;
        EXPECT_STREQ(inPlace, c.trimmed);
        char src[32];
        char dest[32];
        // In the copying form the source must come back untouched.
        std::strcpy(src, c.text);
        EXPECT_EQ(WLIBCStrTrimSpace(src, dest), c.result) << c.text;
        EXPECT_STREQ(dest, c.trimmed);
        EXPECT_STREQ(src, c.text);
    }

    char text[] = "  x  ";
    // A destination that overlaps the source inside the same buffer is refused.
    EXPECT_EQ(WLIBCStrTrimSpace(text, text + 1), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    EXPECT_EQ(WLIBCStrTrimSpace(nullptr, nullptr), -1);
}

TEST(StringTrim, TrimUsesTheCallersSetWithoutTheQuoteRule)
{
    char dashes[] = "--x--";
    // A caller-given set replaces the blanks; with a null set blanks are still trimmed but the
    // quotes survive.
    EXPECT_EQ(WLIBCStrTrim(dashes, nullptr, "-"), 1);
    EXPECT_STREQ(dashes, "x");
    char quoted[] = " \"q\" ";
    EXPECT_EQ(WLIBCStrTrim(quoted, quoted, nullptr), 3);
    EXPECT_STREQ(quoted, "\"q\"");
}

TEST(StringCase, LowerMapsBytesAndChecksTheDestinationSize)
{
    char text[] = "AbC\xC3\x84";
    char dest[6];
    // Success returns dest; size counts the NUL, so 5 bytes cannot hold 5 characters plus
    // terminator, and a null dest lowers in place and returns text.
    EXPECT_EQ(WLIBCStrCaseLower(text, dest, sizeof dest), dest);
    // Bytes above 0x7F pass through unchanged in the C locale.
    EXPECT_STREQ(dest, "abc\xC3\x84");
    EXPECT_EQ(WLIBCStrCaseLower(text, dest, 5), nullptr);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0100);
    EXPECT_EQ(WLIBCStrCaseLower(text, nullptr, 0), text);
    EXPECT_STREQ(text, "abc\xC3\x84");
}

TEST(StringReplace, ReplacesTheFirstOccurrenceWhenItFits)
{
    // size is the buffer capacity including the NUL. "x"→"++" fails although nothing matches: 5 +
    // 2 − 1 + 1 = 7 > 6, while "x"→"+" needs 6 and returns 0.
    struct Case {
        const char *text;
        const char *search;
        const char *replace;
        int size;
        int result;
        const char *out;
    } cases[] = {
        {"a-b-d", "-", "+", 6, 1, "a+b-d"},
        {"a-b-d", "-", "+", 5, -1, nullptr},
        {"a-b-d", "x", "+", 6, 0, "a-b-d"},
        {"a-b-d", "x", "++", 6, -1, nullptr},
        {"abc", "", "<", 5, 1, "<abc"},
        {"key=val", "val", "longer", 11, 1, "key=longer"},
    };
    for (const auto &c : cases) {
        char inPlace[32] = {};
        std::strcpy(inPlace, c.text);
        char src[32] = {};
        std::strcpy(src, c.text);
        char dest[32] = {};
        std::strcpy(dest, c.text);
        EXPECT_EQ(WLIBCStrReplace(inPlace, c.search, c.replace, nullptr, c.size), c.result) << c.text;
        EXPECT_EQ(WLIBCStrReplace(src, c.search, c.replace, dest, c.size), c.result) << c.text;
        if (c.result == 1) {
            EXPECT_STREQ(inPlace, c.out);
            EXPECT_STREQ(dest, c.out);
        } else if (c.result == -1) {
            EXPECT_EQ(WLIBCErrCodeGet(), 0x0100);
        }
    }
}

TEST(Unicode, UpperCasingAndItsLengthQuery)
{
    char dest[16];
    // "straße" is 7 bytes (ß takes two) and becomes "STRASSE", 7 bytes plus NUL; with size 7 the
    // needed length is still returned but dest is left empty.
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("straße", dest, 8), 7);
    EXPECT_STREQ(dest, "STRASSE");
    std::strcpy(dest, "junk");
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("straße", dest, 7), 7);
    EXPECT_STREQ(dest, "");
    // A null dest with size 0 is a length query: "ÄB" needs 3 bytes.
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("äb", nullptr, 0), 3);
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("", dest, 1), 0);
    EXPECT_STREQ(dest, "");
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("x", nullptr, 4), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    // Malformed UTF-8 fails with a different code than bad arguments.
    EXPECT_EQ(WLIBCUnicodeUtf8StrUpper("\xFF\xFE", dest, sizeof dest), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x8000);
}

TEST(Unicode, UpperCasingFollowsTheCaseTables)
{
    casecases::ExpectUpperCases();
}

TEST(Unicode, Utf16UpperGrowsASmallDestination)
{
    const uint16_t src[] = {u's', u't', u'r', 0x00DF, 0};
    // dest must come from malloc and be released with free, since the call may grow the buffer: 2
    // units hold less than the 5 that "STRSS" needs.
    auto *dest = static_cast<uint16_t *>(std::malloc(2 * sizeof(uint16_t)));
    ASSERT_EQ(WLIBCUnicodeUtf16StrUpper(src, &dest, 2), 5);
    const uint16_t expected[] = {u'S', u'T', u'R', u'S', u'S', 0};
    EXPECT_EQ(std::memcmp(dest, expected, sizeof expected), 0);
    std::free(dest);
    EXPECT_EQ(WLIBCUnicodeUtf16StrUpper(src, nullptr, 2), -1);
}

TEST(Unicode, CaseInsensitiveComparisonByRootCollation)
{
    struct Case {
        const char *a;
        const char *b;
        int result;
    } cases[] = {
        {"äbc", "ÄBC", 0},
        {"abc", "abd", -1},
        {"abd", "ABC", 1},
        {"straße", "STRASSE", 0},
        {"a", "ä", -1},
        {"", "", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(WLIBCUnicodeUtf8StrCaseCmp(c.a, c.b), c.result) << c.a << " " << c.b;
    }
    // A null argument yields -2, outside the -1/0/1 comparison range.
    EXPECT_EQ(WLIBCUnicodeUtf8StrCaseCmp(nullptr, "a"), -2);
    EXPECT_NE(WLIBCUnicodeOpenCollator(), nullptr);
    // Repeated calls hand back the same collator.
    EXPECT_EQ(WLIBCUnicodeOpenCollator(), WLIBCUnicodeOpenCollator());
}

} // namespace
