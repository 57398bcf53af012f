// The fixed-layout flash update end to end on a simulated board whose driver
// keeps eight partitions: the partition table, planning against 967 blocks,
// format, write with and without a re-partition, and the roll-back.
#include "flash_fixture.h"
#include "updater_msys.h"

#include <sys/stat.h>

namespace {

using flashtest::Bytes;
using flashtest::CountLogged;
using flashtest::ReadBytes;

// One erase block, 16384 bytes, as the driver reports it; every size in these tests is a block
// count times it, so 202 * kBlock is 3309568 bytes.
constexpr uint32_t kBlock = 0x4000;
constexpr int kParts = CORV_MSYS_PARTITIONS;
// The simulated driver appends a "format" or "partition" line here for each request it carries
// out; a refused request adds nothing, as the format test shows.
constexpr const char *kFormatLog = "/sim/platform/msys_format.log";

// The caller's rows, in the board's partition order.
const PATCHINFO kRows[kParts] = {
    {"loader", "loader.bin", 0, 0, 0, 0, 0, 0, 1},   {"kernel", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"ramdisk", "rd.bin", 0, 0, 0, 0, 0, 0, 1},      {"rootfs", "root.img", 0, 0, 0, 0, 0, 0, 1},
    {"config", "config.bin", 0, 0, 0, 0, 0, 0, 1},   {"factory", "factory.bin", 0, 0, 0, 0, 0, 0, 1},
    {"spare", "spare.bin", 0, 0, 0, 0, 0, 0, 1},     {"logs", "logs.bin", 0, 0, 0, 0, 0, 0, 1},
};
// Device n belongs to row n of kRows; LayOut pairs the two in gMtdDeviceTable.
const char *const kDevices[kParts] = {"/dev/mtd0", "/dev/mtd1", "/dev/mtd2", "/dev/mtd3",
                                      "/dev/mtd4", "/dev/mtd5", "/dev/mtd6", "/dev/mtd7"};

std::string Device(int n)
{
    return kDevices[n];
}

std::string FormatLog()
{
    // A missing log reads as empty, so an expected "" means no format or partition request was
    // carried out since the log was last removed.
    return appliance::Exists(kFormatLog) ? appliance::ReadFile(kFormatLog) : "";
}

// A sparse image of the given size: planning only looks at sizes.
void SparseImage(const std::string &path, off_t bytes)
{
    // Truncating the empty file to the size makes it that long without writing any data, so even
    // the 509-block image is cheap to lay out.
    appliance::WriteFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), bytes), 0);
}

class MSysFlash : public flashtest::PatchDirTest {
protected:
    void SetUp() override
    {
        PatchDirTest::SetUp();
        LayOut();
    }

    void TearDown() override
    {
        // gIsGroupUpdate is a global that the group-update test sets; clearing it here keeps it
        // from reaching the next test.
        gIsGroupUpdate = 0;
        PatchDirTest::TearDown();
    }

    // The board as the update finds it, the caller's rows loaded and the
    // partitions' backups reachable by name.
    void LayOut()
    {
        // Clears any faults the test before planned, then removes the format log so FormatLog
        // shows only requests made after this layout.
        appliance::PlanFaults("");
        appliance::Remove(kFormatLog);
        appliance::LayOutFlash(appliance::FixedLayoutFlash());
        // Loads the eight caller rows into gPatchInfo, which has room for UPDT_PATCHINFO_ROWS;
        // tests then edit gPatchInfo rows directly, as the renaming tests do.
        gPatchInfoCount = UPDTPatchInfoLoad(gPatchInfo, UPDT_PATCHINFO_ROWS, kRows, kParts);
        // Every slot is cleared first, so no name or device set by an earlier test stays past the
        // eight rows filled below.
        for (auto &slot : gMtdDeviceTable) {
            slot = UPDT_MTD_DEVICE{};
        }
        for (int i = 0; i < kParts; ++i) {
            gMtdDeviceTable[i] = {kRows[i].part, kDevices[i]};
        }
        // Zeroed so the planning test can show that planning itself sets the erase block size from
        // the driver.
        gEraseBlockSize = 0;
        repartitioned = 0;
        // Eight zeroed entries that Table fills from the driver and that Plan, Backup, Write and
        // RollBack then read.
        entries.assign(kParts, FIS_ENTRY{});
    }

    int Table() { return UPDTMSysGetPartitionInfo(entries.data()); }
    int Plan() { return UPDTMSysInitPatchInfo(entries.data(), kParts); }
    int Backup() { return UPDTBackupOldPartition(entries.data(), kParts); }
    // Write reports through repartitioned whether it laid the flash out anew, even when it then
    // fails; RollBack takes that value, so it must follow the Write of the same run.
    int Write() { return UPDTMSysDoPatch(entries.data(), kParts, &repartitioned); }
    int RollBack() { return UPDTMSysRollBack(entries.data(), kParts, repartitioned); }

    // Table, plan and backup, as the caller runs them before writing; the
    // backup of an earlier run went with that run's end.
    void Prepare()
    {
        // Backup writes into this directory; removing it lets a second Prepare in one test start
        // from nothing.
        appliance::Remove("/patch/b@ckup");
        // The order matters: planning reads the entries the table request filled, and the backup
        // copies partitions by the sizes those entries give.
        ASSERT_EQ(Table(), kParts);
        ASSERT_EQ(Plan(), 0);
        ASSERT_EQ(Backup(), 0);
    }

    // A kernel ten blocks larger than its partition: the re-partition takes
    // them from "rootfs", the partition with the most to spare.
    void PlanGrownKernel()
    {
        // The kernel partition holds 192 blocks, so 202 needs 10 more; "rootfs" has 400 - 200 =
        // 200 to spare, against 20 for "ramdisk" and 42 for "kernel", so it shrinks to 390 and the
        // total stays 967.
        Patch({{"zImage", Bytes(202 * kBlock, 'Z')}});
        Prepare();
    }

    // Backup files are named mtd_ followed by the row's partition name, e.g.
    // "/patch/b@ckup/mtd_kernel".
    static std::string Backed(int n) { return ReadBytes("/patch/b@ckup/mtd_" + std::string(kRows[n].part)); }

    std::vector<FIS_ENTRY> entries;
    int repartitioned = 0;
};

TEST_F(MSysFlash, PartitionTableComesFromTheDriver)
{
    ASSERT_EQ(Table(), kParts);
    const struct {
        uint32_t blocks;
        uint32_t used;
    } expected[kParts] = {{8, 3 * kBlock + 100}, {192, 150 * kBlock}, {320, 300 * kBlock}, {400, 200 * kBlock},
                          {16, 1000},           {16, 2 * kBlock},    {8, 0},              {7, 100}};
    // Partitions lie end to end from offset 0, so each flash_base is the sum of the sizes before
    // it: the kernel starts at 8 blocks, 0x20000.
    uint32_t base = 0;
    for (int i = 0; i < kParts; ++i) {
        EXPECT_EQ(UPDTFisEntryName(entries[i]), kRows[i].part);
        EXPECT_EQ(entries[i].size, expected[i].blocks * kBlock) << i;
        EXPECT_EQ(entries[i].data_length, expected[i].used) << i;
        EXPECT_EQ(entries[i].flash_base, base) << i;
        base += entries[i].size;
    }
    // 8 + 192 + 320 + 400 + 16 + 16 + 8 + 7 = 967 blocks in all.
    EXPECT_EQ(base, 967 * kBlock);

    // A name of 16 characters or more keeps its first 16.
    gPatchInfo[2].part = "ramdisk-partition-two";
    // The table takes its names from gPatchInfo, so the renamed row shows up in entries[2], cut at
    // 16 bytes.
    ASSERT_EQ(Table(), kParts);
    EXPECT_EQ(UPDTFisEntryName(entries[2]), "ramdisk-partitio");
}

TEST_F(MSysFlash, PartitionTableFailures)
{
    struct Case {
        const char *what;
        const char *faults;
        bool removeDevice;
        const char *message;
    } cases[] = {
        {"request refused", "MSYS_GET_PARTITIONS 1 5\n", false, "): fail to get partition information, errno = 5"},
        {"no flash device", "", true, "): fail to open /dev/mtd0, errno = 2"},
    };
    for (const auto &c : cases) {
        LayOut();
        // The planned fault makes the driver refuse the partition-table request with errno 5,
        // which the logged message repeats.
        appliance::PlanFaults(c.faults);
        if (c.removeDevice) {
            appliance::Remove("/dev/mtd0");
        }
        EXPECT_EQ(Table(), -1) << c.what;
        EXPECT_TRUE(appliance::SyslogHas(c.message)) << c.what;
    }
    // A null entry array is refused outright.
    EXPECT_EQ(UPDTMSysGetPartitionInfo(nullptr), -1);
}

TEST_F(MSysFlash, ImagesAndTheDataKeptMustFitTheFlash)
{
    // Without images the partitions' data takes 4 + 150 + 300 + 200 + 1 + 2
    // + 0 + 1 = 658 blocks; an image for "rootfs" replaces its 200.
    struct Case {
        // image is the size of "root.img"; blocks is the total the plan reaches, as the failure
        // message gives it.
        off_t image;
        int result;
        int blocks;
    } cases[] = {
        {509 * kBlock, 0, 967},
        {509 * kBlock + 1, -1, 968},
        {0, 0, 458},
    };
    // Each case starts from a freshly reset appliance and patch directory, so "root.img" is the
    // only image.
    for (const auto &c : cases) {
        appliance::Reset();
        UsePatchDir("/patch");
        LayOut();
        SparseImage("/patch/root.img", c.image);
        ASSERT_EQ(Table(), kParts);
        // 509 blocks give 458 + 509 = 967, exactly the flash; one byte more rounds up to a 510th
        // block, 968 in all, and fails; an empty image adds nothing and leaves 458.
        EXPECT_EQ(Plan(), c.result) << c.blocks;
        EXPECT_EQ(appliance::SyslogHas("the binary size exceeds flash size limit(total = " + std::to_string(c.blocks) +
                                       " blocks)"),
                  c.result != 0)
            << c.blocks;
        const PATCHINFO &root = gPatchInfo[3];
        EXPECT_EQ(root.fneedupdate, 1);
        // The balance is the partition's 400 blocks less the image's: 400 - 509 = -109, then -110
        // and 400; the image is marked for writing even at 0 bytes.
        EXPECT_EQ(root.balance, 400 - (c.blocks - 458)) << c.blocks;
    }
    // Checked after the loop because each case's planning sets it from the driver.
    EXPECT_EQ(gEraseBlockSize, kBlock);
    EXPECT_TRUE(appliance::SyslogHas("Available flash units = 967 blocks, eraseblock = 16384 bytes"));
    // A partition without an image keeps what the driver says it holds.
    const PATCHINFO &kernel = gPatchInfo[1];
    EXPECT_EQ(kernel.fneedupdate, 0);
    EXPECT_EQ(kernel.datalen, 150 * kBlock);
    EXPECT_EQ(kernel.start, 8 * kBlock);
    EXPECT_EQ(kernel.size, 192 * kBlock);
    // The kernel's balance is its 192 blocks less the 150 in use.
    EXPECT_EQ(kernel.balance, 42);
    EXPECT_TRUE(appliance::SyslogHas("): file [zImage] not included in the patch package "));
    EXPECT_TRUE(appliance::SyslogHas("PATCHINFO: partition[kernel] file[zImage] start = [0x00020000] size[0x3145728] "
                                     "datalen=[0x00258000] nblock[150] balance[42] fneedupdate[0]"));
}

TEST_F(MSysFlash, FormatLaysTheFlashOutAnew)
{
    const flashtest::FlashState before = flashtest::Snapshot(kParts);
    // Seven sizes for an eight-partition board are refused before any request.
    const uint32_t seven[7] = {};
    EXPECT_EQ(UPDTMSysFormat(seven, 7), -1);
    EXPECT_TRUE(appliance::SyslogHas("UPDTMSysFormat(") && appliance::SyslogHas("): parameter error"));

    // Refused at either request: the flash is as that request left it.
    const uint32_t blocks[kParts] = {10, 200, 300, 400, 16, 16, 8, 17};
    // A refused format leaves every partition, size and byte as Snapshot saw it.
    appliance::PlanFaults("MSYS_FORMAT 1 5\n");
    EXPECT_EQ(UPDTMSysFormat(blocks, kParts), -1);
    EXPECT_TRUE(appliance::SyslogHas("): failed to format, errno = 5"));
    EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot(kParts)), "");
    // Here the format goes through and only the partition request is refused, so the log holds one
    // format and the old partitions are left empty with size 0.
    appliance::PlanFaults("MSYS_PARTITION 1 5\n");
    EXPECT_EQ(UPDTMSysFormat(blocks, kParts), -1);
    EXPECT_TRUE(appliance::SyslogHas("): failed to partition, errno = 5"));
    EXPECT_EQ(FormatLog(), "format 967\n");
    // Formatted, not re-partitioned: the old layout is gone.
    EXPECT_EQ(ReadBytes("/dev/mtd1"), "");
    EXPECT_EQ(appliance::ReadFile("/sys/class/mtd/mtd1/size"), "0\n");

    appliance::PlanFaults("");
    ASSERT_EQ(UPDTMSysFormat(blocks, kParts), 0);
    // The sizes 10 + 200 + 300 + 400 + 16 + 16 + 8 + 17 add to 967; the format from the call
    // refused at its partition request is still in the log, which is not cleared between the
    // calls.
    EXPECT_EQ(FormatLog(), "format 967\nformat 967\npartition 10 200 300 400 16 16 8 17\n");
    for (int n = 0; n < kParts; ++n) {
        EXPECT_EQ(appliance::ReadFile("/sys/class/mtd/mtd" + std::to_string(n) + "/size"),
                  std::to_string(blocks[n] * kBlock) + "\n");
        // Each new partition reads as erased, all 0xFF bytes, for its full new size.
        EXPECT_TRUE(ReadBytes(Device(n)) == Bytes(blocks[n] * kBlock, '\xFF')) << n;
    }
}

TEST_F(MSysFlash, WriteWithoutRepartitionRewritesThePlannedPartitionsOnly)
{
    // 100 blocks and 7 bytes fit the kernel's 192 blocks, and 2000 bytes fit the 16 of "config",
    // so no partition has to grow.
    const std::string kernel = Bytes(100 * kBlock + 7, 'Z');
    const std::string config = Bytes(2000, 'c');
    Patch({{"zImage", kernel}, {"config.bin", config}});
    const flashtest::FlashState before = flashtest::Snapshot(kParts);
    Prepare();
    ASSERT_EQ(Write(), 0);
    EXPECT_EQ(repartitioned, 0);

    EXPECT_TRUE(ReadBytes("/dev/mtd1").starts_with(kernel));
    EXPECT_TRUE(ReadBytes("/dev/mtd4").starts_with(config));
    const flashtest::FlashState after = flashtest::Snapshot(kParts);
    // Only rows 1 and 4 carry images; the other six must be byte for byte as before.
    for (int n : {0, 2, 3, 5, 6, 7}) {
        EXPECT_TRUE(after.bytes.at("mtd" + std::to_string(n)) == before.bytes.at("mtd" + std::to_string(n))) << n;
    }
    EXPECT_TRUE(appliance::SyslogHas("szCmd=[/bin/dd if='/patch/zImage' of='/dev/mtd1' bs=16384]"));
    EXPECT_TRUE(appliance::SyslogHas("UPDTMSysDoPatch: Finish updating [config]"));
    EXPECT_TRUE(appliance::SyslogHas("UPDTMSysDoPatch: skip updating [rootfs]"));
    // Exactly two dd commands: one per image, none for partitions without one.
    EXPECT_EQ(CountLogged("szCmd=[/bin/dd"), 2u);
    // The progress file stops at 85 after a write in place, against 100 after a re-partition or a
    // roll-back.
    EXPECT_EQ(appliance::ReadFile("/tmp/update.progress"), "P:85:      ");
    EXPECT_EQ(FormatLog(), "");
}

TEST_F(MSysFlash, RepartitionRewritesEveryPartitionMissingImagesFromTheBackup)
{
    // "config" carries an image identical to the flash: it is written all
    // the same, from the patch.
    Patch({{"config.bin", Bytes(1000, 'C')}});
    PlanGrownKernel();
    // The backups are read before the write because they are the source for every partition
    // without an image.
    std::vector<std::string> backups;
    for (int n = 0; n < kParts; ++n) {
        backups.push_back(Backed(n));
    }
    ASSERT_EQ(Write(), 0);
    EXPECT_EQ(repartitioned, 1);
    EXPECT_TRUE(appliance::SyslogHas("UPDTMSysDoPatch(") && appliance::SyslogHas("): NEED RE-PARTITION!!"));
    // The new sizes: kernel 202, rootfs 390, the rest as before, still 967 in all.
    EXPECT_EQ(FormatLog(), "format 967\npartition 8 202 320 390 16 16 8 7\n");

    const uint32_t blocks[kParts] = {8, 202, 320, 390, 16, 16, 8, 7};
    for (int n = 0; n < kParts; ++n) {
        EXPECT_TRUE(appliance::SyslogHas("UPDTMSysDoPatch: Finish updating [" + std::string(kRows[n].part) + "]"));
        const std::string bytes = ReadBytes(Device(n));
        // A device may hold less than its partition, as with the 1000-byte config image, but never
        // more.
        EXPECT_LE(bytes.size(), blocks[n] * kBlock) << n << ": nothing is written past the partition's end";
        if (n == 1) {
            EXPECT_TRUE(bytes == Bytes(202 * kBlock, 'Z'));
        } else if (n == 4) {
            EXPECT_TRUE(bytes.starts_with(Bytes(1000, 'C')));
        } else {
            // The rootfs backup covers its old 400 blocks and only the first 390 fit the new
            // partition, so only that much is compared, matching the count=390 of its dd line
            // below.
            EXPECT_TRUE(bytes == backups[n].substr(0, blocks[n] * kBlock)) << n;
        }
    }
    EXPECT_TRUE(appliance::SyslogHas("szCmd=[/bin/dd if='/patch/config.bin' of='/dev/mtd4' bs=16384]"));
    EXPECT_TRUE(
        appliance::SyslogHas("szCmd=[/bin/dd if='/patch/b@ckup/mtd_rootfs' of='/dev/mtd3' bs=16384 count=390]"));

    // The driver's table now shows the new layout, the data kept included.
    ASSERT_EQ(Table(), kParts);
    // Rootfs now starts at 8 + 202 + 320 = 530 blocks and still reports its 200 blocks of data.
    EXPECT_EQ(entries[3].size, 390 * kBlock);
    EXPECT_EQ(entries[3].data_length, 200 * kBlock);
    EXPECT_EQ(entries[3].flash_base, 530 * kBlock);
    EXPECT_EQ(appliance::ReadFile("/tmp/update.progress"), "P:100:      ");
}

TEST_F(MSysFlash, GroupUpdateRepartitionsOnlyWithEveryImage)
{
    // In a group update a re-partition needs an image for every partition; the patch has only the
    // kernel's, so the write fails at the first missing one, "loader.bin".
    gIsGroupUpdate = 1;
    PlanGrownKernel();
    const flashtest::FlashState before = flashtest::Snapshot(kParts);
    EXPECT_EQ(Write(), -1);
    EXPECT_EQ(repartitioned, 0);
    EXPECT_TRUE(appliance::SyslogHas("): failed to update. [/patch/loader.bin] does not exist"));
    EXPECT_EQ(FormatLog(), "");
    // No request reached the driver, so the flash is exactly as before.
    EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot(kParts)), "");
}

// The format wipes the flash and forgets its layout before the partition
// request lays the new one out: when that request is refused, only the old
// sizes laid out again take the backups back.
TEST_F(MSysFlash, LayoutRefusedAfterTheFormatIsRolledBackIntoTheOldSizes)
{
    const flashtest::FlashState before = flashtest::Snapshot(kParts);
    PlanGrownKernel();
    appliance::PlanFaults("MSYS_PARTITION 1 5\n");
    EXPECT_EQ(Write(), -1);
    // The flag is set although the write failed, and it is what makes the roll-back lay the old
    // sizes out again.
    EXPECT_EQ(repartitioned, 1);
    EXPECT_EQ(FormatLog(), "format 967\n");
    EXPECT_EQ(appliance::ReadFile("/sys/class/mtd/mtd3/size"), "0\n") << "the driver keeps no layout";

    appliance::PlanFaults("");
    // Removed so the log below shows only what the roll-back requested.
    appliance::Remove(kFormatLog);
    ASSERT_EQ(RollBack(), 0);
    // The old sizes 8 192 320 400 16 16 8 7 come back, so every backup fits its partition again.
    EXPECT_EQ(FormatLog(), "format 967\npartition 8 192 320 400 16 16 8 7\n");
    EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot(kParts)), "");
}

// Planning and writing take the images from the patch directory, whatever
// the current directory holds: a decoy of the same name there, or nothing.
TEST_F(MSysFlash, ImagesComeFromThePatchDirectoryWhereverTheCurrentDirectoryIs)
{
    const std::string kernel = Bytes(202 * kBlock, 'Z');
    // Both passes start from a fresh layout, since LayOut resets the flash, the rows and the
    // planned faults.
    for (bool decoy : {true, false}) {
        LayOut();
        Patch({{"zImage", kernel}});
        appliance::Remove("/elsewhere");
        appliance::MakeDir("/elsewhere");
        if (decoy) {
            appliance::WriteFile("/elsewhere/zImage", Bytes(kBlock, 'D'));
        }
        ASSERT_EQ(chdir("/elsewhere"), 0);
        Prepare();
        EXPECT_EQ(gPatchInfo[1].fneedupdate, 1) << decoy;
        // 202 blocks is the patch's image; the decoy is one block, so a plan that read it would
        // have found no growth.
        EXPECT_EQ(gPatchInfo[1].datalen, 202 * kBlock) << decoy;
        ASSERT_EQ(Write(), 0) << decoy;
        EXPECT_EQ(repartitioned, 1) << decoy;
        EXPECT_EQ(FormatLog(), "format 967\npartition 8 202 320 390 16 16 8 7\n") << decoy;
        EXPECT_TRUE(ReadBytes("/dev/mtd1") == kernel) << decoy;
        EXPECT_TRUE(appliance::SyslogHas("szCmd=[/bin/dd if='/patch/zImage' of='/dev/mtd1' bs=16384]"));
    }
    // The kernel has an image, so a re-partition writes it from the patch and never from its
    // backup.
    EXPECT_FALSE(appliance::SyslogHas("mtd_kernel' of='/dev/mtd1'")) << "never rewritten from its backup";
}

// Each case of these tables runs as a test of its own: one pass over the
// whole flash takes a while on the emulated processor.
template <typename Case>
class MSysFlashCase : public MSysFlash, public ::testing::WithParamInterface<Case> {};

// Gives each instantiated test the case's own name in place of a number.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

// gtest prints a failing parameter through PrintTo; each case type's PrintTo below passes it here
// so only the name is shown.
template <typename Case>
void PrintCase(const Case &c, std::ostream *os)
{
    *os << c.name;
}

struct RollBackCase {
    const char *name;
    // grow picks the 202-block kernel that forces a re-partition; otherwise a 100-block kernel is
    // written in place.
    bool grow;
    int repartitioned;
    // formats is what the roll-back alone sends to the driver: nothing after a write in place, the
    // old layout after a re-partition.
    const char *formats;
};
using RollBackReformats = MSysFlashCase<RollBackCase>;
void PrintTo(const RollBackCase &c, std::ostream *os)
{
    PrintCase(c, os);
}

TEST_P(RollBackReformats, OnlyWhenAsked)
{
    const RollBackCase &c = GetParam();
    if (c.grow) {
        PlanGrownKernel();
    } else {
        Patch({{"zImage", Bytes(100 * kBlock, 'Z')}});
        Prepare();
    }
    const flashtest::FlashState before = flashtest::Snapshot(kParts);
    const std::string backup = Backed(1);
    ASSERT_EQ(Write(), 0);
    ASSERT_EQ(repartitioned, c.repartitioned);
    // Removing the log leaves only the roll-back's requests in it.
    appliance::Remove(kFormatLog);

    ASSERT_EQ(RollBack(), 0);
    EXPECT_EQ(FormatLog(), c.formats);
    EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot(kParts)), "");
    // The kernel goes back to its backup byte for byte, whichever way it was written.
    EXPECT_TRUE(ReadBytes("/dev/mtd1") == backup);
    // The roll-back starts at "loader", row 0, and ends at "logs", row 7, as the two log lines
    // show.
    EXPECT_TRUE(appliance::SyslogHas("): command=[/bin/dd if='/patch/b@ckup/mtd_loader' of='/dev/mtd0' bs=16384]"));
    EXPECT_TRUE(appliance::SyslogHas("UPDTMSysRollBack: Finish updating [logs]"));
    EXPECT_EQ(appliance::ReadFile("/tmp/update.progress"), "P:100:      ");
}

INSTANTIATE_TEST_SUITE_P(MSysFlash, RollBackReformats,
                         ::testing::Values(RollBackCase{"AfterAWriteInPlace", false, 0, ""},
                                           RollBackCase{"AfterARepartition", true, 1,
                                                        "format 967\npartition 8 192 320 400 16 16 8 7\n"}),
                         CaseName<RollBackCase>);

TEST_F(MSysFlash, RollBackStopsAtItsFirstFailure)
{
    // Both images fit their partitions, so this write is made in place.
    Patch({{"zImage", Bytes(100 * kBlock, 'Z')}, {"root.img", Bytes(10 * kBlock, 'f')}});
    Prepare();
    const std::string kernel = Backed(1);
    ASSERT_EQ(Write(), 0);
    const std::string written = ReadBytes("/dev/mtd3");

    // Without the ramdisk backup the roll-back restores rows 0 and 1, then fails at row 2 and goes
    // no further.
    appliance::Remove("/patch/b@ckup/mtd_ramdisk");
    EXPECT_EQ(RollBack(), -1);
    EXPECT_TRUE(ReadBytes("/dev/mtd1") == kernel) << "partitions before the failure are restored";
    EXPECT_TRUE(ReadBytes("/dev/mtd3") == written) << "partitions after it stay as written";
    EXPECT_TRUE(appliance::SyslogHas("UPDTMSysRollBack: Finish updating [kernel]"));
    EXPECT_FALSE(appliance::SyslogHas("UPDTMSysRollBack: Finish updating [ramdisk]"));
    // Three commands: loader, kernel, and the ramdisk one that failed.
    EXPECT_EQ(CountLogged("command=[/bin/dd if='/patch/b@ckup/"), 3u);

    // A re-format that fails stops it before any partition.
    PlanGrownKernel();
    // PlanGrownKernel above removed the old backups and took new ones; this write re-partitions,
    // so the roll-back has to lay the old sizes out before any dd.
    ASSERT_EQ(Write(), 0);
    appliance::PlanFaults("MSYS_PARTITION 1 5\n");
    // The partition request is refused, so no dd runs and the count stays at 3.
    EXPECT_EQ(RollBack(), -1);
    EXPECT_TRUE(appliance::SyslogHas("UPDTMSysRollBack(") && appliance::SyslogHas("): fail to resize"));
    EXPECT_EQ(CountLogged("command=[/bin/dd if='/patch/b@ckup/"), 3u);
}

// A re-partition makes two requests (format, partition) and then runs eight
// dd commands; "rd.bin" laid as a directory fails the third one, with or
// without a re-partition before it.
struct FaultCase {
    const char *name;
    // The faults are planned only for the write and cleared before the roll-back.
    const char *faults;
    bool grow;
    bool ramdiskUnreadable;
    // The flag Write must report: 1 whenever the kernel grows, even when the format itself was
    // refused.
    int repartitioned;
};
using WriteFault = MSysFlashCase<FaultCase>;
void PrintTo(const FaultCase &c, std::ostream *os)
{
    PrintCase(c, os);
}

TEST_P(WriteFault, IsUndoneByTheRollBack)
{
    const FaultCase &c = GetParam();
    const flashtest::FlashState before = flashtest::Snapshot(kParts);
    if (c.ramdiskUnreadable) {
        // A directory where dd expects the ramdisk image makes that dd fail.
        appliance::MakeDir("/patch/rd.bin");
    }
    if (c.grow) {
        PlanGrownKernel();
    } else {
        Prepare();
    }
    appliance::PlanFaults(c.faults);
    EXPECT_EQ(Write(), -1);
    EXPECT_EQ(repartitioned, c.repartitioned);
    appliance::PlanFaults("");
    // With the faults cleared, the roll-back must bring every partition back to the bytes and
    // sizes it had before the test.
    EXPECT_EQ(RollBack(), 0);
    EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot(kParts)), "");
}

INSTANTIATE_TEST_SUITE_P(MSysFlash, WriteFault,
                         ::testing::Values(FaultCase{"FormatRefused", "MSYS_FORMAT 1 5\n", true, false, 1},
                                           FaultCase{"PartitionRefused", "MSYS_PARTITION 1 5\n", true, false, 1},
                                           FaultCase{"DdFailsAfterARepartition", "", true, true, 1},
                                           FaultCase{"DdFailsInPlace", "", false, true, 0}),
                         CaseName<FaultCase>);

// An image one KiB larger than its 16-block partition ("config", row 4). A
// partition that may grow takes the block from "rootfs"; a fixed one keeps
// its size whatever the block balance gives it, so its image cannot be
// written: the plan fails before the format, with the flash as it was.
struct OutgrownCase {
    const char *name;
    const char *part;
    // result is what Write returns; formats is the driver log it must leave.
    int result;
    const char *formats;
};
using OutgrownSixteenBlocks = MSysFlashCase<OutgrownCase>;
void PrintTo(const OutgrownCase &c, std::ostream *os)
{
    PrintCase(c, os);
}

TEST_P(OutgrownSixteenBlocks, FitOrFailBeforeTheFormat)
{
    const OutgrownCase &c = GetParam();
    // Renaming row 4 in gPatchInfo and gMtdDeviceTable alike decides whether the partition may
    // grow.
    gPatchInfo[4].part = c.part;
    gMtdDeviceTable[4] = {c.part, kDevices[4]};
    // 16 * 16384 + 1024 = 263168 bytes, one KiB past the 262144 of 16 blocks; rounded up that is
    // 17 blocks.
    const std::string image = Bytes(16 * kBlock + 1024, 'v');
    Patch({{"config.bin", image}});
    const flashtest::FlashState before = flashtest::Snapshot(kParts);
    Prepare();
    // 16 blocks less the 17 the image needs.
    EXPECT_EQ(gPatchInfo[4].balance, -1);

    EXPECT_EQ(Write(), c.result);
    EXPECT_EQ(FormatLog(), c.formats);
    if (c.result == 0) {
        // The grown case lays out 17 blocks for "config" and 399 for "rootfs", 967 in all.
        EXPECT_EQ(repartitioned, 1);
        EXPECT_TRUE(ReadBytes("/dev/mtd4") == image);
        return;
    }
    EXPECT_EQ(repartitioned, 0);
    EXPECT_TRUE(appliance::SyslogHas("): [/patch/config.bin] of 263168 bytes does not fit partition [" +
                                     std::string(c.part) + "] of 262144 bytes"));
    EXPECT_TRUE(appliance::SyslogHas("UPDTMSysDoPatch(") && appliance::SyslogHas("): fail to resize"));
    // Refused while the new layout is planned, so no dd ran and the flash is untouched.
    EXPECT_EQ(CountLogged("szCmd=[/bin/dd"), 0u);
    EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot(kParts)), "");
    // Nothing changed, so the roll-back has nothing to lay out again.
    ASSERT_EQ(RollBack(), 0);
    // With repartitioned still 0, the roll-back sends no request to the driver.
    EXPECT_EQ(FormatLog(), "");
    EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot(kParts)), "");
}

INSTANTIATE_TEST_SUITE_P(
    MSysFlash, OutgrownSixteenBlocks,
    ::testing::Values(OutgrownCase{"GrowsWhereItMay", "config", 0, "format 967\npartition 8 192 320 399 17 16 8 7\n"},
                      OutgrownCase{"FixedVendor", "vendor", -1, ""},
                      OutgrownCase{"FixedConfig", "RedBoot Config", -1, ""}),
    CaseName<OutgrownCase>);

struct PatchDirCase {
    const char *name;
    // dir becomes the patch directory for the whole test, its backups included.
    std::string dir;
};
using QuotedPatchDir = MSysFlashCase<PatchDirCase>;
void PrintTo(const PatchDirCase &c, std::ostream *os)
{
    PrintCase(c, os);
}

TEST_P(QuotedPatchDir, CannotChangeTheCommands)
{
    UsePatchDir(GetParam().dir);
    const flashtest::FlashState before = flashtest::Snapshot(kParts);
    // A re-partition and its roll-back run every dd the flow has, each with a path under this
    // directory.
    PlanGrownKernel();
    ASSERT_EQ(Write(), 0);
    ASSERT_EQ(RollBack(), 0);
    EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot(kParts)), "");
    // The file appears only if a backquote or $( ) in the directory name was run by a shell.
    EXPECT_FALSE(appliance::Exists("/tmp/pwned"));
}

// "/" and 254 quote marks make 255 bytes, every one of which the quoting has to escape.
INSTANTIATE_TEST_SUITE_P(
    MSysFlash, QuotedPatchDir,
    ::testing::Values(PatchDirCase{"ShellWords", "/tmp/it's a $HOME `touch /tmp/pwned` $(touch /tmp/pwned) dir"},
                      // the longest the program takes, every byte quoted
                      PatchDirCase{"LongestAllQuotes", "/" + std::string(254, '\'')}),
    CaseName<PatchDirCase>);

TEST_F(MSysFlash, CommandThatWouldNotFitIsNeverRunCutShort)
{
    // An image path whose quoted form outgrows the command buffer.
    std::string file;
    // 200 levels of 15 quote marks and a slash, then "zImage": 3206 bytes before quoting, far more
    // once each quote mark is escaped.
    for (int i = 0; i < 200; ++i) {
        file += std::string(15, '\'') + "/";
    }
    file += "zImage";
    appliance::WriteFile("/patch/" + file, Bytes(kBlock, 'Z'));
    // The row points into file, which lives until the test ends, past the Write that reads it.
    gPatchInfo[1].file = file.c_str();
    // One block fits the kernel partition, so the write would be made in place with a single dd
    // for the kernel.
    Prepare();
    const flashtest::FlashState before = flashtest::Snapshot(kParts);
    EXPECT_EQ(Write(), -1);
    // The command is refused whole: nothing is logged as run and the flash is as before.
    EXPECT_TRUE(appliance::SyslogHas("failed to execute cmd=[/bin/dd], ret = -1"));
    EXPECT_EQ(CountLogged("szCmd=[/bin/dd"), 0u);
    EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot(kParts)), "");
}

} // namespace
