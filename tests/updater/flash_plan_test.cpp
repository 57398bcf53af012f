// Planning the flash update on the simulated flash: which partitions are
// rewritten, how many erase blocks they need, the boot-loader checksum
// decision, the capacity check and the block balance.
#include "flash_fixture.h"
#include "planted_files.h"

#include <sys/stat.h>

namespace {

using flashtest::Bytes;
using flashtest::kBlock;

class FlashPlan : public flashtest::FlashStage {};

// Each case traces the rounding up to whole erase blocks. 16*kBlock bytes take 16 blocks, and one
// byte more takes 17. A single byte still takes one block, and 5*kBlock-1 bytes take 5. The kernel
// partition holds 16 blocks, so the balance is 16 minus the blocks needed, which is -1 for the
// 17-block case.
TEST_F(FlashPlan, ImagesTakeWholeEraseBlocks)
{
    struct Case {
        uint32_t bytes;
        int blocks;
    } cases[] = {{16 * kBlock, 16}, {16 * kBlock + 1, 17}, {1, 1}, {5 * kBlock - 1, 5}};
    for (const auto &c : cases) {
        // LayOut runs again for every case, so each one plans against a freshly laid-out flash
        // with faults cleared and gPatchInfo reloaded from the template. Without it, the previous
        // case's planned table would still be there.
        LayOut(appliance::DefaultFlash());
        Patch({{"zImage", Bytes(c.bytes, 'Z')}});
        ASSERT_EQ(Plan(), 0) << c.bytes;
        const PATCHINFO &z = Entry("zImage");
        EXPECT_EQ(z.fneedupdate, 1);
        EXPECT_EQ(z.datalen, c.bytes);
        EXPECT_EQ(z.start, 2 * kBlock);
        EXPECT_EQ(z.size, 16 * kBlock);
        EXPECT_EQ(z.delta, 0);
        EXPECT_EQ(z.balance, 16 - c.blocks) << c.bytes;
        // The expected log line is built from the case's length and block counts, so one format
        // string serves all four cases.
        char line[160];
        snprintf(line, sizeof line,
                 "PATCHINFO: part[zImage] file[zImage] start = [0x00040000] size[0x2097152] datalen=[0x%08X] "
                 "nblock[%d] balance[%d] fneedupdate[1]",
                 c.bytes, c.blocks, 16 - c.blocks);
        EXPECT_TRUE(appliance::SyslogHas(line))
            << c.bytes;
    }
    // LayOut sets gEraseBlockSize to 0, so this value shows that planning read the erase size
    // itself. 0x5A0000 bytes of flash is 45 blocks of 0x20000.
    EXPECT_EQ(gEraseBlockSize, kBlock);
    EXPECT_TRUE(appliance::SyslogHas("flashsize = 0x005A0000, eraseblock = 0x00020000"));
}

// Only rd.bin is in the patch. The zImage entry therefore keeps the directory's data length of
// 0x1A0000, which is 13 blocks, giving a balance of 16 - 13 = 3. The patch file rd.bin plans the
// partition named rd.gz, and with no RedBoot.msys the boot loader stays as it is.
TEST_F(FlashPlan, MissingImageLeavesItsPartitionAsTheDirectoryHasIt)
{
    Patch({{"rd.bin", Bytes(3 * kBlock, 'R')}});
    ASSERT_EQ(Plan(), 0);
    const PATCHINFO &z = Entry("zImage");
    EXPECT_EQ(z.fneedupdate, 0);
    EXPECT_EQ(z.datalen, 0x1A0000u);
    EXPECT_EQ(z.start, 2 * kBlock);
    EXPECT_EQ(z.size, 16 * kBlock);
    EXPECT_EQ(z.balance, 16 - 13);
    EXPECT_TRUE(appliance::SyslogHas("): file [zImage] not included in the patch package "));
    EXPECT_EQ(Entry("rd.gz").fneedupdate, 1);
    EXPECT_EQ(Entry("RedBoot").fneedupdate, 0);
}

TEST_F(FlashPlan, BootLoaderIsRewrittenOnlyWhenItDiffersFromTheFlash)
{
    // The flash holds 0x30000 bytes of 'B', then erased bytes to 0x40000.
    struct Case {
        const char *what;
        std::string image;
        int rewrite;
    } cases[] = {
        {"same image", Bytes(0x30000, 'B'), 0},
        {"same once padded", Bytes(0x30000, 'B') + Bytes(0x100, '\xFF'), 0},
        {"different image", Bytes(0x30000, 'b'), 1},
    };
    // Cases: an identical image, the same image followed by 0x100 erased bytes (still judged equal
    // to the flash), and an image whose bytes differ (rewritten).
    for (const auto &c : cases) {
        LayOut(appliance::DefaultFlash());
        Patch({{"RedBoot.msys", c.image}});
        ASSERT_EQ(Plan(), 0) << c.what;
        const PATCHINFO &boot = Entry("RedBoot");
        EXPECT_EQ(boot.fneedupdate, c.rewrite) << c.what;
        // Left on the flash, the image still gives its entry's length.
        EXPECT_EQ(boot.datalen, c.image.size()) << c.what;
        EXPECT_EQ(appliance::SyslogHas("Skipping RedBoot.msys due to the checksum matches the given MTD or one of "
                                       "white list checksums"),
                  c.rewrite == 0)
            << c.what;
        EXPECT_FALSE(appliance::SyslogHas("fail to copy")) << c.what;
        // A fresh log for the next case.
        appliance::Reset();
        // UsePatchDir makes /patch again, sets gszPatchDir and changes into it, as SetUp did, so
        // the next case plans in the same place.
        UsePatchDir("/patch");
    }
}

TEST_F(FlashPlan, DeviceChecksumRunsTheToolWithThePathAlone)
{
    appliance::InstallTool("/usr/bin/cksum", "#!/bin/sh\necho \"$@\" > /tmp/cksum.args\necho '123 456 x'\n");
    // Both buffers start as "?", so a buffer the call never writes fails the STREQ checks below.
    char szCrc[16] = "?";
    char szSize[16] = "?";
    ASSERT_EQ(UPDTDeviceCksum("/dev/mtd0", szCrc, szSize), 0);
    EXPECT_EQ(appliance::ReadFile("/tmp/cksum.args"), "/dev/mtd0\n");
    EXPECT_STREQ(szCrc, "123");
    EXPECT_STREQ(szSize, "456");
}

// cp exits with status 3, so the temporary copy for the comparison cannot be made. Planning still
// succeeds, but the boot loader is marked for rewrite and the exit status is logged.
TEST_F(FlashPlan, BootLoaderCopyFailureIsLogged)
{
    Patch({{"RedBoot.msys", Bytes(0x30000, 'B')}});
    appliance::InstallTool("/usr/bin/cp", "#!/bin/sh\nexit 3\n");
    ASSERT_EQ(Plan(), 0);
    EXPECT_EQ(Entry("RedBoot").fneedupdate, 1);
    EXPECT_TRUE(appliance::SyslogHas("fail to copy Image (RedBoot.msys) to a temp file. WEXITSTATUS()=3"));
}

// The comparison buffer lies in the run's own directory: whatever another
// account puts at a name in "/tmp" neither changes the decision nor is
// written, followed or removed.
TEST_F(FlashPlan, TheComparisonBufferIsTheRunsOwn)
{
    // The file is made before any planting, so the final checks can show that no planted link led
    // to it being written.
    appliance::WriteFile("/root/victim", "keep");
    using appliance::Planted;
    const appliance::PlantingCase cases[] = {
        {"a link to root's file", {Planted::Kind::Link, "/root/victim"}},
        {"a dangling link", {Planted::Kind::Link, "/root/created"}},
        {"a directory", {Planted::Kind::Dir, "", 0777}},
        {"a FIFO", {Planted::Kind::Fifo}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LayOut(appliance::DefaultFlash());
        Patch({{"RedBoot.msys", Bytes(0x30000, 'B')}});
        // The object is planted as another account at the name a comparison buffer in /tmp would
        // use, after the patch is laid out and before planning.
        appliance::Plant("/tmp/imgbuff.tmp", c.planted);
        ASSERT_EQ(Plan(), 0);
        // The identical boot loader is still recognised, so the planted object took no part in the
        // comparison.
        EXPECT_EQ(Entry("RedBoot").fneedupdate, 0);
        struct stat st;
        // The planted object is still there and still belongs to the other account, so planning
        // neither replaced nor removed it.
        ASSERT_EQ(lstat("/tmp/imgbuff.tmp", &st), 0);
        EXPECT_EQ(st.st_uid, appliance::kOtherAccount);
    }
    EXPECT_EQ(appliance::ReadFile("/root/victim"), "keep");
    EXPECT_FALSE(appliance::Exists("/root/created"));
}

// The room the patch check allows an image before it copies it: the largest
// place this board's flash stage writes the image to.
TEST_F(FlashPlan, ImageRoomIsWhereTheBoardWritesTheImage)
{
    // The default flash: boot loader to the end of the directory.
    const uint64_t flash = 0x5A0000;
    // The vendor partition is fixed, so its room is its directory entry's size rather than the
    // whole flash.
    const uint64_t vendor = DirectoryEntry("vendor").size;
    // Empty device nodes stand for the eMMC partition and the boot partition. Their sizes come
    // from /sim/blk: 128 MiB for sda4 and 1 MiB for corvboot2.
    for (const char *device : {"sda4", "corvboot2"}) {
        appliance::WriteFile(std::string("/dev/") + device, "", 0600);
    }
    appliance::WriteFile("/sim/blk/sda4.size", std::to_string(128ull << 20));
    appliance::WriteFile("/sim/blk/corvboot2.size", std::to_string(1ull << 20));
    const struct {
        const char *what;
        int bootPartitions;
        int emmc;
        const char *file;
        uint64_t room;
    } cases[] = {
        {"a flash board's kernel", 0, 0, "zImage", flash},
        {"a flash board's boot loader", 0, 0, "RedBoot.msys", flash},
        {"a flash board's vendor image, whose partition never grows", 0, 0, "vendor", vendor},
        {"an eMMC board's kernel, on the smaller flash too", 0, 1, "zImage", flash},
        {"a boot-partition board's ramdisk", 1, 0, "rd.bin", 1ull << 20},
        {"a boot-partition board's boot loader, never written", 1, 0, "RedBoot.msys", UINT32_MAX},
        {"no image of the board", 0, 0, "hda1.tgz", UINT32_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // These two globals choose the board type for each case. The same device files serve every
        // case.
        gBootPartitionsExist = c.bootPartitions;
        gSupportEmmcBoot = c.emmc;
        EXPECT_EQ(UPDTImageRoom(c.file), c.room);
    }
    // Sizes that cannot be read bound nothing but the 32-bit lengths.
    gBootPartitionsExist = 1;
    // With corvboot2's size file gone, a boot-partition board's ramdisk falls back to the 32-bit
    // bound.
    appliance::Remove("/sim/blk/corvboot2.size");
    EXPECT_EQ(UPDTImageRoom("rd.bin"), UINT32_MAX);
    gBootPartitionsExist = 0;
    gSupportEmmcBoot = 0;
    // mtd5 holds the FIS directory (see NamesMapToDevicesWithoutRegardToCase). Filling it with one
    // erased block leaves no flash size to read, so the kernel's room is the 32-bit bound.
    appliance::WriteFile("/dev/mtd5", std::string(kBlock, '\xFF'), 0600);
    EXPECT_EQ(UPDTImageRoom("zImage"), UINT32_MAX);
}

TEST_F(FlashPlan, RewrittenImagesMustFitTheFlash)
{
    // The flash runs from the boot loader to the end of the directory: 45 blocks.
    struct Case {
        uint32_t zImageBlocks;
        uint32_t ramdiskBlocks;  // 0: not in the patch
        int result;
    } cases[] = {{30, 16, -1}, {30, 15, 0}, {40, 0, 0}};
    // In the first case 30 + 16 = 46 blocks goes past the 45-block flash and planning fails. In
    // the second, 30 + 15 fits exactly. The third has no ramdisk in the patch.
    for (const auto &c : cases) {
        LayOut(appliance::DefaultFlash());
        // LayOut clears only the backup, so an rd.bin from the previous case would otherwise still
        // be in the patch.
        appliance::Remove("/patch/rd.bin");
        Patch({{"zImage", Bytes(c.zImageBlocks * kBlock, 'Z')}});
        if (c.ramdiskBlocks != 0) {
            Patch({{"rd.bin", Bytes(c.ramdiskBlocks * kBlock, 'R')}});
        }
        EXPECT_EQ(Plan(), c.result) << c.zImageBlocks << "+" << c.ramdiskBlocks;
    }
    // Exactly one line is expected, from the single failing case, with its total of 46.
    EXPECT_EQ(flashtest::CountLogged("the binary size exceeds flash size limit(total = 46)"), 1u);
}

TEST_F(FlashPlan, DirectoryWithoutItsOwnEntryOrUnknownPartitionFails)
{
    // Dropping the last entry, the directory's own entry, leaves no flash size.
    std::vector<FIS_ENTRY> noDirectory(fis.begin(), fis.end() - 1);
    EXPECT_EQ(UPDTInitPatchInfo(noDirectory.data(), static_cast<int>(noDirectory.size())), -1);
    EXPECT_TRUE(appliance::SyslogHas("): flashsize == 0"));

    std::vector<FIS_ENTRY> renamed = fis;
    // Entry 2 gets a name that no partition has, so its index lookup fails.
    strcpy(renamed[2].name, "ramdisk");
    EXPECT_EQ(UPDTInitPatchInfo(renamed.data(), static_cast<int>(renamed.size())), -1);
    EXPECT_TRUE(appliance::SyslogHas("): get idx of partition 2 [rd.gz] fail"));

    EXPECT_EQ(UPDTInitPatchInfo(nullptr, 6), -1);
    EXPECT_EQ(UPDTInitPatchInfo(fis.data(), 0), -1);
    // The null array and the zero count each log one parameter error.
    EXPECT_EQ(flashtest::CountLogged("): parameter error "), 2u);
}

// The block balance on a working array: balances in, deltas and layout out.
TEST_F(FlashPlan, BlocksComeFromTheRichestDonorAndPartitionsBetweenMove)
{
    // Entries 3 to 5 are fixed. For the first case, entry 1 lacks one block and entry 2, the
    // richest at 3, gives it. Entry 1 grows to 17 blocks, and entry 2 moves to start at 2 + 16 + 1
    // = 19 blocks and shrinks to 23. In the third case, entry 2 needs two blocks: entry 0 wins the
    // 1-1 tie and gives one, then entry 1 gives the other.
    struct Case {
        const char *what;
        int32_t balance[6];
        int32_t delta[6];
        int32_t fneedupdate[6];
    } cases[] = {
        {"largest balance donates", {0, -1, 3, 0, 0, 0}, {0, 1, -1, 0, 0, 0}, {0, 1, 1, 0, 0, 0}},
        {"entry 0 wins a tie", {2, -1, 2, 0, 0, 0}, {-1, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}},
        {"donor changes as balances fall", {1, 1, -2, 0, 0, 0}, {-1, -1, 2, 0, 0, 0}, {1, 1, 1, 0, 0, 0}},
        {"fixed partition takes but keeps its size", {0, 0, 2, -1, 5, 5}, {0, 0, -1, 1, 0, 0}, {0, 0, 1, 0, 0, 0}},
    };
    // These are the starting sizes in erase blocks. Every case rebuilds the same contiguous layout
    // before balancing.
    const uint32_t blocks[6] = {2, 16, 24, 1, 1, 1};
    for (const auto &c : cases) {
        gEraseBlockSize = kBlock;
        uint32_t base = 0;
        for (int i = 0; i < 6; ++i) {
            gPatchInfo[i].start = base;
            gPatchInfo[i].size = blocks[i] * kBlock;
            gPatchInfo[i].balance = c.balance[i];
            gPatchInfo[i].delta = 0;
            gPatchInfo[i].fneedupdate = 0;
            base += blocks[i] * kBlock;
        }
        ASSERT_EQ(ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchInfoCount), 0) << c.what;
        // shift sums the deltas of the non-fixed entries before entry i. A non-fixed entry's start
        // moves by that many blocks, while a fixed entry keeps its start and size even when its
        // delta is positive.
        int64_t shift = 0;
        base = 0;
        for (int i = 0; i < 6; ++i) {
            const bool fixed = i >= 3;
            EXPECT_EQ(gPatchInfo[i].delta, c.delta[i]) << c.what << " entry " << i;
            EXPECT_EQ(gPatchInfo[i].fneedupdate, c.fneedupdate[i]) << c.what << " entry " << i;
            EXPECT_GE(gPatchInfo[i].balance, 0) << c.what << " entry " << i;
            const int64_t grow = fixed ? 0 : c.delta[i];
            EXPECT_EQ(gPatchInfo[i].start, base + (fixed ? 0 : shift) * kBlock) << c.what << " entry " << i;
            EXPECT_EQ(gPatchInfo[i].size, (blocks[i] + grow) * kBlock) << c.what << " entry " << i;
            if (!fixed) {
                shift += c.delta[i];
            }
            base += blocks[i] * kBlock;
        }
    }
}

TEST_F(FlashPlan, NoDonorWithSpareBlocksIsANegativeBalance)
{
    gEraseBlockSize = kBlock;
    // Each fixed partition has 7 spare blocks, but none of them donates, so entry 1's need of one
    // block cannot be met.
    const int32_t balances[6] = {0, -1, 0, 7, 7, 7};  // only fixed partitions have room
    for (int i = 0; i < 6; ++i) {
        gPatchInfo[i].balance = balances[i];
    }
    EXPECT_EQ(ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchInfoCount), -1);
    EXPECT_TRUE(appliance::SyslogHas("ErrUPDTAdjustPartitionSize("));
    EXPECT_TRUE(appliance::SyslogHas("): negative balance"));
}

TEST_F(FlashPlan, NegativeBalanceStopsTheWriteBeforeAnythingIsErased)
{
    // The boot loader and the ramdisk fill their partitions exactly.
    Patch({{"zImage", Bytes(17 * kBlock, 'Z')}, {"rd.bin", Bytes(24 * kBlock, 'R')}});
    // A 17-block kernel in a 16-block partition leaves a balance of -1, and no donor has a block
    // to give.
    ASSERT_EQ(Plan(), 0);
    EXPECT_EQ(Entry("zImage").balance, -1);
    // Comparing snapshots shows that no device's bytes or geometry changed when the resize failed.
    const auto before = flashtest::Snapshot();
    EXPECT_EQ(Write(), -1);
    EXPECT_TRUE(appliance::SyslogHas("): NEED RESIZE THE PARTITION"));
    EXPECT_TRUE(appliance::SyslogHas("): negative balance"));
    EXPECT_TRUE(appliance::SyslogHas("): fail to resize"));
    EXPECT_FALSE(appliance::SyslogHas("Try to Erase"));
    EXPECT_EQ(flashtest::Differences(before, flashtest::Snapshot()), "");
}

TEST_F(FlashPlan, NamesMapToDevicesWithoutRegardToCase)
{
    struct Case {
        const char *name;
        const char *device;
        int fixed;
    } cases[] = {
        {"RedBoot", "/dev/mtd0", 0},       {"ZIMAGE", "/dev/mtd1", 0},   {"rd.gz", "/dev/mtd2", 0},
        {"Vendor", "/dev/mtd3", 1},        {"redboot config", "/dev/mtd4", 1}, {"FIS Directory", "/dev/mtd5", 1},
        {"rd.bin", nullptr, 0},
    };
    // Device lookup and the fixed flag ignore case. rd.bin is a patch file name, not a partition
    // name, so it has no device and no directory index.
    for (const auto &c : cases) {
        const char *device = SzUPDTGetDeviceByName(c.name);
        EXPECT_STREQ(device, c.device) << c.name;
        EXPECT_EQ(UPDTIsFixedPartition(c.name), c.fixed) << c.name;
        EXPECT_EQ(GetIdxByName(c.name, fis.data(), static_cast<int>(fis.size())) >= 0, c.device != nullptr) << c.name;
    }
    EXPECT_TRUE(appliance::SyslogHas("SzUPDTGetDeviceByName("));
    EXPECT_TRUE(appliance::SyslogHas("): unknown partition name [rd.bin]"));
    // A null name gives a null device and logs a parameter error instead of matching anything.
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);
    EXPECT_TRUE(appliance::SyslogHas("): parameter error"));
}

} // namespace
