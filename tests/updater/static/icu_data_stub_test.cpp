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
    casecases::ExpectUpperCases();

    // UTF-16, into a destination that must grow: the ligature takes three.
    const uint16_t src[] = {u'a', 0xFB03, 0};
    auto *dest = static_cast<uint16_t *>(std::malloc(2 * sizeof(uint16_t)));
    ASSERT_EQ(WLIBCUnicodeUtf16StrUpper(src, &dest, 2), 4);
    const uint16_t expected[] = {u'A', u'F', u'F', u'I', 0};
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
