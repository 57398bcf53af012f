// The appliance's disks as the kernel shows them (the sysfs tree, the device
// nodes) and as they answer requests (the drive models of the platform
// layer under "/sim/disk/<name>/"), plus the PCI devices, the board keys and
// the data blocks that disks hand out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appliance {

// IDENTIFY DEVICE data: strings in ATA's byte-swapped words, and the
// signature and checksum byte that make the block sum to 0.
struct IdentifyData {
    std::string model = "SIM DISK 4000";   // words 27-46
    std::string serial = "SIM0000001";     // words 10-19
    std::string firmware = "SIM1.00";      // words 23-26
    bool packet = false;                   // word 0 bit 15: an ATAPI device
    bool signature = true;                 // byte 510 A5h with the checksum in 511
    std::map<int, uint16_t> words = {};    // any other words, by number
};
std::string IdentifyBlock(const IdentifyData &data);

// One entry of the SMART data: raw is the 48-bit raw value.
struct SmartAttribute {
    uint8_t id;
    uint64_t raw = 0;
    uint8_t current = 100;
    uint8_t worst = 100;
    uint16_t flags = 0x0022;
};
// SMART READ DATA: revision 16, the entries from byte 2, the checksum byte.
std::string SmartValuesBlock(const std::vector<SmartAttribute> &attributes);
// SMART READ THRESHOLDS: {id, threshold} entries and the checksum byte.
std::string SmartThresholdsBlock(const std::vector<std::pair<uint8_t, uint8_t>> &thresholds);

// Standard INQUIRY data (36 bytes) and the unit serial number page (80h).
std::string InquiryData(const std::string &vendor, const std::string &product, const std::string &revision);
std::string SerialNumberPage(const std::string &serial);

// How the kernel reaches the drive (which requests it accepts).
enum class DiskInterface { kAta, kSat, kSas, kMarvell };

struct SimulatedDisk {
    std::string name = "sda";
    // The controller's directory under "/sys/devices": a PCI function, or a
    // USB interface ("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0").
    std::string busPath = "pci0000:00/0000:00:1f.2";
    // The "ataN" level between controller and SCSI host, with its port
    // number; 0: none (USB, SAS).
    int ataPort = 1;
    // The SCSI host number; -1 takes the next free one.
    int scsiHost = -1;
    // The SCSI host driver's "proc_name".
    std::string hostDriver = "ahci";
    uint64_t sectors = 7814037168ULL;
    int logicalBlockSize = 512;
    bool rotational = true;
    // As the drive reports them; sysfs shows the INQUIRY fields, cut and
    // blank-padded to 8 and 16 characters as the kernel does. An ATA drive's
    // vendor reads "ATA".
    std::string model = "WDC WD40EFRX-68N32N0";
    std::string vendor = "ATA";
    std::string serial = "WD-WCC7K0000001";
    std::string firmware = "82.00A82";
    std::string state = "running";
    std::vector<int> partitions = {};
    DiskInterface interface = DiskInterface::kAta;
    // SMART data of an ATA drive (none: the drive aborts SMART reads).
    std::vector<SmartAttribute> smart = {};
};

// Lays the disk's sysfs tree with its "/sys/block/<name>" link and
// "/sys/class/scsi_host/hostN", "/dev/<name>" and its partitions, and the
// drive model with its IDENTIFY data, SMART tables and INQUIRY data.
// Returns the disk's real directory in sysfs.
std::string AddDisk(const SimulatedDisk &disk);

// A file of a drive's model ("power_mode", "scsi_sense", "log_page/0d", ...;
// see platform/sim/disk_model.h), and the requests the drive received.
void SetDiskModelFile(const std::string &disk, const std::string &file, std::string_view content);
std::vector<std::string> DiskCommands(const std::string &disk);
void ClearDiskCommands(const std::string &disk);

// The maker's SCSI pass-through tools "/usr/corv/bin/sg_raw" and
// "/usr/corv/bin/sg_sat_identify": they send their command to the drive
// model as the kernel would carry it (the disk logs it among its requests)
// and print the answer to standard output in sg3-utils' layout.
void InstallSgTools();

// A PCI function under "/sys/devices/<path>" with its ids and a 4 KiB
// configuration space holding `word420` at offset 0x420 (little-endian).
struct PciDevice {
    std::string path;                  // "pci0000:00/0000:00:01.0/0000:01:00.0"
    std::string vendor;                // "0x111d"
    std::string device;
    std::string subsystemVendor = "0x0000";
    std::string subsystemDevice = "0x0000";
    uint32_t word420 = 0;
};
void AddPciDevice(const PciDevice &pci);

// An NVMe namespace on a controller (a PCI function's path), and a network
// interface's "/sys/class/net/<name>/device" link to its PCI function.
void AddNvmeDisk(const std::string &name, const std::string &controllerPath);
void AddNetworkDevice(const std::string &name, const std::string &pciPath);

// A device-mapper device "/sys/block/<name>" (major 253) whose slaves are
// the named disks, laid in already; "/proc/devices" then names the driver.
void AddDeviceMapper(const std::string &name, int minor, const std::vector<std::string> &slaves);
// "/proc/devices" as the kernel lists it, with "device-mapper" at `dmMajor`
// among the block devices (0: no such line).
void SetProcDevices(int dmMajor = 253);

// Keys of "/etc.defaults/corvinfo.conf", merged into what is there.
void SetBoardKeys(const std::map<std::string, std::string> &keys);
// The [pci] section of "/etc.defaults/extensionPorts": slot key -> PCI address.
void SetExtensionPorts(const std::map<std::string, std::string> &pci);

} // namespace appliance
