// Picking a patch's checksum lines by the name field.
#include "appliance.h"
#include "updater_checksum_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row pairs a checksum-list line and a wanted name with the result ChecksumLineNames must
// give. Only the third field is compared, and case does not matter: "ZIMAGE" matches, while
// "rd.gz" in the sixth field does not. Tabs and runs of spaces both separate fields, and a line
// without a final newline still counts.
TEST(ChecksumLines, TheNameFieldDecides)
{
    struct Case {
        const char *line;
        const char *name;
        // With tree set, "name/…" in the third field matches, but only when a slash follows the
        // name: "sas_fw_upgrade_toolkit/x" is not under "sas_fw_upgrade_tool".
        bool tree;
        bool names;
    } const cases[] = {
        {"1 2 zImage 10 20\n", "zImage", false, true},
        {"1 2 ZIMAGE 10 20\n", "zImage", false, true},
        {"1\t2  zImage 10 20", "zImage", false, true},
        {"1 2 zImage.sig 10 20\n", "zImage", false, false},
        {"1 2 packages/VendorTools.spk 10 20\n", "vendor", false, false},
        {"1 2 rd.bin 10 20 rd.gz\n", "rd.gz", false, false},
        {"1 2 sas_fw_upgrade_tool/sas_fw.bin 10 20\n", "sas_fw_upgrade_tool", true, true},
        {"1 2 sas_fw_upgrade_tool/sas_fw.bin 10 20\n", "sas_fw_upgrade_tool", false, false},
        {"1 2 sas_fw_upgrade_toolkit/x 10 20\n", "sas_fw_upgrade_tool", true, false},
        {"#Corvcksum 1 zImage 3\n", "zImage", false, false},
        // Too few fields, and an empty name: nothing is named.
        {"1 2", "", false, false},
        {"1 2", "zImage", false, false},
        {"", "", true, false},
        {"1 2 zImage 10 20\n", "", true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(updt::ChecksumLineNames(c.line, c.name, c.tree), c.names) << c.line << " / " << c.name;
    }
}

TEST(ChecksumLines, NamesOutsideTheDirectory)
{
    // Dots inside a component, such as "..a", "a.." or "a/./b", do not climb out.
    for (const char *name : {"zImage", "sas_fw_upgrade_tool/x", "a/./b", "..a", "a..", "a/b.."}) {
        EXPECT_TRUE(updt::StaysInside(name)) << name;
    }
    // Empty and absolute names are refused, and so is any ".." component, including a trailing one
    // as in "a/..".
    for (const char *name : {"", "/etc/shadow", "..", "../x", "sas_fw_upgrade_tool/../../../../etc/shadow", "a/.."}) {
        EXPECT_FALSE(updt::StaysInside(name)) << name;
    }
}

using ChecksumList = appliance::ApplianceTest;

TEST_F(ChecksumList, EveryLineOfTheNameIsVisitedWholeUpToAnUnendedLastLine)
{
    appliance::WriteFile("/tmp/list", "1 2 zImage 3 4\n5 6 zImage.sig 7 8\n9 10 zimage 11 12\n13 14");
    std::vector<std::string> lines;
    auto collect = [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    };
    // Two of the four lines name zImage. "zImage.sig" does not match, and the unended "13 14" has
    // too few fields. Each visited line is passed with its newline.
    EXPECT_EQ(updt::ForEachChecksumLine("/tmp/list", "zImage", false, collect), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"1 2 zImage 3 4\n", "9 10 zimage 11 12\n"}));
    lines.clear();
    // An empty name matches nothing, so the callback is never called.
    EXPECT_EQ(updt::ForEachChecksumLine("/tmp/list", "", false, collect), 0);
    EXPECT_TRUE(lines.empty());
    // A callback returning false makes the walk return -1, the same as a file that cannot be
    // opened.
    EXPECT_EQ(updt::ForEachChecksumLine("/tmp/list", "zImage", false, [](std::string_view) { return false; }), -1);
    EXPECT_EQ(updt::ForEachChecksumLine("/tmp/missing", "zImage", false, collect), -1);
}

} // namespace
