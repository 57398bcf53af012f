// "updater -p" against what a hostile patch, another local account or a
// full file system brings: texts with "%%", control characters or lengths
// beyond their buffers; a verdict path another account took first or takes
// while the check runs; a "/tmp" too small for the verdict; a database
// archive with links, FIFOs, device nodes, the patch's own file names or
// more bytes than the work volume holds; an install that runs out of room.
#include "compatibility_fixture.h"
#include "planted_files.h"

#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace {

using namespace compattest;
using flowtest::kPatch;
using appliance::Planted;
using Member = appliance::PatchOptions::ArchiveMember;

constexpr const char *kDatabaseDir = "/var/lib/disk-compatibility";
constexpr const char *kCznmTool = "/var/packages/Docker/target/tool/cznmctl";

std::string Repeat(std::string_view text, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// The short texts with these lines first (the first line holding a key is
// the one read).
std::string StringsWith(const std::string &lines)
{
    return lines + kStrings;
}

// The names in a directory with their kinds ("f" regular, "l" link, "d"
// directory, "p" FIFO, "c" device, "?" other), sorted.
std::set<std::string> Listing(const std::string &dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        struct stat st{};
        lstat(entry.path().c_str(), &st);
        const char *kind = S_ISREG(st.st_mode)   ? "f"
                           : S_ISLNK(st.st_mode) ? "l"
                           : S_ISDIR(st.st_mode) ? "d"
                           : S_ISFIFO(st.st_mode) ? "p"
                           : S_ISCHR(st.st_mode) ? "c"
                                                 : "?";
        names.insert(entry.path().filename().string() + ":" + kind);
    }
    return names;
}

// What is at a path: kind, owner and permission bits.
struct FileState {
    bool exists = false;
    bool regular = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};
FileState StateOf(const std::string &path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return {true, S_ISREG(st.st_mode), st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Names in "/tmp" that a verdict being written would leave behind.
std::set<std::string> VerdictLeftovers()
{
    std::set<std::string> left;
    for (const auto &name : Listing("/tmp")) {
        // A directory planted at the path is moved aside, not left over.
        if (name.rfind("customized_reason.", 0) == 0 && name.rfind("customized_reason.planted-", 0) != 0) {
            left.insert(name);
        }
    }
    return left;
}

class CompatibilityTexts : public CompatibilityCheck {
protected:
    // The installed system and the flags a case may have changed.
    void Plain()
    {
        Installed(7, 1, 25000);
        appliance::Remove("/tmp/.systemdr.running");
        appliance::Remove("/var/packages");
        appliance::Remove(kPatch);
    }
};

// The texts are printf-style: "%%" is one '%' (and "%%s" is the text
// "%s"); a control character never reaches the verdict, so the reason is
// always written, whole, on its one line.
TEST_F(CompatibilityTexts, PercentSignsAndControlCharactersInTheTexts)
{
    struct Case {
        const char *name;
        std::string lines;     // texts laid over the short ones
        std::function<void()> setUp;
        int status;
        Verdict verdict;
    } cases[] = {
        {"version block", "not_enough_version=\"Update to %s first, 100%% sure.\r Then retry\"\n",
         [] { Installed(6, 0, 7320); }, 62,
         {{"can_continue", "no"}, {"reason", "Update to ZNM 6.0-7321 first, 100% sure. Then retry"}}},
        {"escaped placeholder", "not_enough_version=\"%%s is not %s\"\n", [] { Installed(6, 0, 7320); }, 62,
         {{"can_continue", "no"}, {"reason", "%s is not ZNM 6.0-7321"}}},
        {"plain block text", "block_new_znm_dr_desc=\"DR\t90%%\x01\x1b\x7f full\"\n",
         [] { appliance::WriteFile("/tmp/.systemdr.running", ""); }, 62, Blocked("DR90% full<br>")},
        {"two placeholders", "update_to_new_reelbay=\"%s%%%s\rnow\"\n",
         [] { Package("Reelbay", "version=\"3.1.0-1000\"\n"); }, 62, Blocked("ZNM%ZNMnow")},
        {"notes", "full_volume_desc=\"usage above 90%% on /volume1\"\nmust_read_description_short=\"READ\rME 100%%\"\n",
         [] { Package("Notepine"); }, 62,
         {{"leading_note", "README 100%"},
          {"can_continue", "yes"},
          {"reason", "NEVER:" + Item("Note Pine") + "<br>usage above 90% on /volume1<br>"}}},
    };
    for (const auto &c : cases) {
        Plain();
        c.setUp();
        // The package space note comes with a package size no volume holds.
        Patch({.version = {{"packageextractsize", "999999999"}}, .strings = {{"enu", StringsWith(c.lines)}}});
        auto outcome = Check();
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.verdict, c.verdict) << c.name;
    }
}

// A text longer than its buffer is cut to fit, never dropped: a block
// stays a block, and no character is cut in two.
TEST_F(CompatibilityTexts, ALongTextIsCutAtACharacterAndStillCounts)
{
    const std::string cyrillic = "\xD0\x94";          // 2 bytes
    const std::string euro = "\xE2\x82\xAC";          // 3 bytes
    const std::string grin = "\xF0\x9F\x98\x80";      // 4 bytes
    struct Case {
        const char *name;
        std::string lines;
        bool oldSystem;
        Verdict verdict;
    } cases[] = {
        // 602 bytes into 511: the character across the cut goes.
        {"cyrillic version text", "not_enough_version=\"%s" + Repeat(cyrillic, 300) + "\"\n", true,
         {{"can_continue", "no"}, {"reason", "ZNM 6.0-7321" + Repeat(cyrillic, 254)}}},
        // The placeholder lies beyond the cut.
        {"placeholder cut off", "not_enough_version=\"" + Repeat(euro, 200) + "%s\"\n", true,
         {{"can_continue", "no"}, {"reason", Repeat(euro, 170)}}},
        {"511 bytes fit", "not_enough_version=\"%s" + std::string(509, 'x') + "\"\n", true,
         {{"can_continue", "no"}, {"reason", "ZNM 6.0-7321" + std::string(509, 'x')}}},
        {"512 bytes do not", "not_enough_version=\"%s" + std::string(510, 'x') + "\"\n", true,
         {{"can_continue", "no"}, {"reason", "ZNM 6.0-7321" + std::string(509, 'x')}}},
        {"leading note", "must_read_description_short=\"" + Repeat(grin, 300) + "\"\n", false,
         {{"leading_note", Repeat(grin, 255)}, {"can_continue", "yes"}, {"reason", ""}}},
    };
    for (const auto &c : cases) {
        Plain();
        if (c.oldSystem) {
            Installed(6, 0, 7000);
        }
        Patch({.strings = {{"enu", StringsWith(c.lines)}}});
        auto outcome = Check();
        EXPECT_EQ(outcome.status, c.oldSystem ? 62 : 0) << c.name;
        EXPECT_EQ(outcome.verdict, c.verdict) << c.name;
    }
}

class CompatibilityVerdictFile : public CompatibilityCheck {};

// Another account takes the verdict's path before the check or while it
// runs (from a tool the check starts): the verdict is still root's own
// file, mode 0644, holding this check's lines only, and nothing is written
// through a link.
TEST_F(CompatibilityVerdictFile, WhateverIsPlantedTheVerdictIsRootsAndWhole)
{
    Patch();
    appliance::WriteFile("/etc/victim", "victim\n");
    struct Plant {
        const char *name;
        Planted what;
    } plants[] = {
        {"another account's file",
         {.kind = Planted::Kind::File, .content = "leading_note=planted\nreason=planted\n", .mode = 0666}},
        {"link to a file", {.kind = Planted::Kind::Link, .content = "/etc/victim"}},
        {"link to nothing", {.kind = Planted::Kind::Link, .content = "/etc/made-through-link"}},
        {"directory", {.kind = Planted::Kind::Dir, .mode = 0777}},
        {"FIFO", {.kind = Planted::Kind::Fifo, .mode = 0666}},
    };
    for (const auto &plant : plants) {
        for (bool during : {false, true}) {
            for (bool block : {true, false}) {
                const std::string name =
                    std::string(plant.name) + (during ? " while the check runs" : " before") + (block ? ", block" : "");
                appliance::Remove(kVerdictFile);
                appliance::ToolScenario tool{.otherwise = {.status = block ? 0 : 1}};
                if (during) {
                    tool.otherwise.script = appliance::PlantScript(kVerdictFile, plant.what);
                } else {
                    appliance::Plant(kVerdictFile, plant.what);
                    if (plant.what.kind == Planted::Kind::Dir) {
                        appliance::Plant(std::string(kVerdictFile) + "/inside", {.content = "x"});
                    }
                }
                appliance::InstallScriptedTool(kCznmTool, tool);
                auto outcome = Check();
                EXPECT_EQ(outcome.status, block ? 62 : 0) << name;
                EXPECT_EQ(outcome.verdict, block ? Blocked("CZNM") : Noted("")) << name;
                const FileState verdict = StateOf(kVerdictFile);
                EXPECT_TRUE(verdict.regular) << name;
                EXPECT_EQ(verdict.uid, 0u) << name;
                EXPECT_EQ(verdict.gid, 0u) << name;
                EXPECT_EQ(verdict.mode, 0644u) << name;
                EXPECT_EQ(appliance::ReadFile("/etc/victim"), "victim\n") << name;
                EXPECT_FALSE(appliance::Exists("/etc/made-through-link")) << name;
                EXPECT_EQ(VerdictLeftovers(), std::set<std::string>{}) << name;
                // A planted directory is moved aside whole, never emptied.
                for (const auto &entry : Listing("/tmp")) {
                    const std::string left = entry.substr(0, entry.rfind(':'));
                    if (left.rfind("customized_reason.planted-", 0) == 0) {
                        EXPECT_EQ(plant.what.kind, Planted::Kind::Dir) << name;
                        EXPECT_EQ(appliance::Exists("/tmp/" + left + "/inside"), !during) << name;
                        appliance::Remove("/tmp/" + left);
                    }
                }
            }
        }
    }
}

// A directory at the path that cannot be removed (a mount point): the
// check fails as for any verdict it cannot write, without a verdict.
TEST_F(CompatibilityVerdictFile, ADirectoryThatCannotGoFailsTheCheck)
{
    Patch();
    appliance::MountVolume(kVerdictFile, kPage);
    auto outcome = Check();
    EXPECT_EQ(outcome.status, 62);
    EXPECT_FALSE(StateOf(kVerdictFile).regular);
    EXPECT_TRUE(appliance::SyslogHas("Failed to write the verdict /tmp/customized_reason"));
    EXPECT_TRUE(appliance::SyslogHas("Failed to set key value"));
    EXPECT_EQ(VerdictLeftovers(), std::set<std::string>{});
}

// The check takes its texts, databases and archive from the program's own
// directory, so that directory counts only as the update flow takes a
// patch directory: root's own, not a link, that no other account can write
// (else the verdict would be another account's choice). Otherwise the
// check ends as when it cannot run: 62 and no verdict.
TEST_F(CompatibilityCheck, AProgramDirectoryAnotherAccountCouldWriteGivesNoVerdict)
{
    Patch();
    const std::string program = std::string(kPatch) + "/updater";
    const struct {
        const char *what;
        std::string change;
        std::string argv0;
        bool refused;
    } cases[] = {
        {"root's own directory", "true", program, false},
        {"another account's directory", "chown 65534:65534 " + std::string(kPatch), program, true},
        {"root's directory every account can write", "chmod 0777 " + std::string(kPatch), program, true},
        {"a link to root's own directory", "ln -s upd@te /volume1/linked", "/volume1/linked/updater", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Remove(kVerdictFile);
        ASSERT_EQ(appliance::RunCommand(c.change).status, 0);
        const char *refusal = "is not root's own directory that no other account can write";
        const size_t refusals = LogCount(refusal);
        auto outcome = Check("", c.argv0);
        EXPECT_EQ(outcome.status, c.refused ? 62 : 0);
        EXPECT_EQ(outcome.written, !c.refused);
        EXPECT_EQ(LogCount(refusal) > refusals, c.refused);
        ASSERT_EQ(appliance::RunCommand("chown 0:0 " + std::string(kPatch) + " && chmod 0755 " +
                                        std::string(kPatch) + " && rm -f /volume1/linked")
                      .status,
                  0);
    }
}

// What the check reads from the program's directory (the patch's version,
// its database archive) it reads in the directory it judged, never under
// that directory's absolute name looked up again from the top. Here the
// work volume's top is open to every account, which, once the directory
// was judged (at the container tool's start), renames the patch away and
// puts its own under the name, with a database saying the drive is not
// supported: that database is never installed nor believed.
TEST_F(DiskDatabases, TheCheckReadsTheDirectoryItJudgedWhateverIsRenamedAboveIt)
{
    const std::string judged = std::string(flowtest::kWorkVolume) + "/judged";
    const std::string planted = std::string(flowtest::kWorkVolume) + "/planted";
    Patch({.version = {{"buildnumber", "31000"}}, .diskDatabases = {{"qx200_host_v7", "20", Database(true)}}});
    Build({.version = {{"buildnumber", "31000"}}, .diskDatabases = {{"qx200_host_v7", "99", Database(false)}}},
          planted);
    ASSERT_EQ(appliance::RunCommand("chown -R 65534:65534 " + planted).status, 0);
    ASSERT_EQ(chmod(flowtest::kWorkVolume, 0777), 0);
    const std::string swap = std::string("cd ") + flowtest::kWorkVolume +
                             " && [ ! -e judged ] && mv upd@te judged && mv planted upd@te";
    appliance::InstallTool(kCznmTool, "#!/bin/sh\n" + appliance::AsOtherAccount(swap) + " 2>/dev/null\nexit 1\n");

    auto outcome = Check();
    EXPECT_TRUE(appliance::Exists(judged)) << "the directory was never swapped";
    EXPECT_EQ(appliance::ReadFile(kInstalledVersion), "20\n");
    EXPECT_EQ(appliance::ReadFile(kInstalledDb), Database(true));
    EXPECT_EQ(outcome.verdict, Noted(""));
    EXPECT_EQ(outcome.status, 0);
}

class CompatibilityFlags : public CompatibilityCheck {
protected:
    // The name beside path that a planting there was moved to, if any.
    static std::string PlantingMovedAside(const std::string &path)
    {
        const std::string prefix = path.substr(path.rfind('/') + 1) + ".planted-";
        for (const auto &entry : std::filesystem::directory_iterator("/tmp")) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) {
                return entry.path().string();
            }
        }
        return {};
    }
};

// The disaster-recovery block is root's to raise and to lift: what another
// account leaves at a flag's name in the shared "/tmp", before the check or
// while it runs (from the package tool that the check starts on a cluster
// node), is no flag, and a link there makes root create nothing.
TEST_F(CompatibilityFlags, OnlyRootsOwnFlagsRaiseOrLiftTheDisasterRecoveryBlock)
{
    constexpr const char *kRunning = "/tmp/.systemdr.running";
    constexpr const char *kSkip = "/tmp/.skip_dr_upgrade_check";
    Patch();
    ActiveClusterNode();
    appliance::ShareTmp();
    appliance::WriteFile("/etc/victim", "victim\n");
    struct Case {
        const char *name;
        bool drConfigured; // "runsystemdr" of the configuration
        const char *at;
        Planted what;
        bool during;
        bool blocked;
    } cases[] = {
        {"another account's running flag", false, kRunning, {}, false, false},
        {"another account's running flag while the check runs", false, kRunning, {}, true, false},
        {"a link to root's file at the running flag", false, kRunning,
         {.kind = Planted::Kind::Link, .content = "/etc/victim"}, false, false},
        {"a FIFO at the running flag", false, kRunning, {.kind = Planted::Kind::Fifo}, false, false},
        {"a link to nothing at the running flag", true, kRunning,
         {.kind = Planted::Kind::Link, .content = "/etc/nologin"}, false, true},
        {"another account's skip flag", true, kSkip, {}, false, true},
        {"another account's skip flag while the check runs", true, kSkip, {}, true, true},
        {"a link to root's file at the skip flag", true, kSkip, {.kind = Planted::Kind::Link, .content = "/etc/victim"},
         false, true},
        {"a directory at the skip flag", true, kSkip, {.kind = Planted::Kind::Dir, .mode = 0777}, false, true},
    };
    for (const auto &c : cases) {
        for (const char *flag : {kRunning, kSkip, "/tmp/.systemdr.not.running"}) {
            appliance::Remove(flag);
        }
        appliance::WriteFile("/etc/corvinfo.conf", std::string("runsystemdr=") + (c.drConfigured ? "yes" : "no") + "\n");
        appliance::ToolScenario tool{.otherwise = {.status = 1}};
        if (c.during) {
            tool.otherwise.script = appliance::AsOtherAccount(appliance::PlantScript(c.at, c.what));
        } else {
            appliance::Plant(c.at, c.what);
        }
        appliance::InstallScriptedTool("/usr/corv/bin/corvpkg", tool);
        auto outcome = Check();
        EXPECT_EQ(outcome.status, c.blocked ? 62 : 0) << c.name;
        EXPECT_EQ(outcome.verdict, c.blocked ? Blocked("DR<br>") : Noted("")) << c.name;
        EXPECT_EQ(appliance::ToolCalls("/usr/corv/bin/corvpkg").size(), 1u) << c.name;
        // Left alone, or moved aside whole where root's own flag was made.
        const std::string aside = PlantingMovedAside(c.at);
        EXPECT_EQ(StateOf(aside.empty() ? c.at : aside).uid, appliance::kOtherAccount) << c.name;
        if (!aside.empty()) {
            EXPECT_EQ(StateOf(c.at).uid, 0u) << c.name;
            appliance::Remove(aside);
        }
        EXPECT_FALSE(appliance::Exists("/etc/nologin")) << c.name;
        EXPECT_EQ(appliance::ReadFile("/etc/victim"), "victim\n") << c.name;
    }
}

class CompatibilityTinyTmp : public DiskDatabases {
protected:
    void TearDown() override
    {
        umount("/tmp");
        DiskDatabases::TearDown();
    }
};

// A "/tmp" with room for part of the verdict only: no verdict at all (and
// no part of one left behind), and the check fails; with room for it, the
// same verdict is written whole.
TEST_F(CompatibilityTinyTmp, AVerdictThatDoesNotFitLeavesNone)
{
    // Every part of the verdict at its longest: more than a page.
    const std::string lines = "must_read_description_short=\"" + std::string(1023, 'R') + "\"\n" +
                              "incompatible_desc=\"" + std::string(511, 'I') + "\"\n" + "never_support_desc=\"" +
                              std::string(511, 'N') + "\"\n" + "full_volume_desc=\"" + std::string(511, 'F') +
                              "\"\n" + "update_to_folioset3=\"" + std::string(511, 'D') + "\"\n" +
                              "fwupgrade_upgrade_znm_warning=\"" + std::string(1023, 'W') + "\"\n";
    InstalledDatabase("20\n", Database(true));
    Patch({.version = {{"buildnumber", "31500"}, {"packageextractsize", "999999999"}},
           .strings = {{"enu", StringsWith(lines)}},
           .diskDatabases = {{"other_v7", "1", "{}"}}});
    for (const char *id : {"Mailhook", "Photoloom", "Audiocrest", "Chatwell", "Cloudferry", "Mediastack", "Notepine"}) {
        Package(id);
    }
    appliance::WriteFile("/var/packages/Gridlane/INFO", "version=\"2.0\"\n");

    struct Case {
        uint64_t room; // pages of "/tmp" free before the check
        bool written;
    } cases[] = {{2, true}, {1, false}};
    for (const auto &c : cases) {
        umount("/tmp");
        appliance::MountVolume("/tmp", 3 * kPage);
        ASSERT_EQ(chmod("/tmp", 01777), 0);
        appliance::WriteFile(HA_NOT_RUNNING_FLAG, "");
        // What others keep in "/tmp".
        appliance::WriteFile("/tmp/other", std::string((3 - c.room) * kPage, 'o'));
        auto outcome = Check();
        EXPECT_EQ(outcome.status, 62) << c.room;
        EXPECT_EQ(outcome.written, c.written) << c.room;
        if (c.written) {
            ASSERT_EQ(outcome.verdict.size(), 3u);
            EXPECT_EQ(outcome.verdict[0], (std::pair<std::string, std::string>{"leading_note", std::string(1023, 'R')}));
            EXPECT_EQ(outcome.verdict[1], (std::pair<std::string, std::string>{"can_continue", "yes"}));
            EXPECT_GT(appliance::ReadFile(kVerdictFile).size(), kPage);
        } else {
            EXPECT_TRUE(appliance::SyslogHas("Failed to write the verdict /tmp/customized_reason"));
        }
        EXPECT_EQ(VerdictLeftovers(), std::set<std::string>{}) << c.room;
    }
}

class CompatibilityDatabaseInstall : public DiskDatabases {
protected:
    void TearDown() override
    {
        umount(kDatabaseDir);
        DiskDatabases::TearDown();
    }
};

// The patch lies on a data volume and the databases on the system
// partition: an install that runs out of room there, at the database or at
// its version file, leaves the installed pair as it was, and the drives
// are judged by it; with room, the new pair is in place.
TEST_F(CompatibilityDatabaseInstall, AnInstallThatRunsOutOfRoomKeepsTheInstalledPair)
{
    const std::string older = Database(false);
    // About 100 KiB, still the database it says (blanks end JSON text).
    const std::string newer = Database(true) + std::string(100 * 1024, ' ');
    const uint64_t newerPages = (newer.size() + kPage - 1) / kPage;
    Patch({.version = {{"buildnumber", "31000"}}, .diskDatabases = {{"qx200_host_v7", "20", newer}}});
    struct Case {
        const char *name;
        uint64_t pages; // the file system's size
        bool installs;
    } cases[] = {
        {"64 KiB", 16, false},
        // The installed pair and the new database fit, its version does not.
        {"no room for the version", 2 + newerPages, false},
        {"room for both", 4 + newerPages, true},
    };
    for (const auto &c : cases) {
        umount(kDatabaseDir);
        appliance::MountVolume(kDatabaseDir, c.pages * kPage);
        InstalledDatabase("19\n", older);
        const size_t failures = LogCount("Fail to update /var/lib/disk-compatibility/qx200_host_v7");
        auto outcome = Check();
        EXPECT_EQ(appliance::ReadFile(kInstalledVersion), c.installs ? "20\n" : "19\n") << c.name;
        EXPECT_EQ(appliance::ReadFile(kInstalledDb), c.installs ? newer : older) << c.name;
        EXPECT_EQ(Listing(kDatabaseDir), (std::set<std::string>{"qx200_host_v7.db:f", "qx200_host_v7.version:f"}))
            << c.name;
        EXPECT_EQ(outcome.verdict, Noted(c.installs ? "" : "DRIVES<br>")) << c.name;
        EXPECT_EQ(LogCount("Fail to update /var/lib/disk-compatibility/qx200_host_v7"), failures + !c.installs)
            << c.name;
    }
}

class CompatibilityDatabaseArchive : public DiskDatabases {
protected:
    // The names in the patch's directory.
    static std::set<std::string> PatchListing() { return Listing(kPatch); }
};

// Only regular files are installed, checked without following links, from
// an unpacked directory that is no link; nothing blocks on a FIFO, and the
// archive's owners and modes are not kept.
TEST_F(CompatibilityDatabaseArchive, OnlyRegularFilesAreInstalled)
{
    const std::string older = Database(false);
    const std::string newer = Database(true);
    appliance::WriteFile("/tmp/secret", newer);
    appliance::WriteFile("/tmp/version20", "20\n");
    const std::string db = "disk-compatibility/qx200_host_v7.db";
    const std::string version = "disk-compatibility/qx200_host_v7.version";
    struct Case {
        const char *name;
        bool installed;                   // an older pair is installed first
        std::vector<Member> members;
        bool installs;
    } cases[] = {
        {"database links out", true,
         {{.name = version, .content = "20\n"}, {.kind = Member::Kind::Link, .name = db, .content = "/tmp/secret"}},
         false},
        {"database links out, nothing installed", false,
         {{.name = version, .content = "20\n"}, {.kind = Member::Kind::Link, .name = db, .content = "/tmp/secret"}},
         false},
        {"version links out", true,
         {{.kind = Member::Kind::Link, .name = version, .content = "/tmp/version20"}, {.name = db, .content = newer}},
         false},
        {"version is a FIFO", true, {{.kind = Member::Kind::Fifo, .name = version}, {.name = db, .content = newer}},
         false},
        {"version is a FIFO, nothing installed", false,
         {{.kind = Member::Kind::Fifo, .name = version}, {.name = db, .content = newer}}, false},
        {"database is a FIFO", true, {{.name = version, .content = "20\n"}, {.kind = Member::Kind::Fifo, .name = db}},
         false},
        {"database is the null device", false,
         {{.name = version, .content = "20\n"}, {.kind = Member::Kind::CharDevice, .name = db, .major = 1, .minor = 3}},
         false},
        {"database is a directory", true,
         {{.name = version, .content = "20\n"}, {.kind = Member::Kind::Dir, .name = db}}, false},
        // Another account's world-writable set-user-id file in the
        // archive: installed as root's, 0644.
        {"owner and mode of the archive", false,
         {{.name = version, .content = "20\n", .mode = 0666, .uid = appliance::kOtherAccount},
          {.name = db, .content = newer, .mode = 04777, .uid = appliance::kOtherAccount}},
         true},
    };
    for (const auto &c : cases) {
        appliance::Remove(kPatch);
        appliance::Remove(kDatabaseDir);
        appliance::MakeDir(kDatabaseDir);
        if (c.installed) {
            InstalledDatabase("19\n", older);
        }
        Patch({.version = {{"buildnumber", "31000"}}, .diskArchiveMembers = c.members});
        auto outcome = Check();
        // Without a database the drive's verdict is unknown: a note too.
        EXPECT_EQ(outcome.verdict, Noted(c.installs ? "" : "DRIVES<br>")) << c.name;
        if (c.installs) {
            EXPECT_EQ(appliance::ReadFile(kInstalledDb), newer) << c.name;
            EXPECT_EQ(appliance::ReadFile(kInstalledVersion), "20\n") << c.name;
            for (const char *path : {kInstalledDb, kInstalledVersion}) {
                const FileState state = StateOf(path);
                EXPECT_EQ(state.uid, 0u) << c.name << " " << path;
                EXPECT_EQ(state.gid, 0u) << c.name << " " << path;
                EXPECT_EQ(state.mode, 0644u) << c.name << " " << path;
            }
        } else if (c.installed) {
            EXPECT_EQ(appliance::ReadFile(kInstalledDb), older) << c.name;
            EXPECT_EQ(appliance::ReadFile(kInstalledVersion), "19\n") << c.name;
        } else {
            EXPECT_EQ(Listing(kDatabaseDir), std::set<std::string>{}) << c.name;
        }
        for (const auto &entry : Listing(kDatabaseDir)) {
            EXPECT_EQ(entry.back(), 'f') << c.name << " " << entry;
        }
        EXPECT_EQ(appliance::ReadFile("/tmp/secret"), newer) << c.name;
        EXPECT_EQ(appliance::ReadFile("/tmp/version20"), "20\n") << c.name;
    }
    EXPECT_TRUE(appliance::SyslogHas("/disk-compatibility/qx200_host_v7.db not exist"));
    EXPECT_TRUE(appliance::SyslogHas("/disk-compatibility/qx200_host_v7.version not exist"));
    // Every archive unpacked, the device node too: each was refused by the
    // install, not by tar.
    EXPECT_FALSE(appliance::SyslogHas("untar fail"));
}

// A lone directory link in the archive: the directory it points at is
// neither walked nor emptied.
TEST_F(CompatibilityDatabaseArchive, ADirectoryLinkLeadsNowhere)
{
    InstalledDatabase("19\n", Database(false));
    appliance::WriteFile("/tmp/elsewhere/qx200_host_v7.version", "20\n");
    appliance::WriteFile("/tmp/elsewhere/qx200_host_v7.db", Database(true));
    Patch({.version = {{"buildnumber", "31000"}},
           .diskArchiveMembers = {{.kind = Member::Kind::Link, .name = "disk-compatibility",
                                   .content = "/tmp/elsewhere"}}});
    auto outcome = Check();
    EXPECT_EQ(outcome.verdict, Noted("DRIVES<br>"));
    EXPECT_EQ(appliance::ReadFile(kInstalledVersion), "19\n");
    EXPECT_EQ(appliance::ReadFile(kInstalledDb), Database(false));
    EXPECT_EQ(Listing("/tmp/elsewhere"), (std::set<std::string>{"qx200_host_v7.db:f", "qx200_host_v7.version:f"}));
    EXPECT_TRUE(appliance::SyslogHas("/disk-compatibility is not a directory, no database is installed"));
}

// Nothing of the patch's or the installed databases is opened in a way
// that blocks: the archive itself, or an installed version file, as a FIFO
// (a check that hung here would never end).
TEST_F(CompatibilityDatabaseArchive, FifosNeverHangTheCheck)
{
    InstalledDatabase("19\n", Database(false));
    Patch({.version = {{"buildnumber", "31000"}}});
    appliance::Plant(std::string(kPatch) + "/DiskCompatibilityDB.tar", {.kind = Planted::Kind::Fifo, .mode = 0644});
    auto outcome = Check();
    EXPECT_EQ(outcome.verdict, Noted(""));
    EXPECT_TRUE(appliance::SyslogHas("/volume1/upd@te/DiskCompatibilityDB.tar is not a regular file"));

    appliance::Remove(kPatch);
    appliance::Plant(kInstalledVersion, {.kind = Planted::Kind::Fifo, .mode = 0644});
    Patch({.version = {{"buildnumber", "31000"}}, .diskDatabases = {{"qx200_host_v7", "20", Database(true)}}});
    outcome = Check();
    EXPECT_EQ(outcome.verdict, Noted("DRIVES<br>"));
    EXPECT_TRUE(appliance::SyslogHas("/var/lib/disk-compatibility/qx200_host_v7.version not exist"));
    EXPECT_EQ(appliance::ReadFile(kInstalledDb), Database(false));
}

// The archive is unpacked apart from the patch's own files and removed
// again: a member named like one of them changes nothing of the patch, and
// an archive bigger than the work volume's room leaves the room as it was.
TEST_F(CompatibilityDatabaseArchive, TheArchiveIsUnpackedApartAndRemoved)
{
    const std::string newer = Database(true);
    Patch({.version = {{"buildnumber", "31000"}},
           .diskDatabases = {{"qx200_host_v7", "20", newer}},
           .diskArchiveMembers = {{.name = "VERSION", .content = "buildnumber=\"1\"\n"},
                                  {.name = "texts/enu/strings", .content = "must_read_description_short=\"X\"\n"}}});
    const std::string version = appliance::ReadFile(std::string(kPatch) + "/VERSION");
    const auto before = PatchListing();
    auto outcome = Check();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.verdict, Noted(""));
    EXPECT_EQ(appliance::ReadFile(kInstalledDb), newer);
    EXPECT_EQ(appliance::ReadFile(std::string(kPatch) + "/VERSION"), version);
    EXPECT_EQ(appliance::ReadFile(std::string(kPatch) + "/texts/enu/strings"), kStrings);
    EXPECT_EQ(PatchListing(), before);
}

TEST_F(CompatibilityDatabaseArchive, AnArchiveTooBigForTheVolumeLeavesItsRoom)
{
    InstalledDatabase("19\n", Database(false));
    ASSERT_EQ(umount(flowtest::kWorkVolume), 0);
    appliance::MountVolume(flowtest::kWorkVolume, 4 << 20, "/dev/md2");
    // The patch first without the archive, to learn the room it leaves.
    Patch();
    const uint64_t room = CORVFSGetFSAvailSize(flowtest::kWorkVolume);
    appliance::Remove(kPatch);
    // The archive fits once, its unpacked member not again beside it.
    const uint64_t member = room * 3 / 5 / kPage * kPage;
    Patch({.version = {{"buildnumber", "31000"}},
           .diskDatabases = {{"qx200_host_v7", "20", Database(true)}},
           .diskArchiveMembers = {{.kind = Member::Kind::Big, .name = "disk-compatibility/zz_big.db",
                                   .size = member}}});
    const uint64_t free = CORVFSGetFSAvailSize(flowtest::kWorkVolume);
    const auto before = PatchListing();
    auto outcome = Check();
    EXPECT_TRUE(appliance::SyslogHas("untar fail: 2"));
    EXPECT_EQ(CORVFSGetFSAvailSize(flowtest::kWorkVolume), free);
    EXPECT_EQ(PatchListing(), before);
    // The step is skipped: nothing installed, no drive judged.
    EXPECT_EQ(outcome.verdict, Noted(""));
    EXPECT_EQ(appliance::ReadFile(kInstalledVersion), "19\n");
    EXPECT_EQ(appliance::ReadFile(kInstalledDb), Database(false));
}

// The texts and the database archive come with the patch, unpacked by
// root's tar with the archive's owners and modes: each counts only as a
// member of a patch does, root's own (in root's own directories) that no
// other account may write, writable by root's own group at most, reached
// through a link only when it is relative and stays inside the patch.
// Anything else is taken as absent: without texts the check fails with no
// verdict, without the archive no database is installed and no drive
// judged.
TEST_F(DiskDatabases, TextsAndDatabasesAnotherAccountCouldWriteAreTakenAsAbsent)
{
    const std::string older = Database(false); // the drive not supported before 31500
    const std::string newer = Database(true);
    const struct {
        const char *what;
        const char *change; // shell lines run in the patch directory
        bool textsCount;
        bool archiveCounts;
    } cases[] = {
        {"as unpacked", "true", true, true},
        {"the texts another account's", "chown 65534:65534 texts/enu/strings", false, true},
        {"the texts writable by another group", "chgrp 65534 texts/enu/strings && chmod 0664 texts/enu/strings",
         false, true},
        {"the language's directory writable by others", "chmod 0777 texts/enu", false, true},
        {"the texts' directory a link to root's own", "mv texts /volume1/texts && ln -s /volume1/texts texts", false,
         true},
        {"the texts a link that climbs out and back", "mv texts/enu/strings texts/enu/s && ln -s ../../../upd@te/texts/enu/s texts/enu/strings",
         false, true},
        {"the archive another account's", "chown 65534:65534 DiskCompatibilityDB.tar", true, false},
        {"the archive writable by others", "chmod 0666 DiskCompatibilityDB.tar", true, false},
        {"the archive writable by another group", "chgrp 65534 DiskCompatibilityDB.tar && chmod 0664 DiskCompatibilityDB.tar", true, false},
        {"the archive a link to a path from the top",
         "mv DiskCompatibilityDB.tar db.tar && ln -s /volume1/upd@te/db.tar DiskCompatibilityDB.tar", true, false},
        // As a build machine's umask 002 leaves them, unpacked with ids 0:0.
        {"everything writable by root's group", "find . -type d -exec chmod 0775 {} + && find . -type f -exec chmod 0664 {} +", true, true},
        {"the texts and the archive relative links inside the patch",
         "mv texts/enu/strings texts/strings.real && ln -s ../strings.real texts/enu/strings && "
         "mkdir db && mv DiskCompatibilityDB.tar db/ && ln -s db/./DiskCompatibilityDB.tar DiskCompatibilityDB.tar",
         true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Remove(kPatch);
        appliance::Remove("/volume1/texts");
        appliance::Remove(kVerdictFile);
        InstalledDatabase("19\n", older);
        Patch({.version = {{"buildnumber", "31000"}}, .diskDatabases = {{"qx200_host_v7", "20", newer}}});
        const auto changed = appliance::RunCommand("cd " + corv::ShellQuote(kPatch) + " && " + c.change);
        ASSERT_EQ(changed.status, 0) << changed.output;
        const char *refusal = "is not root's own";
        const size_t refusals = LogCount(refusal);

        auto outcome = Check();
        EXPECT_EQ(LogCount(refusal) > refusals, !c.textsCount || !c.archiveCounts);
        EXPECT_EQ(appliance::ReadFile(kInstalledDb), c.textsCount && c.archiveCounts ? newer : older);
        if (!c.textsCount) {
            EXPECT_EQ(outcome.status, 62);
            EXPECT_FALSE(outcome.written);
            continue;
        }
        // The newer database finds the drive supported; without the archive
        // the drives are not asked about at all.
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.verdict, Noted(""));
    }
}

// The patch's "VERSION" decides the databases' intervals and the version
// rule of the check: one that does not count as a member of a patch does
// is taken as absent, and the check ends as it ends without one.
TEST_F(DiskDatabases, AVersionAnotherAccountCouldWriteIsTakenAsAbsent)
{
    const std::string newer = Database(true);
    const auto Outcomes = [&](const std::string &change) {
        appliance::Remove(kPatch);
        appliance::Remove(kVerdictFile);
        InstalledDatabase("19\n", Database(false));
        Patch({.version = {{"buildnumber", "31000"}}, .diskDatabases = {{"qx200_host_v7", "20", newer}}});
        const auto changed = appliance::RunCommand("cd " + corv::ShellQuote(kPatch) + " && " + change);
        EXPECT_EQ(changed.status, 0) << changed.output;
        return Check();
    };
    const Outcome fit = Outcomes("true");
    const Outcome absent = Outcomes("rm VERSION");
    ASSERT_NE(fit.status, absent.status) << "a patch without VERSION must end otherwise";
    const struct {
        const char *what;
        std::string change;
        bool counts;
    } cases[] = {
        {"rewritten by the account that owns it",
         "chown 65534:65534 VERSION && " +
             appliance::AsOtherAccount("sed s/31000/30000/ " + std::string(kPatch) + "/VERSION > /tmp/v && cat /tmp/v > " +
                                       std::string(kPatch) + "/VERSION"),
         false},
        {"writable by another group", "chgrp 65534 VERSION && chmod 0664 VERSION", false},
        {"writable by others", "chmod 0666 VERSION", false},
        {"a link to a copy outside the patch", "mv VERSION /volume1/VERSION.copy && ln -s /volume1/VERSION.copy VERSION",
         false},
        {"writable by root's group", "chmod 0664 VERSION", true},
        {"a relative link to the patch's own", "mkdir meta && mv VERSION meta/ && ln -s meta/VERSION VERSION", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Remove("/volume1/VERSION.copy");
        const Outcome outcome = Outcomes(c.change);
        const Outcome &expected = c.counts ? fit : absent;
        EXPECT_EQ(outcome.status, expected.status);
        EXPECT_EQ(outcome.written, expected.written);
        EXPECT_EQ(outcome.verdict, expected.verdict);
    }
}

} // namespace
