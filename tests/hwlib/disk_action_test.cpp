/*
 * Tests the disk-action configuration: rules read from an XML file, plus an optional custom file,
 * are matched to a disk by model, firmware, build-number ranges, vendor, expansion unit and
 * adapter card. For each disk the library returns a bitmask of action ids and a linked list of
 * actions with their arguments. Before each test the fixture lays the fixture rule file and writes
 * a VERSION file with build 150; Build rewrites that file to move the build in or out of a rule's
 * ranges. ActionsOf runs the query, copies the list into comparable values, frees it and checks
 * that the pointer came back null. Separate tests cover keyword parsing, version-range matching
 * and raw rule parsing into DISK_ACTION_RULES.
 */
#include "disk_fixture.h"
#include "fixture_files.h"
#include "hwlib.h"
#include "simulated_board.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using disktest::DiskTest;

constexpr const char *kActionFile = "/var/lib/diskaction/diskaction.xml";
constexpr const char *kCustomFile = "/var/lib/diskaction/%s_diskaction_custom.xml";

// One list node as a value: the action id and its argument text, which is empty when the rule
// gives none.
struct Action {
    int id;
    std::string argument;
    bool operator==(const Action &) const = default;
};
void PrintTo(const Action &action, std::ostream *os)
{
    *os << "{" << action.id << " \"" << action.argument << "\"}";
}

struct Actions {
    int result;
    unsigned int bits;
    std::vector<Action> list;
};

Actions ActionsOf(const char *device)
{
    // The bits start with every bit set, so an expected mask, including 0, matches only if the
    // call overwrites the value rather than adding to it.
    Actions actions{0, 0xFFFFFFFF, {}};
    DISK_ACTION_LIST *list = nullptr;
    actions.result = CORVDiskConfigDiskActionGet(device, &actions.bits, &list);
    for (const DISK_ACTION_LIST *node = list; node != nullptr; node = node->next) {
        actions.list.push_back({node->id, node->szArgument});
    }
    // The free routine must reset the caller's pointer, which the next line checks.
    CORVDiskActionListFree(&list);
    EXPECT_EQ(list, nullptr);
    return actions;
}

// Builds the mask the library reports, one bit per action id: ids {1, 3} give 2 + 8 = 10. Each id
// must be below 32 for the shift to be defined.
unsigned int Bits(std::initializer_list<int> ids)
{
    unsigned int bits = 0;
    for (int id : ids) {
        bits |= 1u << id;
    }
    return bits;
}

class DiskActions : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        disktest::LayFixture("diskaction.xml", kActionFile);
        // The build number the rules are matched against, written after the rule file so every
        // test starts from 150.
        Build(150);
    }
    static void Build(int build)
    {
        // Only buildnumber is read for matching. A VERSION file without it makes every query fail,
        // as ArgumentsAndAListThatIsNotEmpty shows.
        appliance::WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\nbuildnumber=\"" + std::to_string(build) + "\"\n");
    }
};

TEST_F(DiskActions, RulesMatchedByModelFirmwareBuildAndPlace)
{
    AddInternalDisk(1);
    Actions actions = ActionsOf("/dev/sda");
    EXPECT_EQ(actions.result, 0);
    // The mask holds APM_254 once even though two rules give it, while the list below keeps both
    // nodes.
    EXPECT_EQ(actions.bits, Bits({DISK_ACTION_WD_IDLE_CHECK, DISK_ACTION_APM_254, DISK_ACTION_NCQ_OFF,
                                  DISK_ACTION_WCACHE_OFF}));
    // One node per applying rule, in rule order; the same action twice.
    EXPECT_EQ(actions.list, (std::vector<Action>{{DISK_ACTION_WD_IDLE_CHECK, "5"},
                                                 {DISK_ACTION_APM_254, ""},
                                                 {DISK_ACTION_NCQ_OFF, ""},
                                                 {DISK_ACTION_WCACHE_OFF, ""},
                                                 {DISK_ACTION_APM_254, "again"}}));

    // "300-$" counts only as the last range.
    Build(400);
    // At 400, NCQ_OFF drops out because its rule's open-ended range is not the last one.
    actions = ActionsOf("/dev/sda");
    EXPECT_EQ(actions.bits, Bits({DISK_ACTION_WD_IDLE_CHECK, DISK_ACTION_APM_254, DISK_ACTION_WCACHE_OFF}));
    // At 250 no range of the build-limited rules contains the build, so only the rules without a
    // build limit remain.
    Build(250);
    actions = ActionsOf("/dev/sda");
    EXPECT_EQ(actions.list, (std::vector<Action>{{DISK_ACTION_WD_IDLE_CHECK, "5"},
                                                 {DISK_ACTION_WCACHE_OFF, ""},
                                                 {DISK_ACTION_APM_254, "again"}}));

    // Another firmware.
    AddInternalDisk(2, {.firmware = "81.00A81"});
    Build(150);
    EXPECT_EQ(ActionsOf("/dev/sdb").bits, Bits({DISK_ACTION_APM_254, DISK_ACTION_NCQ_OFF, DISK_ACTION_WCACHE_OFF}));
}

TEST_F(DiskActions, VendorRule)
{
    // Without supportsas the disk would not be seen as SAS, and the vendor rule's EPC_OFF would
    // not apply.
    appliance::SetBoardKeys({{"supportsas", "yes"}});
    AddInternalDisk(3, SasDisk());
    Actions actions = ActionsOf("/dev/sdc");
    EXPECT_EQ(actions.result, 0);
    EXPECT_EQ(actions.bits, Bits({DISK_ACTION_WCACHE_OFF, DISK_ACTION_EPC_OFF}));
}

TEST_F(DiskActions, UnitRulesOnlyForUnitDisks)
{
    appliance::SetBoardKeys({{"esataportcfg", "0x2"}});
    appliance::LayOutPlatformDriver(1);
    // sdba sits behind an expansion chip on port ata2, so the rules limited to unit disks apply to
    // it along with the general ones.
    appliance::AddScsiHost(appliance::ExpansionChip(5, "3726", "Gorse", {"sdba", "sdbb"}, "0", "ata2"));
    appliance::AddDisk({.name = "sdba", .ataPort = 2});
    Actions actions = ActionsOf("/dev/sdba");
    EXPECT_EQ(actions.result, 0);
    EXPECT_EQ(actions.bits, Bits({DISK_ACTION_WD_IDLE_CHECK, DISK_ACTION_APM_254, DISK_ACTION_NCQ_OFF,
                                  DISK_ACTION_TIMEOUT_23, DISK_ACTION_TIMEOUT_15}));
}

TEST_F(DiskActions, AdapterCardRuleForDisksOnTheCard)
{
    appliance::SetBoardKeys({{"cacheportcfg", "0x20"}});
    AddM2Card(M2_CARD_KQ420, 1);
    AddM2SataDisk("nvc1", 1);
    Actions actions = ActionsOf("/dev/nvc1");
    EXPECT_EQ(actions.result, 0);
    EXPECT_EQ(actions.bits, Bits({DISK_ACTION_TRIM_OFF}));
    // A card name that differs gives 0 and an empty pattern matches any card. A disk on no card
    // gives 0 even for "." or a null pattern.
    EXPECT_EQ(CORVDiskAdapterCardMatch("/dev/nvc1", "KQ430"), 0);
    EXPECT_EQ(CORVDiskAdapterCardMatch("/dev/nvc1", ""), 1);
    AddInternalDisk(1);
    EXPECT_EQ(CORVDiskAdapterCardMatch("/dev/sda", "."), 0);
    EXPECT_EQ(CORVDiskAdapterCardMatch("/dev/sda", nullptr), 0);
}

TEST_F(DiskActions, CustomFileAddsRules)
{
    AddInternalDisk(1);
    // The custom rule is appended after the system rules, so its node is last and carries
    // extra_info as its argument.
    appliance::WriteFile(kCustomFile, "<disk_control_custom><disk model=\"ALL\" extra_info=\"x\">DSL_OFF</disk>"
                                      "</disk_control_custom>");
    Actions actions = ActionsOf("/dev/sda");
    EXPECT_EQ(actions.bits & Bits({DISK_ACTION_DSL_OFF}), Bits({DISK_ACTION_DSL_OFF}));
    EXPECT_EQ(actions.list.back(), (Action{DISK_ACTION_DSL_OFF, "x"}));
    // A custom file that does not parse adds nothing and fails nothing.
    appliance::WriteFile(kCustomFile, "<disk_control_custom><disk>");
    // Five is the count of system-rule nodes alone, so the broken custom file added none and cost
    // none.
    EXPECT_EQ(ActionsOf("/dev/sda").list.size(), 5u);
}

TEST_F(DiskActions, WithoutTheSystemFileEveryQueryFails)
{
    AddInternalDisk(1);
    struct Case {
        const char *content; // null: no file
        const char *log;
    } cases[] = {
        {nullptr, "Error: unable to parse file [/var/lib/diskaction/diskaction.xml]"},
        {"<disk_control><disk model=\"ALL\">", "Error: unable to parse file [/var/lib/diskaction/diskaction.xml]"},
        {"<disk_control><rule>SCT_OFF</rule></disk_control>", "Error: [/disk_control/disk] result nodes is 0"},
    };
    for (const auto &c : cases) {
        // Removing the file first keeps one case's file from carrying into the next; the null case
        // then has no file at all.
        appliance::Remove(kActionFile);
        if (c.content != nullptr) {
            appliance::WriteFile(kActionFile, c.content);
        }
        Actions actions = ActionsOf("/dev/sda");
        EXPECT_EQ(actions.result, -1) << c.log;
        EXPECT_EQ(WLIBCErrCodeGet(), ERR_DISK_ACTION_CONFIG) << c.log;
        EXPECT_TRUE(appliance::SyslogHas(c.log)) << c.log;
    }
    // Only unknown keywords: an empty answer.
    appliance::WriteFile(kActionFile, "<disk_control><disk model=\"ALL\">SCT_ON</disk></disk_control>");
    Actions actions = ActionsOf("/dev/sda");
    EXPECT_EQ(actions.result, 0);
    EXPECT_EQ(actions.bits, 0u);
    EXPECT_TRUE(actions.list.empty());
}

TEST_F(DiskActions, ArgumentsAndAListThatIsNotEmpty)
{
    AddInternalDisk(1);
    unsigned int bits = 0;
    auto *given = static_cast<DISK_ACTION_LIST *>(calloc(1, sizeof(DISK_ACTION_LIST)));
    // A list pointer that is not null on entry is refused, but its list is still freed and the
    // pointer reset.
    EXPECT_EQ(CORVDiskConfigDiskActionGet("/dev/sda", &bits, &given), -1);
    EXPECT_EQ(given, nullptr); // freed
    EXPECT_TRUE(appliance::SyslogHas("Invalid parameter."));
    DISK_ACTION_LIST *list = nullptr;
    EXPECT_EQ(CORVDiskConfigDiskActionGet(nullptr, &bits, &list), -1);
    EXPECT_EQ(CORVDiskConfigDiskActionGet("/dev/sda", nullptr, &list), -1);
    // A disk the board does not have.
    EXPECT_EQ(CORVDiskConfigDiskActionGet("/dev/sdd", &bits, &list), -1);
    EXPECT_TRUE(appliance::SyslogHas("Get Disk Model Error /dev/sdd"));
    EXPECT_EQ(list, nullptr);
    // No build number.
    appliance::WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\n");
    EXPECT_EQ(CORVDiskConfigDiskActionGet("/dev/sda", &bits, &list), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get value of buildnumber in /etc.defaults/VERSION"));
    // A null list pointer is refused with a log line rather than freed.
    CORVDiskActionListFree(nullptr);
    EXPECT_TRUE(appliance::SyslogHas("ERROR: Invalid argument"));
}

TEST_F(DiskActions, ExternalEntitiesAreNeverLoaded)
{
    AddInternalDisk(1);
    appliance::WriteFile("/etc/secret_action", "SCT_OFF");
    appliance::WriteFile(kActionFile, "<?xml version=\"1.0\"?>\n"
                                      "<!DOCTYPE disk_control [<!ENTITY ext SYSTEM \"file:///etc/secret_action\">]>\n"
                                      "<disk_control><disk model=\"ALL\">&ext;</disk>"
                                      "<disk model=\"ALL\">NCQ_ON</disk></disk_control>\n");
    Actions actions = ActionsOf("/dev/sda");
    EXPECT_EQ(actions.result, 0);
    // The entity is not expanded, so the SCT_OFF in the outside file never becomes a rule; only
    // the second rule's NCQ_ON is left.
    EXPECT_EQ(actions.bits, Bits({DISK_ACTION_NCQ_ON}));
}

// A keyword matches in any letter case and is stored in the table's spelling. Any extra character,
// including a space or newline, fails with DISK_ACTION_NONE and an empty stored string.
TEST(DiskActionKeywords, KeywordsAnyCaseStoredAsTheTableSpellsThem)
{
    struct Case {
        const char *keyword;
        int result;
        int id;
        const char *stored;
    } cases[] = {
        {"SCT_OFF", 0, DISK_ACTION_SCT_OFF, "SCT_OFF"},
        {"sct_off", 0, DISK_ACTION_SCT_OFF, "SCT_OFF"},
        {"Start_Stop", 0, DISK_ACTION_START_STOP, "START_STOP"},
        {"APM_255", 0, DISK_ACTION_APM_255, "APM_255"},
        {" SCT_OFF", -1, DISK_ACTION_NONE, ""},
        {"SCT_OFF\n", -1, DISK_ACTION_NONE, ""},
        {"", -1, DISK_ACTION_NONE, ""},
    };
    for (const auto &c : cases) {
        int id = -1;
        char stored[32] = {};
        EXPECT_EQ(CORVDiskParseAction(c.keyword, &id, stored, sizeof stored), c.result) << c.keyword;
        EXPECT_EQ(id, c.id) << c.keyword;
        EXPECT_STREQ(stored, c.stored) << c.keyword;
    }
    int id = 0;
    char small[4];
    // A four-byte buffer keeps three characters and the terminator, and the call still succeeds; a
    // size of zero is refused.
    EXPECT_EQ(CORVDiskParseAction("WCACHE_OFF", &id, small, sizeof small), 0);
    EXPECT_STREQ(small, "WCA");
    EXPECT_EQ(CORVDiskParseAction("WCACHE_OFF", &id, small, 0), -1);
    EXPECT_EQ(CORVDiskParseAction(nullptr, &id, small, sizeof small), -1);
}

// Ranges are comma-separated inclusive "low-high" pairs. "$" opens the top end only in the last
// range: "300-$,100-200" matches 150 through the second range but not 400. Empty or malformed text
// matches nothing.
TEST(DiskActionVersions, RangesAndTheOpenEnd)
{
    struct Case {
        int build;
        const char *ranges;
        int match;
    } cases[] = {
        {150, "100-200,300-$", 1}, {400, "100-200,300-$", 1}, {250, "100-200,300-$", 0},
        {150, "300-$,100-200", 1}, {400, "300-$,100-200", 0}, {100, "100-200", 1},
        {200, "100-200", 1},       {201, "100-200", 0},       {300, "300-$", 1},
        {299, "300-$", 0},         {5, "1-2,3-4,5-6", 1},     {5, "", 0},
        {5, "abc", 0},             {5, "5-", 0},              {5, "1-x", 0},
        // Compared unsigned: a negative build is above every bound.
        {-1, "0-$", 1},            {-1, "0-100", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CORVDiskActionVersionMatch(c.build, c.ranges), c.match) << c.build << " " << c.ranges;
    }
    EXPECT_EQ(CORVDiskActionVersionMatch(5, nullptr), 0);
}

TEST_F(DiskActions, ParsingAppendsToTheRules)
{
    DISK_ACTION_RULES rules = {};
    // The last argument marks the file as optional. With 0, a missing file or a bad XPath is an
    // error that frees the rules.
    ASSERT_EQ(CORVDiskParseEnum(kActionFile, &rules, "/disk_control/disk", 0), 0);
    ASSERT_EQ(rules.count, 12);
    const DISK_ACTION_RULE &first = rules.rules[0];
    EXPECT_STREQ(first.szModel, "^WDC WD[0-9]+EFRX");
    EXPECT_STREQ(first.szFirmware, "82.00");
    EXPECT_STREQ(first.szSerial, "ignored");
    EXPECT_STREQ(first.szAction, "WD_IDLE_CHECK");
    EXPECT_STREQ(first.szExtraInfo, "5");
    EXPECT_EQ(first.internal, 0);
    // The "ALL" model of the fixture rule is stored in lower case, with internal set.
    EXPECT_EQ(rules.rules[3].internal, 1);
    EXPECT_STREQ(rules.rules[3].szModel, "all");

    // An optional file that is missing or has no rule keeps what is there.
    EXPECT_EQ(CORVDiskParseEnum("/var/lib/diskaction/none.xml", &rules, "/disk_control/disk", 1), 0);
    EXPECT_EQ(rules.count, 12);
    // Neither node lies under /disk_control/disk, so with that path the optional file adds
    // nothing; under /x/disk both are appended.
    appliance::WriteFile("/tmp/more.xml", "<x><disk model=\"A\">DUMMY</disk><disk>epc_off</disk></x>");
    EXPECT_EQ(CORVDiskParseEnum("/tmp/more.xml", &rules, "/disk_control/disk", 1), 0);
    EXPECT_EQ(rules.count, 12);
    EXPECT_EQ(CORVDiskParseEnum("/tmp/more.xml", &rules, "/x/disk", 0), 0);
    ASSERT_EQ(rules.count, 14);
    // The keyword is stored upper-cased, and a node without a model attribute leaves an empty
    // model.
    EXPECT_STREQ(rules.rules[13].szAction, "EPC_OFF");
    EXPECT_STREQ(rules.rules[13].szModel, "");
    // A long value keeps its first 31 characters.
    appliance::WriteFile("/tmp/long.xml", "<x><disk model=\"" + std::string(40, 'M') + "\">DUMMY</disk></x>");
    EXPECT_EQ(CORVDiskParseEnum("/tmp/long.xml", &rules, "/x/disk", 0), 0);
    // The fields are 32-byte buffers, so 40 characters are cut to 31 plus the terminator.
    EXPECT_EQ(std::string(rules.rules[14].szModel), std::string(31, 'M'));

    // A failure frees every rule.
    EXPECT_EQ(CORVDiskParseEnum("/tmp/none.xml", &rules, "/x/disk", 0), -1);
    EXPECT_EQ(rules.rules, nullptr);
    EXPECT_EQ(rules.count, 0);
    EXPECT_EQ(CORVDiskParseEnum(kActionFile, &rules, "/disk_control/disk[", 0), -1);
    EXPECT_TRUE(appliance::SyslogHas("Error: unable to evaluate xpath expression /disk_control/disk["));
    EXPECT_EQ(CORVDiskParseEnum(kActionFile, nullptr, "/x", 0), -1);
    // Freeing a null structure is refused with -1 and "argument fail" in the log.
    EXPECT_EQ(CORVDiskParseEnumFree(nullptr), -1);
    EXPECT_TRUE(appliance::SyslogHas("argument fail"));
    EXPECT_EQ(CORVDiskParseEnumFree(&rules), 0);
}

} // namespace
