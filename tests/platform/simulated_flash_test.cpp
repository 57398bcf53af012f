/*
 * Tests the simulated flash and block devices that the platform layer talks to: MTD requests
 * through CORVPlatformMtdIoctl, writes through CORVPlatformDeviceWrite and mounts through
 * CORVPlatformMount. Each SimulatedFlash test starts from the default flash layout, opens the
 * device node for each request with a scoped descriptor, checks the result and errno, then reads
 * the device's bytes back to see the effect. Some tests switch to the fixed-layout flash, whose
 * first device answers vendor format and partition requests. Planned faults are counted per kind
 * of request, and that count is shared between the platform layer and the command-line tools.
 */
#include "appliance.h"
#include "corv_platform.h"
#include "simulated_appliance.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-abi.h>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Owns one descriptor and closes it when the scope ends, so an ASSERT that returns early does not
// leak it; O_CLOEXEC keeps it out of programs started through exec.
class Descriptor {
public:
    // A failed open leaves fd_ at -1, which get() returns for the caller to check.
    Descriptor(const char *path, int flags) : fd_(open(path, flags | O_CLOEXEC)) {}
    ~Descriptor()
    {
        // Skips close when the open failed.
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

class SimulatedFlash : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        // The base fixture's setup runs before the flash is laid out, so each test starts from the
        // default layout.
        appliance::ApplianceTest::SetUp();
        appliance::LayOutFlash(appliance::DefaultFlash());
    }

    // The descriptor is closed on return, so each request uses a fresh open with its own flags. A
    // failed open is only recorded, and the request still goes ahead on -1. errno is cleared so
    // that the errno after a -1 result comes from this request.
    static int Request(const char *device, int flags, unsigned long request, void *arg)
    {
        Descriptor fd(device, flags);
        EXPECT_GE(fd.get(), 0) << device;
        errno = 0;
        return CORVPlatformMtdIoctl(fd.get(), request, arg);
    }

    // Reads the whole device and slices it; substr throws std::out_of_range if offset is past the
    // end, and shortens a length that runs past it.
    static std::string Bytes(const char *device, size_t offset, size_t length)
    {
        return appliance::ReadFile(device).substr(offset, length);
    }
};

TEST_F(SimulatedFlash, GeometryComesFromWhereTheKernelPublishesIt)
{
    mtd_info_user info{};
    ASSERT_EQ(Request("/dev/mtd1", O_RDONLY, MEMGETINFO, &info), 0);
    EXPECT_EQ(info.type, MTD_NORFLASH);
    // Sixteen erase blocks of 0x20000 bytes, that is 0x200000 bytes.
    EXPECT_EQ(info.size, 16u * 0x20000);
    EXPECT_EQ(info.erasesize, 0x20000u);
    // Reading the node yields exactly the reported size, no more.
    EXPECT_EQ(appliance::ReadFile("/dev/mtd1").size(), info.size);

    auto directory = appliance::ReadFlashDirectory();
    // Entry 1 starts at block 2 (0x40000) and holds 0x1A0000 bytes of data.
    ASSERT_EQ(directory.size(), 6u);
    EXPECT_STREQ(directory[4].name, "RedBoot Config");
    EXPECT_EQ(directory[1].flash_base, 2u * 0x20000);
    EXPECT_EQ(directory[1].data_length, 0x1A0000u);
}

TEST_F(SimulatedFlash, EraseSetsErasedBytesWithinThePartitionOnly)
{
    // Fields are {start, length}: blocks 1 and 2, bytes 0x20000 to 0x5FFFF.
    erase_info_user range{0x20000, 0x40000};
    ASSERT_EQ(Request("/dev/mtd1", O_RDWR, MEMERASE, &range), 0);
    // The bytes on either side of the range keep their earlier contents.
    EXPECT_EQ(Bytes("/dev/mtd1", 0x1FFFF, 1), "K");
    EXPECT_EQ(Bytes("/dev/mtd1", 0x20000, 0x40000), std::string(0x40000, '\xFF'));
    EXPECT_EQ(Bytes("/dev/mtd1", 0x60000, 1), "K");

    // Each refused erase: its range, the open flags and the errno expected.
    struct Case {
        erase_info_user range;
        int flags;
        int err;
    } refused[] = {
        {{0, 0}, O_RDWR, EINVAL},                   // nothing to erase
        {{16 * 0x20000, 0x20000}, O_RDWR, EINVAL},  // starts at the end
        {{15 * 0x20000, 0x40000}, O_RDWR, EINVAL},  // one block past the end
        {{0x100, 0x20000}, O_RDWR, EINVAL},         // not on an erase block
        {{0, 0x20000}, O_RDONLY, EPERM},            // opened read-only
    };
    for (auto &c : refused) {
        EXPECT_EQ(Request("/dev/mtd1", c.flags, MEMERASE, &c.range), -1) << c.range.start << "+" << c.range.length;
        EXPECT_EQ(errno, c.err) << c.range.start << "+" << c.range.length;
    }
    // None of the refused erases touched the first block.
    EXPECT_EQ(Bytes("/dev/mtd1", 0, 1), "K");
}

TEST_F(SimulatedFlash, LockedPartitionRefusesEraseAndWritesUntilUnlocked)
{
    // Two blocks from offset 0, the whole of mtd0.
    erase_info_user whole{0, 2 * 0x20000};
    ASSERT_EQ(Request("/dev/mtd0", O_RDWR, MEMLOCK, &whole), 0);
    EXPECT_EQ(Request("/dev/mtd0", O_RDWR, MEMERASE, &whole), -1);
    EXPECT_EQ(errno, EROFS);
    {
        // Scoped so this descriptor is closed before the partition is unlocked.
        Descriptor fd("/dev/mtd0", O_WRONLY);
        EXPECT_EQ(CORVPlatformDeviceWrite(fd.get(), "x", 1), -1);
        EXPECT_EQ(errno, EROFS);
    }
    ASSERT_EQ(Request("/dev/mtd0", O_RDWR, MEMUNLOCK, &whole), 0);
    EXPECT_EQ(Request("/dev/mtd0", O_RDWR, MEMERASE, &whole), 0);
}

// A write can only clear bits; only an erase sets them back to 1.
TEST_F(SimulatedFlash, WritesOnlyClearBitsUntilTheNextErase)
{
    erase_info_user block{0, 0x20000};
    ASSERT_EQ(Request("/dev/mtd3", O_RDWR, MEMERASE, &block), 0);
    Descriptor fd("/dev/mtd3", O_WRONLY);
    ASSERT_EQ(CORVPlatformDeviceWrite(fd.get(), "\x0F\xF0", 2), 2);
    ASSERT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
    // Rewrites the same two bytes: 0x0F & 0x3C = 0x0C and 0xF0 & 0x3C = 0x30, while the third byte
    // keeps the erased 0xFF.
    ASSERT_EQ(CORVPlatformDeviceWrite(fd.get(), "\x3C\x3C", 2), 2);
    EXPECT_EQ(Bytes("/dev/mtd3", 0, 3), "\x0C\x30\xFF");
}

TEST_F(SimulatedFlash, VendorRequestsMoveAPartitionAndRewriteItsDirectoryEntry)
{
    // Fields are {offset, size}: moves mtd1 to 0x40000 and grows it to 17 blocks; the added block
    // reads as erased.
    MTD_PARTITION_SIZE grow{0x40000, 17 * 0x20000};
    ASSERT_EQ(Request("/dev/mtd1", O_RDWR, CORV_MTD_REQ_PARTITION_SIZE, &grow), 0);
    mtd_info_user info{};
    ASSERT_EQ(Request("/dev/mtd1", O_RDONLY, MEMGETINFO, &info), 0);
    EXPECT_EQ(info.size, 17u * 0x20000);
    EXPECT_EQ(Bytes("/dev/mtd1", 16 * 0x20000, 0x20000), std::string(0x20000, '\xFF'));
    // Sysfs gives the new offset in decimal: 0x40000 is 262144.
    EXPECT_EQ(appliance::ReadFile("/sys/class/mtd/mtd1/offset"), "262144\n");

    MTD_PARTITION_SIZE shrink{0x40000, 0x20000};
    ASSERT_EQ(Request("/dev/mtd1", O_RDWR, CORV_MTD_REQ_PARTITION_SIZE, &shrink), 0);
    EXPECT_EQ(appliance::ReadFile("/dev/mtd1").size(), 0x20000u);

    // 0x1000 is not a whole number of erase blocks, so the request gets EINVAL.
    MTD_PARTITION_SIZE unaligned{0, 0x1000};
    EXPECT_EQ(Request("/dev/mtd1", O_RDWR, CORV_MTD_REQ_PARTITION_SIZE, &unaligned), -1);
    EXPECT_EQ(errno, EINVAL);

    auto before = appliance::ReadFlashDirectory();
    // Rewrites the directory entry named "zImage" (entry 1) with a new base, size and data length;
    // its mem_base and every other entry must stay byte for byte.
    MTD_FIS_ENTRY entry{"zImage", 0x40000, 17 * 0x20000, 0x123456};
    ASSERT_EQ(Request("/dev/mtd5", O_RDWR, CORV_MTD_REQ_FIS_ENTRY, &entry), 0);
    auto after = appliance::ReadFlashDirectory();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[1].flash_base, 0x40000u);
    EXPECT_EQ(after[1].size, 17u * 0x20000);
    EXPECT_EQ(after[1].data_length, 0x123456u);
    EXPECT_EQ(after[1].mem_base, before[1].mem_base);
    EXPECT_EQ(memcmp(&after[2], &before[2], sizeof(FIS_ENTRY)), 0);

    // A name that is not in the directory is refused.
    MTD_FIS_ENTRY unknown{"kernel", 0, 0x20000, 1};
    EXPECT_EQ(Request("/dev/mtd5", O_RDWR, CORV_MTD_REQ_FIS_ENTRY, &unknown), -1);
}

TEST_F(SimulatedFlash, UnknownRequestsAndOtherFilesAreNotTheDriversToAnswer)
{
    int value = 0;
    // A request the driver does not handle, and a plain file, both get ENOTTY.
    EXPECT_EQ(Request("/dev/mtd1", O_RDONLY, MEMGETREGIONCOUNT, &value), -1);
    EXPECT_EQ(errno, ENOTTY);
    appliance::WriteFile("/tmp/plain", "x");
    mtd_info_user info{};
    EXPECT_EQ(Request("/tmp/plain", O_RDONLY, MEMGETINFO, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
}

TEST_F(SimulatedFlash, PlannedFaultsHitTheNthRequestOfTheirKind)
{
    // Each line names a kind of request, which occurrence of it fails and the errno it gets (per
    // the checks below: the 2nd erase gets EIO, the 1st write to mtd3 gets ENOSPC).
    appliance::PlanFaults("MEMERASE 2 5\nwrite:/dev/mtd3 1 28\nMTD_BUFFER * 0\n");
    erase_info_user block{0, 0x20000};
    EXPECT_EQ(Request("/dev/mtd3", O_RDWR, MEMERASE, &block), 0);
    EXPECT_EQ(Request("/dev/mtd3", O_RDWR, MEMERASE, &block), -1);
    EXPECT_EQ(errno, EIO);
    // Only the planned occurrence fails; the third erase goes through.
    EXPECT_EQ(Request("/dev/mtd3", O_RDWR, MEMERASE, &block), 0);

    Descriptor fd("/dev/mtd3", O_WRONLY);
    EXPECT_EQ(CORVPlatformDeviceWrite(fd.get(), "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(CORVPlatformDeviceWrite(fd.get(), "x", 1), 1);

    EXPECT_EQ(CORVPlatformMtdDriverBuffer(1), 0);
}

TEST_F(SimulatedFlash, FixedLayoutDriverReportsFormatsAndPartitions)
{
    // The flash-directory board's driver knows none of the three requests.
    MSYS_PARTITION_TABLE table{};
    EXPECT_EQ(Request("/dev/mtd0", O_RDWR, CORV_MTD_REQ_MSYS_GET_PARTITIONS, &table), -1);
    EXPECT_EQ(errno, ENOTTY);

    // Swaps the flash layout in the middle of the test; vendor requests are then answered on mtd0
    // only.
    appliance::LayOutFlash(appliance::FixedLayoutFlash());
    EXPECT_EQ(Request("/dev/mtd1", O_RDWR, CORV_MTD_REQ_MSYS_GET_PARTITIONS, &table), -1) << "first device only";
    EXPECT_EQ(errno, ENOTTY);
    ASSERT_EQ(Request("/dev/mtd0", O_RDWR, CORV_MTD_REQ_MSYS_GET_PARTITIONS, &table), 0);
    // Sizes are in 0x4000-byte blocks: partition 1 is 192 blocks, 150 of them holding data.
    EXPECT_EQ(table.partition[1].size, 192u * 0x4000);
    EXPECT_EQ(table.partition[1].data_length, 150u * 0x4000);
    EXPECT_EQ(table.partition[6].data_length, 0u);
    // The data length follows whatever programmed the partition last.
    appliance::WriteFile("/dev/mtd6", std::string(100, '\xFF') + "x" + std::string(8 * 0x4000 - 101, '\xFF'));
    ASSERT_EQ(Request("/dev/mtd0", O_RDWR, CORV_MTD_REQ_MSYS_GET_PARTITIONS, &table), 0);
    // The only byte that is not 0xFF sits at index 100, so the data length is 101.
    EXPECT_EQ(table.partition[6].data_length, 101u);

    // 967 units are accepted and 968 are not; a read-only descriptor gets EPERM first.
    uint32_t units = 967;
    EXPECT_EQ(Request("/dev/mtd0", O_RDONLY, CORV_MTD_REQ_MSYS_FORMAT, &units), -1);
    EXPECT_EQ(errno, EPERM);
    uint32_t tooMany = 968;
    EXPECT_EQ(Request("/dev/mtd0", O_RDWR, CORV_MTD_REQ_MSYS_FORMAT, &tooMany), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(Request("/dev/mtd0", O_RDWR, CORV_MTD_REQ_MSYS_FORMAT, &units), 0);
    // The format forgets the layout: no partition has room until the next
    // partition request.
    EXPECT_EQ(appliance::ReadFile("/dev/mtd3"), "");
    ASSERT_EQ(Request("/dev/mtd0", O_RDWR, CORV_MTD_REQ_MSYS_GET_PARTITIONS, &table), 0);
    // After the format every entry has size 0 and data length 0.
    for (const auto &partition : table.partition) {
        EXPECT_EQ(partition.size, 0u);
        EXPECT_EQ(partition.data_length, 0u);
    }

    // Block counts for partitions 0 to 7: these sum to 968, one more than the 967 formatted units;
    // the accepted set below sums to exactly 967.
    MSYS_PARTITION_BLOCKS overfull{{8, 192, 320, 401, 16, 16, 8, 7}};
    EXPECT_EQ(Request("/dev/mtd0", O_RDWR, CORV_MTD_REQ_MSYS_PARTITION, &overfull), -1);
    EXPECT_EQ(errno, EINVAL);
    MSYS_PARTITION_BLOCKS blocks{{8, 202, 320, 390, 16, 16, 8, 7}};
    ASSERT_EQ(Request("/dev/mtd0", O_RDWR, CORV_MTD_REQ_MSYS_PARTITION, &blocks), 0);
    EXPECT_EQ(appliance::ReadFile("/dev/mtd1"), std::string(202 * 0x4000, '\xFF'));
    EXPECT_EQ(appliance::ReadFile("/sys/class/mtd/mtd3/size"), std::to_string(390 * 0x4000) + "\n");
    // Partitions lie end to end: mtd3 starts after 8 + 202 + 320 = 530 blocks.
    EXPECT_EQ(appliance::ReadFile("/sys/class/mtd/mtd3/offset"), std::to_string(530 * 0x4000) + "\n");
    // Each accepted request is logged with its numbers in order.
    EXPECT_EQ(appliance::ReadFile("/sim/platform/msys_format.log"), "format 967\npartition 8 202 320 390 16 16 8 7\n");
}

// The board's dd stops at a partition's end with ENOSPC; so does the
// simulated one, at the size the driver gives the partition now.
TEST_F(SimulatedFlash, FixedLayoutPartitionsHoldNoMoreThanTheirSize)
{
    constexpr size_t kBlock = 0x4000;
    appliance::LayOutFlash(appliance::FixedLayoutFlash());
    // Writes the given number of bytes with dd and gives how many the
    // partition holds after it.
    auto dd = [](const char *what, const char *device, size_t bytes, bool fits) {
        const std::string image = std::string(bytes - 1, 'i') + "e";
        appliance::WriteFile("/tmp/image", image);
        auto result = appliance::RunCommand(std::string("/bin/dd if=/tmp/image of=") + device + " bs=16384");
        // dd exits with 1 when the device runs out of room.
        EXPECT_EQ(result.status, fits ? 0 : 1) << what << ": " << result.output;
        EXPECT_EQ(result.output.find("No space left on device") != std::string::npos, !fits) << what;
        const std::string written = appliance::ReadFile(device);
        EXPECT_TRUE(image.starts_with(written)) << what;
        return written.size();
    };
    EXPECT_EQ(dd("16 blocks into 16", "/dev/mtd4", 16 * kBlock, true), 16 * kBlock);
    // Only the first 16 blocks land; the extra KiB is refused with ENOSPC.
    EXPECT_EQ(dd("one KiB past 16 blocks", "/dev/mtd4", 16 * kBlock + 1024, false), 16 * kBlock);
    EXPECT_EQ(dd("one byte past 7 blocks", "/dev/mtd7", 7 * kBlock + 1, false), 7 * kBlock);
    // A write through the platform stops there too.
    {
        Descriptor fd("/dev/mtd7", O_WRONLY);
        // Seeks to the end of mtd7's 7 blocks, so a single byte has no room.
        ASSERT_EQ(lseek(fd.get(), 7 * kBlock, SEEK_SET), static_cast<off_t>(7 * kBlock));
        EXPECT_EQ(CORVPlatformDeviceWrite(fd.get(), "x", 1), -1);
        EXPECT_EQ(errno, ENOSPC);
    }

    uint32_t units = 967;
    ASSERT_EQ(Request("/dev/mtd0", O_RDWR, CORV_MTD_REQ_MSYS_FORMAT, &units), 0);
    // After the format the partition has size 0, so not even one byte fits.
    EXPECT_EQ(dd("a byte after the format", "/dev/mtd1", 1, false), 0u);

    MSYS_PARTITION_BLOCKS blocks{{8, 202, 320, 390, 16, 16, 8, 7}};
    ASSERT_EQ(Request("/dev/mtd0", O_RDWR, CORV_MTD_REQ_MSYS_PARTITION, &blocks), 0);
    EXPECT_EQ(dd("the grown partition's 202 blocks", "/dev/mtd1", 202 * kBlock, true), 202 * kBlock);
    EXPECT_EQ(dd("one byte past them", "/dev/mtd1", 202 * kBlock + 1, false), 202 * kBlock);
    // mtd3 now has 390 blocks, so a 391-block image keeps only the first 390.
    EXPECT_EQ(dd("the shrunk partition's 391st block", "/dev/mtd3", 391 * kBlock, false), 390 * kBlock);
    MSYS_PARTITION_TABLE table{};
    ASSERT_EQ(Request("/dev/mtd0", O_RDWR, CORV_MTD_REQ_MSYS_GET_PARTITIONS, &table), 0);
    EXPECT_EQ(table.partition[1].size, 202u * kBlock);
    // A partition written full reports a data length equal to its size.
    EXPECT_EQ(table.partition[1].data_length, 202u * kBlock);
}

using SimulatedBlockDevices = appliance::ApplianceTest;

TEST_F(SimulatedBlockDevices, MountByNameShowsTheDeviceAndKeepsItsFiles)
{
    appliance::InstallDeviceTools();
    // The returned directory backs the device: files put there show through the mount, and files
    // written through the mount stay there.
    std::string backing = appliance::AddBlockDevice("sda4", "vfat");
    appliance::WriteFile(backing + "/zImage", "kernel");
    appliance::MakeDir("/tmp/bootmnt");

    errno = 0;
    // A file system type that differs from the device's gets EINVAL; a second mount on a busy
    // point gets EBUSY.
    EXPECT_EQ(CORVPlatformMount("/dev/sda4", "/tmp/bootmnt", "ext2", MS_SILENT, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(CORVPlatformMount("/dev/sda4", "/tmp/bootmnt", "vfat", MS_SILENT, nullptr), 0);
    EXPECT_EQ(CORVPlatformMount("/dev/sda4", "/tmp/bootmnt", "vfat", MS_SILENT, nullptr), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_NE(appliance::ReadFile("/proc/mounts").find("/dev/sda4 /tmp/bootmnt "), std::string::npos);
    EXPECT_EQ(appliance::ReadFile("/tmp/bootmnt/zImage"), "kernel");
    appliance::WriteFile("/tmp/bootmnt/rd.bin", "ramdisk");
    ASSERT_EQ(umount("/tmp/bootmnt"), 0);

    // Once unmounted, the file is gone from the mount point but kept on the device (read back
    // below).
    EXPECT_FALSE(appliance::Exists("/tmp/bootmnt/rd.bin"));
    // The tool and the platform layer count one sequence of mounts.
    appliance::PlanFaults("mount:/dev/sda4 2 5\n");
    // First mount of the plan's sequence, through the platform layer.
    ASSERT_EQ(CORVPlatformMount("/dev/sda4", "/tmp/bootmnt", "vfat", 0, nullptr), 0);
    ASSERT_EQ(umount("/tmp/bootmnt"), 0);
    // The second mount, through the tool this time, is the planned fault; the tool exits with 32.
    EXPECT_EQ(appliance::RunCommand("/bin/mount /dev/sda4 /tmp/bootmnt").status, 32);
    ASSERT_EQ(appliance::RunCommand("/bin/mount /dev/sda4 /tmp/bootmnt").status, 0);
    EXPECT_EQ(appliance::ReadFile("/tmp/bootmnt/rd.bin"), "ramdisk");
    ASSERT_EQ(appliance::RunCommand("/bin/umount /tmp/bootmnt").status, 0);
    // Anything else still reaches the real tool.
    EXPECT_EQ(appliance::RunCommand("/bin/mount -t tmpfs none /tmp/bootmnt").status, 0);
}

TEST_F(SimulatedBlockDevices, PartitionToolListsTheRequestedPartitionOnly)
{
    // Sectors: start 9176832 plus 262144 sectors, minus 1, gives the end 9438975.
    appliance::LayOutSimulatedAppliance();
    auto listing = appliance::RunCommand("/sbin/sfdisk -l -uS -N4 /dev/sda");
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.output, "/dev/sda4       9176832    9438975     262144  83  Linux\n");
    // A partition number that is not listed makes the tool fail.
    EXPECT_NE(appliance::RunCommand("/sbin/sfdisk -l -uS -N3 /dev/sda").status, 0);
    EXPECT_NE(appliance::ReadFile("/etc.defaults/corvinfo.conf").find("supportraid=\"yes\"\n"), std::string::npos);
}

} // namespace
