// A whole simulated appliance inside the sandbox: the boot loader's flash
// (MTD partitions with a valid flash directory), the board's block devices,
// the partition tool and the board's configuration.
#pragma once

#include "corv_mtd_abi.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace appliance {

struct FlashPartition {
    std::string name;      // flash directory name, e.g. "RedBoot Config"
    uint32_t flashBase;    // address in the flash
    uint32_t size;         // bytes reserved, a multiple of the erase size
    std::string content;   // the image at its start; the rest reads as erased (0xFF)
};

// Partition N is "/dev/mtdN"; the last one holds the flash directory unless
// the board's driver keeps the layout itself (the fixed-layout boards: eight
// partitions in erase blocks of 16 KiB, 967 blocks in all).
struct FlashLayout {
    uint32_t eraseSize = 0x20000;
    std::vector<FlashPartition> partitions;
    bool directory = true;
};

// The six partitions the update flow knows, in their device order:
// "RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS directory".
FlashLayout DefaultFlash();

// A fixed-layout board's flash, all 967 blocks: "loader" (8 blocks),
// "kernel" (192), "ramdisk" (320), "rootfs" (400), "config" (16), "factory"
// (16), "spare" (8, empty) and "logs" (7), each partly filled with its own
// letter.
FlashLayout FixedLayoutFlash();

// Lays out "/dev/mtdN" and "/sys/class/mtd/mtdN/*" and, for a layout with a
// directory, writes the flash directory (one entry per partition, data
// length = content size) into the last partition. A fixed-layout board's
// partition holds no more than its size (a write past its end, dd's too,
// fails with ENOSPC), whatever size the driver gives it later; its
// "/dev/mtdN" leads to the bytes under "/sim/mtd/mtdN/".
void LayOutFlash(const FlashLayout &layout);

// The directory entries as the flash holds them now (up to the 0xFF entry).
std::vector<FIS_ENTRY> ReadFlashDirectory(const std::string &device = "/dev/mtd5");

// A block device "/dev/<name>" of the given file system type: mounting it
// (directly or with "/bin/mount") shows its files, and they survive unmounts.
// Returns the directory where its files can be laid in without mounting.
std::string AddBlockDevice(const std::string &name, const std::string &fstype = "ext2");

// One line of the partition tool's listing of "/dev/<disk>" for "-N<number>".
struct DiskPartition {
    std::string disk;     // "sda"
    int number;
    uint64_t start;
    uint64_t end;
    uint64_t sectors;
    std::string id;       // hexadecimal, e.g. "fd"
    std::string system;   // e.g. "Linux raid autodetect"; may be empty
};
void AddDiskPartition(const DiskPartition &partition);

// Stand-ins at "/sbin/sfdisk" (the appliance's listing of the disks above)
// and "/bin/mount" (simulated devices by name, anything else to the real
// tool).
void InstallDeviceTools();

// Plans failures of the simulated platform, one "KIND N ERRNO" per line: the
// Nth request of KIND from now on ("*": every one) fails with ERRNO (0: it
// succeeds where the stand-in would refuse; "kill": the requesting process
// is killed with SIGKILL before the request, as by a power cut). Kinds:
// MEMGETINFO, MEMERASE, MEMLOCK, MEMUNLOCK, PARTITION_SIZE, FIS_ENTRY,
// MTD_BUFFER, "write:/dev/mtdN", "mount:/dev/NAME", the fixed-layout
// driver's MSYS_GET_PARTITIONS, MSYS_FORMAT and MSYS_PARTITION (which log
// what they carried out in "/sim/platform/msys_format.log": "format N",
// "partition B0 ... B7"; a format leaves every partition empty, of size 0,
// until a partition request), the disk requests "HDIO_GET_IDENTITY:/dev/NAME",
// "HDIO_DRIVE_CMD:/dev/NAME", "SG_IO:/dev/NAME" and
// "SCSI_IOCTL_SEND_COMMAND:/dev/NAME", and those of simulated_board.h.
void PlanFaults(const std::string &plan);

struct SimulatedApplianceOptions {
    FlashLayout flash = DefaultFlash();
    // Keys of "/etc.defaults/corvinfo.conf".
    std::map<std::string, std::string> boardFlags = {{"supportraid", "yes"}, {"unique", "corv_armada_ds1"}};
};

// Flash, block devices ("/dev/sda1" to "/dev/sda5", "/dev/md0",
// "/dev/corvboot1", "/dev/corvboot2"), the first disk's partition table, the
// tools above and the board's configuration file.
void LayOutSimulatedAppliance(const SimulatedApplianceOptions &options = {});

// The installed system an update starts from: its "/etc.defaults/VERSION",
// the size of its system partition ("/dev/md0" on the RAID board) and an
// empty work volume where the upgrade service unpacks patches.
struct InstalledSystem {
    int major = 7;
    int minor = 0;
    int build = 7400;
    uint64_t systemPartitionBytes = uint64_t{4} << 30;
    std::string workVolume = "/volume1";
};
void LayOutInstalledSystem(const InstalledSystem &system = {});

} // namespace appliance
