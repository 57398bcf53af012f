// Backup, erase/write/verify with retries, directory entry rewrite and
// roll-back, end to end through the simulated MTD requests.
#include "flash_fixture.h"
#include "planted_files.h"
#include "shell_command.h"

#include <functional>
#include <sys/stat.h>

namespace {

using flashtest::Bytes;
using flashtest::CountLogged;
using flashtest::kBlock;

class FlashWrite : public flashtest::FlashStage {
protected:
    // zImage one block too large (it takes one from the ramdisk) and a
    // smaller ramdisk: two partitions rewritten, one of them moved.
    void PlanGrownKernel()
    {
        // A 17-block kernel overfills its 16-block partition by one. A ramdisk of 10 blocks and 5
        // bytes needs 11 of rd.gz's 24, leaving 13 spare, so rd.gz donates a block. zImage grows
        // to 17 blocks, and rd.gz moves to start at block 19 with 23 blocks.
        Patch({{"zImage", Bytes(17 * kBlock, 'Z')}, {"rd.bin", Bytes(10 * kBlock + 5, 'r')}});
        ASSERT_EQ(Plan(), 0);
    }
};

TEST_F(FlashWrite, BackupCopiesEveryPartitionAndReportsProgress)
{
    // A stale file goes in first. The backup's rm -rf and mkdir, seen in the logged command, must
    // remove it.
    appliance::WriteFile("/patch/b@ckup/stale", "old");
    ASSERT_EQ(Backup(), 0);
    for (int n = 0; n < 6; ++n) {
        const std::string name = fis[static_cast<size_t>(n)].name;
        EXPECT_EQ(flashtest::ReadBytes("/patch/b@ckup/mtd_" + name), flashtest::ReadBytes("/dev/mtd" + std::to_string(n)))
            << name;
    }
    EXPECT_FALSE(appliance::Exists("/patch/b@ckup/stale"));
    // Finishing the backup leaves the progress file at 55 percent.
    EXPECT_EQ(appliance::ReadFile("/tmp/update.progress"), "P:55:      ");
    EXPECT_TRUE(appliance::SyslogHas("szCmd=[/bin/rm -rf '/patch'/b@ckup; /bin/mkdir -p '/patch'/b@ckup]"));
}

// The backup is written only into root's own directory that no other
// account can write, whatever umask the caller left (a service's may be 0):
// one an earlier run left open to every account keeps its place, its mode
// corrected, and is filled anew (a whole backup found in it is not the
// flash as it was); neither the link another account left there nor those
// it puts there while the backup is taken are written through. One another
// account owns (a member of the patch's archive) is refused, not emptied.
TEST_F(FlashWrite, TheBackupIsWrittenOnlyIntoRootsOwnDirectory)
{
    using appliance::Planted;
    const std::string dir = "/patch/b@ckup";
    const struct {
        const char *what;
        std::function<void()> lay;
        bool refused;
    } cases[] = {
        {"root's, left open, with another account's link in it",
         [&] {
             appliance::MakeDir(dir, 0777);
             appliance::Plant(dir + "/mtd_vendor", {.kind = Planted::Kind::Link, .content = "/etc/victim"});
         },
         false},
        {"root's, left open, with a whole backup another account changed",
         [&] {
             appliance::MakeDir(dir, 0777);
             for (const auto &entry : fis) {
                 appliance::WriteFile(dir + "/mtd_" + entry.name, "old");
             }
             appliance::WriteFile(dir + "/complete", "");
             appliance::Plant(dir + "/mtd_FIS directory", {.content = "planted"});
         },
         false},
        {"another account's",
         [&] {
             appliance::Plant(dir, {.kind = Planted::Kind::Dir, .mode = 0755});
             appliance::Plant(dir + "/mine", {.content = "mine"});
         },
         true},
    };
    // The real dd is copied aside. The wrapper installed at /bin/dd first has the other account
    // try to link /etc/victim at four backup names, discarding errors where that account cannot
    // write, and then runs the real dd. Links may therefore appear while the backup is being
    // taken.
    appliance::CopyTree("/bin/dd", "/tmp/real/bin/dd");
    appliance::InstallTool("/bin/dd", "#!/bin/sh\n" +
                                          appliance::AsOtherAccount("cd " + corv::ShellQuote(dir) +
                                                                    " && for n in RedBoot zImage rd.gz vendor; do "
                                                                    "ln -s /etc/victim mtd_$n; done") +
                                          " 2>/dev/null\nexec /tmp/real/bin/dd \"$@\"\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LayOut(appliance::DefaultFlash());
        // The victim file is written anew each case, so the check after the backup judges this
        // case alone.
        appliance::WriteFile("/etc/victim", "victim\n");
        c.lay();
        // Before the backup, a directory laid out open to other accounts, or owned by one, is not
        // reported complete, even with a complete marker in it.
        EXPECT_EQ(UPDTFlashBackupComplete(), 0) << "a backup others could change is not whole";

        // A umask of 0 copies a service's. It is restored straight after, so later file creation
        // in the test is unaffected.
        const mode_t saved = umask(0);
        const int result = Backup();
        umask(saved);
        EXPECT_TRUE(appliance::ReadFile("/etc/victim") == "victim\n") << "written through a link";
        struct stat st{};
        ASSERT_EQ(lstat(dir.c_str(), &st), 0);
        // A directory the other account owns makes the backup fail. The directory keeps its owner
        // and its file is never emptied.
        if (c.refused) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(st.st_uid, appliance::kOtherAccount);
            EXPECT_EQ(appliance::ReadFile(dir + "/mine"), "mine") << "never emptied";
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        // The directory left at 0777, with a umask of 0 in force, ends up at 0755 and owned by
        // root.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        for (int n = 0; n < 6; ++n) {
            const std::string name = fis[static_cast<size_t>(n)].name;
            struct stat copy{};
            EXPECT_TRUE(lstat((dir + "/mtd_" + name).c_str(), &copy) == 0 && S_ISREG(copy.st_mode)) << name;
            EXPECT_TRUE(flashtest::ReadBytes(dir + "/mtd_" + name) ==
                        flashtest::ReadBytes("/dev/mtd" + std::to_string(n)))
                << name;
        }
        // Only after a backup into root's own directory is the backup reported complete.
        EXPECT_EQ(UPDTFlashBackupComplete(), 1);
    }
}

TEST_F(FlashWrite, UnknownDirectoryEntryFailsTheBackup)
{
    // Entry 2 gets a name with no device. The backup fails when it looks up that device path, and
    // no copy appears under rd.gz's name.
    strcpy(fis[2].name, "Bogus");
    EXPECT_EQ(Backup(), -1);
    EXPECT_TRUE(appliance::SyslogHas("): unknown partition name [Bogus]"));
    EXPECT_TRUE(appliance::SyslogHas("UPDTBackupOldPartition("));
    EXPECT_TRUE(appliance::SyslogHas("): fail to get device path"));
    EXPECT_FALSE(appliance::Exists("/patch/b@ckup/mtd_rd.gz"));
}

TEST_F(FlashWrite, PlannedPartitionsAreWrittenWithTheirNewLayout)
{
    PlanGrownKernel();
    ASSERT_EQ(Write(), 0);

    const std::string kernel = Bytes(17 * kBlock, 'Z');
    // The 17 blocks of Z fill the grown partition exactly, with no erased tail.
    EXPECT_TRUE(flashtest::ReadBytes("/dev/mtd1") == kernel) << "zImage fills its grown partition";
    const std::string ramdisk = flashtest::ReadBytes("/dev/mtd2");
    // The ramdisk's 10 blocks and 5 bytes are followed by erased bytes to the end of its 23
    // blocks, and sysfs reports its new offset of 19 blocks.
    EXPECT_TRUE(ramdisk == Bytes(10 * kBlock + 5, 'r') + Bytes(13 * kBlock - 5, '\xFF'));
    EXPECT_EQ(appliance::ReadFile("/sys/class/mtd/mtd2/offset"), std::to_string(19 * kBlock) + "\n");

    // Only zImage and rd.gz change. RedBoot keeps its 0x30000 length, and the fixed entries keep
    // their blocks 42 to 44, which follow rd.gz's end at 19 + 23 = 42.
    struct Expected {
        const char *name;
        uint32_t base, size, length;
    } directory[] = {
        {"RedBoot", 0, 2 * kBlock, 0x30000},
        {"zImage", 2 * kBlock, 17 * kBlock, 17 * kBlock},
        {"rd.gz", 19 * kBlock, 23 * kBlock, 10 * kBlock + 5},
        {"vendor", 42 * kBlock, kBlock, 0x100},
        {"RedBoot Config", 43 * kBlock, kBlock, 0x1000},
        {"FIS directory", 44 * kBlock, kBlock, 0},
    };
    for (const auto &e : directory) {
        FIS_ENTRY entry = DirectoryEntry(e.name);
        EXPECT_EQ(entry.flash_base, e.base) << e.name;
        EXPECT_EQ(entry.size, e.size) << e.name;
        EXPECT_EQ(entry.data_length, e.length) << e.name;
    }
    EXPECT_TRUE(appliance::SyslogHas("UPDTDoPatch: skip updating [RedBoot]"));
    EXPECT_TRUE(appliance::SyslogHas("UPDTDoPatch: Finish updating [zImage]"));
    EXPECT_TRUE(appliance::SyslogHas("UPDTDoPatch: Finish updating [rd.gz]"));
    // No "[1/3]" retry appears, so both partitions were written on the first attempt.
    EXPECT_FALSE(appliance::SyslogHas("[1/3]"));
    EXPECT_EQ(appliance::ReadFile("/tmp/update.progress"), "P:100:      ");
}

TEST_F(FlashWrite, EraseRunsInHalfMegabyteRangesThenEraseBlocks)
{
    // A kernel partition of 13 erase blocks.
    appliance::FlashLayout layout = appliance::DefaultFlash();
    // Shrinking the kernel to 13 blocks moves every later partition down by the 3 blocks freed.
    layout.partitions[1].size = 13 * kBlock;
    for (size_t i = 2; i < layout.partitions.size(); ++i) {
        layout.partitions[i].flashBase -= 3 * kBlock;
    }
    LayOut(layout);
    Patch({{"zImage", Bytes(2 * kBlock, 'Z')}});
    ASSERT_EQ(Plan(), 0);

    // Every range is refused, so each one is logged; the old bytes then spoil
    // every write.
    appliance::PlanFaults("MEMERASE * 5\n");
    EXPECT_EQ(Write(), -1);
    std::vector<std::string> ranges;
    for (const auto &line : appliance::SyslogMessages()) {
        if (line.rfind("UPDTDoPatch: CORVMTDErasePartitionRange() ", 0) == 0) {
            ranges.push_back(line.substr(line.find(')') + 2));
        }
    }
    const std::vector<std::string> once = {"0 - 524288 fail", "524288 - 1048576 fail", "1048576 - 1572864 fail",
                                           "1572864 - 1703936 fail"};
    // Three failed attempts repeat the same four ranges, giving twelve lines in order.
    std::vector<std::string> thrice;
    for (int i = 0; i < 3; ++i) {
        thrice.insert(thrice.end(), once.begin(), once.end());
    }
    EXPECT_EQ(ranges, thrice);
    // The progress base grows with each of the three failed attempts of the 13-block partition, to
    // 3 * 5 * 13 blocks.
    EXPECT_EQ(gFlashProgressBase, 3 * 5 * 13 * static_cast<int64_t>(kBlock));
    EXPECT_TRUE(appliance::SyslogHas("(UPDTDoPatch) Try to Update [zImage] 3 counts failed ..."));
}

TEST_F(FlashWrite, VerifyMismatchIsLoggedAndTheNextAttemptWritesAgain)
{
    // Where the first erase range fails the old 'K' bytes stay: zeros still
    // verify, erased bytes do not.
    const std::string image = Bytes(8192, '\0') + Bytes(8192, '\xFF') + Bytes(8192, 'Z');
    Patch({{"zImage", image}});
    ASSERT_EQ(Plan(), 0);
    // Only the first erase request fails. The retry erases fully, writes again and verifies, so
    // the stage succeeds.
    appliance::PlanFaults("MEMERASE 1 5\n");
    ASSERT_EQ(Write(), 0);
    EXPECT_TRUE(appliance::SyslogHas("(UPDTVerifyFile) compare file [/patch/zImage] vs [/dev/mtd1] error at offset 0x8192"));
    EXPECT_TRUE(appliance::SyslogHas("(UPDTDoPatch) Try to Write MTD Partition(/dev/mtd1), [1/3]..."));
    EXPECT_TRUE(flashtest::ReadBytes("/dev/mtd1") == image + Bytes(16 * kBlock - image.size(), '\xFF'));
    // The directory entry takes the image's 24576 bytes only after the verified write.
    EXPECT_EQ(DirectoryEntry("zImage").data_length, image.size());
}

TEST_F(FlashWrite, StageFailsAfterThreeFailedAttempts)
{
    struct Case {
        const char *what;
        std::map<std::string, std::string> images;
        const char *faults;
        const char *part;
    } cases[] = {
        {"every write fails", {{"zImage", Bytes(kBlock, 'Z')}}, "write:/dev/mtd1 * 5\n", "zImage"},
        {"unlock refused", {{"zImage", Bytes(kBlock, 'Z')}}, "MEMUNLOCK * 1\n", "zImage"},
        {"image of 0 bytes", {{"zImage", ""}}, "", "zImage"},
        {"fixed partition outgrown", {{"rd.bin", Bytes(kBlock, 'r')}, {"vendor", Bytes(kBlock + 1, 'v')}}, "",
         "vendor"},
    };
    for (const auto &c : cases) {
        // Reset clears the log, so each case's SyslogHas checks see only that case. UsePatchDir
        // then makes /patch current again.
        appliance::Reset();
        UsePatchDir("/patch");
        LayOut(appliance::DefaultFlash());
        Patch(c.images);
        ASSERT_EQ(Plan(), 0) << c.what;
        appliance::PlanFaults(c.faults);
        EXPECT_EQ(Write(), -1) << c.what;
        EXPECT_TRUE(appliance::SyslogHas(std::string("Try to Update [") + c.part + "] 3 counts failed ...")) << c.what;
        // fis holds the directory as LayOut read it. Index 3 is vendor and index 1 is zImage, so
        // the entry must still have its original length after three failed attempts.
        EXPECT_EQ(DirectoryEntry(c.part).data_length, fis[c.part == std::string("vendor") ? 3 : 1].data_length)
            << c.what << ": the directory entry is only rewritten after a verified write";
    }
}

TEST_F(FlashWrite, GeometryProblemsEndTheStageAtOnce)
{
    struct Case {
        const char *what;
        const char *faults;
        const char *eraseSize;
        const char *message;
    } cases[] = {
        {"erase size above 0x80000", "", "1048576",
         "(UPDTDoPatch) ERROR!! Erase Size Per Cycle Smaller Than Flash Minimal Erase Size!!"},
        // The unlock reads the geometry first, then the attempt itself.
        {"geometry unreadable", "MEMGETINFO 2 5\n", nullptr, "Failed to get information of the device [/dev/mtd1]!!"},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        UsePatchDir("/patch");
        LayOut(appliance::DefaultFlash());
        Patch({{"zImage", Bytes(kBlock, 'Z')}});
        ASSERT_EQ(Plan(), 0);
        // An erase size of 1 MiB is above the 0x80000 range each erase cycle covers.
        if (c.eraseSize != nullptr) {
            appliance::WriteFile("/sys/class/mtd/mtd1/erasesize", std::string(c.eraseSize) + "\n");
        }
        appliance::PlanFaults(c.faults);
        EXPECT_EQ(Write(), -1) << c.what;
        EXPECT_TRUE(appliance::SyslogHas(c.message)) << c.what;
        // Only one attempt is counted, and no write is tried, so the stage ends without retrying.
        EXPECT_TRUE(appliance::SyslogHas("Try to Update [zImage] 1 counts failed ...")) << c.what;
        EXPECT_FALSE(appliance::SyslogHas("Try to Write")) << c.what;
    }
}

TEST_F(FlashWrite, RollBackRestoresEveryRewrittenPartitionByteForByte)
{
    PlanGrownKernel();
    const auto before = flashtest::Snapshot();
    ASSERT_EQ(Backup(), 0);
    ASSERT_EQ(Write(), 0);
    // Checking that the write really changed the flash gives the roll-back something to undo.
    ASSERT_NE(flashtest::Differences(before, flashtest::Snapshot()), "");

    ASSERT_EQ(RollBack(), 0);
    EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot()), "");
    // RedBoot was not rewritten, so the roll-back skips it.
    EXPECT_TRUE(appliance::SyslogHas("UPDTRollBack: skip recoverying [RedBoot]"));
    EXPECT_TRUE(appliance::SyslogHas("(UPDTRollBack) CORVMTDErasePartition(/dev/mtd2)..."));
    EXPECT_EQ(CountLogged("UPDTRollBack(") , 2u) << "one dd command per rewritten partition";
}

// Requests in order: resize, unlock, geometry, erase ranges, writes and the
// directory entry, first for zImage (mtd1, 5 erase requests), then for rd.gz
// (mtd2, 8). Single faults are mended by the next attempt. Each fault point
// is a test of its own, on a flash of its own.
struct FaultPoint {
    // name becomes the test's name, plan is the fault plan, and write is the result UPDTDoPatch
    // must return under it.
    const char *name;
    const char *plan;
    int write;
};
// gtest prints the fault plan for a parameter, so a failing run shows which requests failed.
void PrintTo(const FaultPoint &c, std::ostream *os)
{
    *os << c.plan;
}
class FlashWriteFault : public FlashWrite, public ::testing::WithParamInterface<FaultPoint> {};

TEST_P(FlashWriteFault, IsUndoneByTheRollBack)
{
    const FaultPoint &c = GetParam();
    PlanGrownKernel();
    const auto before = flashtest::Snapshot();
    ASSERT_EQ(Backup(), 0);
    appliance::PlanFaults(c.plan);
    EXPECT_EQ(Write(), c.write);
    appliance::PlanFaults("");
    EXPECT_EQ(RollBack(), 0);
    EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot()), "");
}

// Faults on a single request are mended by the next attempt and the write succeeds. The ninth
// erase belongs to rd.gz, since zImage makes five. A fault on every request, or on a resize or
// directory entry, fails the write, yet in all cases the roll-back restores the snapshot.
INSTANTIATE_TEST_SUITE_P(FlashWrite, FlashWriteFault,
                         ::testing::Values(FaultPoint{"FirstResize", "PARTITION_SIZE 1 5\n", -1},
                                           FaultPoint{"SecondResize", "PARTITION_SIZE 2 5\n", -1},
                                           FaultPoint{"EveryUnlock", "MEMUNLOCK * 5\n", -1},
                                           FaultPoint{"EveryErase", "MEMERASE * 5\n", -1},
                                           FaultPoint{"NinthErase", "MEMERASE 9 5\n", 0},
                                           FaultPoint{"EveryKernelWrite", "write:/dev/mtd1 * 5\n", -1},
                                           FaultPoint{"ThirdKernelWrite", "write:/dev/mtd1 3 5\n", 0},
                                           FaultPoint{"EveryRamdiskWrite", "write:/dev/mtd2 * 5\n", -1},
                                           FaultPoint{"FirstDirectoryEntry", "FIS_ENTRY 1 5\n", -1},
                                           FaultPoint{"SecondDirectoryEntry", "FIS_ENTRY 2 5\n", -1},
                                           FaultPoint{"FourthGeometry", "MEMGETINFO 4 5\n", 0}),
                         [](const ::testing::TestParamInfo<FaultPoint> &info) { return std::string(info.param.name); });

TEST_F(FlashWrite, RollBackStopsAtItsFirstFailure)
{
    PlanGrownKernel();
    ASSERT_EQ(Backup(), 0);
    ASSERT_EQ(Write(), 0);
    // Without zImage's backup copy, the roll-back fails at zImage and never reaches rd.gz.
    appliance::Remove("/patch/b@ckup/mtd_zImage");
    EXPECT_EQ(RollBack(), -1);
    EXPECT_FALSE(appliance::SyslogHas("CORVMTDErasePartition(/dev/mtd2)"));
    // rd.gz's entry keeps the 23 blocks the write gave it, because nothing after the failure is
    // restored.
    EXPECT_EQ(DirectoryEntry("rd.gz").size, 23 * kBlock) << "later entries stay as written";
}

TEST_F(FlashWrite, QuotedPatchDirectoryCannotChangeTheCommands)
{
    // The first directory name holds a quote, a variable, and backtick and $() command
    // substitutions. Any shell reading of it would create /tmp/pwned.
    const std::string dirs[] = {
        "/tmp/it's a $HOME `touch /tmp/pwned` $(touch /tmp/pwned) dir",
        "/" + std::string(254, '\''),  // the longest the program takes, every byte quoted
    };
    for (const auto &dir : dirs) {
        LayOut(appliance::DefaultFlash());
        UsePatchDir(dir);
        PlanGrownKernel();
        const auto before = flashtest::Snapshot();
        ASSERT_EQ(Backup(), 0) << dir;
        // The name "RedBoot Config" has a space, and its copy must still match mtd4 byte for byte.
        EXPECT_EQ(flashtest::ReadBytes(dir + "/b@ckup/mtd_RedBoot Config"), flashtest::ReadBytes("/dev/mtd4"));
        ASSERT_EQ(Write(), 0) << dir;
        ASSERT_EQ(RollBack(), 0) << dir;
        EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot()), "") << dir;
    }
    EXPECT_FALSE(appliance::Exists("/tmp/pwned"));
}

TEST_F(FlashWrite, NothingToWriteStillReportsProgress)
{
    // One planned partition with no bytes: the progress has no bytes to
    // divide by.
    Patch({{"zImage", ""}});
    ASSERT_EQ(Plan(), 0);
    ASSERT_EQ(Entry("zImage").fneedupdate, 1);
    EXPECT_EQ(Write(), -1);
    EXPECT_EQ(gFlashProgressTotal, 0);
    EXPECT_EQ(appliance::ReadFile("/tmp/update.progress"), "P:100:      ");
}

TEST_F(FlashWrite, CopyAndVerifyJudgeBytesNotLengths)
{
    appliance::WriteFile("/tmp/source", Bytes(20000, 's'));
    appliance::WriteFile("/tmp/dest", "");
    struct Case {
        int64_t length;
        bool logged;
    } cases[] = {{20000, false}, {19999, true}, {20001, true}};
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTCopyFile("/tmp/source", "/tmp/dest", c.length, 0x4000), 0) << c.length;
        EXPECT_EQ(UPDTVerifyFile("/tmp/source", "/tmp/dest", c.length, 8192), 0) << c.length;
        EXPECT_EQ(appliance::SyslogHas("read file [/tmp/source] only 20000 bytes, " + std::to_string(c.length) +
                                       " bytes needed"),
                  c.logged)
            << c.length;
    }
    // A null source, a length of 0 and a chunk of 0 are each rejected with -1.
    EXPECT_EQ(UPDTCopyFile(nullptr, "/tmp/dest", 1, 16), -1);
    EXPECT_EQ(UPDTCopyFile("/tmp/source", "/tmp/dest", 0, 16), -1);
    EXPECT_EQ(UPDTVerifyFile("/tmp/source", "/tmp/dest", 1, 0), -1);
    // The copy opens its destination without creating it, so a missing destination is logged with
    // errno 2 and stays missing.
    EXPECT_EQ(UPDTCopyFile("/tmp/source", "/tmp/missing", 1, 16), -1) << "the destination is never created";
    EXPECT_FALSE(appliance::Exists("/tmp/missing"));
    EXPECT_TRUE(appliance::SyslogHas("(UPDTCopyFile) open [/tmp/missing] error: (2) "));

    // A destination half the source's length makes the verify fail on reading the destination, not
    // on a byte mismatch.
    appliance::WriteFile("/tmp/dest", Bytes(10000, 's'));
    EXPECT_EQ(UPDTVerifyFile("/tmp/source", "/tmp/dest", 20000, 8192), -1);
    EXPECT_TRUE(appliance::SyslogHas("(UPDTVerifyFile) read file [/tmp/dest] error"));
}

} // namespace
