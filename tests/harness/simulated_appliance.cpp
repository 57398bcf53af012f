#include "simulated_appliance.h"

#include "appliance.h"
#include "fixed_flash.h"
#include "sandbox_internal.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>

namespace appliance {
namespace {

// The sfdisk and mount scripts spell out "/sim/blk" and "/sim/blk/partitions" themselves, so these
// paths must match them.
constexpr const char *kBlockRoot = "/sim/blk";
constexpr const char *kPartitionTable = "/sim/blk/partitions";

// Each value is one line ending in a newline, the way sysfs attributes read.
void WriteValue(const std::string &path, const std::string &value)
{
    WriteFile(path, value + "\n");
}

// "%#x" prefixes nonzero values only, e.g. 0xc00 gives "0xc00" but 0 gives "0".
std::string Hex(uint32_t value)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%#x", value);
    return buf;
}

} // namespace

// Partitions lie back to back in 0x20000-byte blocks. RedBoot takes 2 blocks at 0, zImage 16
// blocks at 0x40000, rd.gz 24 blocks at 0x240000, then vendor at 0x540000, RedBoot Config at
// 0x560000 and FIS directory at 0x580000. Each content fits its partition, e.g. 0x30000 bytes in
// 0x40000. The last partition's content stays empty because LayOutFlash writes the directory
// there.
FlashLayout DefaultFlash()
{
    constexpr uint32_t kBlock = 0x20000;
    FlashLayout layout;
    layout.eraseSize = kBlock;
    uint32_t base = 0;
    auto add = [&](const char *name, uint32_t blocks, std::string content) {
        layout.partitions.push_back({name, base, blocks * kBlock, std::move(content)});
        base += blocks * kBlock;
    };
    add("RedBoot", 2, std::string(0x30000, 'B'));
    add("zImage", 16, std::string(0x1A0000, 'K'));
    add("rd.gz", 24, std::string(0x2A0000, 'R'));
    add("vendor", 1, std::string(0x100, 'V'));
    add("RedBoot Config", 1, std::string(0x1000, 'C'));
    add("FIS directory", 1, "");
    return layout;
}

// Blocks are 0x4000 bytes, and directory is false, so LayOutFlash hands each partition to
// LayFixedPartition. The counts add up to 967 blocks. loader holds 3*16384+100 = 49252 bytes of
// its 131072. spare holds none, so it reads as all 0xFF after padding.
FlashLayout FixedLayoutFlash()
{
    constexpr uint32_t kBlock = 0x4000;
    FlashLayout layout;
    layout.eraseSize = kBlock;
    layout.directory = false;
    uint32_t base = 0;
    auto add = [&](const char *name, uint32_t blocks, size_t used, char fill) {
        layout.partitions.push_back({name, base, blocks * kBlock, std::string(used, fill)});
        base += blocks * kBlock;
    };
    add("loader", 8, 3 * kBlock + 100, 'L');
    add("kernel", 192, 150 * kBlock, 'K');
    add("ramdisk", 320, 300 * kBlock, 'R');
    add("rootfs", 400, 200 * kBlock, 'F');
    add("config", 16, 1000, 'C');
    add("factory", 16, 2 * kBlock, 'Y');
    add("spare", 8, 0, 'S');
    add("logs", 7, 100, 'G');
    return layout;
}

// The directory is built before anything is written and includes an entry for the directory
// partition itself. Names are cut one byte short of the field, so the zeroed entry keeps a
// terminating NUL. data_length is the content size; for the directory partition that is the size
// of its unused content.
void LayOutFlash(const FlashLayout &layout)
{
    std::string directory;
    for (const auto &part : layout.partitions) {
        FIS_ENTRY entry{};
        strncpy(entry.name, part.name.c_str(), sizeof entry.name - 1);
        entry.flash_base = part.flashBase;
        entry.mem_base = part.flashBase;
        entry.size = part.size;
        entry.data_length = static_cast<uint32_t>(part.content.size());
        directory.append(reinterpret_cast<const char *>(&entry), sizeof entry);
    }

    for (size_t n = 0; n < layout.partitions.size(); ++n) {
        const auto &part = layout.partitions[n];
        // Only a directory layout's last partition takes the directory bytes in place of its own
        // content.
        const bool isDirectory = layout.directory && n + 1 == layout.partitions.size();
        std::string bytes = isDirectory ? directory : part.content;
        // The check runs per partition, so partitions before the oversized one are already laid
        // out when this throws.
        if (bytes.size() > part.size) {
            throw std::invalid_argument("flash partition " + part.name + " holds more than its size");
        }
        // The space past the content is filled with 0xFF, as erased flash reads.
        bytes.resize(part.size, '\xFF');
        const std::string name = "mtd" + std::to_string(n);
        // Directory layouts are plain files with mode 0600. A fixed layout goes through
        // LayFixedPartition, which reports failure through errno.
        if (layout.directory) {
            WriteFile("/dev/" + name, bytes, 0600);
        } else if (!corv::sim::LayFixedPartition(static_cast<int>(n), bytes)) {
            throw std::runtime_error("cannot lay out fixed-layout partition /dev/" + name + ": " + strerror(errno));
        }
        const std::string sys = "/sys/class/mtd/" + name + "/";
        WriteValue(sys + "name", part.name);
        WriteValue(sys + "size", std::to_string(part.size));
        WriteValue(sys + "erasesize", std::to_string(layout.eraseSize));
        WriteValue(sys + "offset", std::to_string(part.flashBase));
        WriteValue(sys + "type", "nor");
        WriteValue(sys + "flags", Hex(0xc00));
        WriteValue(sys + "writesize", "1");
    }
}

// Reads whole entries only, stopping at the first entry whose first byte is 0xFF or at the end of
// the device. A trailing partial entry is ignored. For DefaultFlash, the six entries are followed
// by 0xFF padding, so six come back.
std::vector<FIS_ENTRY> ReadFlashDirectory(const std::string &device)
{
    std::string bytes = ReadFile(device);
    std::vector<FIS_ENTRY> entries;
    for (size_t at = 0; at + sizeof(FIS_ENTRY) <= bytes.size(); at += sizeof(FIS_ENTRY)) {
        if (static_cast<unsigned char>(bytes[at]) == 0xFF) {
            break;
        }
        FIS_ENTRY entry;
        memcpy(&entry, bytes.data() + at, sizeof entry);
        entries.push_back(entry);
    }
    return entries;
}

std::string AddBlockDevice(const std::string &name, const std::string &fstype)
{
    const std::string backing = std::string(kBlockRoot) + "/" + name;
    MakeDir(backing);
    const std::string device = "/dev/" + name;
    if (mount(device.c_str(), backing.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        throw std::runtime_error("cannot simulate " + device + ": " + strerror(errno));
    }
    WriteValue(backing + ".fstype", fstype);
    WriteFile(device, "", 0600);
    return backing;
}

// Lines are appended, so repeated calls accumulate and a duplicate disk and number is listed twice
// by sfdisk. The field order matches the sfdisk script's read. The system name goes last so that
// read takes all its words as one value.
void AddDiskPartition(const DiskPartition &p)
{
    MakeDir(kBlockRoot);
    std::ofstream table(kPartitionTable, std::ios::app);
    // disk number device start end sectors id [system]
    table << p.disk << ' ' << p.number << " /dev/" << p.disk << p.number << ' ' << p.start << ' ' << p.end << ' '
          << p.sectors << ' ' << p.id << (p.system.empty() ? "" : " " + p.system) << '\n';
}

void InstallDeviceTools()
{
    const std::string kHostUsrMount = std::string(kHostUsr) + "/bin/mount";
    // The appliance's sfdisk prints, for "-l -uS -N<n> /dev/<disk>", the
    // partition's line only: device, start, end, sectors, id and system,
    // in blank-padded columns.
    InstallTool("/sbin/sfdisk", R"(#!/bin/sh
number=""; disk=""
for arg in "$@"; do
  case "$arg" in
    -N*) number="${arg#-N}" ;;
    /dev/*) disk="${arg#/dev/}" ;;
  esac
done
[ -f /sim/blk/partitions ] || exit 1
found=1
while read -r tdisk tnum dev start end sectors id system; do
  if [ "$tdisk" = "$disk" ] && [ "$tnum" = "$number" ]; then
    printf '%-12s %10s %10s %10s  %s  %s\n' "$dev" "$start" "$end" "$sectors" "$id" "$system" | sed 's/  *$//'
    found=0
  fi
done < /sim/blk/partitions
exit $found
)");
    // The first two non-option arguments are the device and the target. A bind happens only for a
    // "/dev/" device with a backing directory and a given target. For a planned fault, the
    // per-device counter file (e.g. "count.mount:_dev_sda1") counts this mount. The last plan line
    // whose N is "*" or this count decides: a nonzero error exits 32, while none or 0 lets the
    // bind proceed. Every other call runs the host's mount unchanged.
    InstallTool("/bin/mount", std::string(R"SH(#!/bin/sh
# Simulated block devices are bound from their backing file systems;
# anything else goes to the real tool.
device=""; target=""
for arg in "$@"; do
  case "$arg" in
    -*) ;;
    *) if [ -z "$device" ]; then device="$arg"; elif [ -z "$target" ]; then target="$arg"; fi ;;
  esac
done
name="${device#/dev/}"
if [ "$name" != "$device" ] && [ -d "/sim/blk/$name" ] && [ -n "$target" ]; then
  # A planned failure of this device's mount, counted with the platform
  # layer's own mounts of it.
  plan=$(grep "^mount:$device " /sim/platform/faults 2>/dev/null)
  if [ -n "$plan" ]; then
    counter="/sim/platform/count.mount:$(printf '%s' "$device" | tr '/ ' '__')"
    n=$(( $(cat "$counter" 2>/dev/null || echo 0) + 1 ))
    echo "$n" > "$counter"
    err=$(printf '%s\n' "$plan" | awk -v n="$n" '$2 == "*" || $2 == n { e = $3 } END { print e }')
    if [ -n "$err" ] && [ "$err" != 0 ]; then
      echo "mount: $target: cannot mount $device (simulated error $err)" >&2
      exit 32
    fi
  fi
  exec )SH") + kHostUsrMount + R"SH( --bind "/sim/blk/$name" "$target"
fi
exec )SH" + kHostUsrMount + R"SH( "$@"
)SH");
}

// Every "count." file is removed, so each kind's requests are counted from 1 again under the new
// plan. The plan replaces the previous one whole.
void PlanFaults(const std::string &plan)
{
    MakeDir("/sim/platform");
    for (const auto &entry : std::filesystem::directory_iterator("/sim/platform")) {
        if (entry.path().filename().string().rfind("count.", 0) == 0) {
            std::filesystem::remove(entry.path());
        }
    }
    WriteFile("/sim/platform/faults", plan);
}

// sda4's size is its 262144 sectors times 512, i.e. 134217728 bytes, and corvboot2 gets 64<<20 =
// 67108864. The table's ranges are inclusive, e.g. 4982527-2048+1 = 4980480 sectors. sda3 has a
// block device but no table line, so sfdisk -N3 exits 1 for it.
void LayOutSimulatedAppliance(const SimulatedApplianceOptions &options)
{
    LayOutFlash(options.flash);
    for (const char *name : {"sda1", "sda2", "sda3", "sda5", "md0", "corvboot1"}) {
        AddBlockDevice(name, "ext2");
    }
    AddBlockDevice("sda4", "vfat");
    AddBlockDevice("corvboot2", "vfat");
    // The boot partitions' sizes: the eMMC's from the table below, the
    // dedicated one's 64 MiB.
    WriteValue(std::string(kBlockRoot) + "/sda4.size", std::to_string(262144ull * 512));
    WriteValue(std::string(kBlockRoot) + "/corvboot2.size", std::to_string(64ull << 20));
    AddDiskPartition({"sda", 1, 2048, 4982527, 4980480, "fd", "Linux raid autodetect"});
    AddDiskPartition({"sda", 2, 4982528, 9176831, 4194304, "fd", "Linux raid autodetect"});
    AddDiskPartition({"sda", 4, 9176832, 9438975, 262144, "83", "Linux"});
    AddDiskPartition({"sda", 5, 9438976, 14421503, 4982528, "fd", "Linux raid autodetect"});
    InstallDeviceTools();

    std::string conf;
    // Keys come out in the map's sorted order, each as key="value" on its own line.
    for (const auto &[key, value] : options.boardFlags) {
        conf += key + "=\"" + value + "\"\n";
    }
    WriteFile("/etc.defaults/corvinfo.conf", conf);
}

// With the defaults, VERSION gets majorversion "7", minorversion "0", productversion "7.0" and
// buildnumber "7400". The work volume is only created as an empty directory.
void LayOutInstalledSystem(const InstalledSystem &system)
{
    WriteValue(std::string(kBlockRoot) + "/md0.size", std::to_string(system.systemPartitionBytes));
    const std::string version = std::to_string(system.major) + "." + std::to_string(system.minor);
    WriteFile("/etc.defaults/VERSION", "majorversion=\"" + std::to_string(system.major) + "\"\nminorversion=\"" +
                                           std::to_string(system.minor) + "\"\nbuildphase=\"0\"\nproductversion=\"" +
                                           version + "\"\nbuildnumber=\"" + std::to_string(system.build) + "\"\n");
    MakeDir(system.workVolume);
}

} // namespace appliance
