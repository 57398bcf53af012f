// The boot images on a simulated boot partition: planning, backup to
// "corvb@ckup", install with the rebuilt checksum file, verify and restore.
#include "appliance.h"
#include "corelib.h"
#include "patch_builder.h"
#include "planted_files.h"
#include "simulated_appliance.h"
#include "updater.h"
#include "updater_flash.h"
#include "updater_payload.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kBoot = "/tmp/bootmnt";
constexpr const char *kBackup = "/volume1/corvb@ckup";

std::string Allocated(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return std::to_string(static_cast<uint64_t>(st.st_blocks) * 512);
}

class BootImages : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        appliance::LayOutSimulatedAppliance();
        appliance::WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\nminorversion=\"0\"\nbuildphase=\"0\"\n"
                                                      "productversion=\"7.0\"\nbuildnumber=\"7000\"\n");
        appliance::MakeDir("/volume1");
        strcpy(gszWorkVolume, "/volume1");
        gSupportEmmcBoot = 1;
        ASSERT_EQ(appliance::RunCommand("mkdir -p /tmp/bootmnt && /bin/mount /dev/corvboot1 /tmp/bootmnt").status, 0);
        for (const char *name : {"zImage", "rd.gz", "vendor"}) {
            appliance::WriteFile(std::string(kBoot) + "/" + name, std::string("installed ") + name);
        }
        appliance::WriteFile(std::string(kBoot) + "/checksum.corv", "installed list\n");
        gEmmcPatchInfoCount = UPDTPatchInfoLoad(gEmmcPatchInfo, UPDT_PATCHINFO_ROWS, gBootPatchInfoTemplate,
                                                UPDT_BOOT_PATCHINFO_COUNT);
    }

    void TearDown() override
    {
        ASSERT_EQ(chdir("/"), 0);
        appliance::RunCommand("/bin/umount /tmp/bootmnt");
    }

    void UsePatch(const appliance::PatchOptions &options = {})
    {
        patch = appliance::BuildPatch("/patch", options);
        strcpy(gszPatchDir, "/patch");
        ASSERT_EQ(chdir("/patch"), 0);
    }

    int Init() { return CORVBootInitPatch(gEmmcPatchInfo, gEmmcPatchInfoCount); }
    int Backup() { return CORVBootBackupPatch(gEmmcPatchInfo, gEmmcPatchInfoCount); }
    int Install(int small = 0) { return CORVBootInstallPatch(gEmmcPatchInfo, gEmmcPatchInfoCount, small); }
    int Restore() { return CORVBootRestorePatch(gEmmcPatchInfo, gEmmcPatchInfoCount); }

    static std::string OnPartition(const std::string &name) { return appliance::ReadFile("/sim/blk/corvboot1/" + name); }

    // The names on the mounted partition, sorted.
    static std::vector<std::string> Tree()
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(kBoot)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The lines of the patch's list whose name field (the third) is the
    // image.
    static std::string ListLinesOf(const std::string &image)
    {
        std::istringstream list(appliance::ReadFile("/patch/checksum.corv"));
        std::string lines;
        for (std::string line; std::getline(list, line);) {
            std::istringstream fields(line);
            std::string crc;
            std::string size;
            std::string name;
            if (fields >> crc >> size >> name && name == image) {
                lines += line + "\n";
            }
        }
        return lines;
    }

    appliance::BuiltPatch patch;
};

TEST_F(BootImages, InitPlansWhatThePatchBrings)
{
    struct Case {
        const char *name;
        std::vector<std::string> omit;
        bool installedVendor;
        int result;
        int vendorNeedsUpdate;
        const char *vendorSizeFrom; // path whose allocated size the vendor row takes; null: 0
    } const cases[] = {
        {"every image", {}, true, 0, 1, "/patch/vendor"},
        {"no vendor, installed copy", {"vendor"}, true, 0, 0, "/tmp/bootmnt/vendor"},
        {"no vendor, none installed", {"vendor"}, false, 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chdir("/"), 0);
        appliance::Remove("/patch");
        if (!c.installedVendor) {
            appliance::Remove("/tmp/bootmnt/vendor");
        }
        UsePatch({.omit = c.omit});
        ASSERT_EQ(Init(), c.result);
        EXPECT_EQ(gEmmcPatchInfo[0].fneedupdate, 1);
        EXPECT_EQ(std::to_string(gEmmcPatchInfo[0].datalen), Allocated("/patch/zImage"));
        EXPECT_EQ(gEmmcPatchInfo[1].fneedupdate, 1);
        EXPECT_EQ(std::to_string(gEmmcPatchInfo[1].datalen), Allocated("/patch/rd.bin"));
        EXPECT_EQ(gEmmcPatchInfo[2].fneedupdate, c.vendorNeedsUpdate);
        EXPECT_EQ(std::to_string(gEmmcPatchInfo[2].datalen), c.vendorSizeFrom ? Allocated(c.vendorSizeFrom) : "0");
    }
}

TEST_F(BootImages, InitFailsWithoutARequiredImage)
{
    UsePatch({.omit = {"rd.bin"}});
    EXPECT_EQ(Init(), -1);
    EXPECT_TRUE(appliance::SyslogHas("Lake of rd.bin for upgrade"));
    EXPECT_EQ(gEmmcPatchInfo[1].fneedupdate, 0);
}

TEST_F(BootImages, BackupInstallVerifyAndRestore)
{
    UsePatch();
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Backup(), 0);
    for (const char *name : {"zImage", "rd.gz", "vendor"}) {
        EXPECT_EQ(appliance::ReadFile(std::string(kBackup) + "/" + name), std::string("installed ") + name);
    }

    ASSERT_EQ(Install(), 0);
    for (const char *name : {"zImage", "rd.bin", "vendor"}) {
        EXPECT_EQ(OnPartition(name), appliance::ReadFile(std::string("/patch/") + name)) << name;
    }
    // The partition's list holds the patch's lines of the three images.
    const std::string list = OnPartition("checksum.corv");
    const std::string patchList = appliance::ReadFile("/patch/checksum.corv");
    for (const char *name : {" zImage ", " rd.bin ", " vendor "}) {
        const size_t at = patchList.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        const size_t begin = patchList.rfind('\n', at) + 1;
        const std::string line = patchList.substr(begin, patchList.find('\n', at) + 1 - begin);
        EXPECT_NE(list.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(CORVBootVerifyPatch(kBoot), 0);

    ASSERT_EQ(Restore(), 0);
    for (const char *name : {"zImage", "rd.gz", "vendor"}) {
        EXPECT_EQ(OnPartition(name), std::string("installed ") + name);
    }
    // The list is not put back: it still describes the new images.
    EXPECT_EQ(OnPartition("checksum.corv"), list);
    EXPECT_EQ(CORVBootVerifyPatch(kBoot), -1);
}

TEST_F(BootImages, VerifyFindsAChangedImage)
{
    UsePatch();
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Install(), 0);
    std::string kernel = OnPartition("zImage");
    kernel[kernel.size() / 2] ^= 0x5A;
    appliance::WriteFile(std::string(kBoot) + "/zImage", kernel);
    EXPECT_EQ(CORVBootVerifyPatch(kBoot), -1);
    EXPECT_TRUE(appliance::SyslogHas("CORVBootVerifyPatch("));
}

// The list stays as it was, so the small update's check is of what it
// installed: the patch's lines of each image.
TEST_F(BootImages, SmallUpdateCopiesImagesKeepsTheListAndChecksWhatItInstalled)
{
    UsePatch();
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Install(1), 0);
    EXPECT_EQ(OnPartition("zImage"), appliance::ReadFile("/patch/zImage"));
    EXPECT_EQ(OnPartition("checksum.corv"), "installed list\n");
    EXPECT_FALSE(appliance::SyslogHas("checksum generated by"));
    EXPECT_EQ(CORVBootVerifyInstalled(gEmmcPatchInfo, gEmmcPatchInfoCount), 0);

    std::string ramdisk = OnPartition("rd.bin");
    ramdisk[ramdisk.size() / 2] ^= 0x5A;
    appliance::WriteFile(std::string(kBoot) + "/rd.bin", ramdisk);
    EXPECT_EQ(CORVBootVerifyInstalled(gEmmcPatchInfo, gEmmcPatchInfoCount), -1);
    EXPECT_TRUE(appliance::SyslogHas("the installed image does not match its line ["));
}

// The new list is built where only root can write and installed as built:
// what another account holds at the name in "/tmp" is neither read, written
// nor removed, and its target is never created.
TEST_F(BootImages, TheNewListIsTheRunsOwn)
{
    using appliance::Planted;
    appliance::WriteFile("/root/victim", "keep\n");
    const appliance::PlantingCase cases[] = {
        {"another account's list", {Planted::Kind::File, "rd.bin 1 1 0\n", 0666}},
        {"a link to root's file", {Planted::Kind::Link, "/root/victim"}},
        {"a dangling link", {Planted::Kind::Link, "/etc.defaults/created"}},
        {"a directory", {Planted::Kind::Dir, "", 0777}},
        {"a FIFO", {Planted::Kind::Fifo}},
    };
    UsePatch();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Plant("/tmp/checksum.corv.tmp", c.planted);
        ASSERT_EQ(Init(), 0);
        ASSERT_EQ(Install(), 0);
        EXPECT_EQ(CORVBootVerifyPatch(kBoot), 0);
        std::string lines;
        for (const char *image : {"zImage", "rd.bin", "vendor"}) {
            lines += ListLinesOf(image);
        }
        EXPECT_EQ(OnPartition("checksum.corv"), lines);
        struct stat st;
        ASSERT_EQ(lstat("/tmp/checksum.corv.tmp", &st), 0);
        EXPECT_EQ(st.st_uid, appliance::kOtherAccount);
        if (c.planted.kind == Planted::Kind::File) {
            EXPECT_EQ(appliance::ReadFile("/tmp/checksum.corv.tmp"), c.planted.content);
        }
    }
    EXPECT_EQ(appliance::ReadFile("/root/victim"), "keep\n");
    EXPECT_FALSE(appliance::Exists("/etc.defaults/created"));
}

// Each file goes onto the partition beside the old one and is renamed over
// it: an image that does not fit leaves the old one whole, and a finished
// install leaves nothing beside the images.
TEST_F(BootImages, InstalledBesideThenRenamed)
{
    UsePatch({.imageSizes = {{"zImage", 3 << 20}}});
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"checksum.corv", "rd.bin", "rd.gz", "vendor", "zImage"}));

    // A partition with room for the installed images and 1 MiB more.
    ASSERT_EQ(appliance::RunCommand("/bin/umount /tmp/bootmnt && mount -t tmpfs -o size=4m tmpfs /tmp/bootmnt").status,
              0);
    for (const char *name : {"zImage", "rd.gz", "vendor"}) {
        appliance::WriteFile(std::string(kBoot) + "/" + name, std::string(1 << 20, name[0]));
    }
    EXPECT_EQ(Install(), -1);
    EXPECT_TRUE(appliance::SyslogHas("fail to install patch."));
    EXPECT_EQ(appliance::ReadFile(std::string(kBoot) + "/zImage"), std::string(1 << 20, 'z'));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"rd.gz", "vendor", "zImage"}));
}

TEST_F(BootImages, InstallFailsWhenThePatchListLacksAnImage)
{
    UsePatch();
    ASSERT_EQ(Init(), 0);
    std::string list = appliance::ReadFile("/patch/checksum.corv");
    std::string kept;
    for (size_t pos = 0; pos < list.size();) {
        const size_t end = list.find('\n', pos) + 1;
        const std::string line = list.substr(pos, end - pos);
        if (line.find("vendor") == std::string::npos) {
            kept += line;
        }
        pos = end;
    }
    appliance::WriteFile("/patch/checksum.corv", kept);
    EXPECT_EQ(Install(), -1);
    EXPECT_TRUE(appliance::SyslogHas("Fail to get checksum. [vendor]"));
    EXPECT_EQ(OnPartition("checksum.corv"), "installed list\n");
}

TEST_F(BootImages, InstallNeedsBothVersionRecords)
{
    UsePatch();
    ASSERT_EQ(Init(), 0);
    appliance::Remove("/patch/VERSION");
    EXPECT_EQ(Install(), UPDT_ERR_PATCH_VERSION);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get patch (/patch) info"));
    EXPECT_EQ(OnPartition("zImage"), "installed zImage");
}

TEST_F(BootImages, BackupFailsOnlyForARequiredImage)
{
    UsePatch();
    ASSERT_EQ(Init(), 0);
    appliance::Remove("/tmp/bootmnt/vendor");
    EXPECT_EQ(Backup(), 0);
    EXPECT_FALSE(appliance::Exists(std::string(kBackup) + "/vendor"));

    appliance::Remove("/tmp/bootmnt/rd.gz");
    EXPECT_EQ(Backup(), -1);
    EXPECT_TRUE(appliance::SyslogHas("fail to backup images. cp -f /tmp/bootmnt/'rd.gz' '/volume1'/corvb@ckup"));
}

TEST_F(BootImages, RestoreRemovesImagesWithoutBackupAndGoesOn)
{
    UsePatch();
    ASSERT_EQ(Init(), 0);
    // No vendor on the partition: none is saved, and the new one must go.
    appliance::Remove("/tmp/bootmnt/vendor");
    ASSERT_EQ(Backup(), 0);
    ASSERT_EQ(Install(), 0);
    ASSERT_TRUE(appliance::Exists("/tmp/bootmnt/vendor"));
    appliance::Remove(std::string(kBackup) + "/zImage"); // its backup is gone: that entry fails

    EXPECT_EQ(Restore(), -1);
    EXPECT_FALSE(appliance::Exists("/tmp/bootmnt/vendor"));
    EXPECT_EQ(OnPartition("rd.gz"), "installed rd.gz");
    EXPECT_TRUE(appliance::SyslogHas("Restore [zImage] fail, remove it from corvboot"));
    EXPECT_FALSE(appliance::SyslogHas("Restore [vendor] fail"));
    // The new kernel stays rather than none.
    EXPECT_EQ(OnPartition("zImage"), appliance::ReadFile("/patch/zImage"));
}

// A restore puts back only what this run saved, from the directory it made
// as root's own: a run that saved nothing (a group update) changes nothing,
// whatever "corvb@ckup" holds in the work volume; what another account put
// there, or an earlier run left, never reaches the partition.
TEST_F(BootImages, RestoreTakesOnlyWhatThisRunSaved)
{
    using appliance::Planted;
    const struct {
        const char *what;
        const char *workVolume;
        bool backup;          // this run saved the images
        bool vendorInstalled; // the partition had a vendor image before
        const char *zImage;   // the partition's kernel after the restore; null: the patch's
        bool vendorAfter;
        int result;
    } cases[] = {
        {"no backup, another account's in /tmp", "/tmp", false, true, nullptr, true, -1},
        {"backup in /tmp over another account's directory", "/tmp", true, true, "installed zImage", true, 0},
        {"an earlier run's vendor in the work volume", "/volume1", true, false, "installed zImage", false, 0},
    };
    appliance::ShareTmp();
    UsePatch();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Remove("/tmp/corvb@ckup");
        appliance::Remove(kBackup);
        appliance::RunCommand("rm -rf /tmp/corvb@ckup.planted-*");
        // Another account's backup in "/tmp", an earlier run's on the volume.
        appliance::Plant("/tmp/corvb@ckup", {Planted::Kind::Dir, "", 0777});
        for (const char *name : {"zImage", "rd.gz", "vendor"}) {
            appliance::Plant(std::string("/tmp/corvb@ckup/") + name, {Planted::Kind::File, "planted", 0666});
        }
        appliance::WriteFile(std::string(kBackup) + "/vendor", "an earlier run's vendor");
        for (const char *name : {"zImage", "rd.gz", "vendor"}) {
            appliance::WriteFile(std::string(kBoot) + "/" + name, std::string("installed ") + name);
        }
        if (!c.vendorInstalled) {
            appliance::Remove(std::string(kBoot) + "/vendor");
        }
        strcpy(gszWorkVolume, c.workVolume);
        ASSERT_EQ(Init(), 0);
        if (c.backup) {
            ASSERT_EQ(Backup(), 0);
            const std::string dir = std::string(c.workVolume) + "/corvb@ckup";
            struct stat st;
            ASSERT_EQ(lstat(dir.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 022, 0u);
        }
        ASSERT_EQ(Install(), 0);

        EXPECT_EQ(Restore(), c.result);
        EXPECT_EQ(OnPartition("zImage"), c.zImage ? c.zImage : appliance::ReadFile("/patch/zImage"));
        EXPECT_TRUE(appliance::Exists(std::string(kBoot) + "/rd.gz"));
        EXPECT_NE(OnPartition("rd.gz"), "planted");
        EXPECT_EQ(appliance::Exists(std::string(kBoot) + "/vendor"), c.vendorAfter);
        if (c.vendorAfter) {
            EXPECT_NE(OnPartition("vendor"), "planted");
        }
        // What another account planted is left to it, moved aside at most.
        const auto kept = appliance::RunCommand("cat /tmp/corvb@ckup*/zImage");
        EXPECT_NE(kept.output.find("planted"), std::string::npos) << kept.output;
    }
    strcpy(gszWorkVolume, "/volume1");
}

// Where the partition has no room for an image beside its old self, the
// image is copied in place, at the install and at the restore alike (with
// room for neither nothing is touched: InstalledBesideThenRenamed).
TEST_F(BootImages, CopiedInPlaceWhereThereIsNoRoomBeside)
{
    constexpr size_t kMiB = 1 << 20;
    UsePatch({.imageSizes = {{"zImage", kMiB / 4}, {"rd.bin", 3 * kMiB / 2}}});
    // A partition of 4 MiB that holds an earlier update's ramdisk: room for
    // every new image in place, not for the two ramdisks side by side, nor
    // later for two kernels.
    ASSERT_EQ(appliance::RunCommand("/bin/umount /tmp/bootmnt && mount -t tmpfs -o size=4m tmpfs /tmp/bootmnt").status,
              0);
    const std::map<std::string, std::string> installed = {
        {"zImage", std::string(kMiB, 'z')},
        {"rd.gz", std::string(kMiB, 'r')},
        {"rd.bin", std::string(3 * kMiB / 2, 'b')},
        {"vendor", "installed vendor"},
    };
    for (const auto &[name, bytes] : installed) {
        appliance::WriteFile(std::string(kBoot) + "/" + name, bytes);
    }
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Backup(), 0);

    ASSERT_EQ(Install(), 0);
    EXPECT_TRUE(appliance::SyslogHas("no room on the boot partition for rd.bin beside the old one: copied in place"));
    for (const char *name : {"zImage", "rd.bin", "vendor"}) {
        EXPECT_EQ(appliance::ReadFile(std::string(kBoot) + "/" + name),
                  appliance::ReadFile(std::string("/patch/") + name))
            << name;
    }
    EXPECT_EQ(CORVBootVerifyPatch(kBoot), 0);

    ASSERT_EQ(Restore(), 0);
    EXPECT_TRUE(appliance::SyslogHas("no room on the boot partition for rd.gz beside the old one: copied in place"));
    for (const char *name : {"zImage", "rd.gz", "vendor"}) {
        EXPECT_EQ(appliance::ReadFile(std::string(kBoot) + "/" + name), installed.at(name)) << name;
    }
    EXPECT_EQ(Tree(), (std::vector<std::string>{"checksum.corv", "rd.bin", "rd.gz", "vendor", "zImage"}));
}

} // namespace
