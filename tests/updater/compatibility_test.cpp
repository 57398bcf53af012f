// "updater -p", run as the upgrade service runs it from inside an unpacked
// patch: the blocks, the soft notes, the verdict file, the disk
// compatibility databases the patch brings, and the drives' verdicts.
#include "compatibility_fixture.h"

#include <sys/resource.h>

namespace {

using namespace compattest;
using flowtest::kPatch;

// Each case fills "%s" placeholders in order from the values and copies every other conversion as
// literal text. "%%" becomes a single '%' that is not then joined with a following 's', so "%%s"
// gives "%s" and "x" goes unused. Placeholders beyond the values stay as written. Control
// characters vanish from the text and from the values. A value's own "%n%s" is copied, never read
// again as placeholders.
TEST(CompatibilityText, PlaceholdersAreFilledAsPlainText)
{
    struct Case {
        const char *text;
        std::vector<std::string_view> values;
        // Acts as a buffer size with room for a terminator: "abcdef%s" filled with "XYZ" under 8
        // keeps seven bytes, "abcdefX".
        size_t limit;
        const char *expected;
    } cases[] = {
        {"Update to %s first.", {"ZNM 6.0-7321"}, 512, "Update to ZNM 6.0-7321 first."},
        {"%s and %s", {"a", "b"}, 512, "a and b"},
        // Printf's other conversions are text here.
        {"%n%n%x %d 100%", {"v"}, 512, "%n%n%x %d 100%"},
        {"%s %s %s", {"only"}, 512, "only %s %s"},
        {"value %s", {"%n%s"}, 512, "value %n%s"},
        // "%%" is one '%', also before an 's'.
        {"%%s", {"x"}, 512, "%s"},
        {"100%% of %s", {"x"}, 512, "100% of x"},
        {"%%%s%%", {"x"}, 512, "%x%"},
        // Control characters go, from the text and from the values.
        {"a\rb\nc\td\x01" "e\x7f%s", {"v\r1"}, 512, "abcdev1"},
        {"%s", {}, 512, "%s"},
        {"abcdef%s", {"XYZ"}, 8, "abcdefX"},
        {"", {"x"}, 512, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTCompatFillText(c.text, c.values, c.limit), c.expected) << c.text;
    }
}

// A cut never splits a UTF-8 character; bytes that begin none are cut as
// bytes.
TEST(CompatibilityText, CutsKeepWholeCharacters)
{
    struct Case {
        const char *text;
        // Counts a terminating byte too, so "abcd" at 4 keeps "abc", and a limit of 1 or 0 leaves
        // nothing.
        size_t limit;
        const char *expected;
    } cases[] = {
        {"abc", 4, "abc"},
        {"abcd", 4, "abc"},
        {"a\xD0\x94", 3, "a"},
        {"a\xD0\x94", 4, "a\xD0\x94"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 3, ""},
        {"x\xF0\x9F\x98\x80", 5, "x"},
        {"x\xF0\x9F\x98\x80", 6, "x\xF0\x9F\x98\x80"},
        {"\x80\x80\x80\x80\x80", 3, "\x80\x80"},
        {"ab\xD0\x94\x94", 5, "ab\xD0\x94"},
        {"abc", 1, ""},
        {"abc", 0, ""},
    };
    // At 6, the two three-byte sequences have five usable bytes, so the second one, needing bytes
    // four to six, is dropped whole; at 3 only two bytes are usable and the first goes too. Five
    // bytes that begin no character are cut bytewise, so the limit 3 keeps two. For "ab", a
    // two-byte character and a stray continuation byte, the limit 5 keeps four bytes and drops the
    // stray.
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTCompatCutText(c.text, c.limit), c.expected) << c.text << " " << c.limit;
    }
}

TEST(CompatibilityText, OnlyPlainLanguageNamesReachThePath)
{
    struct Case {
        const char *language;
        const char *used;
    } cases[] = {
        {"enu", "enu"}, {"fre", "fre"}, {"zh-hk", "zh-hk"}, {"pt_BR", "pt_BR"},
        {"../..", "enu"}, {"a/b", "enu"}, {"..", "enu"}, {"en u", "enu"}, {"", "enu"}, {"abcdefgh", "enu"},
    };
    // Names of letters, digits, '-' and '_' pass as given. A slash, a dot, a space, an empty name
    // or an eight-letter name is replaced by the default "enu", so "../.." never climbs out of the
    // texts folder.
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTCompatLanguage(c.language), c.used) << c.language;
    }
}

TEST_F(CompatibilityCheck, ThePassiveNodeLeavesEverythingAlone)
{
    Patch();
    appliance::WriteFile(kVerdictFile, "can_continue=no\nreason=earlier\n");
    // With the cluster running and no active-role flag, this node is the passive one: its check
    // exits 0 and leaves the earlier "no" verdict untouched.
    appliance::Remove(HA_NOT_RUNNING_FLAG);
    appliance::WriteFile(HA_RUNNING_FLAG, "");
    auto outcome = Check();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(appliance::ReadFile(kVerdictFile), "can_continue=no\nreason=earlier\n");

    // The active node checks, and first removes the old verdict.
    appliance::WriteFile(HA_ROLE_ACTIVE_FLAG, "");
    // Once the active-role flag exists, the check runs in full. The earlier "no" is replaced, and
    // with nothing to report the reason is empty.
    outcome = Check();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.verdict, Noted(""));
}

TEST_F(CompatibilityCheck, WithoutTheirTextsTheCheckFailsWithoutAVerdict)
{
    // Only a French strings file ships, while a check without "-l" reads texts/enu, so its texts
    // cannot be loaded.
    Patch({.strings = {{"fre", kStrings}}});
    // This "yes" must be gone after the failure, or a failed check would read as a pass to whoever
    // reads the file.
    appliance::WriteFile(kVerdictFile, "can_continue=yes\nreason=\n");
    auto outcome = Check();
    EXPECT_EQ(outcome.status, 62);
    EXPECT_FALSE(outcome.written) << "an old verdict is not left for this check's";
    EXPECT_TRUE(appliance::SyslogHas("Failed to get strings! /volume1/upd@te/texts/enu/strings"));
}

TEST_F(CompatibilityCheck, TheLanguageFolderOfTheTexts)
{
    // The first line holding a key is the one read.
    Patch({.strings = {{"enu", kStrings}, {"fre", "must_read_description_short=\"LIRE\"\n" + std::string(kStrings)}}});
    // What "-l ../.." would read if it reached the path.
    appliance::WriteFile("/volume1/strings", "must_read_description_short=\"ESCAPED\"\n" + std::string(kStrings));
    struct Case {
        const char *args;
        const char *note;
        bool logged; // so far
    } cases[] = {
        {"", "READ", false},
        {"-l fre", "LIRE", false},
        {"-l ../..", "READ", true},
        {"-l 'a b'", "READ", true},
    };
    // logged is cumulative because SyslogHas searches the whole log: it is false for the accepted
    // names and stays true once "../.." has been refused. The refused names read the default
    // "READ", never the planted "ESCAPED" or the French "LIRE".
    for (const auto &c : cases) {
        auto outcome = Check(c.args);
        EXPECT_EQ(outcome.status, 0) << c.args;
        EXPECT_EQ(outcome.Value("leading_note"), c.note) << c.args;
        EXPECT_EQ(appliance::SyslogHas("is not a folder name of letters, digits"), c.logged) << c.args;
    }
}

TEST_F(CompatibilityCheck, AnOldSystemIsToldTheVersionToUpdateToFirst)
{
    Patch();
    // Each installed version is sent to its next stop. 5.20-5564 is told 5.2-5565, one build
    // later, while 5.20-5565 has reached that stop and is sent on to 6.0-7321. 4.2 goes to 4.3,
    // but 4.3 and 4.50 go to 5.0. Only 6.0-7321 itself passes.
    struct Case {
        int major;
        int minor;
        int build;
        const char *reason; // null: not blocked
    } cases[] = {
        {6, 0, 7320, "OLD:ZNM 6.0-7321"}, {4, 50, 7320, "OLD:ZNM 5.0"},  {2, 0, 7000, "OLD:ZNM 2.1"},
        {4, 2, 7000, "OLD:ZNM 4.3"},      {4, 3, 7000, "OLD:ZNM 5.0"},  {5, 20, 5564, "OLD:ZNM 5.2-5565"},
        {5, 20, 5565, "OLD:ZNM 6.0-7321"}, {6, 0, 7321, nullptr},
    };
    for (const auto &c : cases) {
        const std::string name = std::to_string(c.major) + "." + std::to_string(c.minor) + "-" + std::to_string(c.build);
        Installed(c.major, c.minor, c.build);
        auto outcome = Check();
        // Blocked cases end with status 62 and a verdict naming the version to reach; the passing
        // case leaves the empty-reason verdict.
        EXPECT_EQ(outcome.status, c.reason != nullptr ? 62 : 0) << name;
        if (c.reason != nullptr) {
            EXPECT_EQ(outcome.verdict, (Verdict{{"can_continue", "no"}, {"reason", c.reason}})) << name;
        } else {
            EXPECT_EQ(outcome.verdict, Noted("")) << name;
        }
    }
    // Checked after the loop, so any of the cases may have logged it.
    EXPECT_TRUE(appliance::SyslogHas("orgZNMVersion=600"));

    // The system's own name.
    appliance::SetBoardKeys({{"os_name", "QNM"}});
    // Same old build as the first case; only the board's os_name differs, and it takes the place
    // of "ZNM" in the reason.
    Installed(6, 0, 7320);
    EXPECT_EQ(Check().Value("reason"), "OLD:QNM 6.0-7321");

    // An unreadable version record ends the check without a verdict.
    appliance::Remove("/etc.defaults/VERSION");
    // Without /etc.defaults/VERSION the installed version cannot be read: status 62, no verdict
    // file, and errorNum 6 in the log.
    auto outcome = Check();
    EXPECT_EQ(outcome.status, 62);
    EXPECT_FALSE(outcome.written);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get system info, errorNum = 6"));
}

// A text is data: printf conversions in it stay text and read no memory.
TEST_F(CompatibilityCheck, ATextIsNeverAFormat)
{
    // Both texts come ahead of kStrings, so they are the lines read. They carry %n, %x, %p and a
    // lone '%' that a printf-style call would interpret.
    Patch({.strings = {{"enu", "not_enough_version=\"%s needed %n%n%s%s%s%s %x%p 100%\"\n"
                               "update_to_new_reelbay=\"%n%s %s %s %s\"\n" +
                                   std::string(kStrings)}}});
    Installed(6, 0, 7320);
    auto outcome = Check();
    EXPECT_EQ(outcome.status, 62);
    // Only the first %s takes the version; every later conversion is copied unchanged.
    EXPECT_EQ(outcome.Value("reason"), "ZNM 6.0-7321 needed %n%n%s%s%s%s %x%p 100%");

    // 7.1-25000 clears the version rule, and the video package at build 1000 trips its own rule.
    // That rule's text gets two values, both "ZNM" here, while the leading "%n" and the third and
    // fourth "%s" stay literal.
    Installed(7, 1, 25000);
    Package("Reelbay", "version=\"3.1.0-1000\"\n");
    outcome = Check();
    EXPECT_EQ(outcome.status, 62);
    EXPECT_EQ(outcome.Value("reason"), "%nZNM ZNM %s %s");
}

// Without the version's text the old system is not blocked here; no "no"
// without a reason is left behind for a step that ends the check early.
TEST_F(CompatibilityCheck, AMissingVersionTextLeavesNoEmptyBlock)
{
    std::string strings = kStrings;
    // Drops the first line of kStrings, the version text whose absence the log below reports.
    strings.erase(0, strings.find('\n') + 1);
    Installed(6, 0, 7320);

    // The patch's version record is unreadable: the soft checks end early.
    Patch({.omitKeys = {"buildnumber"}, .strings = {{"enu", strings}}});
    auto outcome = Check();
    EXPECT_EQ(outcome.status, 62);
    EXPECT_FALSE(outcome.written);
    EXPECT_TRUE(appliance::SyslogHas("Failed to find key"));
    EXPECT_TRUE(appliance::SyslogHas("no text for the version that is not enough"));
    EXPECT_TRUE(appliance::SyslogHas("Failed to get patch info, errorNum = 7"));

    appliance::Remove(kPatch);
    Patch({.strings = {{"enu", strings}}});
    // With a readable patch, the same 6.0-7320 system passes with status 0, because no text exists
    // to build its block from.
    outcome = Check();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.verdict, Noted(""));
}

TEST_F(CompatibilityCheck, IscsiLunsNeedMoreThanAHundredMebibytes)
{
    Patch();
    struct Case {
        uint64_t spare;      // bytes available beyond 100 MiB
        const char *conf;    // where the LUN configuration lies
        const char *content;
        bool blocked;
    } cases[] = {
        {0, "@iSCSITrg/iscsi_lun.conf", "[lun1]\nname=disk\n", true},
        {kPage, "@iSCSITrg/iscsi_lun.conf", "[lun1]\nname=disk\n", false},
        {0, "@iSCSI/LUN/iscsi_lun.conf", "[lun1]\n", true},
        {0, "@iSCSITrg/iscsi_lun.conf", "name=disk\n", false},
        {0, "@iSCSI/other.conf", "[lun1]\n", false},
    };
    // Two volumes are listed so the LUN search covers /volume2 as well as /volume1.
    appliance::WriteFile(kVolumeTable, "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                                       "/dev/md3 /volume2 normal none loc-internal cnr-internal\n");
    // Only a file with a "[section]" line, under @iSCSITrg or @iSCSI/LUN, counts as a LUN. A key
    // without a section, or another file name, leaves the volume unchecked.
    for (const auto &c : cases) {
        const std::string name = std::string(c.conf) + " +" + std::to_string(c.spare);
        // The configuration takes one page of the volume.
        appliance::MountVolume("/volume2", kHundredMiB + kPage + c.spare, "/dev/md3");
        appliance::WriteFile(std::string("/volume2/") + c.conf, c.content);
        // Pins the available space to exactly 100 MiB plus the spare: exactly 100 MiB blocks, and
        // one more page passes.
        ASSERT_EQ(CORVFSGetFSAvailSize("/volume2"), kHundredMiB + c.spare) << name;
        // Counted before the check so the expectation sees only this case's line; adding the bool
        // adds one only when the case blocks.
        const size_t logged = LogCount("Out of free space for iSCSI LUN updater. root path: /volume2");
        auto outcome = Check();
        EXPECT_EQ(outcome.status, c.blocked ? 62 : 0) << name;
        EXPECT_EQ(outcome.verdict, c.blocked ? Blocked("FULL<br>[/volume2]") : Noted("")) << name;
        EXPECT_EQ(LogCount("Out of free space for iSCSI LUN updater. root path: /volume2"), logged + c.blocked)
            << name;
        // Unmounting and removing the volume gives the next case a fresh file system of its own
        // size.
        ASSERT_EQ(umount("/volume2"), 0);
        appliance::Remove("/volume2");
    }
}

TEST_F(CompatibilityCheck, ClusterRules)
{
    Patch();
    ActiveClusterNode();
    const std::string ldap = "/usr/corv/etc/corvservice.d/ldap-server.cfg";
    // LDAP with auto_start "yes" blocks below build 15017. The package rule blocks when "version
    // Widefold" exits 0, and a missing tool counts as no package. At 15016 with both, only the
    // LDAP reason appears.
    struct Case {
        int build;
        bool ldapEnabled;
        int packageTool; // exit status of "corvpkg version Widefold"; -1: no tool
        Verdict verdict;
    } cases[] = {
        {15016, true, 1, Blocked("LDAP<br>")},
        {15017, true, 1, Noted("")},
        {15016, false, 1, Noted("")},
        {25000, false, 0, Blocked("CLUSTERPKG:Widefold")},
        {15016, true, 0, Blocked("LDAP<br>")},
        {25000, false, -1, Noted("")},
    };
    for (const auto &c : cases) {
        const std::string name = std::to_string(c.build) + (c.ldapEnabled ? " ldap " : " ") +
                                 std::to_string(c.packageTool);
        Installed(7, 1, c.build);
        appliance::WriteFile(ldap, std::string(R"({"auto_start": ")") + (c.ldapEnabled ? "yes" : "no") +
                                       R"(", "init_job_map": {"upstart": ["ldap"]}})");
        // Removed each round so that a -1 case truly runs without the tool.
        appliance::Remove("/usr/corv/bin/corvpkg");
        if (c.packageTool >= 0) {
            appliance::InstallScriptedTool("/usr/corv/bin/corvpkg", {.otherwise = {.status = c.packageTool}});
        }
        auto outcome = Check();
        EXPECT_EQ(outcome.status, c.verdict == Noted("") ? 0 : 62) << name;
        EXPECT_EQ(outcome.verdict, c.verdict) << name;
        // After an LDAP block nothing is asserted about the tool, so whether the check ran it is
        // left open there.
        if (c.packageTool >= 0 && c.verdict != Blocked("LDAP<br>")) {
            const auto calls = appliance::ToolCalls("/usr/corv/bin/corvpkg");
            ASSERT_FALSE(calls.empty()) << name;
            EXPECT_EQ(calls.back().argv, (std::vector<std::string>{"/usr/corv/bin/corvpkg", "version", "Widefold"}));
        }
    }

    // Outside a cluster neither rule applies.
    appliance::Remove(HA_RUNNING_FLAG);
    appliance::WriteFile(HA_NOT_RUNNING_FLAG, "");
    Installed(7, 1, 15016);
    appliance::WriteFile(ldap, R"({"auto_start": "yes", "init_job_map": {"upstart": ["ldap"]}})");
    // The LDAP case that blocked inside the cluster passes here.
    EXPECT_EQ(Check().status, 0);
}

TEST_F(CompatibilityCheck, DisasterRecoveryAndTheContainerisedEdition)
{
    Patch();
    const std::string cznmctl = "/var/packages/Docker/target/tool/cznmctl";
    struct Case {
        bool drRunning;
        bool skipDr;
        int cznm; // exit status of the tool; -1: no tool
        Verdict verdict;
    } cases[] = {
        {true, false, -1, Blocked("DR<br>")},
        {true, true, -1, Noted("")},
        {false, false, 0, Blocked("CZNM")},
        {false, false, 3, Noted("")},
        {true, false, 0, Blocked("DR<br>")},
    };
    // The DR running flag blocks unless the skip flag is present. cznmctl blocks only when it
    // exits 0; exit 3 or no tool passes. With both, only the DR reason appears.
    for (const auto &c : cases) {
        appliance::Remove("/tmp/.systemdr.running");
        appliance::Remove("/tmp/.skip_dr_upgrade_check");
        appliance::Remove(cznmctl);
        // Exactly one of the two DR flags exists in each case; the not-running one is removed
        // again at the end of the round.
        appliance::WriteFile(c.drRunning ? "/tmp/.systemdr.running" : "/tmp/.systemdr.not.running", "");
        if (c.skipDr) {
            appliance::WriteFile("/tmp/.skip_dr_upgrade_check", "");
        }
        if (c.cznm >= 0) {
            appliance::InstallScriptedTool(cznmctl, {.otherwise = {.status = c.cznm}});
        }
        auto outcome = Check();
        EXPECT_EQ(outcome.verdict, c.verdict) << c.drRunning << c.skipDr << c.cznm;
        EXPECT_EQ(outcome.status, c.verdict == Noted("") ? 0 : 62);
        // The tool's arguments are checked only when DR did not block, the cases in which the CZNM
        // rule ran it.
        if (c.cznm >= 0 && !c.drRunning) {
            EXPECT_EQ(appliance::ToolCalls(cznmctl).back().argv,
                      (std::vector<std::string>{cznmctl, "--check-cznm-exist"}));
        }
        appliance::Remove("/tmp/.systemdr.not.running");
    }
}

TEST_F(CompatibilityCheck, TheVideoPackageNeedsBuild1555)
{
    Patch();
    struct Case {
        // Status 62 with no verdict means the check ended before writing one.
        const char *info; // null: no INFO
        int status;
        bool verdict;     // false: none written
    } cases[] = {
        {nullptr, 0, true},
        {"version=\"3.1.0\"\n", 62, true},
        {"version=\"3.1.0-1554\"\n", 62, true},
        {"version=\"3.1.0-1555\"\n", 0, true},
        {"version=\"3.2.0-2001-beta\"\n", 0, true},
        {"package=\"Reelbay\"\n", 62, false},
        {"version=\"-\"\n", 62, false},
    };
    // "3.1.0", which has no build, is blocked like 1554. "3.2.0-2001-beta" passes, so what follows
    // the build number does not matter. An INFO without a version, or with "-", ends without a
    // verdict. No package at all passes.
    for (const auto &c : cases) {
        // Clears the package each round so the nullptr case really has none.
        appliance::Remove("/var/packages/Reelbay");
        if (c.info != nullptr) {
            Package("Reelbay", c.info);
        }
        const std::string name = c.info != nullptr ? c.info : "no INFO";
        auto outcome = Check();
        EXPECT_EQ(outcome.status, c.status) << name;
        EXPECT_EQ(outcome.written, c.verdict) << name;
        if (c.status == 62 && c.verdict) {
            EXPECT_EQ(outcome.verdict, Blocked("REELBAY:ZNM:ZNM")) << name;
        }
    }
    // The log must hold each of these lines once all cases have run.
    EXPECT_TRUE(appliance::SyslogHas("Reelbay INFO access failed"));
    EXPECT_TRUE(appliance::SyslogHas("Version not enough: Reelbay"));
    EXPECT_TRUE(appliance::SyslogHas("Failed to get Reelbay version from"));
}

TEST_F(CompatibilityCheck, SoftNotesAreJoinedInOrder)
{
    Patch();
    struct Case {
        std::vector<std::string> packages;
        const char *folioset; // null: no document suite
        bool syncwell;
        // Notes keep a fixed order: INCOMPATIBLE, then NEVER, then FOLIOSET3. Audio Crest precedes
        // Note Pine although Notepine is installed first. Gridlane from 1.0 to 2.3.1 adds
        // FOLIOSET3, or FOLIOSET3+CLOUD with Syncwell; 0.9 and 3.0 add nothing.
        std::string reason;
    } cases[] = {
        {{}, nullptr, false, ""},
        {{"Notepine", "Audiocrest"}, nullptr, false, "NEVER:" + Item("Audio Crest") + Item("Note Pine") + "<br>"},
        {{"Photoloom"}, nullptr, false, "INCOMPATIBLE:" + Item("Photo Loom") + "<br>"},
        {{"Chatwell", "Mailhook"},
         nullptr,
         false,
         "INCOMPATIBLE:" + Item("Mail Hook") + "<br>NEVER:" + Item("Chat Well") + "<br>"},
        {{}, "2.3.1", false, "FOLIOSET3<br>"},
        {{}, "1.0", true, "FOLIOSET3+CLOUD<br>"},
        {{}, "0.9", false, ""},
        {{}, "3.0", false, ""},
        {{"Mediastack"}, "2.0", false, "NEVER:" + Item("Media Stack") + "<br>FOLIOSET3<br>"},
        // Installed but not enabled: not listed.
        {{"Unknownpkg"}, nullptr, false, ""},
    };
    for (const auto &c : cases) {
        appliance::Remove("/var/packages");
        for (const auto &id : c.packages) {
            Package(id);
        }
        if (c.folioset != nullptr) {
            appliance::WriteFile("/var/packages/Gridlane/INFO", std::string("version=\"") + c.folioset + "\"\n");
        }
        if (c.syncwell) {
            appliance::WriteFile("/var/packages/Syncwell/INFO", "version=\"1.0\"\n");
        }
        auto outcome = Check();
        EXPECT_EQ(outcome.verdict, Noted(c.reason)) << c.reason;
        // Even notes alone end with status 62 whenever the reason is not empty.
        EXPECT_EQ(outcome.status, c.reason.empty() ? 0 : 62) << c.reason;
    }
}

TEST_F(CompatibilityCheck, PackagesNeedTwiceTheirSizeOnAPlainVolume)
{
    appliance::Remove(kPatch);
    Patch();
    // The volume's free KB, and package sizes on either side of half of it.
    const int64_t freeKB = static_cast<int64_t>(CORVFSGetFSAvailSize(flowtest::kWorkVolume) / 1024);
    ASSERT_GT(freeKB, 1000);
    // A 1 GiB USB volume gives the step one external volume, which the log below counts.
    appliance::MountVolume("/volumeUSB1", uint64_t{1} << 30);
    struct Case {
        int64_t packageKB;
        bool note;
    } cases[] = {
        {freeKB / 2 - 1, false},
        {freeKB / 2, true},
        {freeKB * 10, true},
        {INT64_MAX, true},
        {-1, false},
    };
    // Sizes just below half the free space pass, while half or more get the FULL note. INT64_MAX,
    // which doubling would overflow, still gets it, and -1 passes.
    for (const auto &c : cases) {
        // Rewrites packageextractsize in the patch's VERSION in place; the call returns 1 on
        // success.
        ASSERT_EQ(WLIBCFileSetKeyValue((std::string(kPatch) + "/VERSION").c_str(), "packageextractsize",
                                       std::to_string(c.packageKB).c_str(), "%s=\"%s\"\n"),
                  1);
        auto outcome = Check();
        EXPECT_EQ(outcome.verdict, Noted(c.note ? "FULL<br>" : "")) << c.packageKB << " of " << freeKB;
    }
    EXPECT_TRUE(appliance::SyslogHas("[CheckPackageSizeFullVolume] Find [2] internal volume, external volume count= [1]"));
    EXPECT_TRUE(appliance::SyslogHas("CheckPackageSizeFullVolume, err=-1"));
}

TEST_F(DiskDatabases, ANewerDatabaseIsInstalledAndDecidesTheDrivesVerdict)
{
    const std::string older = Database(false); // not supported before 31500
    const std::string newer = Database(true);  // supported before 31500
    struct Case {
        const char *installed; // the installed version file; null: none
        const char *offered;
        bool installs;
    } cases[] = {
        {nullptr, "20", true},
        {"19\n", "20", true},
        {"20\n", "20", false},
        {"21\n", "20", false},
        {"9\n", "10", true}, // numbers, not texts
        {"x\n", "20", false},
        {"19\n", "x", false},
    };
    // The database installs only when both version files hold numbers and the offered one is
    // greater, compared as numbers so 10 beats 9. An unreadable "x" on either side keeps what is
    // there; the installed "x" is what makes fscanf fail in the log.
    for (const auto &c : cases) {
        const std::string name = std::string(c.installed != nullptr ? c.installed : "none ") + "-> " + c.offered;
        // Each round starts with no patch and an empty database folder.
        appliance::Remove(kPatch);
        appliance::Remove("/var/lib/disk-compatibility");
        appliance::MakeDir("/var/lib/disk-compatibility");
        if (c.installed != nullptr) {
            InstalledDatabase(c.installed, older);
        }
        Patch({.version = {{"buildnumber", "31000"}}, .diskDatabases = {{"qx200_host_v7", c.offered, newer}}});
        auto outcome = Check();
        const bool newerInstalled = appliance::Exists(kInstalledDb) && appliance::ReadFile(kInstalledDb) == newer;
        EXPECT_EQ(newerInstalled, c.installs) << name;
        if (c.installs) {
            EXPECT_EQ(appliance::ReadFile(kInstalledVersion), std::string(c.offered) + "\n") << name;
        } else if (c.installed != nullptr) {
            EXPECT_EQ(appliance::ReadFile(kInstalledVersion), c.installed) << name;
        }
        // The drive is judged by the database in place after the install.
        const bool supported = c.installs || c.installed == nullptr;
        // The patch build 31000 lies below 31500, so only the newer database supports the drive;
        // with nothing installed before, the offered one goes in and gives the same.
        EXPECT_EQ(outcome.verdict, Noted(supported ? "" : "DRIVES<br>")) << name;
    }
    EXPECT_TRUE(appliance::SyslogHas("Fail to fscanf from /var/lib/disk-compatibility/qx200_host_v7.version"));
}

TEST_F(DiskDatabases, TheDrivesAreJudgedForThePatchBuild)
{
    // This database supports the drive only before 31500. The patch ships only "other_v7", so this
    // database stays and the patch's build decides.
    InstalledDatabase("20\n", Database(true));
    struct Case {
        const char *build;
        bool makers;
        const char *reason;
    } cases[] = {
        {"31000", true, ""},
        {"31500", true, "DRIVES<br>"},
        // Only the maker's own drives are asked about.
        {"31500", false, ""},
    };
    for (const auto &c : cases) {
        appliance::Remove(kPatch);
        appliance::WriteFile("/run/corvstorage/disks/sda/vendor", c.makers ? "Corvanta\n" : "Other\n");
        Patch({.version = {{"buildnumber", c.build}}, .diskDatabases = {{"other_v7", "1", "{}"}}});
        auto outcome = Check();
        EXPECT_EQ(outcome.verdict, Noted(c.reason)) << c.build << c.makers;
        EXPECT_EQ(outcome.status, std::string(c.reason).empty() ? 0 : 62);
    }

    // Without the archive the whole step is skipped, the drives too.
    appliance::Remove(kPatch);
    appliance::WriteFile("/run/corvstorage/disks/sda/vendor", "Corvanta\n");
    Patch({.version = {{"buildnumber", "31500"}}});
    EXPECT_EQ(Check().verdict, Noted(""));
    EXPECT_TRUE(appliance::SyslogHas("/volume1/upd@te/DiskCompatibilityDB.tar does not exist"));

    // Nor with an archive that does not unpack.
    appliance::WriteFile(std::string(kPatch) + "/DiskCompatibilityDB.tar", "not a tar");
    EXPECT_EQ(Check().verdict, Noted(""));
    // The failing tar exits 2, and the log records it.
    EXPECT_TRUE(appliance::SyslogHas("untar fail: 2"));
}

// A key of the patch's database is outside input, of any length: one that
// takes the C library gigabytes or minutes to compile ("^" and 47 "\b"), or
// its stack to match ("()(\1\1)*" on any model), gives the verdict of a key
// that matches nothing or of one that matches the drive, and the check takes
// no more memory than with a trivial key (plus 64 MB).
TEST_F(DiskDatabases, AKeyTooCostlyToMatchGivesTheVerdictOfOneThatMatchesNothing)
{
    // Builds a key by repeating a unit the given number of times.
    const auto repeat = [](const std::string &unit, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) {
            text += unit;
        }
        return text;
    };
    const struct {
        std::string key;
        bool matches;
    } cases[] = {
        // The trivial key first: the memory the others are held to.
        {"^NOSUCHMODEL$", false},
        {"WD40EFRX", true},
        {"^WDC WD[0-9]{,5}EFRX", true},
        {"WD([0-9]*|X*)EFRX", true},
        {"^(x?|y?)WDC", true},
        {"()(\\1\\1)*", false},
        {"(|)(\\1\\1)*", false},
        {"WD{,100}{,100}", false},
        {"^" + repeat("\\b", 40), true},
        {"^" + repeat("\\b", 47), true},
        {"^" + repeat("(a?)?", 150), true},
        {repeat("(\\b|a)", 200), true},
    };
    long trivialKb = 0;
    for (const auto &c : cases) {
        std::string key;
        // Doubles each backslash so the key survives as a JSON string: a backslash and 'b' are
        // written as two backslashes and 'b', which JSON reads back as one.
        for (char ch : c.key) {
            key += ch == '\\' ? "\\\\" : std::string(1, ch);
        }
        SCOPED_TRACE(c.key.substr(0, 60));
        // Supported at the patch's build: a drive only the key lists.
        const std::string body = R"({"disk_compatbility_info": {")" + key + R"(": {"default": {"znm_ver": ["31500.0"],
            "compatibility_interval": [{"compatibility": "support"}, {"compatibility": "not_support"}]}}}})";
        appliance::Remove(kPatch);
        // The installed database is at 20 and the offered 21 always goes in, as the read-back
        // below confirms, so each key is the one judged.
        InstalledDatabase("20\n", Database(false));
        Patch({.version = {{"buildnumber", "31000"}}, .diskDatabases = {{"qx200_host_v7", "21", body}}});
        auto outcome = Check();
        EXPECT_EQ(appliance::ReadFile(kInstalledDb), body);
        EXPECT_EQ(outcome.verdict, Noted(c.matches ? "" : "DRIVES<br>"));
        EXPECT_EQ(outcome.status, c.matches ? 0 : 62);
        // The largest peak resident size of the programs run so far, the
        // updater among them.
        rusage children{};
        // RUSAGE_CHILDREN gives the largest peak among all waited-for children, in kilobytes on
        // Linux, so the value only rises across cases.
        getrusage(RUSAGE_CHILDREN, &children);
        // The first case fixes the baseline; 64 * 1024 KB is the 64 MB allowance.
        if (trivialKb == 0) {
            trivialKb = children.ru_maxrss;
        }
        EXPECT_LE(children.ru_maxrss, trivialKb + 64 * 1024);
    }
}

// The database goes in before its version number, and only with both: the
// installed version never claims a database that is not there.
TEST_F(DiskDatabases, AFailedMoveNeverLeavesANewerVersionOverAnOlderDatabase)
{
    const std::string older = Database(false);
    const std::string newer = Database(true);
    struct Case {
        bool withDb;        // the patch's archive holds the database
        bool dbMoveFails;
    } cases[] = {{false, false}, {true, true}};
    for (const auto &c : cases) {
        appliance::Remove(kPatch);
        // A file system with room for the installed pair only.
        umount("/var/lib/disk-compatibility");
        if (c.dbMoveFails) {
            appliance::MountVolume("/var/lib/disk-compatibility", 2 * kPage);
        }
        InstalledDatabase("19\n", older);
        std::optional<std::string> body;
        if (c.withDb) {
            body = newer;
        }
        // With body empty, the archive lacks the database, which is the "not exist" line in the
        // log.
        Patch({.diskDatabases = {{"qx200_host_v7", "20", body}}});
        Check();
        // In both rounds the old pair stays intact: version 19 with the older database.
        EXPECT_EQ(appliance::ReadFile(kInstalledVersion), "19\n") << c.withDb;
        EXPECT_EQ(appliance::ReadFile(kInstalledDb), older) << c.withDb;
    }
    EXPECT_TRUE(appliance::SyslogHas("/disk-compatibility/qx200_host_v7.db not exist"));
    EXPECT_TRUE(appliance::SyslogHas("Fail to update /var/lib/disk-compatibility/qx200_host_v7.db with "
                                     "/volume1/upd@te/DiskCompatibilityDB.tar."));
}

// tar and mv run in "/": a relative program path must not send them there.
TEST_F(DiskDatabases, ARelativeProgramPathStillFindsThePatch)
{
    const std::string newer = Database(true);
    Patch({.diskDatabases = {{"qx200_host_v7", "20", newer}}});
    // Runs as "./updater" from the patch folder. The installed database and version 20 show that
    // the archive was still found although tar and mv work in "/".
    auto outcome = Check("", "./updater", kPatch);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.verdict, Noted(""));
    EXPECT_EQ(appliance::ReadFile(kInstalledDb), newer);
    EXPECT_EQ(appliance::ReadFile(kInstalledVersion), "20\n");
}

} // namespace
