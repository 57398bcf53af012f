// Whole updates with the real program against what goes wrong in the field:
// a second updater, hostile or damaged patch files, a full work volume,
// device faults during the roll-back and runs killed part-way.
#include "corelib.h"
#include "planted_files.h"
#include "shell_command.h"
#include "unique_fd.h"
#include "update_flow_fixture.h"
#include "updater_run_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <vector>

namespace {

using flashtest::FlashState;
using flashtest::ReadBytes;
using flashtest::Snapshot;
using flowtest::kEmmcBoot;
using flowtest::kPatch;
using flowtest::kStagedNames;
using flowtest::kWorkVolume;

constexpr const char *kFlashBackup = "/volume1/upd@te/b@ckup";
constexpr const char *kSecret = "/tmp/secret";

class UpdateSafety : public flowtest::UpdateFlowTest {
protected:
    // A directory of the staging's own, as a run makes it: root's, 0700,
    // with the update's mark.
    static void MakeStagingDirectory(const std::string &path)
    {
        appliance::MakeDir(path, 0700);
        ASSERT_EQ(chmod(path.c_str(), 0700), 0);
        const corv::UniqueFd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(UPDTWriteRunMark(dir.get()));
    }

    // The patch as the upgrade service unpacked it, kept aside so that each
    // case starts from the same bytes.
    static void KeepPristinePatch()
    {
        appliance::CopyTree(kPatch, "/tmp/pristine");
    }
    static void RestorePristinePatch()
    {
        appliance::Remove(kPatch);
        appliance::CopyTree("/tmp/pristine", kPatch);
    }
};

// A table whose cases each need a whole update of their own: every case
// runs as a test of its own, on its own appliance.
template <typename Case>
class UpdateSafetyCase : public UpdateSafety, public ::testing::WithParamInterface<Case> {};

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

// A case shows as its name in the test's description.
template <typename Case>
    requires requires(const Case &c) { c.name; }
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

TEST_F(UpdateSafety, ASecondUpdateWhileOneRunsChangesNothing)
{
    LayOut();
    appliance::MakeDir("/volume2");
    // The first run waits inside its flash stage until the second has ended.
    ASSERT_EQ(mkfifo("/tmp/first.inside", 0600), 0);
    ASSERT_EQ(mkfifo("/tmp/first.gate", 0600), 0);
    Build({.ubootScript = "echo inside > /tmp/first.inside\nread go < /tmp/first.gate\n"});
    const auto first = Images();
    Build({.imageSizes = {{"zImage", 0x50000}, {"rd.bin", 0x70000}}}, "/volume2/upd@te");
    const auto second = Tree("/volume2/upd@te");

    StartInBackground();
    std::string word;
    std::ifstream("/tmp/first.inside") >> word;
    ASSERT_EQ(word, "inside");
    auto run = Run("", "/volume2/upd@te/updater");
    EXPECT_EQ(run.status, 21) << run.output;
    EXPECT_TRUE(appliance::SyslogHas("another update is running (/run/corvupdate.lock is locked)"));
    EXPECT_EQ(Tree("/volume2/upd@te"), second);
    std::ofstream("/tmp/first.gate") << "go\n";

    EXPECT_EQ(WaitForBackground(), 0) << appliance::ReadFile("/tmp/background.out");
    EXPECT_TRUE(FlashHolds(first));
    EXPECT_EQ(CksumCheckDir(kWorkVolume), 0);
    EXPECT_NE(appliance::ReadFile("/var/log/corvupdate.log").find("\tFailed to accomplish the update! (errno = 21)\n"),
              std::string::npos);
    // The lock went with the run that held it.
    const int lock = open("/run/corvupdate.lock", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    close(lock);
}

TEST_F(UpdateSafety, BootPartitionThatDoesNotMountInTheRollBackIsNotRestored)
{
    LayOut({.emmc = true});
    Build();
    const auto images = Images();
    const FlashState flash = Snapshot();
    // The flash write fails; the roll-back's mount is the second one.
    appliance::PlanFaults("write:/dev/mtd2 * 5\nmount:/dev/sda4 2 5\n");

    auto run = Run();
    EXPECT_EQ(run.status, 20) << run.output;
    EXPECT_EQ(LastProgress(run), "P:-20");
    EXPECT_TRUE(appliance::SyslogHas("fail to restore the boot images: /dev/sda4 is not mounted on /tmp/bootmnt"));
    EXPECT_EQ(LogIndex("Restoring [zImage]"), -1);
    EXPECT_FALSE(appliance::Exists("/tmp/bootmnt/zImage")) << "copied into the bare mount point";
    EXPECT_EQ(ReadBytes(std::string(kEmmcBoot) + "/zImage"), images.at("zImage"));
    // The flash itself is put back; both backups stay for a later repair.
    EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
    EXPECT_TRUE(appliance::Exists(std::string(kFlashBackup) + "/mtd_zImage"));
    EXPECT_EQ(appliance::ReadFile(Staged("corvb@ckup/zImage")), "old zImage");
    EXPECT_TRUE(appliance::SyslogHas("the roll-back is incomplete: the flash backup stays in /volume1/upd@te/b@ckup"));
    EXPECT_TRUE(
        appliance::SyslogHas("the roll-back is incomplete: the boot images' backup stays in /volume1/corvb@ckup"));
}

TEST_F(UpdateSafety, AFailedRollBackKeepsTheFlashBackupForTheNextRun)
{
    LayOut();
    Build();
    const auto images = Images();
    // Directory entries: RedBoot's, zImage's, then the roll-back's first.
    appliance::PlanFaults("write:/dev/mtd2 * 5\nFIS_ENTRY 3 5\n");

    auto run = Run();
    EXPECT_EQ(run.status, 20) << run.output;
    EXPECT_TRUE(appliance::SyslogHas("UPDTRollBack() fail"));
    EXPECT_TRUE(appliance::SyslogHas("the roll-back is incomplete: the flash backup stays in /volume1/upd@te/b@ckup"));
    for (const char *name : {"mtd_RedBoot", "mtd_zImage", "mtd_rd.gz", "mtd_FIS directory", "complete"}) {
        EXPECT_TRUE(appliance::Exists(std::string(kFlashBackup) + "/" + name)) << name;
    }

    // The next run takes that backup as its own and finishes.
    appliance::PlanFaults("");
    run = Run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(appliance::SyslogHas("keep the flash backup of an unfinished update in /volume1/upd@te/b@ckup"));
    EXPECT_TRUE(FlashHolds(images));
    EXPECT_FALSE(appliance::Exists(kFlashBackup));
}

TEST_F(UpdateSafety, RunKilledMidWriteThenAFailingRetryRollsBackToTheFlashBeforeEither)
{
    LayOut();
    Build();
    const FlashState before = Snapshot();
    // The boot loader is written, the kernel is half written.
    appliance::PlanFaults("write:/dev/mtd1 3 kill\n");
    auto run = Run();
    ASSERT_EQ(run.status, 128 + SIGKILL) << run.output;
    ASSERT_FALSE(Snapshot() == before);

    appliance::PlanFaults("write:/dev/mtd2 * 5\n");
    run = Run();
    EXPECT_EQ(run.status, 20) << run.output;
    EXPECT_TRUE(appliance::SyslogHas("keep the flash backup of an unfinished update in /volume1/upd@te/b@ckup"));
    EXPECT_TRUE(Snapshot() == before) << flashtest::Differences(before, Snapshot());
    EXPECT_FALSE(appliance::Exists(kFlashBackup)) << "a whole roll-back removes its backup";
}

// On the eMMC board, a run killed in its flash write and a retry whose check
// of the boot images fails (21), which leaves the flash as the killed run
// left it: the images stay as that run installed them, the images from
// before it are put back only with the flash from before it, by the next
// retry's roll-back, which keeps both backups.
TEST_F(UpdateSafety, AnEmmcRetryThatFailsBeforeItsFlashWriteLeavesTheImagesOfTheFlashLeft)
{
    LayOut({.emmc = true});
    Build();
    const FlashState before = Snapshot();
    const auto boot = Tree(kEmmcBoot);
    appliance::PlanFaults("write:/dev/mtd1 3 kill\n");
    ASSERT_EQ(Run().status, 128 + SIGKILL);
    appliance::RunCommand("/bin/umount /tmp/bootmnt");
    const auto installed = Tree(kEmmcBoot);
    ASSERT_FALSE(installed == boot);

    appliance::PlanFaults("");
    WrapChecksumTool("case \"$*\" in *bootmnt*) exit 1;; esac");
    auto run = Run();
    EXPECT_EQ(run.status, 21) << run.output;
    EXPECT_TRUE(appliance::SyslogHas("the boot images stay as the unfinished update installed them, with its flash"));
    EXPECT_TRUE(Tree(kEmmcBoot) == installed) << "the boot images differ from the ones the killed run installed";
    EXPECT_TRUE(appliance::Exists(std::string(kFlashBackup) + "/complete"));

    appliance::InstallToolFrom("/usr/bin/cksum", appliance::BuildDir() + "/platform/tools/cksum");
    appliance::PlanFaults("write:/dev/mtd2 * 5\n");
    run = Run();
    EXPECT_EQ(run.status, 20) << run.output;
    EXPECT_TRUE(Snapshot() == before) << flashtest::Differences(before, Snapshot());
    EXPECT_TRUE(Tree(kEmmcBoot) == boot) << "the flash from before either run with other boot images";
}

TEST_F(UpdateSafety, RunKilledBeforeTheBootLoadersEntryThenARetryEndsAsACleanUpdate)
{
    LayOut();
    Build();
    ASSERT_EQ(Run().status, 0);
    const FlashState clean = Snapshot();

    appliance::Reset();
    LayOut();
    Build();
    const auto images = Images();
    // The first directory entry written is the boot loader's.
    appliance::PlanFaults("FIS_ENTRY 1 kill\n");
    ASSERT_EQ(Run().status, 128 + SIGKILL);
    ASSERT_NE(appliance::ReadFlashDirectory().at(0).data_length, images.at("RedBoot.msys").size());

    appliance::PlanFaults("");
    auto run = Run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(appliance::SyslogHas("Skipping RedBoot.msys due to the checksum matches"));
    EXPECT_TRUE(appliance::SyslogHas("UPDTDoPatch: entry of [RedBoot] set to its image's length"));
    EXPECT_TRUE(Snapshot() == clean) << flashtest::Differences(clean, Snapshot());
    EXPECT_FALSE(appliance::Exists(kFlashBackup));
}

TEST_F(UpdateSafety, AFullWorkVolumeFailsTheStagingAndTheRetryFindsTheArchive)
{
    LayOut();
    ASSERT_EQ(appliance::RunCommand("mount -t tmpfs -o size=32m tmpfs /volume1").status, 0);
    // Too large to decompress here: the archive is staged as it is.
    Build({.version = {{"extractsize", "200000"}}});
    const std::string archive = ReadBytes(std::string(kPatch) + "/hda1.tgz");
    const FlashState flash = Snapshot();
    // The volume fills up while the staged archive's checksum is taken.
    WrapChecksumTool("case \"$*\" in *CorvUpgrade.tar.gz*) " + std::string(flowtest::kHostBin) +
                     "/dd if=/dev/zero of=/volume1/filler bs=64k 2>/dev/null;; esac");

    auto run = Run();
    EXPECT_EQ(run.status, 26) << run.output;
    EXPECT_TRUE(appliance::SyslogHas("Failed to write checksum file"));
    EXPECT_EQ(ReadBytes(std::string(kPatch) + "/hda1.tgz"), archive);
    EXPECT_TRUE(NothingStaged());
    EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());

    appliance::Remove("/volume1/filler");
    appliance::InstallToolFrom("/usr/bin/cksum", appliance::BuildDir() + "/platform/tools/cksum");
    run = Run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadBytes(Staged("CorvUpgrade.tar.gz")), archive);
    EXPECT_FALSE(appliance::Exists(std::string(kPatch) + "/hda1.tgz"));
    EXPECT_EQ(CksumCheckDir(kWorkVolume), 0);
}

// A run stopped by a power cut or a kill leaves on the work volume what it
// was writing under names only the update makes: its work directory beside
// a staged tree, and a file it was writing into the boot images' backup.
// The next run removes them before anything counts the volume's room, so the
// archive is decompressed where, with them there, it would only have been
// moved. A file a live rewrite holds, and another account's directory at a
// work directory's name, stay.
TEST_F(UpdateSafety, WhatAStoppedRunLeftOnTheWorkVolumeIsClearedBeforeTheRoomIsCounted)
{
    LayOut();
    ASSERT_EQ(appliance::RunCommand("mount -t tmpfs -o size=160m tmpfs /volume1").status, 0);
    const std::string fill = std::string(flowtest::kHostBin) + "/dd if=/dev/zero bs=1M status=none of=";
    MakeStagingDirectory("/volume1/corvst@ging");
    appliance::MakeDir("/volume1/corvst@ging/old/sas_fw_upgrade_tool", 0700);
    ASSERT_EQ(appliance::RunCommand(fill + "/volume1/corvst@ging/old/sas_fw_upgrade_tool/sas_fw.bin count=48").status,
              0);
    appliance::MakeDir("/volume1/corvb@ckup", 0700);
    appliance::WriteFile("/volume1/corvb@ckup/zImage", "an earlier run's backup");
    ASSERT_EQ(appliance::RunCommand(fill + "/volume1/corvb@ckup/zImage.rewrite-Ab12Cd count=16").status, 0);
    appliance::WriteFile("/volume1/corvb@ckup/rd.gz.rewrite-Live01", "a live rewrite's");
    const corv::UniqueFd live(open("/volume1/corvb@ckup/rd.gz.rewrite-Live01", O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(live.get(), LOCK_EX), 0);
    appliance::Plant("/volume1/CorvUpgradePackages.new", {appliance::Planted::Kind::Dir, "", 0755});

    // The payloads fit decompressed with 24 MiB to spare once the leftovers
    // (64 MiB) are gone, and not while they are there.
    auto patch = Build();
    struct statfs fs;
    ASSERT_EQ(statfs(kWorkVolume, &fs), 0);
    const int64_t freeKB = static_cast<int64_t>(fs.f_bavail * fs.f_bsize / 1024);
    int64_t othersKB = 0;
    for (const char *key : {"packageextractsize", "indexdbextractsize", "corvhdpackimgextractsize"}) {
        othersKB += std::stoll(patch.version.at(key));
    }
    appliance::Remove(kPatch);
    Build({.version = {{"extractsize", std::to_string(freeKB + 40 * 1024 - 10240 - othersKB)}}});

    auto run = Run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(appliance::SyslogHas("Decompress hda1.tgz to CorvUpgrade.tar"));
    EXPECT_FALSE(appliance::SyslogHas("Require "));
    EXPECT_TRUE(appliance::Exists(Staged("CorvUpgrade.tar")));
    EXPECT_FALSE(appliance::Exists("/volume1/corvst@ging"));
    EXPECT_FALSE(appliance::Exists("/volume1/corvb@ckup/zImage.rewrite-Ab12Cd"));
    EXPECT_EQ(appliance::ReadFile("/volume1/corvb@ckup/zImage"), "an earlier run's backup");
    EXPECT_EQ(appliance::ReadFile("/volume1/corvb@ckup/rd.gz.rewrite-Live01"), "a live rewrite's");
    // Not the update's own: moved aside whole, never emptied.
    const std::string aside = appliance::RunCommand("printf %s /volume1/CorvUpgradePackages.new.planted-*").output;
    struct stat planted;
    ASSERT_EQ(lstat(aside.c_str(), &planted), 0) << aside;
    EXPECT_EQ(planted.st_uid, appliance::kOtherAccount);
}

struct ExtractSizeCase {
    const char *name;
    const char *key;
    const char *value;
    int status;
    const char *logged;
};
using ExtractSizes = UpdateSafetyCase<ExtractSizeCase>;

TEST_P(ExtractSizes, ThatWouldOverflowStopAtTheLimit)
{
    const ExtractSizeCase &c = GetParam();
    LayOut();
    // Only the staging reads the payload sizes.
    Build({.version = {{c.key, c.value}}, .noFlashUpdate = c.status == 0});
    const FlashState flash = Snapshot();

    auto run = Run();
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_TRUE(appliance::SyslogHas(c.logged));
    if (c.status == 0) {
        EXPECT_EQ(LastProgress(run), "R:0");
        EXPECT_TRUE(appliance::Exists(Staged("CorvUpgrade.tar.gz")));
    } else {
        EXPECT_EQ(LastProgress(run), "A:-16");
        EXPECT_TRUE(Snapshot() == flash);
    }
}

INSTANTIATE_TEST_SUITE_P(
    UpdateSafety, ExtractSizes,
    ::testing::Values(ExtractSizeCase{"PackagesAtMax", "packageextractsize", "9223372036854775807", 0,
                                      "Require 9223372036854775807 KB > free space"},
                      ExtractSizeCase{"DiskImageAtMax", "corvhdpackimgextractsize", "9223372036854775807", 0,
                                      "Require 9223372036854775807 KB > free space"},
                      ExtractSizeCase{"PackagesAtMin", "packageextractsize", "-9223372036854775808", 0,
                                      "Bad parameters -"},
                      // Checked before the flash is touched.
                      ExtractSizeCase{"SystemAtMax", "extractsize", "9223372036854775807", 16,
                                      "System Partition is not sufficient."}),
    CaseName<ExtractSizeCase>);

// A FIFO stands in for a patch file, or a link leads out of the patch: no
// member of the patch counts then, and the run ends with 3 before anything
// of the patch is used. Each file is a test of its own, its ways of
// planting share one built patch.
enum class Planted { kFifo, kLinkOut };

struct PlantedCase {
    const char *name;
    const char *path; // relative to the patch
    std::vector<Planted> ways;
};
using PlantedPatchFiles = UpdateSafetyCase<PlantedCase>;

TEST_P(PlantedPatchFiles, AreRefusedBeforeTheFlashIsTouched)
{
    const PlantedCase &c = GetParam();
    LayOut();
    Build();
    KeepPristinePatch();
    appliance::WriteFile(kSecret, "root:secret\n", 0600);
    appliance::WriteFile("/tmp/secretdir/secret", "root:secret\n", 0600);
    const FlashState flash = Snapshot();
    const std::string path = std::string(kPatch) + "/" + c.path;
    for (const Planted way : c.ways) {
        SCOPED_TRACE(way == Planted::kFifo ? "FIFO" : "link");
        RestorePristinePatch();
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        appliance::Remove(path);
        if (way == Planted::kFifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        } else {
            ASSERT_EQ(symlink(S_ISDIR(st.st_mode) ? "/tmp/secretdir" : kSecret, path.c_str()), 0);
        }

        auto run = Run();
        EXPECT_EQ(run.status, 3) << run.output;
        EXPECT_EQ(LastProgress(run), "A:-3");
        EXPECT_TRUE(appliance::SyslogHas("the patch's member " + path +
                                         (way == Planted::kFifo ? " is neither a regular file nor a directory"
                                                                : " is a link")));
        EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
        EXPECT_TRUE(NothingStaged());
        EXPECT_EQ(appliance::ReadFile(kSecret), "root:secret\n");
    }
}

const std::vector<Planted> kBoth = {Planted::kFifo, Planted::kLinkOut};

INSTANTIATE_TEST_SUITE_P(
    UpdateSafety, PlantedPatchFiles,
    ::testing::Values(PlantedCase{"BootLoader", "RedBoot.msys", kBoth}, PlantedCase{"Kernel", "zImage", kBoth},
                      PlantedCase{"Ramdisk", "rd.bin", kBoth}, PlantedCase{"Vendor", "vendor", kBoth},
                      PlantedCase{"RootArchive", "hda1.tgz", kBoth}, PlantedCase{"Indexdb", "indexdb.txz", kBoth},
                      PlantedCase{"DiskImage", "corvhdpack_img.txz", kBoth},
                      PlantedCase{"Packages", "packages", {Planted::kLinkOut}},
                      PlantedCase{"PackageFile", "packages/INFO", {Planted::kFifo}},
                      PlantedCase{"SasTool", "sas_fw_upgrade_tool", {Planted::kLinkOut}},
                      PlantedCase{"SasToolFile", "sas_fw_upgrade_tool/sas_fw.bin", {Planted::kLinkOut}}),
    CaseName<PlantedCase>);

struct DamagedFileCase {
    const char *name;
    bool emmc;
    const char *file;
    bool cut; // cut in half, or one byte changed
    int status;
};
using DamagedFiles = UpdateSafetyCase<DamagedFileCase>;

TEST_P(DamagedFiles, ThatDifferFromTheirListLineAreRefused)
{
    const DamagedFileCase &c = GetParam();
    LayOut({.emmc = c.emmc});
    Build();
    const std::string path = std::string(kPatch) + "/" + c.file;
    std::string bytes = ReadBytes(path);
    if (c.cut) {
        bytes.resize(bytes.size() / 2);
    } else {
        bytes[bytes.size() / 3] ^= 0x01;
    }
    appliance::WriteFile(path, bytes);
    const FlashState flash = Snapshot();
    const auto boot = Tree(kEmmcBoot);

    auto run = Run();
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(LastProgress(run), "A:-" + std::to_string(c.status));
    EXPECT_TRUE(appliance::SyslogHas(std::string(c.file) + " does not match its line in checksum.corv"));
    EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
    EXPECT_EQ(Tree(kEmmcBoot), boot);
    EXPECT_TRUE(NothingStaged());
}

INSTANTIATE_TEST_SUITE_P(UpdateSafety, DamagedFiles,
                         ::testing::Values(DamagedFileCase{"FlashKernel", false, "zImage", false, 19},
                                           DamagedFileCase{"BootPartitionRamdisk", true, "rd.bin", false, 19},
                                           DamagedFileCase{"HalfRootArchive", false, "hda1.tgz", true, 26}),
                         CaseName<DamagedFileCase>);

TEST_F(UpdateSafety, APatchListingARootArchiveItLacksIsRefused)
{
    LayOut();
    Build();
    appliance::Remove(std::string(kPatch) + "/hda1.tgz");
    const FlashState flash = Snapshot();
    auto run = Run();
    EXPECT_EQ(run.status, 26) << run.output;
    EXPECT_TRUE(appliance::SyslogHas("the patch lists hda1.tgz but does not carry it"));
    EXPECT_TRUE(Snapshot() == flash);
}

struct PlantedReportCase {
    const char *name;
    const char *file;
    appliance::Planted what;
    const char *faults;
    int status;
};
using PlantedReportFiles = UpdateSafetyCase<PlantedReportCase>;

// Whatever another account left at the name of a file the upgrade service
// reads, in the shared "/tmp": the program's records go into root's own
// file put in its place, never through a link, and that account can no
// longer write the file (here from the boot loader's script, which the
// update runs after its first records; a FIFO would hold the script).
TEST_P(PlantedReportFiles, AreNeverWrittenThrough)
{
    const PlantedReportCase &c = GetParam();
    LayOut();
    const std::string file = c.file;
    const std::string forge =
        "touch /tmp/forge.tried; [ -p " + file + " ] || { printf 'R:0:      ' > " + file + " && touch /tmp/forged; }";
    Build({.ubootScript = appliance::AsOtherAccount(forge) + "\n"});
    appliance::PlanFaults(c.faults);
    appliance::WriteFile(kSecret, "root:secret\n", 0600);
    appliance::ShareTmp();
    appliance::Plant(c.file, c.what);
    auto run = Run();
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(appliance::ReadFile(kSecret), "root:secret\n");
    EXPECT_EQ(appliance::Exists("/tmp/forge.tried"), c.status == 0) << "the script runs in the flash stage";
    EXPECT_FALSE(appliance::Exists("/tmp/forged")) << "another account wrote the file during the run";
    struct stat st{};
    ASSERT_EQ(lstat(c.file, &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode)); // nothing else is read
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    if (std::string(c.file) == flowtest::kProgress) {
        EXPECT_EQ(LastProgress(run), "R:0");
        // In place, the blanks of the record over any longer one's tail.
        const std::string left = appliance::ReadFile(c.file);
        EXPECT_EQ(left.substr(0, 10), "R:0:      ");
        EXPECT_EQ(left.find_first_not_of(' ', 10), std::string::npos) << left;
    } else {
        EXPECT_EQ(appliance::ReadFile(c.file), "extramsg=\"Please reboot the system and upgrade immediately.\"\n");
    }
}

using Kind = appliance::Planted::Kind;
INSTANTIATE_TEST_SUITE_P(
    UpdateSafety, PlantedReportFiles,
    ::testing::Values(
        PlantedReportCase{"ProgressLink", "/tmp/update.progress", {Kind::Link, kSecret}, "", 0},
        PlantedReportCase{"ProgressFifo", "/tmp/update.progress", {Kind::Fifo}, "", 0},
        PlantedReportCase{"ProgressOfAnotherAccount", "/tmp/update.progress",
                          {Kind::File, "R:0:      ", 0666}, "", 0},
        PlantedReportCase{"ProgressDirectory", "/tmp/update.progress", {Kind::Dir, "", 0777}, "", 0},
        // The failing driver-buffer call writes the message.
        PlantedReportCase{"MessageLink", "/tmp/update.message", {Kind::Link, kSecret}, "MTD_BUFFER 1 12\n",
                          23},
        PlantedReportCase{"MessageOfAnotherAccount", "/tmp/update.message",
                          {Kind::File, "extramsg=\"Done, all fine.\"\n", 0666}, "MTD_BUFFER 1 12\n", 23}),
    CaseName<PlantedReportCase>);

TEST_F(UpdateSafety, PayloadsOfAnEarlierRunAreRemovedBeforeTheNewOnes)
{
    LayOut();
    Build();
    StageStalePayloads();
    auto run = Run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(appliance::Exists(Staged("CorvUpgrade.tar")));
    EXPECT_FALSE(appliance::Exists(Staged("CorvUpgrade.tar.gz")));
    EXPECT_TRUE(appliance::Exists(Staged("CorvUpgradePackages/INFO")));
    EXPECT_FALSE(appliance::Exists(Staged("CorvUpgradePackages/stale")));
    EXPECT_FALSE(appliance::Exists(Staged("CorvUpgradePackages/packages")));
    EXPECT_NE(appliance::ReadFile(Staged("CorvUpgradeIndexdb.txz")), "stale");
    EXPECT_FALSE(appliance::Exists(Staged("sas_fw_upgrade_tool/stale")));
}

// A SAS tool that cannot be put in place, by the staging or by a small
// update's copy (-r), leaves no older tool at its name for the next boot to
// take for this update's: the old one goes as if it had been removed first.
// The failure is only logged, so the update ends as it would have; a tool
// that is placed replaces the older one.
TEST_F(UpdateSafety, ASasToolThatCannotBePlacedLeavesNoOlderOne)
{
    const std::string staged = Staged("corvst@ging/new/sas_fw_upgrade_tool");
    const struct {
        const char *what;
        std::string before; // shell lines run once before the update
        std::string atCopy; // ... and before every cp (the staging moves the tool within the volume)
        std::string logged; // empty: the tool is placed
    } faults[] = {
        {"placed", "", "", ""},
        {"a file at the name of the run's own directory (moved aside)", "echo x > " + Staged("corvst@ging"), "",
         ""},
        {"the copy stopped by a file-size cap", "",
         "for last; do :; done; case \"$last\" in */new/sas_fw_upgrade_tool) ulimit -f 1;; esac",
         "/bin/cp -rf -- "},
        {"the swap into place failing", "",
         "for last; do :; done; case \"$last\" in */new/sas_fw_upgrade_tool) /tmp/real/bin/cp \"$@\" || exit; "
         "mount -t tmpfs tmpfs \"$last\"; exit;; esac",
         "fail to put " + Staged("sas_fw_upgrade_tool") + " in place"},
    };
    for (const char *args : {"", "-r /volume1"}) {
        for (const auto &f : faults) {
            SCOPED_TRACE(std::string(f.what) + (*args != '\0' ? ", -r" : ", staged"));
            appliance::Reset();
            LayOut();
            Build({.noFlashUpdate = true});
            const std::string tool = appliance::ReadFile(std::string(kPatch) + "/sas_fw_upgrade_tool/sas_fw.bin");
            appliance::WriteFile(Staged("sas_fw_upgrade_tool/old.bin"), "old");
            ASSERT_EQ(appliance::RunCommand(f.before).status, 0);
            if (!f.atCopy.empty()) {
                BeforeEveryCall("/bin/cp", f.atCopy);
            }

            auto run = Run(args);
            appliance::RunCommand("umount " + staged + " 2>/dev/null");
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(LastProgress(run), "R:0");
            EXPECT_FALSE(appliance::Exists(Staged("sas_fw_upgrade_tool/old.bin")));
            // The staging moves the tool within the volume: no copy to fail.
            if (f.logged.empty() || (*args == '\0' && !f.atCopy.empty())) {
                EXPECT_EQ(appliance::ReadFile(Staged("sas_fw_upgrade_tool/sas_fw.bin")), tool);
                continue;
            }
            EXPECT_TRUE(appliance::SyslogHas(f.logged)) << f.logged;
            EXPECT_FALSE(appliance::Exists(Staged("sas_fw_upgrade_tool"))) << "a tool stays at the name";
            EXPECT_EQ(appliance::ReadFile(std::string(kPatch) + "/sas_fw_upgrade_tool/sas_fw.bin"), tool)
                << "the patch keeps its own";
        }
    }
}

// What stands at the staged names but the archive's checksum list, whose
// sample lies at a random offset (the list is checked on its own).
std::map<std::string, std::string> WithoutList(std::map<std::string, std::string> staged)
{
    staged.erase("checksum.corv");
    return staged;
}

// A run stopped in the staging (as by a power cut: before or after one of
// the programs it starts there, with members of the patch already given up
// or about to be), then a restart (the boot partition unmounted) and a
// retry of the same patch: the retry stages exactly what a run that was
// never stopped stages, every payload and the SAS tool whole, and leaves
// nothing of the staging's own behind.
TEST_F(UpdateSafety, ARetryAfterAStopInTheStagingStagesWhatAnUndisturbedRunStages)
{
    // Too large to decompress: the archive is staged as it is.
    const appliance::PatchOptions options = {.version = {{"packageextractsize", "9223372036854775807"}}};
    LayOut({.emmc = true});
    Build(options);
    ASSERT_EQ(Run().status, 0);
    const auto undisturbed = WithoutList(StagedNow());
    ASSERT_EQ(undisturbed.count("CorvUpgradePackages/INFO"), 1u);

    const struct {
        const char *what;
        const char *program;
        const char *match; // the call's words that stop the run
        bool after;        // once the program has run
    } stops[] = {
        {"before the packages are moved", "/bin/mv", "*\"/packages \"*", false},
        {"after the packages are moved", "/bin/mv", "*\"/packages \"*", true},
        {"after the index database is moved", "/bin/mv", "*\"/indexdb.txz \"*", true},
        {"after the disk-pack image is moved", "/bin/mv", "*\"/corvhdpack_img.txz \"*", true},
        {"after the SAS tool is moved", "/bin/mv", "*\"/sas_fw_upgrade_tool \"*", true},
        {"before the staged archive is summed", "/usr/bin/cksum", "*CorvUpgrade.tar.gz*", false},
        {"after the staged archive is summed", "/usr/bin/cksum", "*CorvUpgrade.tar.gz*", true},
    };
    for (const auto &stop : stops) {
        SCOPED_TRACE(stop.what);
        appliance::Reset();
        LayOut({.emmc = true});
        Build(options);
        const std::string real = "/tmp/real" + std::string(stop.program);
        appliance::CopyTree(stop.program, real);
        const std::string cut =
            "case \"$*\" in " + std::string(stop.match) + ")\n" + flowtest::PowerCut() + "\n;; esac\n";
        appliance::InstallTool(stop.program, "#!/bin/sh\n" + (stop.after ? std::string() : cut) +
                                                 corv::ShellQuote(real) + " \"$@\"\ns=$?\n" +
                                                 (stop.after ? cut : std::string()) + "exit $s\n");
        auto run = Run();
        ASSERT_EQ(run.status, 128 + SIGKILL) << run.output;

        // The restart: the boot partition unmounted, the programs as they were.
        appliance::RunCommand("/bin/umount /tmp/bootmnt");
        appliance::Remove(stop.program);
        appliance::CopyTree(real, stop.program);
        run = Run();
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(LastProgress(run), "R:0");
        EXPECT_EQ(WithoutList(StagedNow()), undisturbed);
        EXPECT_EQ(CksumCheckDir(kWorkVolume), 0);
        EXPECT_FALSE(appliance::Exists("/volume1/corvst@ging"));
    }
}

// Two updates without a restart between them, the second failing in the
// flash stage (its flash put back to what the first wrote), or in the
// staging: what the first staged is what the next boot takes up, as it
// was. A failed first update leaves nothing staged.
TEST_F(UpdateSafety, ASecondUpdateThatFailsLeavesTheFirstOnesPayloads)
{
    for (const bool inStaging : {false, true}) {
        SCOPED_TRACE(inStaging ? "the second fails in the staging" : "the second fails in the flash stage");
        appliance::Reset();
        LayOut();
        Build();
        ASSERT_EQ(Run().status, 0);
        const auto first = StagedNow();
        const FlashState flash = Snapshot();

        appliance::Remove(kPatch);
        Build({.rootArchiveBytes = 8192});
        appliance::WriteFile(std::string(kPatch) + "/packages/second.spk", "the second update's");
        if (inStaging) {
            appliance::InstallTool("/usr/bin/xz", "#!/bin/sh\nexit 1\n");
        } else {
            appliance::PlanFaults("write:/dev/mtd2 * 5\n");
        }
        auto run = Run();
        EXPECT_EQ(run.status, inStaging ? 26 : 20) << run.output;
        EXPECT_EQ(LastProgress(run), inStaging ? "C:-26" : "P:-20");
        EXPECT_TRUE(Snapshot() == flash) << flashtest::Differences(flash, Snapshot());
        EXPECT_EQ(StagedNow(), first);
        EXPECT_EQ(CksumCheckDir(kWorkVolume), 0);
        EXPECT_FALSE(appliance::Exists("/volume1/corvst@ging"));
    }

    appliance::Reset();
    LayOut();
    Build();
    appliance::PlanFaults("write:/dev/mtd2 * 5\n");
    EXPECT_EQ(Run().status, 20);
    EXPECT_TRUE(NothingStaged());
}

// Names the next run would clear at the top of the work volume: a file
// system mounted there is left alone (logged), and root's own directory
// that another account renamed there (where it may rename names at the
// top) is moved aside whole, never emptied. Only the update's own marked
// directory is cleared.
TEST_F(UpdateSafety, WhatIsNotTheUpdatesOwnAtItsWorkNamesIsNeverEmptied)
{
    const struct {
        const char *what;
        const char *name;
        bool mount; // else root's directory renamed there by the other account
        int status;
    } cases[] = {
        {"a tmpfs at the staging's name", "corvst@ging", true, 26},
        {"a tmpfs at an earlier version's work name", "CorvUpgradePackages.new", true, 0},
        {"root's directory renamed to the staging's name", "corvst@ging", false, 0},
        {"root's directory renamed to an earlier version's work name", "sas_fw_upgrade_tool.new", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Reset();
        LayOut();
        Build();
        const std::string name = std::string(kWorkVolume) + "/" + c.name;
        std::string kept;
        if (c.mount) {
            appliance::MakeDir(name);
            ASSERT_EQ(appliance::RunCommand("mount -t tmpfs -o mode=0700 tmpfs " + name).status, 0);
            kept = name + "/data/file";
        } else {
            // A shared top that is not sticky.
            ASSERT_EQ(chmod(kWorkVolume, 0777), 0);
            appliance::MakeDir("/volume1/@appstore/SomePackage/data", 0700);
            ASSERT_EQ(chmod("/volume1/@appstore", 0700), 0);
            appliance::WriteFile("/volume1/@appstore/SomePackage/data/file", "root's data");
            ASSERT_EQ(
                appliance::RunCommand(appliance::AsOtherAccount("mv /volume1/@appstore " + corv::ShellQuote(name)))
                    .status,
                0);
            kept = appliance::RunCommand("printf %s " + corv::ShellQuote(name) + ".planted-*").output +
                   "/SomePackage/data/file";
        }
        if (c.mount) {
            appliance::WriteFile(kept, "root's data");
        }

        auto run = Run();
        EXPECT_EQ(run.status, c.status) << run.output;
        if (!c.mount) {
            kept = appliance::RunCommand("printf %s " + corv::ShellQuote(name) + ".planted-*").output +
                   "/SomePackage/data/file";
        }
        EXPECT_EQ(appliance::ReadFile(kept), "root's data") << kept;
        if (c.mount) {
            EXPECT_TRUE(appliance::SyslogHas("a file system is mounted on " + name + ": it is left as it is"));
            appliance::RunCommand("umount " + name);
        }
    }
}

TEST_F(UpdateSafety, BootImagesTakeOnlyTheirOwnChecksumLines)
{
    LayOut({.emmc = true});
    // Names that hold an image's name: neither line may reach the boot
    // partition's list.
    appliance::WriteFile(std::string(kPatch) + "/zImage.sig", "signature");
    appliance::WriteFile(std::string(kPatch) + "/packages/VendorTools.spk", "tools");
    Build();

    auto run = Run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(CksumCheckDir(kEmmcBoot), 0);
    const std::string list = appliance::ReadFile(std::string(kEmmcBoot) + "/checksum.corv");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3) << list;
}

} // namespace
