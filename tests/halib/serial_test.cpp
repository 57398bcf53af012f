/*
 * Tests HAGetSn, which fills a caller's buffer with the cluster serial from the configuration,
 * normal or custom. When the configuration has none, it falls back to a kernel value, and it
 * returns -1 when there is neither. The size given includes the terminating byte: a serial that
 * does not fit is refused, the buffer is zeroed and nothing is written at or past that size.
 */
#include "appliance.h"
#include "corelib.h"
#include "ha_fixture.h"
#include "halib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using ClusterSerial = appliance::ApplianceTest;

TEST_F(ClusterSerial, FromTheConfigurationNormalOrCustom)
{
    // Quotes around ha_sn are stripped, and the configuration wins over the kernel value that is
    // also present.
    hatest::WriteConf("ha_sn=\"HA0123456789\"\nha_sn_custom=HACUSTOM\n");
    appliance::SetKernelValue("corv_serial", "KERNEL\n");
    char serial[36] = {};
    ASSERT_EQ(HAGetSn(0, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "HA0123456789");
    ASSERT_EQ(HAGetSn(1, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "HACUSTOM");
}

TEST_F(ClusterSerial, FallsBackToTheKernelsSerial)
{
    struct Case {
        int custom;
        const char *file;
    } cases[] = {{0, "corv_serial"}, {1, "corv_custom_serial"}};
    // For each selector the configuration has no serial, so the matching kernel file is used and
    // the configuration miss is logged as an error.
    for (const auto &c : cases) {
        appliance::Reset();
        hatest::WriteConf("host0=nodeA\n");
        appliance::SetKernelValue(c.file, "1930PDN012345\n");
        char serial[36] = {};
        ASSERT_EQ(HAGetSn(c.custom, serial, sizeof serial), 0) << c.file;
        EXPECT_STREQ(serial, "1930PDN012345");
        EXPECT_TRUE(appliance::SyslogHas("[HA-ERROR] ha_get_sn.cpp:"));
        EXPECT_TRUE(appliance::SyslogHas("Failed to get HA serial number from conf."));
    }

    appliance::Reset();
    // With no configuration and no kernel value the call fails.
    char serial[36] = "untouched";
    EXPECT_EQ(HAGetSn(0, serial, sizeof serial), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get serial number"));
}

TEST_F(ClusterSerial, ASerialThatDoesNotFitIsRefused)
{
    // Each size counts the terminator, so 35 characters need 36 bytes and the 8-character cluster
    // serial needs 9. A trailing line end or extra kernel characters are cut at 35.
    const std::string serial35(35, '7');
    struct Case {
        const char *name;
        const char *conf;
        std::string kernel;
        unsigned size;
        int result;
        std::string expected;
    } cases[] = {
        {"kernel serial of 35 in 36 bytes", "", serial35, 36, 0, serial35},
        {"kernel serial of 35 in 35 bytes", "", serial35, 35, -1, ""},
        {"kernel serial of 35 and a line end in 36 bytes", "", serial35 + "\n", 36, 0, serial35},
        {"kernel file longer than a serial", "", serial35 + "89", 36, 0, serial35},
        {"empty kernel file", "", "", 36, 0, ""},
        {"cluster serial in its size", "ha_sn=ABCDEFGH\n", "", 9, 0, "ABCDEFGH"},
        {"cluster serial one too long", "ha_sn=ABCDEFGH\n", "", 8, -1, ""},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        hatest::WriteConf(c.conf);
        appliance::SetKernelValue("corv_serial", c.kernel);
        char buffer[40];
        // Filling with 'x' shows a write at buffer[size]; on failure the first size bytes must all
        // be zero.
        std::memset(buffer, 'x', sizeof buffer);
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(HAGetSn(0, buffer, c.size), c.result) << c.name;
        EXPECT_EQ(buffer[c.size], 'x') << c.name << ": wrote past the size";
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer), c.expected) << c.name;
        } else {
            EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT) << c.name;
            EXPECT_EQ(std::string(buffer, c.size), std::string(c.size, '\0')) << c.name << ": part of a serial left";
        }
    }
}

TEST_F(ClusterSerial, RefusesAnEmptyBuffer)
{
    char serial[8];
    // A zero size and a null buffer are each refused with -1.
    EXPECT_EQ(HAGetSn(0, serial, 0), -1);
    EXPECT_EQ(HAGetSn(0, nullptr, 8), -1);
    EXPECT_TRUE(appliance::SyslogHas(": Invalid argument"));
}

} // namespace
