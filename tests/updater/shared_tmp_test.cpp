// A whole update on a box whose "/tmp" other accounts share (mode 01777):
// the boot partition's mount point, the run's own directory and the
// directories earlier runs left, as another account finds and attacks them;
// and images too large for any place they can be written.
#include "corelib.h"
#include "planted_files.h"
#include "shell_command.h"
#include "update_flow_fixture.h"
#include "updater_run_dir.h"
#include "unique_fd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using appliance::Planted;
using flowtest::kEmmcBoot;
using flowtest::kPatch;

constexpr const char *kBootMount = "/tmp/bootmnt";
constexpr const char *kSecret = "/tmp/secret";

class SharedTmp : public flowtest::UpdateFlowTest {
protected:
    void SetUp() override
    {
        flowtest::UpdateFlowTest::SetUp();
        appliance::ShareTmp();
        appliance::WriteFile(kSecret, "root:secret\n", 0600);
    }

    static bool Mounted(const std::string &fragment)
    {
        return appliance::ReadFile("/proc/mounts").find(fragment) != std::string::npos;
    }
};

// ---- The boot partition's mount point ----

// Whatever another account put at "/tmp/bootmnt" goes before the mount, and
// what it tries while the update runs (at the mount itself) cannot take the
// root's directory back: the images reach the boot partition and nothing
// else.
TEST_F(SharedTmp, TheBootPartitionIsMountedOnlyOnRootsOwnDirectory)
{
    const struct {
        const char *what;
        std::string plant; // shell lines run as the other account
    } cases[] = {
        {"a link to the account's own directory", "mkdir /tmp/elsewhere && ln -s /tmp/elsewhere /tmp/bootmnt"},
        {"the account's directory, with links where the images go",
         "mkdir -m 0777 /tmp/bootmnt && for f in zImage rd.bin vendor checksum.corv; do "
         "ln -s /etc.defaults/$f /tmp/bootmnt/$f; done"},
    };
    // At every mount: the name turned into a link to "/etc.defaults".
    const std::string swap = appliance::AsOtherAccount("rm -rf /tmp/bootmnt; ln -sfn /etc.defaults /tmp/bootmnt") +
                             " 2>/dev/null";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Reset();
        appliance::ShareTmp();
        LayOut({.emmc = true});
        Build();
        const auto images = Images();
        const auto defaults = Tree("/etc.defaults");
        ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount(c.plant)).status, 0);
        BeforeEveryCall("/bin/mount", swap);

        auto run = Run();
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(LastProgress(run), "R:0");
        for (const char *image : {"zImage", "rd.bin", "vendor"}) {
            EXPECT_EQ(flashtest::ReadBytes(std::string(kEmmcBoot) + "/" + image), images.at(image)) << image;
        }
        EXPECT_EQ(CksumCheckDir(kEmmcBoot), 0);
        EXPECT_EQ(Tree("/etc.defaults"), defaults);
        EXPECT_FALSE(appliance::Exists("/tmp/elsewhere/zImage"));
        EXPECT_TRUE(appliance::SyslogHas("/tmp/bootmnt is not root's own directory"));
        EXPECT_FALSE(Mounted(" /tmp/bootmnt "));
        struct stat st;
        ASSERT_EQ(lstat(kBootMount, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
    }
}

// The mount is checked after it: a mount tool that reports success but
// mounted nothing leaves the images out of the bare directory.
TEST_F(SharedTmp, AMountThatMountedNothingWritesNothing)
{
    LayOut({.emmc = true});
    Build();
    const auto boot = Tree(kEmmcBoot);
    const flashtest::FlashState flash = flashtest::Snapshot();
    appliance::InstallTool("/bin/mount", "#!/bin/sh\nexit 0\n");

    auto run = Run();
    EXPECT_EQ(run.status, 19) << run.output;
    EXPECT_EQ(LastProgress(run), "P:-19");
    EXPECT_TRUE(appliance::SyslogHas("[/dev/sda4] is not mounted on [/tmp/bootmnt]"));
    EXPECT_EQ(Tree(kBootMount), (std::map<std::string, std::string>{}));
    EXPECT_EQ(Tree(kEmmcBoot), boot);
    EXPECT_TRUE(flashtest::Snapshot() == flash) << flashtest::Differences(flash, flashtest::Snapshot());
}

// What stands at "/tmp/bootmnt" when the update starts. The boot partition
// left mounted there (a killed run, a failed unmount; its FAT root shows
// 0777 under a 0 umask) is used as it is and never emptied; another file
// system mounted there is refused without touching anything; a deep tree
// another account planted is moved aside.
TEST_F(SharedTmp, WhatStandsAtTheMountPointIsNeverEmptied)
{
    const struct {
        const char *what;
        std::string setUp; // shell lines run as root
        int status;
        const char *logged;
    } cases[] = {
        {"the boot partition itself, its root 0777",
         "chmod 0777 /sim/blk/sda4 && mkdir /tmp/bootmnt && /bin/mount /dev/sda4 /tmp/bootmnt", 0,
         "root [/dev/sda4] is already mounted on [/tmp/bootmnt]"},
        {"another file system",
         "echo kept > /sim/blk/sda1/kept && chmod 0777 /sim/blk/sda1 && mkdir /tmp/bootmnt && "
         "/bin/mount /dev/sda1 /tmp/bootmnt",
         19, "another file system is mounted on /tmp/bootmnt"},
        {"another account's tree 80 levels deep",
         appliance::AsOtherAccount("mkdir /tmp/bootmnt && cd /tmp/bootmnt && for i in $(seq 80); do mkdir d && cd d; "
                                   "done && echo deep > file"),
         0, "was moved aside to /tmp/bootmnt.planted-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Reset();
        appliance::ShareTmp();
        LayOut({.emmc = true});
        Build();
        const auto images = Images();
        ASSERT_EQ(appliance::RunCommand(c.setUp).status, 0);
        const auto boot = Tree(kEmmcBoot);
        const auto other = Tree("/sim/blk/sda1");
        const flashtest::FlashState flash = flashtest::Snapshot();

        auto run = Run();
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(appliance::SyslogHas(c.logged));
        EXPECT_EQ(Tree("/sim/blk/sda1"), other);
        if (c.status == 0) {
            for (const char *image : {"zImage", "rd.bin", "vendor"}) {
                EXPECT_EQ(flashtest::ReadBytes(std::string(kEmmcBoot) + "/" + image), images.at(image)) << image;
            }
            EXPECT_EQ(appliance::ReadFile(std::string(kEmmcBoot) + "/rd.gz"), "old rd.gz");
            EXPECT_EQ(CksumCheckDir(kEmmcBoot), 0);
        } else {
            EXPECT_EQ(LastProgress(run), "P:-19");
            EXPECT_EQ(Tree(kEmmcBoot), boot);
            EXPECT_TRUE(flashtest::Snapshot() == flash) << flashtest::Differences(flash, flashtest::Snapshot());
            EXPECT_TRUE(Mounted("/dev/sda1 /tmp/bootmnt "));
            EXPECT_EQ(appliance::ReadFile("/tmp/bootmnt/kept"), "kept\n");
        }
    }
    // The planted tree is whole beside the mount point.
    std::string deep = "/tmp/bootmnt.planted-*";
    for (int level = 0; level < 80; ++level) {
        deep += "/d";
    }
    EXPECT_EQ(appliance::RunCommand("cat " + deep + "/file").output, "deep\n");
}

// A group update makes no backup, and a small one leaves the partition's
// list as it was: its images are checked against the patch's lines, nothing
// is restored, and another account's "/tmp/corvb@ckup" (the work volume of
// a group update on eMMC) never reaches the partition.
TEST_F(SharedTmp, ASmallGroupUpdateLeavesABootablePartition)
{
    LayOut({.emmc = true});
    Build();
    const auto images = Images();
    ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount(
                                        "mkdir -m 0777 /tmp/corvb@ckup && for f in zImage rd.gz vendor; do "
                                        "echo planted > /tmp/corvb@ckup/$f; done"))
                  .status,
              0);

    auto run = Run("-g -r /tmp");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(LastProgress(run), "R:0");
    for (const char *image : {"zImage", "rd.bin", "vendor"}) {
        EXPECT_EQ(flashtest::ReadBytes(std::string(kEmmcBoot) + "/" + image), images.at(image)) << image;
    }
    EXPECT_EQ(appliance::ReadFile(std::string(kEmmcBoot) + "/rd.gz"), "old rd.gz");
    EXPECT_EQ(appliance::ReadFile("/tmp/corvb@ckup/zImage"), "planted\n");
}

// ---- The run's own directory ----

// The run keeps its files in a directory of its own that only root can
// reach, gone at its end; of the directories earlier runs left, only root's
// own are removed, and a link never leads the removal anywhere.
TEST_F(SharedTmp, TheRunsDirectoryIsRootsAloneAndEarlierOnesAreClearedOnlyWhenRootsOwn)
{
    LayOut();
    Build();
    // Left by a killed run, with the update's mark.
    appliance::WriteFile("/tmp/corvupdate.Ab12Cd/zImage", "stale");
    ASSERT_EQ(chmod("/tmp/corvupdate.Ab12Cd", 0700), 0);
    {
        const corv::UniqueFd dir(open("/tmp/corvupdate.Ab12Cd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(UPDTWriteRunMark(dir.get()));
    }
    ASSERT_EQ(symlink(kSecret, "/tmp/corvupdate.Ab12Cd/link"), 0);
    // Root's directory of the name, but no update's: nothing proves it one.
    appliance::WriteFile("/tmp/corvupdate.Nm00Nm/file", "root's, unmarked");
    // Planted by the other account, and root's directories it points at.
    appliance::WriteFile("/tmp/kept/file", "kept");
    ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount(
                                        "mkdir /tmp/corvupdate.Zz99Zz && echo x > /tmp/corvupdate.Zz99Zz/x && "
                                        "ln -s /tmp/kept /tmp/corvupdate.Lk00Lk"))
                  .status,
              0);
    appliance::WriteFile("/tmp/corvupdate.kept/file", "not a run's");
    // Each start of the checksum tool notes the directory of the file it
    // sums: its owner, mode and kind.
    flowtest::UpdateFlowTest::WrapChecksumTool(
        "for f in \"$@\"; do case \"$f\" in /tmp/corvupdate.*) "
        "stat -c '%u %a %F' \"${f%/*}\" >> /tmp/run-dir.seen;; esac; done");

    auto run = Run();
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string seen = appliance::ReadFile("/tmp/run-dir.seen");
    ASSERT_FALSE(seen.empty());
    for (size_t at = 0; at < seen.size(); at = seen.find('\n', at) + 1) {
        EXPECT_EQ(seen.substr(at, seen.find('\n', at) - at), "0 700 directory");
    }
    EXPECT_FALSE(appliance::Exists("/tmp/corvupdate.Ab12Cd"));
    EXPECT_TRUE(appliance::SyslogHas("removing /tmp/corvupdate.Ab12Cd, left by an update that did not end"));
    EXPECT_EQ(appliance::ReadFile(kSecret), "root:secret\n");
    EXPECT_EQ(appliance::ReadFile("/tmp/corvupdate.Zz99Zz/x"), "x\n");
    struct stat st;
    ASSERT_EQ(lstat("/tmp/corvupdate.Lk00Lk", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(appliance::ReadFile("/tmp/kept/file"), "kept");
    EXPECT_EQ(appliance::ReadFile("/tmp/corvupdate.kept/file"), "not a run's");
    const auto after = appliance::RunCommand("ls -d /tmp/corvupdate.* | sort");
    EXPECT_EQ(appliance::ReadFile("/tmp/corvupdate.Nm00Nm/file"), "root's, unmarked");
    EXPECT_EQ(after.output,
              "/tmp/corvupdate.Lk00Lk\n/tmp/corvupdate.Nm00Nm\n/tmp/corvupdate.Zz99Zz\n/tmp/corvupdate.kept\n");
}

// ---- Images too large for any place ----

// An image larger than any place the flash stage could write it is refused
// at the patch check, before a byte of it is copied or summed; a 32-bit
// length must not make a huge image look small.
TEST_F(SharedTmp, AnImageLargerThanAnyPlaceIsRefusedBeforeItIsCopied)
{
    const struct {
        const char *what;
        const char *image;
        uint64_t bytes; // 0: one byte more than its flash partition
    } cases[] = {
        {"a kernel of 4 GiB and 16 bytes", "zImage", (4ull << 30) + 16},
        {"a kernel one byte longer than the flash", "zImage", 0},
        {"a vendor image one byte longer than its partition", "vendor", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Reset();
        LayOut();
        Build();
        const auto directory = appliance::ReadFlashDirectory();
        uint64_t bytes = c.bytes;
        if (bytes == 0) {
            // The flash runs from the boot loader to the end of its directory.
            bytes = std::string(c.image) == "vendor"
                        ? directory.at(3).size + 1ull
                        : directory.back().flash_base + directory.back().size - directory.front().flash_base + 1ull;
        }
        const std::string image = std::string(kPatch) + "/" + c.image;
        ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(bytes)), 0);
        const flashtest::FlashState flash = flashtest::Snapshot();
        appliance::InstallScriptedTool("/usr/bin/cksum", {.otherwise = {.status = 0}});

        auto run = Run();
        EXPECT_EQ(run.status, 19) << run.output;
        EXPECT_EQ(LastProgress(run), "A:-19");
        EXPECT_TRUE(appliance::SyslogHas(std::string(c.image) + " is larger than any place it can be written (" +
                                         std::to_string(bytes) + " > "));
        EXPECT_FALSE(appliance::SyslogHas("fail to copy"));
        for (const auto &call : appliance::ToolCalls("/usr/bin/cksum")) {
            for (const auto &word : call.argv) {
                EXPECT_EQ(word.find(c.image), std::string::npos) << word;
            }
        }
        EXPECT_TRUE(flashtest::Snapshot() == flash) << flashtest::Differences(flash, flashtest::Snapshot());
        EXPECT_TRUE(NothingStaged());
    }
}

} // namespace
