// Payload staging on the work volume, the staged archive's checksum line, the
// recover patch on the system partition and the file helpers around them.
#include "appliance.h"
#include "child_helper.h"
#include "shell_command.h"
#include "corelib.h"
#include "patch_builder.h"
#include "planted_files.h"
#include "simulated_appliance.h"
#include "updater.h"
#include "updater_payload.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace {

class Staging : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        UseWorkVolume("/volume1");
    }

    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }

    // A small file system of its own, so that its free space holds still.
    void UseWorkVolume(const std::string &dir)
    {
        ASSERT_LT(dir.size(), sizeof gszWorkVolume);
        appliance::MakeDir(dir);
        ASSERT_EQ(appliance::RunCommand("mount -t tmpfs -o size=64m tmpfs " + corv::ShellQuote(dir)).status, 0);
        strcpy(gszWorkVolume, dir.c_str());
    }

    void UsePatch(const std::string &dir, const appliance::PatchOptions &options = {})
    {
        ASSERT_LT(dir.size(), sizeof gszPatchDir);
        patch = appliance::BuildPatch(dir, options);
        strcpy(gszPatchDir, dir.c_str());
        ASSERT_EQ(chdir(dir.c_str()), 0);
        record = {};
        record.extractSize = 100;
        record.packageExtractSize = 10;
    }

    static uint64_t FreeKB(const std::string &dir)
    {
        struct statfs fs;
        EXPECT_EQ(statfs(dir.c_str(), &fs), 0);
        return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) / 1024;
    }

    std::string Staged(const std::string &name) const { return std::string(gszWorkVolume) + "/" + name; }

    appliance::BuiltPatch patch;
    PATCHVERINFO record = {};
};

std::vector<std::string> Fields(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

TEST_F(Staging, DecompressesWhenTheVolumeKeepsTenMegabytesSpare)
{
    struct Case {
        const char *name;
        int64_t beyondFree; // KB the payloads need beyond what leaves 10240 KB free
        const char *staged;
        const char *absent;
    } const cases[] = {
        {"exactly enough room", 0, "CorvUpgrade.tar", "CorvUpgrade.tar.gz"},
        {"one KB short", 1, "CorvUpgrade.tar.gz", "CorvUpgrade.tar"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chdir("/"), 0);
        appliance::Remove("/patch");
        UPDTRemoveUpgradeFiles();
        UsePatch("/patch");
        record.indexdbExtractSize = 1;
        record.hdpackImgExtractSize = 2;
        const uint64_t freeKB = FreeKB(gszWorkVolume);
        record.extractSize = static_cast<int64_t>(freeKB) - 10240 - 10 - 1 - 2 + c.beyondFree;
        ASSERT_EQ(UPDTExtractPackages(&record, 0), 0);
        EXPECT_EQ(appliance::SyslogHas("Require " + std::to_string(freeKB + 1) + " KB > free space " +
                                       std::to_string(freeKB) + " KB"),
                  c.beyondFree != 0);
        EXPECT_TRUE(appliance::Exists(Staged(c.staged)));
        EXPECT_FALSE(appliance::Exists(Staged(c.absent)));
        EXPECT_EQ(Fields(appliance::ReadFile(Staged("checksum.corv"))).at(2), c.staged);
    }
}

TEST_F(Staging, UnknownSizesMoveAndForceDecompresses)
{
    UsePatch("/patch");
    record = {};
    ASSERT_EQ(UPDTExtractPackages(&record, 0), 0);
    EXPECT_TRUE(appliance::SyslogHas("Bad parameters 0"));
    EXPECT_TRUE(appliance::Exists(Staged("CorvUpgrade.tar.gz")));
    EXPECT_FALSE(appliance::Exists("/patch/hda1.tgz"));
}

TEST_F(Staging, ForcedDecompressionWithoutExtractSizeStillSucceeds)
{
    UsePatch("/patch", {.rootArchiveBytes = 4 << 20});
    record = {};
    ASSERT_EQ(UPDTExtractPackages(&record, 1), 0);
    EXPECT_EQ(appliance::RunCommand("stat -c %s /volume1/CorvUpgrade.tar").output,
              std::to_string(patch.rootArchiveBytes) + "\n");
    EXPECT_EQ(appliance::ReadFile("/tmp/update.progress"), "C:70:      ");
}

TEST_F(Staging, DecompressionReportsWhileItRunsAndGoesOnWhenItEnds)
{
    UsePatch("/patch", {.rootArchiveBytes = 1 << 20});
    record.extractSize = 1024;
    // Half of the archive comes out at once; the rest only after the staging
    // has reported that half (C:35), so the report must come while the child
    // runs.
    appliance::InstallTool("/usr/bin/xz", R"(#!/bin/sh
/.host-usr/bin/xz "$@" | {
  dd bs=524288 count=1 iflag=fullblock 2>/dev/null
  tries=0
  until grep -q '^C:35:' /tmp/update.progress; do
    tries=$((tries + 1)); [ $tries -gt 600 ] && exit 1
    sleep 0.05
  done
  cat
}
)");
    const auto before = appliance::ClockElapsed();
    ASSERT_EQ(UPDTExtractPackages(&record, 1), 0);
    EXPECT_EQ(appliance::RunCommand("stat -c %s /volume1/CorvUpgrade.tar").output, "1048576\n");
    // Its end is taken at once, without a pause of its own.
    EXPECT_LT(appliance::ClockElapsed() - before, std::chrono::seconds(1));
}

TEST_F(Staging, TheChecksumLineIsTheToolLineWithOffsetAndSample)
{
    UsePatch("/patch");
    ASSERT_EQ(UPDTExtractPackages(&record, 1), 0);

    const std::string text = appliance::ReadFile(Staged("checksum.corv"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line, no trailer";
    const std::vector<std::string> fields = Fields(text);
    ASSERT_EQ(fields.size(), 5u);
    const std::string tool = appliance::RunCommand("cd /volume1 && /usr/bin/cksum -o 3 CorvUpgrade.tar").output;
    EXPECT_EQ(text.substr(0, tool.size() - 1), tool.substr(0, tool.size() - 1));
    EXPECT_EQ(fields[2], "CorvUpgrade.tar");

    const std::string archive = appliance::ReadFile(Staged("CorvUpgrade.tar"));
    EXPECT_EQ(fields[1], std::to_string(archive.size()));
    const int64_t offset = std::stoll(fields[3]) - static_cast<int64_t>(archive.size());
    ASSERT_GE(offset, 0);
    ASSERT_LE(offset + 4, static_cast<int64_t>(archive.size()));
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
        sum += static_cast<unsigned char>(archive[static_cast<size_t>(offset + i)]);
    }
    EXPECT_EQ(fields[4], std::to_string(sum));
    EXPECT_EQ(CksumCheckDir(gszWorkVolume), 0);
    EXPECT_TRUE(appliance::SyslogHas("checksum of /volume1/CorvUpgrade.tar is written"));
}

TEST_F(Staging, ARootArchiveStagedAsItIsGoesBackToThePatchWhenRemoved)
{
    UsePatch("/patch");
    const std::string archive = appliance::ReadFile("/patch/hda1.tgz");
    record = {};
    ASSERT_EQ(UPDTExtractPackages(&record, 0), 0);
    EXPECT_FALSE(appliance::Exists("/patch/hda1.tgz"));
    EXPECT_EQ(appliance::ReadFile(Staged("CorvUpgrade.tar.gz")), archive);

    // A roll-back after the staging: the patch is whole again.
    UPDTRemoveUpgradeFiles();
    EXPECT_EQ(appliance::ReadFile("/patch/hda1.tgz"), archive);
    EXPECT_FALSE(appliance::Exists(Staged("CorvUpgrade.tar.gz")));
}

TEST_F(Staging, PayloadsAreMovedAndAnOldSasToolReplaced)
{
    UsePatch("/patch", {.omit = {"hda1.tgz"}});
    appliance::WriteFile(Staged("sas_fw_upgrade_tool/old.bin"), "old");
    ASSERT_EQ(UPDTExtractPackages(&record, 0), 0);
    EXPECT_FALSE(appliance::Exists(Staged("checksum.corv")));
    EXPECT_FALSE(appliance::Exists(Staged("CorvUpgrade.tar.gz")));
    EXPECT_TRUE(appliance::Exists(Staged("CorvUpgradePackages")));
    EXPECT_TRUE(appliance::Exists(Staged("CorvUpgradeIndexdb.txz")));
    EXPECT_TRUE(appliance::Exists(Staged("CorvUpgradeCorvhdpackImg.txz")));
    EXPECT_TRUE(appliance::Exists(Staged("sas_fw_upgrade_tool/sas_fw.bin")));
    EXPECT_FALSE(appliance::Exists(Staged("sas_fw_upgrade_tool/old.bin")));
    // Copied across file systems: the patch gives the members up at the
    // run's end, once nothing can roll the run back.
    EXPECT_TRUE(appliance::Exists("/patch/packages"));
    UPDTReleaseStaging();
    EXPECT_FALSE(appliance::Exists("/patch/packages"));
}

// Members copied to a work volume on another file system stay in the patch
// until the run's end: a roll-back after the staging (a late failure of
// the boot partition's lock) finds the patch whole. The staging used to
// remove them as soon as they stood at their names.
TEST_F(Staging, MembersCopiedAcrossFileSystemsStayInThePatchUntilTheRunsEnd)
{
    UsePatch("/patch", {.omit = {"hda1.tgz"}});
    const std::string packages = appliance::RunCommand("cd /patch && find packages sas_fw_upgrade_tool indexdb.txz "
                                                       "corvhdpack_img.txz -type f | sort | xargs cksum")
                                     .output;
    ASSERT_EQ(UPDTExtractPackages(&record, 0), 0);
    EXPECT_TRUE(appliance::Exists(Staged("CorvUpgradePackages")));
    UPDTRemoveUpgradeFiles();
    UPDTReleaseStaging();
    EXPECT_EQ(appliance::RunCommand("cd /patch && find packages sas_fw_upgrade_tool indexdb.txz corvhdpack_img.txz "
                                    "-type f | sort | xargs cksum")
                  .output,
              packages);
    EXPECT_FALSE(appliance::Exists(Staged("CorvUpgradePackages")));
}

TEST_F(Staging, AFailingToolFailsTheStagingAndRemovesThePayloads)
{
    // Kills the child that the staging waits for: the process whose parent
    // is this test binary (the shell of the decompression, or this program
    // when the shell made way for it).
    const std::string killChild = R"(#!/bin/sh
p=$$
while [ "$p" -gt 1 ]; do
  parent=$(awk '{print $4}' /proc/$p/stat)
  if tr '\0' ' ' < /proc/$parent/cmdline | grep -q updater_test; then kill -KILL $p; exit 0; fi
  p=$parent
done
exit 0
)";
    struct Case {
        const char *name;
        const char *tool;
        std::string script;
        const char *message;
    } const cases[] = {
        // The line names the staged name, which outlives the run.
        {"xz exits non-zero", "/usr/bin/xz", "#!/bin/sh\nexit 1\n",
         "UPDTExecute(/usr/bin/xz -cd hda1.tgz > /volume1/CorvUpgrade.tar) fail."},
        {"xz killed", "/usr/bin/xz", "#!/bin/sh\nkill -KILL $$\n",
         "UPDTExecute(/usr/bin/xz -cd hda1.tgz > /volume1/CorvUpgrade.tar) fail."},
        {"decompression child killed", "/usr/bin/xz", killChild, "Failed to write checksum"},
        {"cksum exits non-zero", "/usr/bin/cksum", "#!/bin/sh\necho '1 2 CorvUpgrade.tar'\nexit 3\n",
         "cksum of CorvUpgrade.tar failed"},
        {"cksum killed", "/usr/bin/cksum", "#!/bin/sh\nkill -KILL $$\n", "cksum of CorvUpgrade.tar failed"},
        {"cksum prints nothing", "/usr/bin/cksum", "#!/bin/sh\nexit 0\n", "printed no checksum"},
        {"cksum prints no number", "/usr/bin/cksum", "#!/bin/sh\necho 'cksum: bad option'\n", "printed no checksum"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Reset();
        UseWorkVolume("/volume1");
        UsePatch("/patch");
        appliance::WriteFile(Staged("CorvUpgradeIndexdb.txz"), "staged by an earlier run");
        appliance::InstallTool(c.tool, c.script);
        EXPECT_EQ(UPDTExtractPackages(&record, 1), -1);
        for (const char *name : {"CorvUpgrade.tar", "CorvUpgradePackages"}) {
            EXPECT_FALSE(appliance::Exists(Staged(name))) << name;
        }
        EXPECT_EQ(appliance::ReadFile(Staged("CorvUpgradeIndexdb.txz")), "staged by an earlier run");
        EXPECT_FALSE(appliance::Exists(Staged("checksum.corv")) &&
                     appliance::ReadFile(Staged("checksum.corv")).find("CorvUpgrade") != std::string::npos);
        if (std::string(c.name) != "decompression child killed") {
            EXPECT_TRUE(appliance::SyslogHas(c.message)) << c.message;
        }
        ASSERT_EQ(chdir("/"), 0);
    }
}

TEST_F(Staging, QuotedDirectoriesAreStagedAsTheyAre)
{
    for (int force : {0, 1}) {
        SCOPED_TRACE(force);
        appliance::Reset();
        UseWorkVolume("/vol 'a'; x");
        UsePatch("/tmp/pa'tch $(touch pwned) dir");
        record.extractSize = 0; // unknown: moved unless forced
        record.packageExtractSize = 0;
        ASSERT_EQ(UPDTExtractPackages(&record, force), 0);
        EXPECT_TRUE(appliance::Exists(Staged(force ? "CorvUpgrade.tar" : "CorvUpgrade.tar.gz")));
        EXPECT_TRUE(appliance::Exists(Staged("CorvUpgradePackages")));
        EXPECT_EQ(CksumCheckDir(gszWorkVolume), 0);
        EXPECT_FALSE(appliance::Exists("/tmp/pwned") || appliance::Exists("/pwned") || appliance::Exists("pwned"));
        ASSERT_EQ(chdir("/"), 0);
    }
}

// Removing the staged payloads undoes what this run staged and nothing
// else: a run that staged nothing changes nothing, and one that staged over
// an earlier run's payloads puts those back as they were, the checksum list
// with them.
TEST_F(Staging, RemoveUpgradeFilesUndoesOnlyWhatThisRunStaged)
{
    for (const char *name : {"CorvUpgrade.tar", "CorvUpgrade.tar.gz", "CorvUpgradeIndexdb.txz",
                             "CorvUpgradeCorvhdpackImg.txz", "checksum.corv", "CorvUpgradePackages/a.spk",
                             "sas_fw_upgrade_tool/x.bin"}) {
        appliance::WriteFile(Staged(name), std::string("earlier ") + name);
    }
    const std::string earlier = appliance::RunCommand("cd /volume1 && find . | sort && cat $(find . -type f | sort)").output;
    UPDTRemoveUpgradeFiles();
    EXPECT_EQ(appliance::RunCommand("cd /volume1 && find . | sort && cat $(find . -type f | sort)").output, earlier);

    UsePatch("/patch");
    ASSERT_EQ(UPDTExtractPackages(&record, 1), 0);
    EXPECT_NE(appliance::ReadFile(Staged("CorvUpgradeIndexdb.txz")), "earlier CorvUpgradeIndexdb.txz");
    EXPECT_FALSE(appliance::Exists(Staged("CorvUpgrade.tar.gz"))) << "an earlier archive stays beside the new one";
    UPDTRemoveUpgradeFiles();
    UPDTReleaseStaging();
    EXPECT_EQ(appliance::RunCommand("cd /volume1 && find . | sort && cat $(find . -type f | sort)").output, earlier);
}

TEST_F(Staging, SasToolCopyReplacesTheOldOne)
{
    UsePatch("/patch");
    appliance::WriteFile(Staged("sas_fw_upgrade_tool/old.bin"), "old");
    UPDTCopySasTool();
    EXPECT_TRUE(appliance::Exists(Staged("sas_fw_upgrade_tool/sas_fw.bin")));
    EXPECT_FALSE(appliance::Exists(Staged("sas_fw_upgrade_tool/old.bin")));
    EXPECT_TRUE(appliance::Exists("/patch/sas_fw_upgrade_tool/sas_fw.bin")) << "copied, not moved";
}

// On a work volume that other accounts share, what another account put at
// the SAS tool's name is moved aside as it is, never removed and never
// written through, and a file system mounted there is never emptied: the new
// tool is made beside the name and renamed into place, copied or moved alike.
TEST_F(Staging, TheSasToolNeverReplacesWhatIsNotRootsOwn)
{
    using appliance::Planted;
    const struct {
        const char *what;
        Planted planted;
        bool mounted; // a file system of root's mounted at the name instead
    } cases[] = {
        {"the account's tree", {.kind = Planted::Kind::Dir, .mode = 0755}, false},
        {"a link to root's directory", {.kind = Planted::Kind::Link, .content = "/etc/victim"}, false},
        {"a FIFO", {.kind = Planted::Kind::Fifo, .mode = 0666}, false},
        {"a file system mounted there", {}, true},
    };
    for (const bool move : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (move ? ", moved" : ", copied"));
            appliance::Reset();
            UseWorkVolume("/volume1");
            ASSERT_EQ(chmod("/volume1", 01777), 0);
            UsePatch("/patch");
            appliance::MakeDir("/etc/victim");
            const std::string name = Staged("sas_fw_upgrade_tool");
            if (c.mounted) {
                appliance::MakeDir(name);
                ASSERT_EQ(appliance::RunCommand("mount -t tmpfs tmpfs " + name).status, 0);
                appliance::WriteFile(name + "/kept", "kept");
            } else {
                appliance::Plant(name, c.planted);
                if (c.planted.kind == Planted::Kind::Dir) {
                    appliance::Plant(name + "/mine", {.content = "mine"});
                }
            }

            if (move) {
                ASSERT_EQ(UPDTExtractPackages(&record, 0), 0);
                UPDTReleaseStaging();
            } else {
                UPDTCopySasTool();
            }
            EXPECT_EQ(appliance::RunCommand("ls -A /etc/victim").output, "");
            EXPECT_FALSE(appliance::Exists(name + ".new"));
            if (c.mounted) {
                EXPECT_EQ(appliance::RunCommand("ls -A " + name).output, "kept\n");
                EXPECT_TRUE(appliance::SyslogHas("fail to put " + name + " in place"));
                EXPECT_TRUE(appliance::Exists("/patch/sas_fw_upgrade_tool/sas_fw.bin")) << "kept in the patch";
                ASSERT_EQ(appliance::RunCommand("umount " + name).status, 0);
                continue;
            }
            struct stat st{};
            ASSERT_EQ(lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_TRUE(appliance::Exists(name + "/sas_fw.bin"));
            EXPECT_EQ(appliance::Exists("/patch/sas_fw_upgrade_tool"), !move);
            const std::string aside = appliance::RunCommand("printf %s " + name + ".planted-*").output;
            ASSERT_EQ(lstat(aside.c_str(), &st), 0) << aside;
            EXPECT_EQ(st.st_uid, appliance::kOtherAccount);
            if (c.planted.kind == Planted::Kind::Dir) {
                EXPECT_EQ(appliance::ReadFile(aside + "/mine"), "mine");
            }
            ASSERT_EQ(chdir("/"), 0);
        }
    }
}

// While a run lives, the name of the SAS tool holds the old tool or the new
// one at every instant: the new tree is swapped in for root's old one in
// one step. A run killed once the new tree lies beside the name leaves the
// old tool there; a run whose swap into place fails ends with no tool
// there, the old one removed as if it had gone first. The patch keeps its
// own tree until the new one stands at the name (a move gives it up only
// then), so the next run puts the new tool in place.
TEST_F(Staging, AKilledOrFailedSasToolPlacementIsTakenUpByTheNextRun)
{
    const struct {
        const char *what;
        const char *fault; // run once cp or mv has put the tree beside the name ("$last")
        bool oldStays;
    } faults[] = {
        // The staging's own process, which started cp or mv.
        {"killed with the new tree beside the name", "kill -KILL $PPID", true},
        {"the swap into place failing", "mount -t tmpfs tmpfs \"$last\"", false},
    };
    const std::string staged = Staged("corvst@ging/new/sas_fw_upgrade_tool");
    for (const bool move : {false, true}) {
        for (const auto &f : faults) {
            SCOPED_TRACE(std::string(f.what) + (move ? ", moved" : ", copied"));
            appliance::Reset();
            UseWorkVolume("/volume1");
            UsePatch("/patch", {.omit = {"hda1.tgz"}});
            appliance::WriteFile(Staged("sas_fw_upgrade_tool/old.bin"), "old");
            for (const std::string tool : {"/bin/cp", "/bin/mv"}) {
                if (!appliance::Exists("/tmp/real" + tool)) {
                    appliance::CopyTree(tool, "/tmp/real" + tool);
                }
                appliance::InstallTool(tool, "#!/bin/sh\n/tmp/real" + tool +
                                                 " \"$@\"\ns=$?\nfor last; do :; done\ncase \"$last\" in "
                                                 "*/new/sas_fw_upgrade_tool) " +
                                                 f.fault + ";; esac\nexit $s\n");
            }
            auto stage = [this, move] {
                if (move) {
                    return UPDTExtractPackages(&record, 0) == 0 ? 0 : 1;
                }
                UPDTCopySasTool();
                return 0;
            };
            testutil::RunInChild(stage);
            appliance::RunCommand("umount " + staged + " 2>/dev/null");
            const bool oldTool = appliance::Exists(Staged("sas_fw_upgrade_tool/old.bin"));
            const bool newTool = appliance::Exists(Staged("sas_fw_upgrade_tool/sas_fw.bin"));
            if (f.oldStays) {
                EXPECT_TRUE(oldTool || newTool) << "no tool at the name";
            } else {
                EXPECT_FALSE(appliance::Exists(Staged("sas_fw_upgrade_tool"))) << "a tool stays at the name";
            }
            EXPECT_TRUE(newTool || appliance::Exists("/patch/sas_fw_upgrade_tool/sas_fw.bin"))
                << "the patch's tool is lost";

            for (const std::string tool : {"/bin/cp", "/bin/mv"}) {
                appliance::Remove(tool);
                appliance::CopyTree("/tmp/real" + tool, tool);
            }
            ASSERT_EQ(stage(), 0);
            UPDTReleaseStaging(); // the run's end
            EXPECT_TRUE(appliance::Exists(Staged("sas_fw_upgrade_tool/sas_fw.bin")));
            EXPECT_FALSE(appliance::Exists(Staged("sas_fw_upgrade_tool/old.bin")));
            EXPECT_FALSE(appliance::Exists(Staged("sas_fw_upgrade_tool.new")));
            EXPECT_EQ(appliance::Exists("/patch/sas_fw_upgrade_tool"), !move);
            ASSERT_EQ(chdir("/"), 0);
        }
    }
}

TEST_F(Staging, MoveReportsTheToolsResult)
{
    appliance::WriteFile("/tmp/a", "a");
    EXPECT_EQ(UPDTMove("/tmp/a", "/tmp/b"), 0);
    EXPECT_EQ(appliance::ReadFile("/tmp/b"), "a");
    EXPECT_EQ(UPDTMove("/tmp/a", "/tmp/c"), -1);
    EXPECT_TRUE(appliance::SyslogHas("mv /tmp/a /tmp/c failed"));
}

class PatchFileNames : public appliance::ApplianceTest {
protected:
    char names[32][UPDT_PATCH_FILE_NAME_SIZE] = {};
    int count = -1;
};

TEST_F(PatchFileNames, KeepsFilesAndTheSasToolOnly)
{
    for (const char *name : {"hda1.tgz", "indexdb.txz", "corvhdpack_img.txz", "checksum.corv", "Corvanta.sig",
                             "updater_manutil", "createvolume", "SkipCheckPackingMatch", "RedBoot.msys",
                             "configupdate", "zImage", "VERSION", "packages/a", "sas_fw_upgrade_tool/b"}) {
        appliance::WriteFile(std::string("/p/") + name, "x");
    }
    ASSERT_EQ(UPDTGetSysPatchFileNames("/p", names, sizeof names, &count), 0);
    std::vector<std::string> listed(names, names + count);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"VERSION", "sas_fw_upgrade_tool", "zImage"}));
}

TEST_F(PatchFileNames, FullArrayAndBadArguments)
{
    for (int i = 0; i < 33; ++i) {
        appliance::WriteFile("/p33/f" + std::to_string(i), "x");
        if (i < 32) {
            appliance::WriteFile("/p32/f" + std::to_string(i), "x");
        }
    }
    EXPECT_EQ(UPDTGetSysPatchFileNames("/p32", names, sizeof names, &count), 0);
    EXPECT_EQ(count, 32);
    EXPECT_EQ(UPDTGetSysPatchFileNames("/p33", names, sizeof names, &count), -7);
    EXPECT_EQ(count, 32);
    EXPECT_TRUE(appliance::SyslogHas("not enough space for rgszPathInfo[][]"));
    // A partial slot at the end is no room for a name.
    EXPECT_EQ(UPDTGetSysPatchFileNames("/p33", names, UPDT_PATCH_FILE_NAME_SIZE + 100, &count), -7);
    EXPECT_EQ(count, 1);

    EXPECT_EQ(UPDTGetSysPatchFileNames("/missing", names, sizeof names, &count), -5);
    EXPECT_EQ(UPDTGetSysPatchFileNames(nullptr, names, sizeof names, &count), -1);
    EXPECT_EQ(UPDTGetSysPatchFileNames("/p32", names, 0, &count), -1);
    EXPECT_EQ(UPDTGetSysPatchFileNames("/p32", names, sizeof names, nullptr), -1);
}

class RecoverPatch : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        appliance::LayOutSimulatedAppliance(); // a RAID board: the system partition is "/dev/md0"
        patch = appliance::BuildPatch("/patch");
        strcpy(gszPatchDir, "/patch");
        ASSERT_EQ(chdir("/patch"), 0);
    }

    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }

    static constexpr const char *kKept = "/sim/blk/md0/.corv/patch";
    appliance::BuiltPatch patch;
};

TEST_F(RecoverPatch, KeepsThePatchWithItsOwnChecksumLines)
{
    appliance::WriteFile(std::string(kKept) + "/stale", "old");
    // A name that a pattern match would also find in "zImage.old"'s line.
    appliance::RunCommand("cp /patch/zImage /patch/zImage.old");
    std::string list = appliance::ReadFile("/patch/checksum.corv");
    const size_t zimage = list.find(" zImage ");
    const size_t begin = list.rfind('\n', zimage) + 1;
    std::string line = list.substr(begin, list.find('\n', zimage) + 1 - begin);
    line.replace(line.find(" zImage ") + 1, 6, "zImage.old");
    appliance::WriteFile("/patch/checksum.corv", line + list);

    ASSERT_EQ(UPDTBackupRecoverPatch(), 0);
    EXPECT_FALSE(appliance::Exists(std::string(kKept) + "/stale"));
    EXPECT_FALSE(appliance::Exists(std::string(kKept) + "/hda1.tgz"));
    EXPECT_TRUE(appliance::Exists(std::string(kKept) + "/sas_fw_upgrade_tool/sas_fw.bin"));
    EXPECT_EQ(appliance::ReadFile(std::string(kKept) + "/zImage"), appliance::ReadFile("/patch/zImage"));
    const std::string kept = appliance::ReadFile(std::string(kKept) + "/checksum.corv");
    size_t zImageLines = 0;
    for (size_t pos = kept.find(" zImage"); pos != std::string::npos; pos = kept.find(" zImage", pos + 1)) {
        ++zImageLines;
    }
    EXPECT_EQ(zImageLines, 2u) << kept; // "zImage" and "zImage.old", each once
    EXPECT_EQ(CksumCheckDir(kKept), 0);
    EXPECT_TRUE(appliance::SyslogHas("successfully backup image for System Migration in path (/tmpRoot/.corv/patch)."));
    EXPECT_EQ(appliance::RunCommand("grep -c ' /tmpRoot ' /proc/mounts").output, "0\n");
}

TEST_F(RecoverPatch, AKeptFileWithoutAChecksumLineFailsTheBackup)
{
    appliance::WriteFile("/patch/extra.txt", "not listed");
    EXPECT_EQ(UPDTBackupRecoverPatch(), -1);
    EXPECT_TRUE(appliance::SyslogHas("failed to get checksum, file(extra.txt), Error[1]"));
    EXPECT_TRUE(appliance::SyslogHas("fail to back up image to /tmpRoot/.corv/patch"));
    EXPECT_EQ(appliance::RunCommand("grep -c ' /tmpRoot ' /proc/mounts").output, "0\n");
}

TEST_F(RecoverPatch, AFileNameIsNeitherAPatternNorAnOption)
{
    // As a pattern "-e." would match every line, as an option of cp it
    // would be refused; it is a file without a line of its own.
    appliance::WriteFile("/patch/-e.", "x");
    EXPECT_EQ(UPDTBackupRecoverPatch(), -1);
    EXPECT_FALSE(appliance::SyslogHas("fail to backup image files. file(-e.)"));
    EXPECT_TRUE(appliance::SyslogHas("failed to get checksum, file(-e.), Error[1]"));
}

TEST_F(RecoverPatch, AFailedBackupKeepsThePreviousRecoverPatch)
{
    const std::string version = appliance::ReadFile("/patch/VERSION");
    struct Case {
        const char *name;
        void (*damage)();
        const char *logged;
    } const cases[] = {
        {"a kept file without a line", [] { appliance::WriteFile("/patch/extra.txt", "not listed"); },
         "failed to get checksum, file(extra.txt), Error[1]"},
        {"a file that its line does not describe", [] { appliance::WriteFile("/patch/VERSION", "changed\n"); },
         "fail to verify recover patch at /tmpRoot/.corv/patch.new"},
        // Last: the host's cp comes back only with a fresh appliance.
        {"a copy fails", [] { appliance::InstallTool("/bin/cp", "#!/bin/sh\nexit 1\n"); },
         "fail to backup image files."},
    };
    ASSERT_EQ(UPDTBackupRecoverPatch(), 0);
    const std::string digest = "cd /sim/blk/md0/.corv/patch && find . -type f -exec md5sum {} + | sort";
    const std::string before = appliance::RunCommand(digest).output;
    std::string program;
    for (const auto &part : appliance::ProgramPrefix()) {
        program += corv::ShellQuote(part) + " ";
    }
    program += appliance::BuildDir() + "/updater/updater";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        EXPECT_EQ(UPDTBackupRecoverPatch(), -1);
        EXPECT_TRUE(appliance::SyslogHas(c.logged));
        EXPECT_EQ(appliance::RunCommand(digest).output, before);
        EXPECT_FALSE(appliance::Exists(std::string(kKept) + ".new"));
        EXPECT_EQ(appliance::RunCommand("grep -c ' /tmpRoot ' /proc/mounts").output, "0\n");
        // What the program's -a checks.
        EXPECT_EQ(appliance::RunCommand(program + " -a /sim/blk/md0").status, 0);
        appliance::Remove("/patch/extra.txt");
        appliance::WriteFile("/patch/VERSION", version);
    }
}

TEST_F(RecoverPatch, LinesLeadingOutOfThePatchAreLeftOut)
{
    const std::string outside = "123 456 sas_fw_upgrade_tool/../../../../etc/shadow 500 7\n";
    appliance::WriteFile("/patch/checksum.corv", outside + appliance::ReadFile("/patch/checksum.corv"));
    ASSERT_EQ(UPDTBackupRecoverPatch(), 0);
    const std::string kept = appliance::ReadFile(std::string(kKept) + "/checksum.corv");
    EXPECT_EQ(kept.find("shadow"), std::string::npos) << kept;
    EXPECT_NE(kept.find(" sas_fw_upgrade_tool/sas_fw.bin "), std::string::npos) << kept;
    EXPECT_TRUE(appliance::SyslogHas("left out of the recover patch: sas_fw_upgrade_tool/../../../../etc/shadow"));
    EXPECT_EQ(CksumCheckDir(kKept), 0);
}

TEST_F(RecoverPatch, AFullListLeavesThePreviousRecoverPatch)
{
    appliance::WriteFile(std::string(kKept) + "/previous", "kept");
    for (int i = 0; i < 33; ++i) {
        appliance::WriteFile("/patch/f" + std::to_string(i), "x");
    }
    EXPECT_EQ(UPDTBackupRecoverPatch(), -1);
    EXPECT_TRUE(appliance::SyslogHas("fail to get system patch file names"));
    EXPECT_EQ(appliance::ReadFile(std::string(kKept) + "/previous"), "kept");
}

// A run stopped while it put its recover patch together left the new one
// beside the old ("patch.new"), or, stopped between the renames of a swap,
// the old one aside ("patch.new.old") and none at its name. The next backup
// clears that before it counts the room (which holds the kept files only
// without the leftover), and puts the old one back at its name first: after
// a failure it is still the recover patch.
TEST_F(RecoverPatch, WhatAStoppedRunLeftIsClearedBeforeTheRoomIsCounted)
{
    const struct {
        const char *what;
        const char *lay;
        bool fails;
    } cases[] = {
        {"the new recover patch beside the old one", "cp -a /sim/blk/md0/.corv/patch /sim/blk/md0/.corv/patch.new",
         false},
        {"the old one aside, then a failure",
         "cp -a /sim/blk/md0/.corv/patch /sim/blk/md0/.corv/patch.new && "
         "mv /sim/blk/md0/.corv/patch /sim/blk/md0/.corv/patch.new.old",
         true},
    };
    constexpr const char *kSystem = "/sim/blk/md0";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mount("tmpfs", kSystem, "tmpfs", MS_REMOUNT, "size=1g"), 0) << strerror(errno);
        appliance::Remove("/patch/extra.txt");
        appliance::RunCommand("rm -rf /sim/blk/md0/.corv/patch.new /sim/blk/md0/.corv/patch.new.old");
        ASSERT_EQ(UPDTBackupRecoverPatch(), 0);
        const std::string digest = "cd /sim/blk/md0/.corv/patch && find . -type f -exec md5sum {} + | sort";
        const std::string previous = appliance::RunCommand(digest).output;
        const uint64_t kept = std::stoull(appliance::RunCommand(std::string("du -sk ") + kKept).output) * 1024;
        ASSERT_EQ(appliance::RunCommand(c.lay).status, 0);
        // Room for one more copy of the kept files only once the leftover
        // is gone.
        struct statfs fs;
        ASSERT_EQ(statfs(kSystem, &fs), 0);
        const uint64_t used = (fs.f_blocks - fs.f_bfree) * fs.f_bsize;
        const std::string size = "size=" + std::to_string(used + kept / 2);
        ASSERT_EQ(mount("tmpfs", kSystem, "tmpfs", MS_REMOUNT, size.c_str()), 0) << strerror(errno);
        if (c.fails) {
            appliance::WriteFile("/patch/extra.txt", "not listed");
        }

        EXPECT_EQ(UPDTBackupRecoverPatch(), c.fails ? -1 : 0);
        EXPECT_FALSE(appliance::SyslogHas("not enough space"));
        EXPECT_FALSE(appliance::Exists(std::string(kKept) + ".new"));
        EXPECT_FALSE(appliance::Exists(std::string(kKept) + ".new.old"));
        EXPECT_EQ(CksumCheckDir(kKept), 0);
        if (c.fails) {
            EXPECT_EQ(appliance::RunCommand(digest).output, previous);
        }
    }
    appliance::Remove("/patch/extra.txt");
}

} // namespace
