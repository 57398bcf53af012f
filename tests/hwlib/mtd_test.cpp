/*
 * These tests cover the MTD partition helpers against simulated flash laid out by
 * appliance::DefaultFlash. The FIS directory on /dev/mtd5 is read in two calls: the first passes
 * no buffer to get the entry count and byte size, and the second fills a buffer of that size.
 * Device info, range erase, lock and erase, and the vendor calls that change a partition's size or
 * a directory entry are checked through the reads that follow them. Faults are planned through
 * PlanFaults, and their syslog lines are checked.
 */
#include "appliance.h"
#include "hwlib.h"
#include "simulated_appliance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-abi.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// kBlock is the erase block size, and GetDeviceInfo reports it as erasesize. Partition sizes and
// offsets below are given as multiples of it.
constexpr uint32_t kBlock = 0x20000;

class MtdHelpers : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        appliance::LayOutFlash(appliance::DefaultFlash());
    }

    // Replaces the directory partition's bytes, padded with erased flash.
    static void WriteDirectory(const std::vector<FIS_ENTRY> &entries, size_t partitionSize, bool terminate)
    {
        // Each FIS_ENTRY takes 256 bytes, and the entries are written as raw memory.
        std::string bytes(reinterpret_cast<const char *>(entries.data()), entries.size() * sizeof(FIS_ENTRY));
        // Padding with 0xFF, the erased-flash byte, ends the directory. Without it the file stops
        // right after the last entry, so the reader reaches end of file before it finds an erased
        // entry.
        if (terminate) {
            bytes.resize(partitionSize, '\xFF');
        }
        appliance::WriteFile("/dev/mtd5", bytes, 0600);
    }
};

TEST_F(MtdHelpers, DirectoryIsCountedThenReadIntoACallerSizedBuffer)
{
    int bytes = -1;
    // The count call takes a null buffer with size 0, returns 6 entries and reports 6 * 256 bytes.
    ASSERT_EQ(CORVMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &bytes), 6);
    EXPECT_EQ(bytes, 6 * 256);

    std::vector<FIS_ENTRY> entries(6);
    bytes = -1;
    ASSERT_EQ(CORVMTDGetPartitionInfo("/dev/mtd5", entries.data(), 6 * 256, &bytes), 6);
    EXPECT_EQ(bytes, 6 * 256);
    EXPECT_STREQ(entries[0].name, "RedBoot");
    EXPECT_STREQ(entries[5].name, "FIS directory");
    EXPECT_EQ(entries[2].flash_base, 18 * kBlock);

    bytes = -1;
    // A buffer one byte short of 6 * 256 is refused, and *bytes keeps its -1.
    EXPECT_EQ(CORVMTDGetPartitionInfo("/dev/mtd5", entries.data(), 6 * 256 - 1, &bytes), -1);
    EXPECT_EQ(bytes, -1) << "the output is written only on success";
    EXPECT_TRUE(appliance::SyslogHas("CORVMTDGetPartitionInfo("));
    EXPECT_TRUE(appliance::SyslogHas("): not enough memory"));
}

TEST_F(MtdHelpers, DirectoryEdgesAndBadArguments)
{
    auto full = appliance::ReadFlashDirectory();
    int bytes = 7;
    // An empty directory that is all erased flash gives a count of 0 and sets *bytes to 0.
    WriteDirectory({}, kBlock, true);
    EXPECT_EQ(CORVMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &bytes), 0);
    EXPECT_EQ(bytes, 0);

    // Entries to the very end, no erased entry after them.
    WriteDirectory({full[0], full[1]}, 0, false);
    EXPECT_EQ(CORVMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &bytes), -1);
    EXPECT_TRUE(appliance::SyslogHas("failed to read from /dev/mtd5(errno = "));

    FIS_ENTRY one;
    struct Case {
        const char *path;
        FIS_ENTRY *buffer;
        int size;
        int *out;
    } refused[] = {
        {nullptr, nullptr, 0, &bytes},
        {"/dev/mtd5", nullptr, 0, nullptr},
        {"/dev/mtd5", &one, 0, &bytes},
        {"/dev/mtd5", nullptr, 256, &bytes},
        {"/dev/missing", nullptr, 0, &bytes},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(CORVMTDGetPartitionInfo(c.path, c.buffer, c.size, c.out), -1);
    }
}

TEST_F(MtdHelpers, DeviceInfoNeedsAWholeRecord)
{
    mtd_info_user info{};
    ASSERT_EQ(CORVMTDGetDeviceInfo("/dev/mtd2", &info, sizeof info), 0);
    EXPECT_EQ(info.size, 24 * kBlock);
    EXPECT_EQ(info.erasesize, kBlock);

    EXPECT_EQ(CORVMTDGetDeviceInfo("/dev/mtd2", &info, 31), -1);
    EXPECT_EQ(CORVMTDGetDeviceInfo(nullptr, &info, 32), -1);
    EXPECT_EQ(CORVMTDGetDeviceInfo("/dev/mtd9", &info, 32), -1);
    auto log = appliance::SyslogMessages();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("CORVMTDGetDeviceInfo("), std::string::npos);
    EXPECT_NE(log[0].find("): parameter error"), std::string::npos);
    EXPECT_NE(log[2].find("): fail to open mtd device, errno = 2"), std::string::npos);
}

TEST_F(MtdHelpers, RangeEraseRefusesRangesOutsideThePartitionBeforeErasing)
{
    // /dev/mtd1 is 16 blocks long, and each refused range must fail before any block is erased.
    const uint32_t size = 16 * kBlock;
    int fd = CORVMTDOpenPartition("/dev/mtd1", O_RDWR);
    ASSERT_GE(fd, 0);
    struct Case {
        uint32_t start;
        uint32_t length;
    } refused[] = {
        {size, kBlock},           // starts at the end
        {0, 0},                   // nothing
        {size - kBlock, kBlock + 1},  // one byte past the end
        {kBlock, size},           // longer than the partition
        {0xFFFFFFFFu, 2},         // would wrap around
    };
    for (const auto &c : refused) {
        EXPECT_EQ(CORVMTDErasePartitionRange(fd, "/dev/mtd1", c.start, c.length), -1) << c.start << "+" << c.length;
    }
    // The first erased byte is still at the same offset, which shows that the refused calls erased
    // nothing.
    EXPECT_EQ(appliance::ReadFile("/dev/mtd1").find('\xFF'), 0x1A0000u) << "nothing was erased";

    // A range ending exactly at the partition's end is accepted, and so is a range of the first
    // four blocks starting at 0.
    ASSERT_EQ(CORVMTDErasePartitionRange(fd, "/dev/mtd1", size - kBlock, kBlock), 0);
    ASSERT_EQ(CORVMTDErasePartitionRange(fd, "/dev/mtd1", 0, 0x80000), 0);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor stays open";
    close(fd);
    std::string flash = appliance::ReadFile("/dev/mtd1");
    EXPECT_EQ(flash.substr(0, 0x80000), std::string(0x80000, '\xFF'));
    // Bytes from 0x80000 on keep their contents, so the erase stopped at the end of the range.
    EXPECT_EQ(flash[0x80000], 'K');
    EXPECT_EQ(CORVMTDErasePartitionRange(-1, "/dev/mtd1", 0, kBlock), -1);
}

TEST_F(MtdHelpers, LockedPartitionCannotBeErasedUntilUnlocked)
{
    // With lock value 1 the erase fails, and the errno is logged.
    ASSERT_EQ(CORVMTDILock("/dev/mtd0", 1), 0);
    EXPECT_EQ(CORVMTDErasePartition("/dev/mtd0"), -1);
    EXPECT_TRUE(appliance::SyslogHas("Could not erase MTD device: /dev/mtd0, errno = 30\n"));

    // Both CORVMTDILock with a value other than 1 and CORVMTDUnlock lift the lock. After either
    // one, the whole two-block partition erases to 0xFF.
    ASSERT_EQ(CORVMTDILock("/dev/mtd0", 2), 0) << "any value but 1 unlocks";
    ASSERT_EQ(CORVMTDErasePartition("/dev/mtd0"), 0);
    EXPECT_EQ(appliance::ReadFile("/dev/mtd0"), std::string(2 * kBlock, '\xFF'));

    ASSERT_EQ(CORVMTDILock("/dev/mtd0", 1), 0);
    ASSERT_EQ(CORVMTDUnlock("/dev/mtd0"), 0);
    EXPECT_EQ(CORVMTDErasePartition("/dev/mtd0"), 0);
    EXPECT_EQ(CORVMTDILock("/dev/missing", 1), -1);
}

TEST_F(MtdHelpers, VendorRequestsShowInTheNextReads)
{
    // The new size of 17 blocks shows up in the next GetDeviceInfo call.
    ASSERT_EQ(CORVMTDModifyPartitionSize("/dev/mtd1", 2 * kBlock, 17 * kBlock), 0);
    mtd_info_user info{};
    ASSERT_EQ(CORVMTDGetDeviceInfo("/dev/mtd1", &info, sizeof info), 0);
    EXPECT_EQ(info.size, 17 * kBlock);

    // The directory entry at index 1 gets the new size and data_length, which the next
    // GetPartitionInfo reads back.
    MTD_FIS_ENTRY entry{"zImage", 2 * kBlock, 17 * kBlock, 0x1B0000};
    ASSERT_EQ(CORVMTDModifyFISEntry("/dev/mtd5", &entry), 0);
    std::vector<FIS_ENTRY> entries(6);
    int bytes = 0;
    ASSERT_EQ(CORVMTDGetPartitionInfo("/dev/mtd5", entries.data(), 6 * 256, &bytes), 6);
    EXPECT_EQ(entries[1].size, 17 * kBlock);
    EXPECT_EQ(entries[1].data_length, 0x1B0000u);

    // Each planned fault makes the matching call fail once with error 5. A null entry is refused
    // as well and logs a third line, and only the first two lines are checked.
    appliance::PlanFaults("PARTITION_SIZE 1 5\nFIS_ENTRY 1 5\n");
    EXPECT_EQ(CORVMTDModifyPartitionSize("/dev/mtd1", 0, kBlock), -1);
    EXPECT_EQ(CORVMTDModifyFISEntry("/dev/mtd5", &entry), -1);
    EXPECT_EQ(CORVMTDModifyFISEntry("/dev/mtd5", nullptr), -1);
    auto log = appliance::SyslogMessages();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "Failed to set the mtd info of /dev/mtd1 by ioctl, errno = 5\n");
    EXPECT_EQ(log[1], "CORVMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd5 by ioctl, errno = 5\n");
}

} // namespace
