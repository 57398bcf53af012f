// The boot images on a simulated boot partition: planning, backup to
// "corvb@ckup", install with the rebuilt checksum file, verify and restore.
#include "appliance.h"
#include "appliance_system.h"
#include "child_helper.h"
#include "corelib.h"
#include "patch_builder.h"
#include "planted_files.h"
#include "simulated_appliance.h"
#include "updater.h"
#include "updater_flash.h"
#include "updater_payload.h"
#include "updater_run_dir.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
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

    static std::string OnPartition(const std::string &name)
    {
        return appliance::ReadFile(std::string(kBoot) + "/" + name);
    }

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

    // What tells a file that nothing wrote, renamed or replaced: its inode
    // and its change time.
    struct Identity {
        ino_t inode = 0;
        int64_t seconds = 0;
        long nanoseconds = 0;
        bool operator==(const Identity &) const = default;
        friend std::ostream &operator<<(std::ostream &os, const Identity &id)
        {
            return os << "inode " << id.inode << " changed " << id.seconds << "." << id.nanoseconds;
        }
    };
    static std::map<std::string, Identity> Identities()
    {
        std::map<std::string, Identity> identities;
        for (const std::string &name : Tree()) {
            struct stat st;
            EXPECT_EQ(lstat((std::string(kBoot) + "/" + name).c_str(), &st), 0) << name;
            identities[name] = {st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
        }
        return identities;
    }

    // The partition as a file system of its own size, holding these files.
    static void PartitionOfSize(uint64_t bytes, const std::map<std::string, std::string> &files)
    {
        ASSERT_EQ(umount2(kBoot, UMOUNT_NOFOLLOW), 0) << strerror(errno);
        appliance::MountVolume(kBoot, bytes);
        for (const auto &[name, content] : files) {
            appliance::WriteFile(std::string(kBoot) + "/" + name, content);
        }
    }

    // The bytes of every file on the partition.
    static std::map<std::string, std::string> Contents()
    {
        std::map<std::string, std::string> contents;
        for (const std::string &name : Tree()) {
            contents[name] = appliance::ReadFile(std::string(kBoot) + "/" + name);
        }
        return contents;
    }

    // Whether two sets of files hold the same bytes (told apart by name and
    // size only: images are large).
    static ::testing::AssertionResult SameFiles(const std::map<std::string, std::string> &actual,
                                                const std::map<std::string, std::string> &expected)
    {
        for (const auto &[name, bytes] : expected) {
            const auto found = actual.find(name);
            if (found == actual.end()) {
                return ::testing::AssertionFailure() << name << " is missing";
            }
            if (found->second != bytes) {
                return ::testing::AssertionFailure()
                       << name << " differs: " << found->second.size() << " bytes, expected " << bytes.size();
            }
        }
        for (const auto &[name, bytes] : actual) {
            if (expected.count(name) == 0) {
                return ::testing::AssertionFailure() << name << " (" << bytes.size() << " bytes) is there too";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Every image the partition had before is there, whole old or whole new;
    // one it lacked is absent or whole new.
    static ::testing::AssertionResult OldOrNew(const std::map<std::string, std::string> &old)
    {
        for (const char *image : {"zImage", "rd.gz", "rd.bin", "vendor"}) {
            const std::string path = std::string(kBoot) + "/" + image;
            const std::string fresh = appliance::Exists(std::string("/patch/") + image)
                                          ? appliance::ReadFile(std::string("/patch/") + image)
                                          : "";
            const auto was = old.find(image);
            if (!appliance::Exists(path)) {
                if (was != old.end()) {
                    return ::testing::AssertionFailure() << image << " is gone";
                }
                continue;
            }
            const std::string now = appliance::ReadFile(path);
            if (now != fresh && (was == old.end() || now != was->second)) {
                return ::testing::AssertionFailure()
                       << image << " is neither old nor new: " << now.size() << " bytes, old "
                       << (was == old.end() ? 0 : was->second.size()) << ", new " << fresh.size();
            }
        }
        return ::testing::AssertionSuccess();
    }

    appliance::BuiltPatch patch;
};

constexpr size_t kKiB = 1 << 10;
constexpr size_t kMiB = 1 << 20;

// Runs body in a child process whose writes stop at cap bytes into any file:
// with SIGXFSZ ignored such a write fails (EFBIG); at its default the child
// is stopped there, as at a power cut. What body returns (0 to 99) is the
// child's exit status; 128 + the signal when it was stopped.
int UnderFileSizeCap(rlim_t cap, bool stop, const std::function<int()> &body)
{
    return testutil::RunInChild([&] {
        std::signal(SIGXFSZ, stop ? SIG_DFL : SIG_IGN);
        struct rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 100;
        }
        limit.rlim_cur = cap;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 100;
        }
        return body();
    });
}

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

// The backup keeps the partition's own images under their names there
// ("rd.gz" for the ramdisk); the install, the list and the restore work on
// the names the install writes ("rd.bin"), and the partition's "rd.gz" is
// never touched.
TEST_F(BootImages, BackupInstallVerifyAndRestore)
{
    UsePatch();
    const auto before = Identities();
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Backup(), 0);
    for (const char *name : {"zImage", "rd.gz", "vendor"}) {
        EXPECT_EQ(appliance::ReadFile(std::string(kBackup) + "/" + name), std::string("installed ") + name);
    }
    EXPECT_FALSE(appliance::Exists(std::string(kBackup) + "/rd.bin"));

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
    // What the install added is gone, and the list it replaced is back.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"checksum.corv", "rd.gz", "vendor", "zImage"}));
    EXPECT_EQ(OnPartition("checksum.corv"), "installed list\n");
    EXPECT_EQ(Identities().at("rd.gz"), before.at("rd.gz"));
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

// The backup saves the partition's own file of every image being updated;
// it fails where a required one cannot be saved (also where the partition
// lacks it), and goes on without an optional one.
TEST_F(BootImages, BackupFailsOnlyWhenARequiredImageCannotBeSaved)
{
    const std::string kernel = std::string(kBoot) + "/zImage";
    const struct {
        const char *what;
        std::function<void()> lay;
        int result;
        const char *logged;
    } cases[] = {
        {"no vendor on the partition", [] { appliance::Remove(std::string(kBoot) + "/vendor"); }, 0,
         "[vendor] is not backed up: copy of /tmp/bootmnt/vendor to /volume1/corvb@ckup/vendor [No such file or "
         "directory]"},
        {"no ramdisk on the partition", [] { appliance::Remove(std::string(kBoot) + "/rd.gz"); }, -1,
         "fail to backup images. copy of /tmp/bootmnt/rd.gz to /volume1/corvb@ckup/rd.gz [No such file or "
         "directory]"},
        {"a directory where the kernel is",
         [&] {
             appliance::Remove(kernel);
             appliance::MakeDir(kernel);
         },
         -1, "fail to backup images. copy of /tmp/bootmnt/zImage to /volume1/corvb@ckup/zImage ["},
        {"a full work volume",
         [&] {
             appliance::MountVolume("/volume1", 8 * kKiB);
             appliance::WriteFile(kernel, std::string(64 * kKiB, 'z'));
         },
         -1, "fail to backup images. copy of /tmp/bootmnt/zImage to /volume1/corvb@ckup/zImage ["},
    };
    UsePatch();
    ASSERT_EQ(Init(), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Remove(kernel);
        for (const char *name : {"zImage", "rd.gz", "vendor"}) {
            appliance::WriteFile(std::string(kBoot) + "/" + name, std::string("installed ") + name);
        }
        appliance::Remove(kBackup);
        c.lay();
        EXPECT_EQ(Backup(), c.result);
        EXPECT_TRUE(appliance::SyslogHas(c.logged));
        if (c.result == 0) {
            for (const char *name : {"zImage", "rd.gz"}) {
                EXPECT_EQ(appliance::ReadFile(std::string(kBackup) + "/" + name), std::string("installed ") + name);
            }
            for (const char *name : {"vendor", "rd.bin"}) {
                EXPECT_FALSE(appliance::Exists(std::string(kBackup) + "/" + name)) << name;
            }
        }
    }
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
    EXPECT_FALSE(appliance::Exists("/tmp/bootmnt/rd.bin"));
    EXPECT_EQ(OnPartition("rd.gz"), "installed rd.gz");
    EXPECT_TRUE(appliance::SyslogHas("Restore [zImage] fail, remove it from corvboot"));
    EXPECT_FALSE(appliance::SyslogHas("Restore [vendor] fail"));
    // The new kernel stays rather than none.
    EXPECT_EQ(OnPartition("zImage"), appliance::ReadFile("/patch/zImage"));
}

// "<work volume>/corvb@ckup" outlives the run: an earlier run under a 0
// umask left it open to every account, and what another account put in it
// since is never written through. The directory counts only as root's own
// that no one else may write (its mode corrected in place, others' names in
// it moved aside); another account's directory on a volume only root can
// write is refused. Each backup is a new file of root's renamed into place.
TEST_F(BootImages, TheBackupIsWrittenOnlyIntoRootsOwnDirectory)
{
    using appliance::Planted;
    const std::string link = std::string(kBackup) + "/zImage";
    const struct {
        const char *what;
        std::function<void()> lay;
        int result;
    } cases[] = {
        {"an earlier run's directory open to all, another account's link and file in it",
         [&] {
             appliance::MakeDir(kBackup, 0777);
             ASSERT_EQ(chmod(kBackup, 0777), 0);
             appliance::Plant(link, {Planted::Kind::Link, "/root/victim"});
             appliance::Plant(std::string(kBackup) + "/vendor", {Planted::Kind::File, "planted", 0666});
         },
         0},
        {"root's own directory with a link in it",
         [&] {
             appliance::MakeDir(kBackup, 0700);
             ASSERT_EQ(symlink("/root/victim", link.c_str()), 0);
         },
         0},
        {"another account's directory", [] { appliance::Plant(kBackup, {Planted::Kind::Dir, "", 0777}); }, -1},
    };
    UsePatch();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Remove(kBackup);
        appliance::WriteFile("/root/victim", "keep\n");
        c.lay();
        struct stat made;
        ASSERT_EQ(lstat(kBackup, &made), 0);
        ASSERT_EQ(Init(), 0);
        EXPECT_EQ(Backup(), c.result);
        EXPECT_EQ(appliance::ReadFile("/root/victim"), "keep\n");
        struct stat dir;
        ASSERT_EQ(lstat(kBackup, &dir), 0);
        EXPECT_EQ(dir.st_ino, made.st_ino);
        if (c.result != 0) {
            EXPECT_TRUE(appliance::SyslogHas("fail to create corvb@ckup."));
            EXPECT_EQ(dir.st_uid, appliance::kOtherAccount);
            continue;
        }
        EXPECT_EQ(dir.st_uid, 0u);
        EXPECT_EQ(dir.st_mode & 022, 0u);
        for (const char *name : {"zImage", "vendor"}) {
            const std::string path = std::string(kBackup) + "/" + name;
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_uid, 0u) << name;
            EXPECT_EQ(appliance::ReadFile(path), std::string("installed ") + name);
        }
        ASSERT_EQ(Install(), 0);
        ASSERT_EQ(Restore(), 0);
        for (const char *name : {"zImage", "rd.gz", "vendor"}) {
            EXPECT_EQ(OnPartition(name), std::string("installed ") + name);
        }
    }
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
        for (const char *name : {"zImage", "rd.gz", "rd.bin", "vendor"}) {
            appliance::Plant(std::string("/tmp/corvb@ckup/") + name, {Planted::Kind::File, "planted", 0666});
        }
        appliance::WriteFile(std::string(kBackup) + "/vendor", "an earlier run's vendor");
        for (const char *name : {"zImage", "rd.gz", "vendor"}) {
            appliance::WriteFile(std::string(kBoot) + "/" + name, std::string("installed ") + name);
        }
        if (!c.vendorInstalled) {
            appliance::Remove(std::string(kBoot) + "/vendor");
        }
        appliance::Remove(std::string(kBoot) + "/rd.bin");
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
        EXPECT_EQ(OnPartition("rd.gz"), "installed rd.gz");
        // The new ramdisk goes with the restore; without a backup it stays.
        EXPECT_EQ(appliance::Exists(std::string(kBoot) + "/rd.bin"), !c.backup);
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
// room for neither nothing is touched: InstalledBesideThenRenamed). Its old
// bytes are first kept in the run's own directory; where they cannot be,
// the image is not overwritten and stays whole.
TEST_F(BootImages, CopiedInPlaceWhereThereIsNoRoomBeside)
{
    const struct {
        const char *what;
        bool roomForTheRunsCopy; // at the restore
        int restored;
    } cases[] = {
        {"room for the run's copy", true, 0},
        {"no room for the run's copy", false, -1},
    };
    UsePatch({.imageSizes = {{"zImage", kMiB / 4}, {"rd.bin", 3 * kMiB / 2}}});
    // A partition of 4 MiB that holds an earlier update's ramdisk: room for
    // every new image in place, not for the two ramdisks side by side, nor
    // later for two of them and the old kernel.
    const std::map<std::string, std::string> installed = {
        {"zImage", std::string(kMiB, 'z')},
        {"rd.gz", std::string(kMiB, 'r')},
        {"rd.bin", std::string(3 * kMiB / 2, 'b')},
        {"vendor", "installed vendor"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PartitionOfSize(4 * kMiB, installed);
        const auto before = Identities();
        ASSERT_EQ(Init(), 0);
        ASSERT_EQ(Backup(), 0);

        ASSERT_EQ(Install(), 0);
        EXPECT_TRUE(
            appliance::SyslogHas("no room on the boot partition for rd.bin beside the old one: copied in place"));
        auto expected = installed;
        for (const char *name : {"zImage", "rd.bin", "vendor"}) {
            expected[name] = appliance::ReadFile(std::string("/patch/") + name);
        }
        expected["checksum.corv"] = OnPartition("checksum.corv");
        EXPECT_TRUE(SameFiles(Contents(), expected));
        EXPECT_EQ(CORVBootVerifyPatch(kBoot), 0);

        // Without room for the run's copy of the new ramdisk: no file may
        // grow past the old kernel's size (the write fails, EFBIG).
        if (c.roomForTheRunsCopy) {
            EXPECT_EQ(Restore(), c.restored);
        } else {
            EXPECT_EQ(UnderFileSizeCap(kMiB, false, [&] { return Restore() == c.restored ? 0 : 1; }), 0);
        }
        // The old kernel goes back beside the new one, whose room the old
        // ramdisk needs; the ramdisk is then copied in place, or, where its
        // bytes cannot be kept first, stays whole and new.
        expected = installed;
        if (!c.roomForTheRunsCopy) {
            expected["rd.bin"] = appliance::ReadFile("/patch/rd.bin");
        }
        EXPECT_TRUE(SameFiles(Contents(), expected));
        EXPECT_EQ(appliance::SyslogHas("fail to keep the bytes of /tmp/bootmnt/rd.bin in this update's own directory"),
                  !c.roomForTheRunsCopy);
        // The old ramdisk was never the install's to touch.
        EXPECT_EQ(Identities().at("rd.gz"), before.at("rd.gz"));
    }
}

// An install that fails half-way is undone exactly: what it changed is put
// back, what it never reached (an earlier update's ramdisk, the list) and
// what it never writes (the old ramdisk's name) keep even their inodes.
TEST_F(BootImages, RestoreUndoesExactlyWhatTheInstallChanged)
{
    UsePatch();
    appliance::WriteFile(std::string(kBoot) + "/rd.bin", "an earlier update's rd.bin");
    const auto before = Contents();
    const auto identities = Identities();
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Backup(), 0);
    // The kernel (256 KiB) and the vendor image fit under the cap, the
    // ramdisk (384 KiB) does not.
    const int status = UnderFileSizeCap(300 * kKiB, false, [&] {
        const int installed = Install();
        struct rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_FSIZE, &limit);
        return (installed == -1 ? 0 : 1) + (Restore() == 0 ? 0 : 2);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(appliance::SyslogHas("file [/tmp/bootmnt/zImage] process done."));
    EXPECT_TRUE(SameFiles(Contents(), before));
    for (const char *name : {"rd.gz", "rd.bin", "checksum.corv"}) {
        EXPECT_EQ(Identities().at(name), identities.at(name)) << name;
    }
    EXPECT_TRUE(appliance::SyslogHas("[rd.bin] was not changed by this update: it stays as it is"));
}

// A run stopped at any point of the install or the restore (a cap on the
// size of the files it writes, at which it is stopped as at a power cut)
// leaves every image whole, old or new, and never touches "rd.gz". The
// restore removes the new ramdisk before the old kernel goes back, so that
// the kernel goes beside the new one instead of over it.
TEST_F(BootImages, AStoppedRunLeavesEveryImageOldOrNew)
{
    const struct {
        const char *what;
        size_t oldKernel;
        bool stopInstall; // the cap stops the install; else the restore
    } cases[] = {
        {"the old kernel goes back while the new ramdisk is there", kMiB, false},
        {"the restore of the ramdisk's old name", kMiB / 4, false},
        {"the install", kMiB, true},
    };
    UsePatch({.imageSizes = {{"zImage", kMiB / 4}, {"rd.bin", 7 * kMiB / 4}}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Room for the images and the new ramdisk, not for the new ramdisk
        // and both kernels.
        PartitionOfSize(4 * kMiB, {{"zImage", std::string(c.oldKernel, 'z')},
                                   {"rd.gz", std::string(kMiB, 'r')},
                                   {"vendor", "installed vendor"}});
        const auto before = Contents();
        const auto identities = Identities();
        ASSERT_EQ(Init(), 0);
        ASSERT_EQ(Backup(), 0);
        if (c.stopInstall) {
            UnderFileSizeCap(kMiB / 2, true, [&] { return Install() == 0 ? 0 : 1; });
        } else {
            ASSERT_EQ(Install(), 0);
            UnderFileSizeCap(kMiB / 2, true, [&] { return Restore() == 0 ? 0 : 1; });
        }
        EXPECT_TRUE(OldOrNew(before));
        EXPECT_EQ(Identities().at("rd.gz"), identities.at("rd.gz"));
        if (!c.stopInstall) {
            // The next restore finishes the work.
            Restore();
            EXPECT_TRUE(SameFiles(Contents(), before));
            EXPECT_EQ(Identities().at("rd.gz"), identities.at("rd.gz"));
        }
    }
}

// A group update makes no backup: an image that can only be copied in place
// is put back from the copy the run keeps of its old bytes when the write
// fails, and is not overwritten where that copy cannot be made. Either way
// the kernel stays whole and the install fails.
TEST_F(BootImages, AFailedWriteInPlaceIsPutBack)
{
    const struct {
        const char *what;
        rlim_t cap;
        bool roomForTheRunsCopy;
        const char *logged;
    } cases[] = {
        {"the write fails (EFBIG)", kMiB / 2, true,
         "fail to write /tmp/bootmnt/zImage in place [File too large]: its old bytes are put back"},
        {"the old bytes cannot be kept", RLIM_INFINITY, false,
         "fail to keep the bytes of /tmp/bootmnt/zImage in this update's own directory [No space left on device]: it "
         "is not overwritten"},
    };
    UsePatch({.imageSizes = {{"zImage", kMiB}, {"rd.bin", 4 * kKiB}}});
    const std::string oldKernel(kMiB / 4, 'z');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Room for the new kernel over the old one only.
        PartitionOfSize(1264 * kKiB,
                        {{"zImage", oldKernel}, {"rd.gz", "installed rd.gz"}, {"vendor", "installed vendor"}});
        const auto before = Contents();
        ASSERT_EQ(Init(), 0);
        const std::string runDir = UPDTRunDir();
        if (!c.roomForTheRunsCopy) {
            appliance::MountVolume(runDir, 64 * kKiB);
        }
        EXPECT_EQ(UnderFileSizeCap(c.cap, false, [&] { return Install() == -1 ? 0 : 1; }), 0);
        EXPECT_TRUE(OnPartition("zImage") == oldKernel) << OnPartition("zImage").size() << " bytes";
        EXPECT_TRUE(OldOrNew(before));
        EXPECT_TRUE(appliance::SyslogHas(c.logged));
        EXPECT_FALSE(appliance::Exists(runDir + "/boot-image.kept"));
        if (!c.roomForTheRunsCopy) {
            ASSERT_EQ(umount2(runDir.c_str(), UMOUNT_NOFOLLOW), 0);
        }
    }
}

} // namespace
