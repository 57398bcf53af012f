// The case helpers as the static updater links them: with the empty ICU data
// package instead of ICU's own.
#include "case_mapping_cases.h"
#include "corelib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

TEST(WithoutIcuData, CaseHelpersGiveTheSameResults)
{
    for (const auto &c : casecases::kUpperCases) {
        char dest[64];
        EXPECT_EQ(WLIBCUnicodeUtf8StrUpper(c.text, dest, sizeof dest), static_cast<int>(std::strlen(c.upper)))
            << c.text;
        EXPECT_STREQ(dest, c.upper) << c.text;
    }

    const uint16_t src[] = {u's', u't', u'r', 0x00DF, 0};
    auto *dest = static_cast<uint16_t *>(std::malloc(2 * sizeof(uint16_t)));
    ASSERT_EQ(WLIBCUnicodeUtf16StrUpper(src, &dest, 2), 5);
    const uint16_t expected[] = {u'S', u'T', u'R', u'S', u'S', 0};
    EXPECT_EQ(std::memcmp(dest, expected, sizeof expected), 0);
    std::free(dest);

    // The key=value line matching upper-cases both sides.
    EXPECT_EQ(WLIBCFileLineMatch("Straße.conf", "STRASSE", FILE_MATCH_PREFIX | FILE_MATCH_CASE_INSENSITIVE), 1);
    EXPECT_EQ(WLIBCFileLineMatch("Strasse.conf", "straße", FILE_MATCH_PREFIX | FILE_MATCH_CASE_INSENSITIVE), 1);
    EXPECT_EQ(WLIBCFileLineMatch("Strase.conf", "straße", FILE_MATCH_PREFIX | FILE_MATCH_CASE_INSENSITIVE), 0);
}

TEST(WithoutIcuData, CollatorAnswersACleanError)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCUnicodeOpenCollator(), nullptr);
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
        EXPECT_EQ(WLIBCUnicodeUtf8StrCaseCmp("a", "a"), -2);
    }
}

} // namespace
