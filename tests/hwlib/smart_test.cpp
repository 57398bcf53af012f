/*
 * Tests the simulated sg tools and the library's SMART and SCT readers built on them. The tools
 * answer ATA PASS-THROUGH commands from per-disk model files and record each command block sent.
 * Block builds a patterned 512-byte answer and Line pulls one row out of a tool's hex dump.
 * SctProbe puts a logging wrapper in front of the identify tool, so a test can tell whether a disk
 * was probed. StatusDebug writes a debug file with a decoy section ahead of the disk's serial, and
 * checks the typed readers for that section.
 */
#include "appliance.h"
#include "disk_fixture.h"
#include "hwlib.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using disktest::DiskTest;

// A 512-byte block whose byte i is i, but for the bytes given.
std::string Block(const std::map<int, uint8_t> &bytes = {})
{
    // Byte i is i & 0xFF, so the pattern repeats after 256 bytes: byte 0x1f0 (496) holds 0xf0.
    std::string block(512, '\0');
    for (int i = 0; i < 512; ++i) {
        block[i] = static_cast<char>(i & 0xFF);
    }
    // Overrides are applied after the pattern, so they replace its bytes.
    for (const auto &[offset, value] : bytes) {
        block[offset] = static_cast<char>(value);
    }
    return block;
}

// Searching for a newline followed by start means the first output line never matches. A final row
// with no newline runs to the end, because npos minus at still reaches past it.
std::string Line(const std::string &output, const std::string &start)
{
    size_t at = output.find("\n" + start);
    if (at == std::string::npos) {
        return {};
    }
    ++at;
    return output.substr(at, output.find('\n', at) - at);
}

// Both blocks are compared verbatim against the recorded SG_IO lines. kSctCdb reads log e0, served
// from the disk's log/e0 file, and the aborted case below changes that byte to e1.
constexpr const char *kSctCdb = "85 08 0e 00 00 00 01 00 e0 00 00 00 00 00 2f 00";
constexpr const char *kIdentifyCdb = "85 08 0e 00 00 00 01 00 00 00 00 00 00 00 ec 00";

TEST_F(DiskTest, PassThroughToolsPrintWhatTheDiskAnswered)
{
    AddInternalDisk(1);
    appliance::SetDiskModelFile("sda", "log/e0", Block({{200, 0x23}}));
    appliance::IdentifyData identify;
    identify.words = {{206, 0x003d}};
    std::string words = appliance::IdentifyBlock(identify);
    appliance::InstallSgTools();

    auto raw = appliance::RunCommand(std::string("/usr/corv/bin/sg_raw -r 512 /dev/sda ") + kSctCdb + " 2>/dev/null");
    EXPECT_EQ(raw.status, 0);
    // Byte 200 (0xc8) is the ninth byte of the 0xc0 row. It prints as 23 and '#' instead of c8.
    EXPECT_EQ(Line(raw.output, " c0"), " c0     c0 c1 c2 c3 c4 c5 c6 c7  23 c9 ca cb cc cd ce cf    ........#.......");
    EXPECT_EQ(Line(raw.output, " 40"), " 40     40 41 42 43 44 45 46 47  48 49 4a 4b 4c 4d 4e 4f    @ABCDEFGHIJKLMNO");
    EXPECT_EQ(Line(raw.output, " 1f0"), " 1f0    f0 f1 f2 f3 f4 f5 f6 f7  f8 f9 fa fb fc fd fe ff    ................");
    EXPECT_EQ(appliance::DiskCommands("sda"), (std::vector<std::string>{std::string("SG_IO ") + kSctCdb + " in 512"}));

    // The identify data with byte i = i, word 206 set.
    appliance::SetDiskModelFile("sda", "identify", Block({{412, 0x3d}, {413, 0x00}}));
    // Clears the recorded commands, so the next check sees only the identify command.
    appliance::ClearDiskCommands("sda");
    auto id = appliance::RunCommand("/usr/corv/bin/sg_sat_identify /dev/sda 2>/dev/null");
    EXPECT_EQ(id.status, 0);
    EXPECT_EQ(id.output.substr(0, id.output.find('\n')), "Response for IDENTIFY DEVICE ATA command:");
    // The identify dump shows 16-bit words. Word 200 is built from bytes 400 (0x90) and 401
    // (0x91), so it prints as 9190.
    EXPECT_EQ(Line(id.output, " c8"), " c8     9190 9392 9594 9796 9998 9b9a 003d 9f9e     .. .. .. .. .. .. .= ..");
    EXPECT_EQ(appliance::DiskCommands("sda"),
              (std::vector<std::string>{std::string("SG_IO ") + kIdentifyCdb + " in 512"}));

    // A log the drive does not have: the command is aborted.
    auto aborted = appliance::RunCommand("/usr/corv/bin/sg_raw -r 512 /dev/sda 85 08 0e 00 00 00 01 00 e1 00 00 00 "
                                         "00 00 2f 00 2>/dev/null");
    // An aborted command, a missing device and a SAS drive each give a different exit status and
    // no output.
    EXPECT_EQ(aborted.status, 11);
    EXPECT_EQ(aborted.output, "");
    EXPECT_EQ(appliance::RunCommand("/usr/corv/bin/sg_sat_identify /dev/sdz 2>/dev/null").status, 15);
    // A SAS drive knows no ATA PASS-THROUGH.
    AddInternalDisk(2, SasDisk());
    EXPECT_EQ(appliance::RunCommand("/usr/corv/bin/sg_sat_identify /dev/sdb 2>/dev/null").status, 5);
}

TEST_F(DiskTest, SctTemperatureFromTheStatusLogThroughSgRaw)
{
    struct Case {
        int byte200;
        int temperature;
    } cases[] = {{0x23, 35}, {0x64, 100}, {0x65, -1}, {0x70, -1}, {0x00, 0}};
    AddInternalDisk(1);
    appliance::WriteFile("/run/corvstorage/disks/sda/sct_cmd_support", "1\n");
    appliance::InstallSgTools();
    for (const auto &c : cases) {
        appliance::SetDiskModelFile("sda", "log/e0", Block({{200, static_cast<uint8_t>(c.byte200)}}));
        appliance::ClearDiskCommands("sda");
        EXPECT_EQ(CORVDiskSctTemperatureGet("/dev/sda"), c.temperature) << c.byte200;
        // Each reading sends exactly one SG_IO with the SCT block.
        EXPECT_EQ(appliance::DiskCommands("sda"),
                  (std::vector<std::string>{std::string("SG_IO ") + kSctCdb + " in 512"}));
    }
    // The drive without the log: the tool fails, no reading.
    appliance::Remove("/sim/disk/sda/log/e0");
    EXPECT_EQ(CORVDiskSctTemperatureGet("/dev/sda"), -1);
    // A null path gives -1 and sets the invalid-argument error code.
    EXPECT_EQ(CORVDiskSctTemperatureGet(nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
}

class SctProbe : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        // The rule file turns SCT off for every model matching ^ST.
        appliance::SetBoardKeys({{"support_sct_cmd", "yes"}});
        appliance::WriteFile("/etc.defaults/VERSION", "buildnumber=\"42218\"\n");
        appliance::WriteFile("/var/lib/diskaction/diskaction.xml",
                             "<disk_control><disk model=\"^ST\">SCT_OFF</disk></disk_control>\n");
        appliance::InstallSgTools();
        // The identify tool behind a wrapper that logs its calls: the disk's
        // own log cannot tell them from the library's own ATA probes.
        const auto tool = std::filesystem::read_symlink("/usr/corv/bin/sg_sat_identify");
        appliance::MakeDir("/sim/sg");
        std::filesystem::create_symlink(tool, "/sim/sg/sg_sat_identify");
        appliance::InstallTool("/usr/corv/bin/sg_sat_identify",
                               "#!/bin/sh\necho \"$@\" >> /tmp/sg_sat_identify.calls\nexec /sim/sg/sg_sat_identify \"$@\"\n");
    }

    static void Word206(const std::string &disk, uint16_t word)
    {
        appliance::IdentifyData identify;
        identify.words = {{206, word}};
        appliance::SetDiskModelFile(disk, "identify", appliance::IdentifyBlock(identify));
    }

    // The calls file exists only after a call. Matching the trailing newline stops /dev/sda from
    // matching /dev/sdab.
    static bool Probed(const std::string &disk)
    {
        return appliance::Exists("/tmp/sg_sat_identify.calls") &&
               appliance::ReadFile("/tmp/sg_sat_identify.calls").find("/dev/" + disk + "\n") != std::string::npos;
    }
};

TEST_F(SctProbe, Word206Bit0AnnouncesSct)
{
    AddInternalDisk(1);
    AddInternalDisk(2);
    // 0x3d has bit 0 set and 0x3c does not. Both disks are still probed to find that out.
    Word206("sda", 0x003d);
    Word206("sdb", 0x003c);
    EXPECT_EQ(CORVDiskSctCmdSupportProbe("/dev/sda"), 1);
    EXPECT_TRUE(Probed("sda"));
    EXPECT_EQ(CORVDiskSctCmdSupportProbe("/dev/sdb"), 0);
    EXPECT_TRUE(Probed("sdb"));
    EXPECT_EQ(CORVDiskSctCmdOffGet("/dev/sda"), 0);
}

TEST_F(SctProbe, DiskWithSctOffIsNeverProbed)
{
    appliance::SimulatedDisk seagate;
    seagate.model = "ST4000VN008-2DR1";
    AddInternalDisk(1, seagate);
    Word206("sda", 0x003d);
    // The model matches ^ST, so SCT is off and the identify tool never runs.
    EXPECT_EQ(CORVDiskSctCmdOffGet("/dev/sda"), 1);
    EXPECT_EQ(CORVDiskSctCmdSupportProbe("/dev/sda"), 0);
    EXPECT_FALSE(Probed("sda"));
}

TEST_F(SctProbe, SasDiskIsNotProbed)
{
    appliance::SetBoardKeys({{"supportsas", "yes"}});
    appliance::SimulatedDisk sas = SasDisk();
    sas.model = "HUS728T8TAL5204";
    AddInternalDisk(2, sas);
    EXPECT_EQ(CORVDiskSctCmdSupportProbe("/dev/sdb"), 0);
    EXPECT_FALSE(Probed("sdb"));
}

TEST_F(SctProbe, NeedsTheBoardKey)
{
    AddInternalDisk(1);
    Word206("sda", 0x003d);
    // Turning the key off stops the probe before the tool runs.
    appliance::SetBoardKeys({{"support_sct_cmd", "no"}});
    EXPECT_EQ(CORVDiskSctCmdSupportProbe("/dev/sda"), 0);
    EXPECT_FALSE(Probed("sda"));
    EXPECT_EQ(CORVDiskSctCmdSupportProbe(nullptr), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    // Without the rule file nothing is known to be off.
    appliance::SetBoardKeys({{"support_sct_cmd", "yes"}});
    appliance::Remove("/var/lib/diskaction/diskaction.xml");
    // With no rule file, nothing is off: OffGet gives 0 with a syslog line, and the probe answers
    // 1.
    EXPECT_EQ(CORVDiskSctCmdOffGet("/dev/sda"), 0);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get disk configure action."));
    EXPECT_EQ(CORVDiskSctCmdSupportProbe("/dev/sda"), 1);
}

class StatusDebug : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        appliance::SetBoardKeys({{"support_disk_status_debug", "yes"}});
        AddInternalDisk(1, {.serial = "S123"});
    }
    static void Section(const std::string &lines)
    {
        // The [OTHER] section comes first and sets unc=1, so a reader that missed the serial's
        // section would return that value.
        appliance::WriteFile("/tmp/.disk_status_debug", "[OTHER]\nunc=1\n[S123]\n" + lines);
    }
};

TEST_F(StatusDebug, TypedReadersAndTheirWords)
{
    struct Case {
        const char *value;
        int result;
        int code;
    } tests[] = {{"completed", 1, 1}, {"aborted", 1, 2},  {"interrupted", 1, 3}, {"damage", 1, 4},
                 {"none", 1, 6},      {"passed", 0, 0},   {"Completed", 0, 0}};
    for (const auto &c : tests) {
        Section(std::string("smart_test=") + c.value + "\n");
        // Starts at -5, so the expectations show the code is written even for words the reader
        // does not know.
        int code = -5;
        EXPECT_EQ(CORVDiskStatusDebugSmartTestGet("/dev/sda", &code), c.result) << c.value;
        EXPECT_EQ(code, c.code) << c.value;
    }

    struct Number {
        const char *value;
        int result;
        int number;
    } numbers[] = {{"12", 1, 12}, {" -7", 1, -7}, {"abc", 1, 0}, {"2147483648", 0, 99}, {"-2147483648", 1, INT32_MIN}};
    for (const auto &n : numbers) {
        Section(std::string("unc=") + n.value + "\nlife=" + n.value + "\n");
        int unc = 99;
        int life = 99;
        EXPECT_EQ(CORVDiskStatusDebugUncGet("/dev/sda", &unc), n.result) << n.value;
        EXPECT_EQ(CORVDiskStatusDebugLifeGet("/dev/sda", &life), n.result) << n.value;
        EXPECT_EQ(unc, n.number) << n.value;
        EXPECT_EQ(life, n.number) << n.value;
    }

    Section("adv_code=ABCDEF\n");
    char code[4];
    // Six characters into a 4-byte buffer keep three plus the terminator.
    EXPECT_EQ(CORVDiskStatusDebugAdvCodeGet("/dev/sda", code, sizeof code), 1);
    EXPECT_STREQ(code, "ABC");
    EXPECT_EQ(CORVDiskStatusDebugAdvCodeGet("/dev/sda", code, 0), -1);
    int value = 0;
    // This section has no life key, so the call returns 0.
    EXPECT_EQ(CORVDiskStatusDebugLifeGet("/dev/sda", &value), 0);
    EXPECT_EQ(CORVDiskStatusDebugUncGet("/dev/sda", nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
}

// Walks the linked records and turns each fixed field slot into a string, with null slots shown as
// "(null)" so they can be compared.
std::vector<std::vector<std::string>> Fields(const DISK_STATUS_DEBUG_SMART_INFO *list)
{
    std::vector<std::vector<std::string>> records;
    for (; list != nullptr; list = list->next) {
        std::vector<std::string> fields;
        for (const char *field : list->szField) {
            fields.emplace_back(field != nullptr ? field : "(null)");
        }
        records.push_back(fields);
    }
    return records;
}

TEST_F(StatusDebug, SmartInfoItemsInOrder)
{
    const std::string n = "(null)";
    Section("smart_info=#1, a, b, c;;#2, d, e, f\n");
    DISK_STATUS_DEBUG_SMART_INFO *list = nullptr;
    ASSERT_EQ(CORVDiskStatusDebugSmartInfoGet("/dev/sda", &list), 1);
    // Items split on ';' and the empty item between ";;" is skipped. Slots 0 and 4 stay null.
    EXPECT_EQ(Fields(list), (std::vector<std::vector<std::string>>{{n, "1", "a", "b", n, "c"}, {n, "2", "d", "e", n, "f"}}));
    EXPECT_EQ(list->value, 0);
    CORVDiskStatusDebugSmartInfoFree(list);

    // A short item keeps only what it has; a field is cut at 31 characters.
    const std::string longField(40, 'x');
    Section("smart_info=#1, a, b, c;#2, d;#" + longField + ", g, h, i\n");
    list = nullptr;
    ASSERT_EQ(CORVDiskStatusDebugSmartInfoGet("/dev/sda", &list), 1);
    EXPECT_EQ(Fields(list), (std::vector<std::vector<std::string>>{{n, "1", "a", "b", n, "c"},
                                                                    {n, "2", "d", n, n, n},
                                                                    {n, std::string(31, 'x'), n, n, n, n}}));
    CORVDiskStatusDebugSmartInfoFree(list);

    Section("smart_info=\n");
    // Preset to a non-null value so the test can see the call set the list to nullptr for an empty
    // smart_info.
    list = reinterpret_cast<DISK_STATUS_DEBUG_SMART_INFO *>(1);
    EXPECT_EQ(CORVDiskStatusDebugSmartInfoGet("/dev/sda", &list), 1);
    EXPECT_EQ(list, nullptr);
    Section("temp=40\n");
    // A section without a smart_info key returns 0.
    EXPECT_EQ(CORVDiskStatusDebugSmartInfoGet("/dev/sda", &list), 0);
}

} // namespace
