// Whole updates with the real program: checks, flash stage, staging, the
// roll-back after late failures and the final steps.
#include "corelib.h"
#include "planted_files.h"
#include "shell_command.h"
#include "update_flow_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using appliance::PatchOptions;
using flashtest::FlashState;
using flashtest::ReadBytes;
using flashtest::Snapshot;
using flowtest::kPatch;
using flowtest::kWorkVolume;

using UpdateFlow = flowtest::UpdateFlowTest;
using flowtest::kStagedNames;

TEST_F(UpdateFlow, FullUpdateOnAnMtdModel)
{
    LayOut();
    // Neither the maker's tool nor the boot-loader script stops the update
    // by its exit status.
    auto patch = Build({.ubootScript = "echo \"$@\" > /tmp/uboot.args; exit 1\n",
                        .manutil = "#!/bin/sh\necho \"$@\" > /tmp/manutil.args; exit 3\n"});
    const auto images = Images();

    auto run = Run();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(appliance::ReadFile("/tmp/uboot.args"), "\n");
    EXPECT_EQ(appliance::ReadFile("/tmp/manutil.args"), std::string(kPatch) + " /volume1\n");
    EXPECT_TRUE(appliance::SyslogHas("Fail to execute /volume1/upd@te/updater_manutil"));

    // Flash rewritten and described anew.
    const char *imageOf[] = {"RedBoot.msys", "zImage", "rd.bin", "vendor"};
    for (int n = 0; n < 4; ++n) {
        EXPECT_TRUE(StartsWith(ReadBytes("/dev/mtd" + std::to_string(n)), images.at(imageOf[n]))) << imageOf[n];
        EXPECT_EQ(appliance::ReadFlashDirectory()[static_cast<size_t>(n)].data_length, images.at(imageOf[n]).size());
    }

    // The root archive decompressed, with its one checksum line.
    EXPECT_EQ(ReadBytes(Staged("CorvUpgrade.tar")).size(), patch.rootArchiveBytes);
    const std::string line = appliance::ReadFile(Staged("checksum.corv"));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_NE(line.find(" CorvUpgrade.tar "), std::string::npos) << line;
    EXPECT_EQ(CksumCheckDirEx(kWorkVolume, 0), 0);
    for (const char *name : {"CorvUpgradePackages", "CorvUpgradeIndexdb.txz", "CorvUpgradeCorvhdpackImg.txz",
                             "sas_fw_upgrade_tool"}) {
        EXPECT_TRUE(appliance::Exists(Staged(name))) << name;
    }
    EXPECT_FALSE(appliance::Exists(Staged("CorvUpgrade.tar.gz")));
    EXPECT_FALSE(appliance::Exists(std::string(kPatch) + "/b@ckup"));

    // The recover patch on the system partition passes -a.
    EXPECT_TRUE(appliance::Exists(std::string(flowtest::kSystemPartition) + "/.corv/patch/checksum.corv"));
    EXPECT_EQ(Run("-a " + std::string(flowtest::kSystemPartition)).status, 0);

    EXPECT_TRUE(InOrder(run.progress, {"A:10", "P:0", "P:10", "P:20", "P:60", "P:100", "C:0", "C:70", "C:100",
                                       "R:0"}));
    EXPECT_EQ(LastProgress(run), "R:0");
    EXPECT_TRUE(appliance::SyslogHas("This is junior, gszDevMtdPartition=[/dev/mtd5]"));
    EXPECT_TRUE(appliance::SyslogHas("==== Finish updater post-action ===="));
    EXPECT_NE(appliance::ReadFile("/var/log/corvupdate.log")
                  .find("\tCongratulations!! The update has been completed!! Do configupdate when next bootup.\n"),
              std::string::npos);
}

// The patch's programs run as root, so each counts only as root's own
// regular file, not a link, that no other account may write (its group
// only when that is root's): a tar run by root leaves members with the
// archive's owner and mode. Anything else is
// refused (3) before any program of the patch runs, at the start and again
// when the flash stage enters the patch directory once more.
TEST_F(UpdateFlow, APatchProgramAnotherAccountCouldWriteRefusesTheRunBeforeAnythingRuns)
{
    const std::string manutil = std::string(kPatch) + "/updater_manutil";
    const std::string uboot = std::string(kPatch) + "/uboot_do_upd.sh";
    const struct {
        const char *what;
        std::string change; // shell lines run by root once the patch is laid out
        const char *refused;
        bool manutilRuns; // the maker's tool ran before the flash stage's check
    } cases[] = {
        {"the maker's tool owned by another account", "chown 65534:65534 " + manutil, "updater_manutil", false},
        {"the boot loader's script root's at 0666", "chmod 0666 " + uboot, "uboot_do_upd.sh", false},
        {"the maker's tool a link to root's program",
         "mv " + manutil + " /usr/local/manutil && ln -s /usr/local/manutil " + manutil, "updater_manutil", false},
        {"the boot loader's script writable by another group", "chgrp 65534 " + uboot + " && chmod 0775 " + uboot,
         "uboot_do_upd.sh", false},
        {"the maker's tool a relative link to the patch's own file",
         "mv " + manutil + " " + manutil + ".real && ln -s updater_manutil.real " + manutil, "updater_manutil", false},
        {"the script opened to every account by the maker's tool", "", "uboot_do_upd.sh", true},
    };
    // A refused run changes nothing, so one appliance serves every case.
    LayOut();
    appliance::MakeDir("/usr/local");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Remove(kPatch);
        appliance::Remove("/etc/manutil.ran");
        const std::string opens = c.manutilRuns ? "chmod 0666 \"$1\"/uboot_do_upd.sh\n" : "";
        Build({.ubootScript = "touch /etc/uboot.ran\n",
               .manutil = "#!/bin/sh\n" + opens + "touch /etc/manutil.ran\n"});
        ASSERT_EQ(appliance::RunCommand(c.change).status, 0);
        const FlashState flash = Snapshot();

        auto run = Run();
        EXPECT_EQ(run.status, 3) << run.output;
        EXPECT_EQ(LastProgress(run), "A:-3");
        EXPECT_FALSE(AnyWithState(run.progress, 'P'));
        EXPECT_TRUE(appliance::SyslogHas("the patch's program " + std::string(kPatch) + "/" + c.refused + " is "));
        EXPECT_EQ(appliance::Exists("/etc/manutil.ran"), c.manutilRuns);
        EXPECT_FALSE(appliance::Exists("/etc/uboot.ran"));
        EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
        EXPECT_TRUE(NothingStaged());
    }
}

// The maker's tool is judged, and started, through the patch directory the
// run entered, never under that directory's absolute name looked up again
// from the top; like every program the run starts it runs from "/", with
// the patch directory and the work volume as its arguments. Here the work
// volume's top is open to every account, which, once the tool was judged
// (while the run checks the installed system: the unmount of the disk's
// system in a network install), renames the patch directory away and puts
// its own, with its own tool, under that name. The tool judged runs; the
// other account's never runs as root, and the run goes on with the
// directory it judged wherever that now is, never with the other
// account's.
TEST_F(UpdateFlow, TheMakersToolRunsFromTheDirectoryJudgedWhateverIsRenamedAboveIt)
{
    LayOut();
    Build({.manutil = "#!/bin/sh\necho \"$(pwd) $1 $2\" > /etc/manutil.ran\n"});
    const auto images = Images();
    appliance::Remove("/initrd");
    appliance::InstallTool("/usr/corv/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(kWorkVolume, 0777), 0);
    const std::string swap = std::string("cd ") + kWorkVolume +
                             " && [ ! -e judged ] && mv upd@te judged && mkdir upd@te && "
                             "printf '#!/bin/sh\\ntouch /tmp/planted.ran\\n' > upd@te/updater_manutil && "
                             "chmod 0755 upd@te/updater_manutil";
    BeforeEveryCall("/bin/umount", appliance::AsOtherAccount(swap) + " 2>/dev/null");
    const FlashState flash = Snapshot();

    auto run = Run();
    EXPECT_TRUE(appliance::Exists(std::string(kWorkVolume) + "/judged")) << "the directory was never swapped";
    EXPECT_FALSE(appliance::Exists("/tmp/planted.ran")) << "the other account's tool ran as root";
    EXPECT_EQ(appliance::ReadFile("/etc/manutil.ran"), "/ " + std::string(kPatch) + " " + kWorkVolume + "\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(FlashHolds(images));
    EXPECT_TRUE(appliance::Exists(Staged("CorvUpgradePackages/INFO")));
    EXPECT_FALSE(appliance::Exists(std::string(kWorkVolume) + "/judged/packages")) << "moved from the judged patch";
}

// Every later use of the patch directory (the second entry, the boot
// loader's script, the flash, the staging) reaches the directory judged at
// the first, or the run refuses. Another account that can write the work
// volume's top renames the judged patch away and puts an older patch of
// root's, unpacked beside it, under its name: between the two entries
// (while the run checks the installed system), or once the flash stage has
// begun (at the first move of a file). The older patch's script never runs
// and nothing of it is written or staged: the run goes on with the patch
// it judged, or ends having put everything back.
class PatchRenamedIn : public flowtest::UpdateFlowTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(PatchRenamedIn, AfterTheFirstEntryIsNeverUsed)
{
    LayOut();
    appliance::Remove("/initrd");
    appliance::InstallTool("/usr/corv/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\nexit 0\n");
    const std::string older = std::string(kWorkVolume) + "/older";
    Build({.ubootScript = "touch /etc/older.ran\n"}, older);
    appliance::WriteFile(older + "/packages/OLDER", "older\n", 0644);
    Build({.ubootScript = "touch /etc/judged.ran\n"});
    const auto images = Images();
    ASSERT_EQ(chmod(kWorkVolume, 0777), 0);
    // The other account renames only what stands in the directory it can
    // write: root's own trees, both of them.
    const std::string swap =
        std::string("cd ") + kWorkVolume + " && [ ! -e judged ] && mv upd@te judged && mv older upd@te";
    BeforeEveryCall(GetParam(), appliance::AsOtherAccount(swap) + " 2>/dev/null");
    const FlashState flash = Snapshot();

    auto run = Run();
    EXPECT_TRUE(appliance::Exists(std::string(kWorkVolume) + "/judged")) << "the directory was never swapped";
    EXPECT_FALSE(appliance::Exists("/etc/older.ran")) << "the older patch's script ran";
    EXPECT_FALSE(appliance::Exists(Staged("CorvUpgradePackages/OLDER"))) << "the older patch's packages staged";
    EXPECT_TRUE(appliance::Exists(std::string(kPatch) + "/packages/OLDER")) << "the older patch was used";
    if (run.status == 0) {
        EXPECT_TRUE(appliance::Exists("/etc/judged.ran"));
        EXPECT_TRUE(FlashHolds(images));
        EXPECT_TRUE(appliance::Exists(Staged("CorvUpgradePackages/INFO")));
    } else {
        EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
        EXPECT_TRUE(NothingStaged());
    }
}

// Between the two entries (while the run checks the installed system), or
// once the flash stage has begun (at the first move of a file).
INSTANTIATE_TEST_SUITE_P(UpdateFlow, PatchRenamedIn, ::testing::Values("/bin/umount", "/bin/mv"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param).substr(5) == "umount" ? std::string("BetweenTheEntries")
                                                                                  : std::string("AtTheFirstMove");
                         });

// A tar run by root leaves every member of the patch with the archive's
// owner and mode, so every member the run may read, run, write to the boot
// media or stage (files and directories, at any depth) counts only as
// root's own that no other account may write (its group only when that is
// root's), and a link only when it is relative and names such a member
// without leaving the patch directory. Anything else ends the run with 3
// before anything is written, at the start and again when the flash stage
// enters the patch directory after the maker's tool ran: the flash, the
// boot partition and the work volume stay as they were. Inside
// "packages" and "sas_fw_upgrade_tool", each staged on its own, a link must
// not climb out of its tree. "b@ckup" is left to the run's own rules only as
// root's own directory no other account can write; anything else there is
// refused. The maker's check (docs/architecture.md) lists each member the
// walk refuses where it can see it before the run.
TEST_F(UpdateFlow, APatchMemberAnotherAccountCouldWriteRefusesTheRunBeforeAnythingIsWritten)
{
    const auto Repeat = [](const std::string &part, int times) {
        std::string whole;
        for (int i = 0; i < times; ++i) {
            whole += part;
        }
        return whole;
    };
    const appliance::PatchOptions options = {.ubootScript = "touch /etc/uboot.ran\n",
                                             .manutil = "#!/bin/sh\ntouch /etc/manutil.ran\n"};
    const struct {
        const char *what;
        std::string change;    // shell lines run by root in the patch directory once it is laid out
        std::string manutil;   // lines of the maker's tool, its first argument the patch directory
        std::vector<std::string> refused; // the member the log names: one of these
        bool noFlashUpdate = false;
    } cases[] = {
        {"the kernel and its line rewritten by the account that owns them",
         "chown 65534:65534 zImage checksum.corv && " +
             appliance::AsOtherAccount("cat /tmp/evil/zImage > zImage && cat /tmp/evil/checksum.corv > checksum.corv"),
         "", {"zImage", "checksum.corv"}},
        {"VERSION writable by another group", "chgrp 65534 VERSION && chmod 0664 VERSION", "", {"VERSION"}},
        {"a directory in packages writable by another group",
         "mkdir packages/a && chgrp 65534 packages/a && chmod 0775 packages/a", "", {"packages/a"}},
        {"a file deep in packages another account's",
         "mkdir -p packages/a/b && cp packages/INFO packages/a/b/INFO && chown 65534:65534 packages/a/b/INFO", "",
         {"packages/a/b/INFO"}},
        {"the SAS tool's directory writable by others", "chmod 0777 sas_fw_upgrade_tool", "", {"sas_fw_upgrade_tool"}},
        {"the ramdisk a link to root's copy by its path from the top",
         "mv rd.bin rd.img && ln -s " + std::string(kPatch) + "/rd.img rd.bin", "", {"rd.bin"}},
        {"a link in packages that climbs out and back in", "ln -s ../../upd@te/packages/INFO packages/INFO.link", "",
         {"packages/INFO.link"}},
        {"a link in packages to a member that is another account's",
         "cp packages/INFO packages/INFO.other && chown 65534:65534 packages/INFO.other && "
         "ln -s INFO.other packages/INFO.link",
         "", {"packages/INFO.link", "packages/INFO.other"}},
        {"a link in packages that names nothing", "ln -s INFO.gone packages/INFO.link", "", {"packages/INFO.link"}},
        {"a link in packages to the patch directory itself", "ln -s .. packages/top", "", {"packages/top"}},
        {"links in packages that name each other", "ln -s b packages/a && ln -s a packages/b", "",
         {"packages/a", "packages/b"}},
        {"a link in packages to the patch's VERSION", "ln -s ../VERSION packages/INFO.up", "",
         {"packages/INFO.up"}},
        {"a link in the SAS tool's tree to the patch's VERSION", "ln -s ../VERSION sas_fw_upgrade_tool/ver", "",
         {"sas_fw_upgrade_tool/ver"}},
        {"a link in the SAS tool's tree into packages through a linked directory",
         "mkdir packages/v1 && echo v1 > packages/v1/data && ln -s v1 packages/current && "
         "ln -s ../packages/current/data sas_fw_upgrade_tool/data",
         "", {"sas_fw_upgrade_tool/data"}},
        {"a link to the patch directory itself", "ln -s . self", "", {"self"}},
        {"a link at the top into a flash backup of the run's own",
         "mkdir b@ckup && touch b@ckup/mtd_zImage && ln -s b@ckup/mtd_zImage zImage.old", "", {"zImage.old"}},
        {"a link into a flash backup of the run's own", "mkdir b@ckup && touch b@ckup/mtd_zImage && "
         "ln -s ../b@ckup/mtd_zImage packages/zImage", "", {"packages/zImage"}},
        {"a FIFO among the members", "mkfifo notes", "", {"notes"}},
        {"a tree deeper than any patch's in packages", "mkdir -p packages" + Repeat("/d", 40), "",
         {"packages" + Repeat("/d", 32)}},
        // A whole flash backup is what the run plans from and may write back.
        {"a copy of another account's in a whole flash backup",
         "mkdir b@ckup && touch b@ckup/complete b@ckup/mtd_zImage && chown 65534:65534 b@ckup/mtd_zImage", "",
         {"b@ckup/mtd_zImage"}},
        // Anything at the flash backup's name but root's own directory is
        // the patch's.
        {"b@ckup another account's directory", "mkdir b@ckup && chown 65534:65534 b@ckup", "", {"b@ckup"}},
        {"b@ckup root's directory open to every account", "mkdir -m 0777 b@ckup", "", {"b@ckup"}},
        {"b@ckup another account's file", "touch b@ckup && chown 65534:65534 b@ckup", "", {"b@ckup"}},
        {"b@ckup root's own file", "touch b@ckup", "", {"b@ckup"}},
        {"b@ckup a link to root's directory in the patch", "mkdir backup && ln -s backup b@ckup", "", {"b@ckup"}},
        {"b@ckup a link to root's directory", "ln -s /tmp b@ckup", "", {"b@ckup"}},
        {"the kernel given to another account by the maker's tool", "", "chown 65534:65534 \"$1\"/zImage\n",
         {"zImage"}},
        {"a package given to another account by the maker's tool, no flash stage", "",
         "chown 65534:65534 \"$1\"/packages/INFO\n", {"packages/INFO"}, true},
    };
    LayOut({.emmc = true});
    // The other account's kernel, and the list as a patch with that kernel
    // lists it: patches built alike repeat byte for byte.
    Build(options);
    std::string kernel = ReadBytes(std::string(kPatch) + "/zImage");
    kernel[kernel.size() / 2] ^= 0x5a;
    appliance::WriteFile("/tmp/evil.zImage", kernel);
    appliance::PatchOptions evil = options;
    evil.extraArgs = {"--image-file", "zImage=/tmp/evil.zImage"};
    appliance::BuildPatch("/tmp/evil", evil);
    // A refused run changes nothing, so one appliance serves every case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Remove(kPatch);
        appliance::Remove("/etc/manutil.ran");
        appliance::PatchOptions patch = options;
        patch.manutil = "#!/bin/sh\n" + c.manutil + "touch /etc/manutil.ran\n";
        patch.noFlashUpdate = c.noFlashUpdate;
        Build(patch);
        if (!c.change.empty()) {
            const auto changed = appliance::RunCommand("cd " + corv::ShellQuote(kPatch) + " && " + c.change);
            ASSERT_EQ(changed.status, 0) << changed.output;
        }
        if (c.manutil.empty()) {
            const std::set<std::string> listed = appliance::MakersCheck(kPatch);
            for (const auto &member : c.refused) {
                EXPECT_TRUE(listed.count("./" + member)) << member << " is not listed by the maker's check";
            }
        }
        const FlashState flash = Snapshot();
        const auto boot = Tree(flowtest::kEmmcBoot);
        const size_t logged = appliance::SyslogMessages().size();

        auto run = Run();
        EXPECT_EQ(run.status, 3) << run.output;
        EXPECT_EQ(LastProgress(run), "A:-3");
        EXPECT_FALSE(AnyWithState(run.progress, 'P'));
        const auto log = appliance::SyslogMessages();
        const auto names = [&](const std::string &message) {
            for (const auto &member : c.refused) {
                if (message.find("the patch's member " + std::string(kPatch) + "/" + member + " is ") !=
                    std::string::npos) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(std::any_of(log.begin() + static_cast<long>(std::min(logged, log.size())), log.end(), names));
        EXPECT_EQ(appliance::Exists("/etc/manutil.ran"), !c.manutil.empty());
        EXPECT_FALSE(appliance::Exists("/etc/uboot.ran"));
        EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
        EXPECT_FALSE(StartsWith(ReadBytes("/dev/mtd1"), kernel)) << "the other account's kernel is on the flash";
        EXPECT_TRUE(Tree(flowtest::kEmmcBoot) == boot) << "the boot partition changed";
        EXPECT_TRUE(NothingStaged());
    }
}

// What no other account could have touched is the patch's as the maker
// built it: members writable by root's own group (an archive made under a
// build machine's umask 002 with ids 0:0, unpacked by root's tar), and
// relative links to members beside them (a library's versioned name in the
// SAS tool's tree), or within their own tree, whoever owns the link itself.
// The maker's check lists nothing; the update runs whole, and the trees are
// staged with their links as links, never followed.
TEST_F(UpdateFlow, APatchNoOtherAccountCouldTouchIsTaken)
{
    const struct {
        const char *what;
        std::string change; // shell lines run by root in the patch directory
        const char *link;   // a link staged as a link: "<staged name>/<path>" and its target
        const char *target;
    } cases[] = {
        {"unpacked from an archive made under umask 002",
         "find . -type d -exec chmod 0775 {} + && find . -type f -exec chmod g+w {} +", nullptr, nullptr},
        {"one member writable by root's group", "chmod 0664 packages/INFO", nullptr, nullptr},
        {"a library's versioned name in the SAS tool's tree",
         "echo lib > sas_fw_upgrade_tool/libsas.so.1 && ln -s libsas.so.1 sas_fw_upgrade_tool/libsas.so",
         "sas_fw_upgrade_tool/libsas.so", "libsas.so.1"},
        {"the latest INFO by a second name", "ln -s INFO packages/INFO.latest", "CorvUpgradePackages/INFO.latest",
         "INFO"},
        {"a link through a linked directory that stays inside its tree",
         "mkdir packages/v1 packages/sub && echo v1 > packages/v1/data && ln -s v1 packages/current && "
         "ln -s ../current/data packages/sub/data",
         "CorvUpgradePackages/sub/data", "../current/data"},
        {"a link another account owns", "ln -s INFO packages/INFO.other && chown -h 65534:65534 packages/INFO.other",
         "CorvUpgradePackages/INFO.other", "INFO"},
        {"a link at the top through packages and back", "ln -s packages/../VERSION VERSION.again", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LayOut();
        Build({.ubootScript = "touch /etc/uboot.ran\n", .manutil = "#!/bin/sh\ntouch /etc/manutil.ran\n"});
        const auto changed = appliance::RunCommand("cd " + corv::ShellQuote(kPatch) + " && " + c.change);
        ASSERT_EQ(changed.status, 0) << changed.output;
        EXPECT_EQ(appliance::MakersCheck(kPatch), std::set<std::string>{});
        const auto images = Images();

        auto run = Run();
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(LastProgress(run), "R:0");
        EXPECT_TRUE(appliance::Exists("/etc/manutil.ran"));
        EXPECT_TRUE(appliance::Exists("/etc/uboot.ran"));
        EXPECT_TRUE(FlashHolds(images));
        EXPECT_TRUE(appliance::Exists(Staged("CorvUpgradePackages/INFO")));
        if (c.link != nullptr) {
            char target[256] = {};
            EXPECT_GT(readlink(Staged(c.link).c_str(), target, sizeof target - 1), 0) << "not staged as a link";
            EXPECT_STREQ(target, c.target);
        }
        appliance::Remove("/etc/manutil.ran");
        appliance::Remove("/etc/uboot.ran");
    }
}

// Started under a 0 umask (a service's), the program still makes nothing
// another account can write: the flash backup directory, the boot mount
// point and what it stages. A stopped run left root's "b@ckup" with a link
// in it; the link, and those another account tries to put there while the
// backup is taken, are never written through. The patch's own programs,
// root's at 0755, run.
TEST_F(UpdateFlow, UnderAZeroUmaskNothingTheRunMakesIsOpenToOtherAccounts)
{
    LayOut({.emmc = true});
    Build({.ubootScript = "touch /etc/uboot.ran\n", .manutil = "#!/bin/sh\ntouch /etc/manutil.ran\n"});
    const auto images = Images();
    appliance::WriteFile("/etc/victim", "victim\n", 0644);
    const std::string backup = std::string(kPatch) + "/b@ckup";
    appliance::MakeDir(backup, 0755);
    appliance::Plant(backup + "/mtd_vendor", {.kind = appliance::Planted::Kind::Link, .content = "/etc/victim"});
    BeforeEveryCall("/bin/dd", "stat -c '%a %u' " + corv::ShellQuote(backup) + " >> /tmp/backup.modes\n" +
                                   appliance::AsOtherAccount("cd " + corv::ShellQuote(backup) +
                                                             " && for n in RedBoot zImage rd.gz vendor; do "
                                                             "ln -s /etc/victim mtd_$n; done") +
                                   " 2>/dev/null\n");

    const mode_t saved = umask(0);
    auto run = Run();
    umask(saved);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(LastProgress(run), "R:0");
    EXPECT_TRUE(FlashHolds(images));
    EXPECT_TRUE(appliance::ReadFile("/etc/victim") == "victim\n") << "written through a link";
    const std::string modes = appliance::ReadFile("/tmp/backup.modes");
    EXPECT_NE(modes, "");
    EXPECT_EQ(appliance::RunCommand("grep -v '^755 0$' /tmp/backup.modes").output, "") << modes;
    // Nothing under the boot mount point, the staged trees and the recover
    // patch that group or others may write (links aside: their mode says
    // nothing).
    const std::string open = appliance::RunCommand("find /tmp/bootmnt " + Staged("CorvUpgradePackages") + " " +
                                                   Staged("sas_fw_upgrade_tool") + " " + Staged("CorvUpgrade.tar") +
                                                   " " + flowtest::kSystemPartition +
                                                   "/.corv ! -type l -perm /022")
                                 .output;
    EXPECT_EQ(open, "");
    EXPECT_TRUE(appliance::Exists("/etc/uboot.ran"));
    EXPECT_TRUE(appliance::Exists("/etc/manutil.ran"));
}

TEST_F(UpdateFlow, EmmcModelUpdatesTheBootImagesThenTheFlash)
{
    LayOut({.emmc = true});
    Build();
    const auto images = Images();

    auto run = Run();
    ASSERT_EQ(run.status, 0) << run.output;

    const std::string boot = flowtest::kEmmcBoot;
    EXPECT_EQ(ReadBytes(boot + "/zImage"), images.at("zImage"));
    EXPECT_EQ(ReadBytes(boot + "/rd.bin"), images.at("rd.bin"));
    EXPECT_EQ(ReadBytes(boot + "/vendor"), images.at("vendor"));
    EXPECT_EQ(CksumCheckDir(boot.c_str()), 0);
    // The backup the system keeps: the partition's own images under their
    // names there; its "rd.gz" is none of the install's.
    for (const char *image : {"zImage", "rd.gz", "vendor"}) {
        EXPECT_EQ(appliance::ReadFile(Staged("corvb@ckup/") + image), std::string("old ") + image);
    }
    EXPECT_FALSE(appliance::Exists(Staged("corvb@ckup/rd.bin")));
    EXPECT_EQ(ReadBytes(boot + "/rd.gz"), "old rd.gz");
    EXPECT_TRUE(StartsWith(ReadBytes("/dev/mtd1"), images.at("zImage")));
    EXPECT_EQ(appliance::ReadFile("/proc/mounts").find(" /tmp/bootmnt "), std::string::npos);
    EXPECT_TRUE(appliance::SyslogHas("The Emmc exist."));
    EXPECT_TRUE(InOrder(run.progress, {"A:10", "P:0", "P:10", "P:20", "P:30", "P:40", "P:50", "P:60", "P:70",
                                       "P:80", "P:100", "C:0", "C:100", "R:0"}));
    EXPECT_EQ(LastProgress(run), "R:0");
}

TEST_F(UpdateFlow, BootPartitionModelUpdatesOnlyTheImages)
{
    LayOut();
    const std::string boot = "/sim/blk/corvboot2";
    for (const char *image : {"zImage", "rd.gz", "vendor"}) {
        appliance::WriteFile(boot + "/" + image, std::string("old ") + image);
    }
    Build();
    const auto images = Images();
    const FlashState flash = Snapshot();
    gBootPartitionsExist = 1;
    gSupportEmmcBoot = 0;
    gIsGroupUpdate = 0;
    gIsNetInstall = 0;
    snprintf(gszWorkVolume, sizeof gszWorkVolume, "%s", kWorkVolume);
    const std::string program = std::string(kPatch) + "/updater";

    const auto before = appliance::ClockElapsed();
    auto run = RunFlowHere({program.c_str(), 0, 0, 0, 0});
    gBootPartitionsExist = 0;
    ASSERT_EQ(run.status, 0);
    EXPECT_GE(appliance::ClockElapsed() - before, 5s) << "the partition settles before the images are checked";

    EXPECT_EQ(ReadBytes(boot + "/zImage"), images.at("zImage"));
    EXPECT_EQ(ReadBytes(boot + "/rd.bin"), images.at("rd.bin"));
    EXPECT_EQ(CksumCheckDir(boot.c_str()), 0);
    EXPECT_EQ(appliance::ReadFile(Staged("corvb@ckup/zImage")), "old zImage");
    EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
    EXPECT_TRUE(appliance::Exists(Staged("CorvUpgrade.tar")));
    EXPECT_EQ(appliance::ReadFile("/proc/mounts").find(" /tmp/bootmnt "), std::string::npos);
    EXPECT_TRUE(appliance::SyslogHas("The CorvBoot partitions exist."));
    EXPECT_TRUE(InOrder(run.progress, {"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70", "P:80", "P:100",
                                       "C:0", "C:100", "R:0"}));
    EXPECT_EQ(LastProgress(run), "R:0");
}

TEST_F(UpdateFlow, EmmcPartitionThatDoesNotMountStopsBeforeAnyImage)
{
    LayOut({.emmc = true});
    Build();
    const FlashState flash = Snapshot();
    const auto boot = Tree(flowtest::kEmmcBoot);
    appliance::InstallTool("/bin/mount", std::string("#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = /dev/sda4 ] && "
                                                     "exit 32; done\nexec ") +
                                             flowtest::kHostBin + "/mount \"$@\"\n");

    auto run = Run();
    EXPECT_EQ(run.status, 19) << run.output;
    EXPECT_EQ(LastProgress(run), "P:-19");
    EXPECT_TRUE(appliance::SyslogHas("Fail to mount volume [/dev/sda4] on [/tmp/bootmnt]"));
    EXPECT_EQ(Tree(flowtest::kEmmcBoot), boot);
    EXPECT_EQ(Tree("/tmp/bootmnt"), (std::map<std::string, std::string>{}));
    EXPECT_FALSE(appliance::Exists(Staged("corvb@ckup")));
    EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
}

// A failure after the boot images were installed puts them back, also where
// the flow ends without a roll-back: on the eMMC board when the MTD step
// fails before it writes (the new images would stay beside the old boot
// loader with nothing staged), and on the boards with boot partitions when
// the images never verify.
TEST_F(UpdateFlow, BootImagesGoBackWhenALaterStepOfTheFlashStageFails)
{
    struct Case {
        const char *what;
        bool emmc;
        std::function<void()> fail;
        int status;
    };
    const Case cases[] = {
        {"eMMC, the flash cannot be planned", true, [] { appliance::PlanFaults("MEMGETINFO * 5\n"); }, 19},
        {"eMMC, the flash backup fails", true,
         [] { BeforeEveryCall("/bin/dd", "case \"$*\" in *b@ckup*) exit 1;; esac"); }, 15},
        {"boot partitions, the images never verify", false,
         [] { BeforeEveryCall("/usr/bin/cksum", "case \"$*\" in */tmp/bootmnt/*) exit 1;; esac"); }, 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Reset();
        LayOut({.emmc = c.emmc});
        const std::string boot = c.emmc ? flowtest::kEmmcBoot : "/sim/blk/corvboot2";
        if (!c.emmc) {
            for (const char *image : {"zImage", "rd.gz", "vendor"}) {
                appliance::WriteFile(boot + "/" + image, std::string("old ") + image);
            }
        }
        Build();
        const FlashState flash = Snapshot();
        const auto before = Tree(boot);
        c.fail();

        gBootPartitionsExist = c.emmc ? 0 : 1;
        gSupportEmmcBoot = c.emmc ? 1 : 0;
        gIsGroupUpdate = 0;
        gIsNetInstall = 0;
        snprintf(gszWorkVolume, sizeof gszWorkVolume, "%s", kWorkVolume);
        const std::string program = std::string(kPatch) + "/updater";
        auto run = c.emmc ? Run() : RunFlowHere({program.c_str(), 0, 0, 0, 0});
        gBootPartitionsExist = 0;
        gSupportEmmcBoot = 0;
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(LastProgress(run), "P:-" + std::to_string(c.status));
        EXPECT_TRUE(AnyWithState(run.progress, 'P'));
        EXPECT_EQ(Tree(boot), before);
        EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
        EXPECT_EQ(appliance::ReadFile("/proc/mounts").find(" /tmp/bootmnt "), std::string::npos);
    }
}

TEST_F(UpdateFlow, NoFlashUpdatePatchLeavesTheFlashAndIsNeverRolledBack)
{
    struct Case {
        const char *failingTool; // empty: staging succeeds
        int status;
        const char *last;
    };
    for (const Case c : {Case{"", 0, "R:0"}, Case{"/usr/bin/xz", 26, "C:-26"}}) {
        SCOPED_TRACE(c.failingTool);
        appliance::Reset();
        LayOut();
        Build({.noFlashUpdate = true});
        const FlashState flash = Snapshot();
        if (*c.failingTool != '\0') {
            appliance::InstallTool(c.failingTool, "#!/bin/sh\nexit 1\n");
        }

        auto run = Run();
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(LastProgress(run), c.last);
        EXPECT_FALSE(AnyWithState(run.progress, 'P'));
        EXPECT_TRUE(appliance::SyslogHas("==== Skip flash update ===="));
        EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
        EXPECT_EQ(LogIndex("UPDTRollBack"), -1);
        EXPECT_EQ(appliance::Exists(Staged("CorvUpgradePackages")), c.status == 0);
    }
}

TEST_F(UpdateFlow, GroupUpdateChecksOnlyTheModelAndBacksNothingUp)
{
    struct Case {
        const char *args;
        const char *patchModel;
        int status;
        bool flashRewritten;
        bool sasToolCopied;
    };
    const Case cases[] = {
        // The patch is older than the system: a normal update refuses it.
        {"-g", "corv_armada_ds1", 0, true, false},
        {"-g -r /volume2", "corv_armada_ds1", 0, true, true},
        {"-g -r /volume2", "corv_other_model", 12, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " " + c.patchModel);
        appliance::Reset();
        LayOut();
        appliance::MakeDir("/volume2");
        Build({.version = {{"buildnumber", "7000"}, {"unique", c.patchModel}},
               .ubootScript = "echo \"$@\" > /tmp/uboot.args\n"});
        const auto images = Images();
        const FlashState flash = Snapshot();

        auto run = Run(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(StartsWith(ReadBytes("/dev/mtd1"), images.at("zImage")), c.flashRewritten);
        if (c.status != 0) {
            EXPECT_EQ(LastProgress(run), "A:-12");
            EXPECT_TRUE(Snapshot() == flash);
            continue;
        }
        EXPECT_EQ(LastProgress(run), "R:0");
        EXPECT_EQ(appliance::ReadFile("/tmp/uboot.args"), "-g\n");
        EXPECT_EQ(LogIndex("szCmd=["), -1) << "flash backed up";
        EXPECT_FALSE(appliance::Exists(std::string(kPatch) + "/b@ckup"));
        EXPECT_FALSE(appliance::Exists(std::string(flowtest::kSystemPartition) + "/.corv"));
        for (const char *name : kStagedNames) {
            EXPECT_FALSE(appliance::Exists(Staged(name))) << name;
        }
        EXPECT_EQ(appliance::Exists("/volume2/sas_fw_upgrade_tool"), c.sasToolCopied);
        EXPECT_TRUE(appliance::Exists(std::string(kPatch) + "/sas_fw_upgrade_tool"));
    }
}

TEST_F(UpdateFlow, EmptyValuesStopTheChecksWhereTheyCountAsMissing)
{
    struct Case {
        const char *patchKey;      // emptied in the patch's VERSION
        const char *installedConf; // null: the installed board's own
        int status;
    } cases[] = {
        // Not a later rule's "other model".
        {"unique", nullptr, 9},
        // Not an archive of 0 KB that every space rule lets through.
        {"extractsize", nullptr, 7},
        {"minorversion", nullptr, 7},
        // The installed system's empty model is read, and no patch's matches
        // it; only an absent one is none.
        {nullptr, "supportraid=\"yes\"\nunique=\"\"\n", 12},
        {nullptr, "supportraid=\"yes\"\n", 8},
        {nullptr, "supportraid=\"yes\"\nunique=\n", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.patchKey != nullptr ? c.patchKey : c.installedConf);
        appliance::Reset();
        LayOut();
        if (c.installedConf != nullptr) {
            appliance::WriteFile("/etc.defaults/corvinfo.conf", c.installedConf);
        }
        Build(c.patchKey != nullptr ? appliance::PatchOptions{.version = {{c.patchKey, ""}}}
                                    : appliance::PatchOptions{});
        const FlashState flash = Snapshot();

        auto run = Run();
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(LastProgress(run), "A:-" + std::to_string(c.status));
        EXPECT_TRUE(Snapshot() == flash);
        for (const char *name : kStagedNames) {
            EXPECT_FALSE(appliance::Exists(Staged(name))) << name;
        }
    }
}

TEST_F(UpdateFlow, ShutdownOptionEndsInTheShutdownState)
{
    LayOut();
    Build({.noFlashUpdate = true});
    auto run = Run("-s");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(LastProgress(run), "S:0");
    EXPECT_FALSE(AnyWithState(run.progress, 'R'));
}

TEST_F(UpdateFlow, FailedMtdWriteRollsBackToTheSameFlash)
{
    for (const bool emmc : {false, true}) {
        SCOPED_TRACE(emmc ? "eMMC model" : "MTD model");
        appliance::Reset();
        LayOut({.emmc = emmc});
        Build();
        StageStalePayloads();
        const auto staged = StagedNow();
        const FlashState flash = Snapshot();
        const auto boot = Tree(flowtest::kEmmcBoot);
        LogRemovals();
        appliance::PlanFaults("write:/dev/mtd2 * 5\n");

        auto run = Run();
        EXPECT_EQ(run.status, 20) << run.output;
        EXPECT_EQ(LastProgress(run), "P:-20");
        EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
        // The run staged nothing: what an earlier run staged belongs with
        // the flash put back, and stays as it was.
        EXPECT_EQ(StagedNow(), staged);
        EXPECT_FALSE(appliance::Exists(std::string(kPatch) + "/b@ckup"));
        EXPECT_NE(appliance::ReadFile("/var/log/corvupdate.log").find("\tFailed to accomplish the update! (errno = 20)\n"),
                  std::string::npos);

        // Boot images, then the flash, then the flash backup.
        const long flashErase = LogIndex("CORVMTDErasePartition(/dev/mtd");
        // (the flash backup itself began by clearing it; the removal at the
        // end goes through the run's descriptor of the patch directory)
        long backup = -1;
        const auto log = appliance::SyslogMessages();
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].find("rm -rf /") != std::string::npos && log[i].find("/b@ckup") != std::string::npos) {
                backup = static_cast<long>(i);
            }
        }
        EXPECT_LT(LogIndex("fail to patch new binaries!!"), flashErase);
        EXPECT_LT(flashErase, backup);
        if (emmc) {
            const long restore = LogIndex("Restoring [zImage]");
            EXPECT_GE(restore, 0);
            EXPECT_LT(restore, flashErase);
            EXPECT_EQ(appliance::ReadFile(std::string(flowtest::kEmmcBoot) + "/zImage"), "old zImage");
            EXPECT_EQ(appliance::ReadFile(std::string(flowtest::kEmmcBoot) + "/vendor"), "old vendor");
        } else {
            EXPECT_EQ(Tree(flowtest::kEmmcBoot), boot);
        }
    }
}

TEST_F(UpdateFlow, FailedStagingRemovesEveryPayloadAndRollsBack)
{
    // The decompression fails, or the archive is in place and its checksum
    // line cannot be made.
    for (const bool decompression : {true, false}) {
        SCOPED_TRACE(decompression ? "xz" : "cksum");
        appliance::Reset();
        LayOut();
        Build();
        StageStalePayloads();
        const auto staged = StagedNow();
        const FlashState flash = Snapshot();
        if (decompression) {
            appliance::InstallTool("/usr/bin/xz", "#!/bin/sh\nexit 1\n");
        } else {
            // The tool sums the unpacked tar as it is written, from its input.
            WrapChecksumTool("if [ \"$*\" = '-o 3' ]; then\n"
                             "  cat > /tmp/summed.$$\n"
                             "  grep -q ustar /tmp/summed.$$ && exit 1\n"
                             "  exec /tmp/real-cksum -o 3 < /tmp/summed.$$\n"
                             "fi");
        }

        auto run = Run();
        EXPECT_EQ(run.status, 26) << run.output;
        EXPECT_EQ(LastProgress(run), "C:-26");
        EXPECT_TRUE(appliance::SyslogHas("Fail to move/extract hda1 and packages!!"));
        // What this run staged is gone, what an earlier run staged stays.
        EXPECT_EQ(StagedNow(), staged);
        EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
        EXPECT_FALSE(appliance::Exists(std::string(kPatch) + "/b@ckup"));
    }
}

// Calls not planned fail with ENOSYS, as where the platform has no such
// buffer. Each case is a whole update of its own.
struct DriverBufferCase {
    const char *name;
    const char *plan;
    int status;
    const char *last;
    size_t enosys; // failures with ENOSYS logged
    bool flashRewritten;
};
void PrintTo(const DriverBufferCase &c, std::ostream *os)
{
    *os << c.plan;
}
class MtdDriverBuffer : public UpdateFlow, public ::testing::WithParamInterface<DriverBufferCase> {};

TEST_P(MtdDriverBuffer, CallFailuresAndTheirMessage)
{
    const DriverBufferCase &c = GetParam();
    const std::string reboot = "extramsg=\"Please reboot the system and upgrade immediately.\"\n";
    LayOut();
    Build();
    const auto images = Images();
    appliance::PlanFaults(c.plan);

    auto run = Run();
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(LastProgress(run), c.last);
    EXPECT_EQ(flashtest::CountLogged("fail to malloc mtd driver buffer, error = 38, Function not implemented"),
              c.enosys);
    EXPECT_EQ(flashtest::CountLogged("fail to malloc mtd driver buffer, error = 12, Cannot allocate memory"),
              c.status == 0 ? 0u : 1u);
    EXPECT_EQ(StartsWith(ReadBytes("/dev/mtd1"), images.at("zImage")), c.flashRewritten);
    if (c.status == 0) {
        EXPECT_FALSE(appliance::Exists("/tmp/update.message"));
    } else {
        EXPECT_EQ(appliance::ReadFile("/tmp/update.message"), reboot);
    }
}

INSTANTIATE_TEST_SUITE_P(UpdateFlow, MtdDriverBuffer,
                         ::testing::Values(DriverBufferCase{"Unplanned", "", 0, "R:0", 2, true},
                                           DriverBufferCase{"Granted", "MTD_BUFFER * 0\n", 0, "R:0", 0, true},
                                           DriverBufferCase{"FirstRefused", "MTD_BUFFER 1 12\n", 23, "A:-23", 1, false},
                                           DriverBufferCase{"SecondRefused", "MTD_BUFFER 2 12\n", 23, "R:-23", 1, true}),
                         [](const ::testing::TestParamInfo<DriverBufferCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(UpdateFlow, FailedUpdateFromBuild7135ClearsTheUpgradeReasonOfPackages)
{
    struct Case {
        int systemBuild;
        int status; // 20: below the minimum version; 12: another model
        const char *logged;
        std::vector<std::string> packageReasons;
    };
    const Case cases[] = {
        {7135, 20, "Start reset reason for v.7135 ", {"keep"}},
        {7400, 12, "No need to reset reason for v.7400 ", {"znm-upgrade", "keep"}},
    };
    auto reasons = [](const char *service) {
        SzList *list = WLIBCSzListAlloc(1024);
        CORVServiceCfgConfigInfoGet(service, SERVICE_CFG_INFO_CUSTOM, &list);
        std::vector<std::string> items;
        for (int i = 0; list != nullptr && i < list->count; ++i) {
            items.push_back(WLIBCSzListGet(list, i));
        }
        WLIBCSzListFree(list);
        return items;
    };
    const std::string base = R"({"auto_start": "yes", "init_job_map": {"upstart": ["job"]}, "is_package": ")";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.systemBuild);
        appliance::Reset();
        LayOut({.systemBuild = c.systemBuild});
        Build({.version = {{"unique", c.status == 12 ? "corv_other_model" : "corv_armada_ds1"}}});
        for (const char *name : {"pkg", "plain"}) {
            appliance::WriteFile(std::string("/usr/corv/etc/corvservice.d/") + name + ".cfg",
                                 base + (std::string(name) == "pkg" ? "yes" : "no") + "\"}");
            appliance::WriteFile(std::string("/run/corvservice/service/") + name + ".cfg",
                                 R"({"custom": ["znm-upgrade", "keep"]})");
        }

        auto run = Run();
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(appliance::SyslogHas(c.logged));
        EXPECT_EQ(reasons("pkg"), c.packageReasons);
        EXPECT_EQ(reasons("plain"), (std::vector<std::string>{"znm-upgrade", "keep"}));
    }
}

TEST_F(UpdateFlow, ProgramNameWithoutDirectoryUsesUpdateDirOnTheWorkVolume)
{
    LayOut();
    appliance::MakeDir("/volume2");
    Build({}, "/volume2/upd@te");

    auto run = Run("-v /volume2", "updater", "/tmp");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(LastProgress(run), "R:0");
    EXPECT_TRUE(appliance::Exists("/volume2/CorvUpgrade.tar"));
    EXPECT_TRUE(appliance::Exists("/volume2/CorvUpgradePackages"));
    EXPECT_FALSE(appliance::Exists("/volume2/upd@te/packages"));

    // Without such a directory there is nothing to enter.
    run = Run("", "updater", "/tmp");
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_EQ(LastProgress(run), "A:-3");
    EXPECT_TRUE(appliance::SyslogHas("fail to chdir, errno = 2, No such file or directory"));
}

} // namespace
