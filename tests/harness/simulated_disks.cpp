/*
 * Builds the appliance's simulated hardware as files. For each disk, AddDisk lays a sysfs tree
 * from the controller down to the block device, with /dev entries and /sys class links, and writes
 * the drive model's answer blocks under /sim/disk/<name>/; SetDiskModelFile and DiskCommands later
 * change and read that directory. IdentifyBlock, SmartValuesBlock, SmartThresholdsBlock,
 * InquiryData and SerialNumberPage encode those answers byte by byte. The remaining functions add
 * PCI functions, NVMe namespaces, network interfaces and device-mapper devices to the same tree,
 * and write /proc/devices and the board configuration files. NextFreeHost reads the hosts already
 * linked, so disks added earlier shape the host numbers of later ones.
 */
#include "simulated_disks.h"

#include "appliance.h"
#include "appliance_system.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace appliance {
namespace {

namespace fs = std::filesystem;

constexpr const char *kDiskModels = "/sim/disk/";
constexpr size_t kBlock = 512;

// Stores a 16-bit word little-endian at byte 2*word: word 1 set to 0x1234 puts 0x34 in byte 2 and
// 0x12 in byte 3.
void PutWord(std::string &block, int word, uint16_t value)
{
    block[2 * word] = static_cast<char>(value & 0xFF);
    block[2 * word + 1] = static_cast<char>(value >> 8);
}

// An ATA string field: blank-padded, two characters per word, the first in
// the word's upper byte.
void PutAtaString(std::string &block, int firstWord, int words, const std::string &text)
{
    // Cuts the text to 2*words characters and pads it with blanks, then stores each pair swapped:
    // "SIM1.00" in words 23-26 becomes "SIM1.00 ", and word 23 gets 'I' in byte 46 and 'S' in byte
    // 47.
    std::string padded = text.substr(0, 2 * words);
    padded.resize(2 * words, ' ');
    for (int i = 0; i < words; ++i) {
        block[2 * (firstWord + i)] = padded[2 * i + 1];
        block[2 * (firstWord + i) + 1] = padded[2 * i];
    }
}

// The last byte makes the whole block sum to 0.
void SealChecksum(std::string &block)
{
    // Adds every byte but the last modulo 256, then stores the negation: a sum of 0x5A gives 0xA6,
    // and 0x5A + 0xA6 wraps to 0.
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < block.size(); ++i) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(block[i]));
    }
    block.back() = static_cast<char>(static_cast<uint8_t>(-sum));
}

// Cut to width, or blank-padded up to it.
std::string Padded(const std::string &text, size_t width)
{
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    return field;
}

void WriteLine(const std::string &path, const std::string &value)
{
    WriteFile(path, value + "\n");
}

// Creates the parent directories and removes any existing entry first, so laying the same link
// again replaces it instead of failing.
void Link(const std::string &target, const std::string &link)
{
    MakeDir(fs::path(link).parent_path().string());
    fs::remove(link);
    fs::create_symlink(target, link);
}

// The relative path from directory `from` to `to`, both absolute.
std::string Relative(const std::string &to, const std::string &from)
{
    // Purely lexical: no link is resolved, so both paths are taken as written.
    return fs::path(to).lexically_relative(from).string();
}

// Scans host0, host1 and so on under /sys/class/scsi_host and returns the first number not linked
// there; AddDisk creates that link, so the next call moves on.
int NextFreeHost()
{
    for (int host = 0;; ++host) {
        if (!Exists("/sys/class/scsi_host/host" + std::to_string(host))) {
            return host;
        }
    }
}

// sd names count their letters in base 26 with a=1 ("sdb" is 2, "sdaa" is 27) and take sixteen
// minors per disk: "sdb" partition 2 gives 8:18. The minor wraps modulo 256, so "sdq" (17) starts
// again at 8:0. Any other name gets major 259 with the partition number as minor.
std::string DevNumber(const std::string &name, int partition)
{
    if (name.rfind("sd", 0) == 0) {
        int index = 0;
        for (char c : name.substr(2)) {
            index = index * 26 + (c - 'a' + 1);
        }
        return "8:" + std::to_string(((index - 1) * 16 + partition) % 256);
    }
    return "259:" + std::to_string(partition);
}

void WriteModelFile(const std::string &disk, const std::string &file, std::string_view content)
{
    WriteFile(kDiskModels + disk + "/" + file, content, 0666);
}

// kMarvell, and any other value outside ATA, SAT and SAS, maps to "marvell".
std::string KindName(DiskInterface interface)
{
    switch (interface) {
    case DiskInterface::kAta:
        return "ata";
    case DiskInterface::kSat:
        return "sat";
    case DiskInterface::kSas:
        return "sas";
    default:
        return "marvell";
    }
}

// The block device's own attributes, its partitions and its nodes.
void LayBlockDevice(const std::string &blockDir, const std::string &name, uint64_t sectors, int logicalBlockSize,
                    bool rotational, const std::vector<int> &partitions)
{
    // sysfs sizes count 512-byte sectors.
    WriteLine(blockDir + "/size", std::to_string(sectors));
    WriteLine(blockDir + "/dev", DevNumber(name, 0));
    WriteLine(blockDir + "/queue/logical_block_size", std::to_string(logicalBlockSize));
    WriteLine(blockDir + "/queue/rotational", rotational ? "1" : "0");
    MakeDir(blockDir + "/slaves");
    MakeDir(blockDir + "/holders");
    // /sys/block/<name> points at the real directory by a path relative to /sys/block.
    Link(Relative(blockDir, "/sys/block"), "/sys/block/" + name);
    WriteFile("/dev/" + name, "", 0600);
    // The byte size for the simulated block layer is always sectors*512, whatever logicalBlockSize
    // is: the default 7814037168 sectors give 4000787030016 bytes.
    WriteLine("/sim/blk/" + name + ".size", std::to_string(sectors * 512));
    // Names ending in a digit take a "p" before the partition number: nvme0n1 gives nvme0n1p1,
    // while sda gives sda1.
    const bool pStyle = std::isdigit(static_cast<unsigned char>(name.back())) != 0;
    for (int number : partitions) {
        const std::string part = name + (pStyle ? "p" : "") + std::to_string(number);
        WriteLine(blockDir + "/" + part + "/partition", std::to_string(number));
        // Every partition gets a quarter of the disk's sectors, whatever its number.
        WriteLine(blockDir + "/" + part + "/size", std::to_string(sectors / 4));
        WriteLine(blockDir + "/" + part + "/dev", DevNumber(name, number));
        WriteFile("/dev/" + part, "", 0600);
    }
}

} // namespace

// Starts from 512 zero bytes. The fixed fields are written before data.words, so an entry there
// overrides word 0 or a string word. With signature false, bytes 510 and 511 keep whatever the
// words left there, and no checksum is written.
std::string IdentifyBlock(const IdentifyData &data)
{
    std::string block(kBlock, '\0');
    // Only the packet value has bit 15 set, the ATAPI mark that IdentifyData::packet stands for.
    PutWord(block, 0, data.packet ? 0x8580 : 0x0040);
    PutAtaString(block, 10, 10, data.serial);
    PutAtaString(block, 23, 4, data.firmware);
    PutAtaString(block, 27, 20, data.model);
    for (const auto &[word, value] : data.words) {
        PutWord(block, word, value);
    }
    if (data.signature) {
        block[510] = static_cast<char>(0xA5);
        SealChecksum(block);
    }
    return block;
}

std::string SmartValuesBlock(const std::vector<SmartAttribute> &attributes)
{
    std::string block(kBlock, '\0');
    // Bytes 0-1 hold revision 16. Each attribute then takes 12 bytes from byte 2: id, flags
    // little-endian, current and worst.
    PutWord(block, 0, 16);
    size_t at = 2;
    for (const auto &attribute : attributes) {
        block[at] = static_cast<char>(attribute.id);
        block[at + 1] = static_cast<char>(attribute.flags & 0xFF);
        block[at + 2] = static_cast<char>(attribute.flags >> 8);
        block[at + 3] = static_cast<char>(attribute.current);
        block[at + 4] = static_cast<char>(attribute.worst);
        // The raw value's low six bytes go little-endian into offsets 5-10, and offset 11 stays 0:
        // raw 0x0102 puts 0x02 at offset 5 and 0x01 at offset 6.
        for (int i = 0; i < 6; ++i) {
            block[at + 5 + i] = static_cast<char>((attribute.raw >> (8 * i)) & 0xFF);
        }
        at += 12;
    }
    SealChecksum(block);
    return block;
}

std::string SmartThresholdsBlock(const std::vector<std::pair<uint8_t, uint8_t>> &thresholds)
{
    std::string block(kBlock, '\0');
    PutWord(block, 0, 16);
    size_t at = 2;
    // Same 12-byte stride as the values block, so the n-th threshold lines up with the n-th
    // attribute; only id and threshold are written, and the rest stays 0.
    for (const auto &[id, threshold] : thresholds) {
        block[at] = static_cast<char>(id);
        block[at + 1] = static_cast<char>(threshold);
        at += 12;
    }
    SealChecksum(block);
    return block;
}

// The additional length of 31 counts the bytes after byte 4, which makes 36 in all; vendor,
// product and revision sit at 8, 16 and 32, blank-padded or cut to 8, 16 and 4.
std::string InquiryData(const std::string &vendor, const std::string &product, const std::string &revision)
{
    std::string data(36, '\0');
    data[2] = 0x06; // SPC-4
    data[3] = 0x02; // response data format
    data[4] = 31;   // additional length
    data.replace(8, 8, Padded(vendor, 8));
    data.replace(16, 16, Padded(product, 16));
    data.replace(32, 4, Padded(revision, 4));
    return data;
}

// Byte 1 holds the page code 80h and byte 3 the serial's length cast to one byte; the serial
// follows the 4-byte header unpadded.
std::string SerialNumberPage(const std::string &serial)
{
    std::string page(4, '\0');
    page[1] = static_cast<char>(0x80);
    page[3] = static_cast<char>(serial.size());
    return page + serial;
}

std::string AddDisk(const SimulatedDisk &disk)
{
    // A negative scsiHost takes the first free host number; an explicit one is used as given.
    const int host = disk.scsiHost >= 0 ? disk.scsiHost : NextFreeHost();
    const std::string h = std::to_string(host);
    std::string controller = "/sys/devices/" + disk.busPath;
    // An ataPort of 0 leaves out the ataN directory, so the SCSI host sits straight under the
    // controller.
    if (disk.ataPort > 0) {
        const std::string port = "ata" + std::to_string(disk.ataPort);
        controller += "/" + port;
        WriteLine(controller + "/ata_port/" + port + "/port_no", std::to_string(disk.ataPort));
    }
    const std::string hostDir = controller + "/host" + h;
    const std::string scsiHostDir = hostDir + "/scsi_host/host" + h;
    WriteLine(scsiHostDir + "/proc_name", disk.hostDriver);
    Link(Relative(scsiHostDir, "/sys/class/scsi_host"), "/sys/class/scsi_host/host" + h);

    // What the SCSI layer learnt from INQUIRY: libata fills it from the
    // IDENTIFY data, taking the firmware's last four characters.
    const bool ata = disk.interface != DiskInterface::kSas;
    // The default "82.00A82" has eight characters, so the revision becomes "0A82".
    std::string revision = disk.firmware.size() > 4 ? disk.firmware.substr(disk.firmware.size() - 4) : disk.firmware;
    const std::string inquiry = InquiryData(disk.vendor, disk.model, revision);
    // With the defaults this is
    // /sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0.
    const std::string deviceDir = hostDir + "/target" + h + ":0:0/" + h + ":0:0:0";
    // The sysfs fields are cut from the padded INQUIRY data, so vendor "ATA" reads "ATA" followed
    // by five blanks.
    WriteLine(deviceDir + "/vendor", inquiry.substr(8, 8));
    WriteLine(deviceDir + "/model", inquiry.substr(16, 16));
    WriteLine(deviceDir + "/rev", inquiry.substr(32, 4));
    WriteLine(deviceDir + "/state", disk.state);
    const std::string blockDir = deviceDir + "/block/" + disk.name;
    LayBlockDevice(blockDir, disk.name, disk.sectors, disk.logicalBlockSize, disk.rotational, disk.partitions);
    // Resolved from blockDir (…/0:0:0:0/block/sda), three levels up reach the target directory, so
    // the link ends at the SCSI device directory.
    Link("../../../" + h + ":0:0:0", blockDir + "/device");

    // Every drive's model gets kind, inquiry and vpd/80; the directory is made with mode 0777 and
    // WriteModelFile writes its files 0666.
    MakeDir(kDiskModels + disk.name, 0777);
    WriteModelFile(disk.name, "kind", KindName(disk.interface) + "\n");
    WriteModelFile(disk.name, "inquiry", inquiry);
    WriteModelFile(disk.name, "vpd/80", SerialNumberPage(disk.serial));
    // Only ATA, SAT and Marvell drives get IDENTIFY and SMART files; a SAS drive answers with
    // INQUIRY and the serial page alone.
    if (ata) {
        IdentifyData identify;
        identify.model = disk.model;
        identify.serial = disk.serial;
        identify.firmware = disk.firmware;
        // Word 217 is set from rotational: 7200 for a spinning disk, 1 otherwise.
        identify.words[217] = disk.rotational ? 7200 : 1;
        WriteModelFile(disk.name, "identify", IdentifyBlock(identify));
        // With no SMART attributes no SMART file is written; otherwise each attribute gets a
        // threshold of 0, in the same order.
        if (!disk.smart.empty()) {
            WriteModelFile(disk.name, "smart_values", SmartValuesBlock(disk.smart));
            std::vector<std::pair<uint8_t, uint8_t>> thresholds;
            for (const auto &attribute : disk.smart) {
                thresholds.emplace_back(attribute.id, 0);
            }
            WriteModelFile(disk.name, "smart_thresholds", SmartThresholdsBlock(thresholds));
        }
    }
    return blockDir;
}

void SetDiskModelFile(const std::string &disk, const std::string &file, std::string_view content)
{
    WriteModelFile(disk, file, content);
}

// Returns the lines of the commands log the drive model keeps, or nothing when the disk has
// received no request since the log was last cleared.
std::vector<std::string> DiskCommands(const std::string &disk)
{
    std::vector<std::string> lines;
    const std::string log = kDiskModels + disk + "/commands";
    if (!Exists(log)) {
        return lines;
    }
    std::istringstream in(ReadFile(log));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void ClearDiskCommands(const std::string &disk)
{
    // With the log removed, DiskCommands returns empty until the drive logs again.
    Remove(kDiskModels + disk + "/commands");
}

void AddPciDevice(const PciDevice &pci)
{
    const std::string dir = "/sys/devices/" + pci.path;
    WriteLine(dir + "/vendor", pci.vendor);
    WriteLine(dir + "/device", pci.device);
    WriteLine(dir + "/subsystem_vendor", pci.subsystemVendor);
    WriteLine(dir + "/subsystem_device", pci.subsystemDevice);
    // 4 KiB of zeros with word420 little-endian at 0x420: 0x12345678 is stored as 78 56 34 12.
    std::string config(4096, '\0');
    for (int i = 0; i < 4; ++i) {
        config[0x420 + i] = static_cast<char>((pci.word420 >> (8 * i)) & 0xFF);
    }
    WriteFile(dir + "/config", config);
}

void AddNvmeDisk(const std::string &name, const std::string &controllerPath)
{
    // The controller name is the part before the first 'n' from index 4, which skips the one in
    // "nvme": nvme0n1 gives nvme0, and nvme10n1 gives nvme10.
    const std::string controller = name.substr(0, name.find('n', 4));
    const std::string blockDir = "/sys/devices/" + controllerPath + "/nvme/" + controller + "/" + name;
    // A fixed namespace of 1000215216 sectors of 512 bytes, not rotational and with no partitions;
    // DevNumber gives it 259:0.
    LayBlockDevice(blockDir, name, 1000215216ULL, 512, false, {});
}

void AddNetworkDevice(const std::string &name, const std::string &pciPath)
{
    const std::string netDir = "/sys/devices/" + pciPath + "/net/" + name;
    // Every interface gets the same MAC address.
    WriteLine(netDir + "/address", "00:11:32:00:00:01");
    Link(Relative(netDir, "/sys/class/net"), "/sys/class/net/" + name);
    // Resolved from netDir, three levels up is the PCI function's parent, so the link ends at the
    // function itself.
    Link("../../../" + fs::path(pciPath).filename().string(), netDir + "/device");
}

// The slaves must already have /sys/block links: fs::canonical resolves each to its real directory
// and throws when it does not exist, and each slave link is laid relative to dir/slaves.
void AddDeviceMapper(const std::string &name, int minor, const std::vector<std::string> &slaves)
{
    const std::string dir = "/sys/devices/virtual/block/" + name;
    // The size is fixed at the default disk's sector count.
    WriteLine(dir + "/dev", "253:" + std::to_string(minor));
    WriteLine(dir + "/size", "7814037168");
    MakeDir(dir + "/slaves");
    MakeDir(dir + "/holders");
    Link(Relative(dir, "/sys/block"), "/sys/block/" + name);
    WriteFile("/dev/" + name, "", 0600);
    // Rewrites /proc/devices whole so that it lists device-mapper at 253.
    SetProcDevices(253);
    for (const auto &slave : slaves) {
        const std::string real = fs::canonical("/sys/block/" + slave).string();
        Link(Relative(real, dir + "/slaves"), dir + "/slaves/" + slave);
    }
}

void SetProcDevices(int dmMajor)
{
    // A fixed list, with the device-mapper line inserted after the sd majors and before 254 mdp;
    // 253 gives "253 device-mapper", right-aligned to three columns like the others.
    std::string text = "Character devices:\n  1 mem\n  4 /dev/vc/0\n  4 tty\n  5 /dev/tty\n  5 /dev/console\n"
                       " 10 misc\n 21 sg\n180 usb\n189 usb_device\n254 gpiochip\n\n"
                       "Block devices:\n  7 loop\n  8 sd\n  9 md\n 65 sd\n 66 sd\n";
    if (dmMajor > 0) {
        char line[32];
        snprintf(line, sizeof line, "%3d device-mapper\n", dmMajor);
        text += line;
    }
    BindProcFile("/proc/devices", text + "254 mdp\n259 blkext\n");
}

// Both tool names link to the one binary that TreeFile names. Any old entry is removed first with
// its error ignored, and only a failed link throws.
void InstallSgTools()
{
    // Built for the build machine: linked in place, even in a cross build.
    for (const char *tool : {"/usr/corv/bin/sg_raw", "/usr/corv/bin/sg_sat_identify"}) {
        MakeDir("/usr/corv/bin");
        std::error_code ec;
        fs::remove(tool, ec);
        fs::create_symlink(TreeFile(APPLIANCE_SG_TOOLS), tool, ec);
        if (ec) {
            throw std::runtime_error(std::string("link ") + tool + ": " + ec.message());
        }
    }
}

// Merges the keys into key="value" lines. Existing lines keep their place and drop their quotes on
// reading, lines without '=' are dropped, and for a key repeated in the file the first value wins.
// New keys are appended in the map's sorted order, and every value is written quoted: a file
// holding a="1" and b=2, given {b:3, c:4}, becomes a="1", b="3", c="4".
void SetBoardKeys(const std::map<std::string, std::string> &keys)
{
    constexpr const char *kConf = "/etc.defaults/corvinfo.conf";
    std::map<std::string, std::string> merged;
    std::vector<std::string> order;
    if (Exists(kConf)) {
        std::istringstream in(ReadFile(kConf));
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            std::string key = line.substr(0, eq);
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            if (merged.emplace(key, value).second) {
                order.push_back(key);
            }
        }
    }
    for (const auto &[key, value] : keys) {
        if (merged.find(key) == merged.end()) {
            order.push_back(key);
        }
        merged[key] = value;
    }
    std::string conf;
    for (const auto &key : order) {
        conf += key + "=\"" + merged[key] + "\"\n";
    }
    WriteFile(kConf, conf);
}

// Replaces the whole file and writes the slots in sorted key order; nothing of the previous
// content is kept.
void SetExtensionPorts(const std::map<std::string, std::string> &pci)
{
    std::string text = "[pci]\n";
    for (const auto &[slot, address] : pci) {
        text += slot + "=\"" + address + "\"\n";
    }
    WriteFile("/etc.defaults/extensionPorts", text);
}

} // namespace appliance
