/*
 * Provides the files that stand in for the platform driver "/dev/corvbios" and for the
 * port-multiplier chips, under "/sim/corvbios/" and "/sim/scsi_host/host<N>/". It also provides
 * accessors that let a test seed chip registers and read back what the code under test did. Driver
 * requests are read back as raw fixed-size records, and GPIO writes as one hex value per line.
 * AddScsiHost lays the sysfs tree as the kernel does, with a class link into "/sys/devices", and
 * then seeds the chip's registers.
 */
#include "simulated_board.h"

#include "appliance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace appliance {
namespace {

constexpr const char *kDriverState = "/sim/corvbios/";
constexpr const char *kChipState = "/sim/scsi_host/";

// "0x%x" prefixes zero too, so an unset value still reads as "0x0".
std::string Hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// A missing file means no request has arrived yet and gives an empty list. A size that is not a
// whole number of records throws rather than dropping the tail; e.g. 3 records of 12 bytes must be
// exactly 36 bytes.
template <typename Record>
std::vector<Record> ReadRecords(const std::string &file)
{
    std::vector<Record> records;
    if (!Exists(file)) {
        return records;
    }
    const std::string bytes = ReadFile(file);
    if (bytes.size() % sizeof(Record) != 0) {
        throw std::runtime_error(file + " holds a cut record");
    }
    for (size_t at = 0; at < bytes.size(); at += sizeof(Record)) {
        Record record;
        memcpy(&record, bytes.data() + at, sizeof record);
        records.push_back(record);
    }
    return records;
}

// E.g. host 2 gives "/sim/scsi_host/host2/".
std::string ChipDir(int host)
{
    return kChipState + std::string("host") + std::to_string(host) + "/";
}

// A missing file reads as 0. strtoul in base 16 accepts the "0x" prefix and stops at the newline.
uint32_t ReadHex(const std::string &path)
{
    if (!Exists(path)) {
        return 0;
    }
    return static_cast<uint32_t>(strtoul(ReadFile(path).c_str(), nullptr, 16));
}

} // namespace

// The eunit file is written only when a value is given; its absence is what stands for a driver
// without that request.
void LayOutPlatformDriver(std::optional<uint32_t> eunitSupport)
{
    WriteFile("/dev/corvbios", "", 0600);
    MakeDir(kDriverState);
    if (eunitSupport) {
        WriteFile(std::string(kDriverState) + "eunit", std::to_string(*eunitSupport) + "\n");
    }
}

std::vector<AUTO_POWERON_SCHEDULE> ScheduleRequests()
{
    return ReadRecords<AUTO_POWERON_SCHEDULE>(std::string(kDriverState) + "schedule");
}

std::vector<EXTERNAL_CONTROL> ControlRequests()
{
    return ReadRecords<EXTERNAL_CONTROL>(std::string(kDriverState) + "control");
}

// The disks are joined with commas, each with "/dev/" in front: {"sdb","sdc"} gives
// "/dev/sdb,/dev/sdc", and no disks give an empty value.
ScsiHost ExpansionChip(int number, const std::string &deviceId, const std::string &unique,
                       const std::vector<std::string> &disks, const std::string &emid, const std::string &sataHost,
                       const std::string &portNo)
{
    std::string list;
    for (const auto &disk : disks) {
        list += (list.empty() ? "/dev/" : ",/dev/") + disk;
    }
    ScsiHost host;
    host.number = number;
    host.info = {{"deviceid", deviceId},   {"vendorid", "0x1b4b"}, {"EMID", emid},
                 {"Unique", unique},       {"corv_device_list", list}, {"sata_host", sataHost},
                 {"port_no", portNo},      {"error_handle", "no"},  {"deepsleep_support", "no"}};
    return host;
}

// Host N sits under "ata<N+1>", so host0 is under ata1. The two corv_pm files exist only for hosts
// with info keys, whose lines follow the map's sorted key order. create_symlink fails when the
// link already exists, so adding the same host number twice throws.
void AddScsiHost(const ScsiHost &host)
{
    const std::string name = "host" + std::to_string(host.number);
    const std::string device =
        "/sys/devices/pci0000:00/0000:00:1f.2/ata" + std::to_string(host.number + 1) + "/" + name + "/scsi_host/" + name;
    MakeDir(device);
    WriteFile(device + "/proc_name", "ahci\n");
    if (!host.info.empty()) {
        std::string info;
        for (const auto &[key, value] : host.info) {
            info += key + "=" + value + "\n";
        }
        WriteFile(device + "/corv_pm_info", info);
        WriteFile(device + "/corv_pm_gpio", "gpio=0x0\n");
    }
    MakeDir("/sys/class/scsi_host");
    std::error_code ec;
    std::filesystem::create_symlink("../../devices/pci0000:00/0000:00:1f.2/ata" + std::to_string(host.number + 1) +
                                        "/" + name + "/scsi_host/" + name,
                                    "/sys/class/scsi_host/" + name, ec);
    if (ec) {
        throw std::runtime_error("link " + name + ": " + ec.message());
    }
    MakeDir(ChipDir(host.number));
    for (const auto &[reg, value] : host.registers) {
        SetChipRegister(host.number, reg, value);
    }
}

// Stored as one "0x..." line per register file, which ChipRegister reads back through ReadHex.
void SetChipRegister(int host, int reg, uint32_t value)
{
    WriteFile(ChipDir(host) + "reg" + std::to_string(reg), Hex(value) + "\n");
}

uint32_t ChipRegister(int host, int reg)
{
    return ReadHex(ChipDir(host) + "reg" + std::to_string(reg));
}

uint32_t ChipOutput(int host)
{
    return ReadHex(ChipDir(host) + "output");
}

// Each line of the log is one written value, in the order written. A missing log gives an empty
// list.
std::vector<uint32_t> GpioWrites(int host)
{
    std::vector<uint32_t> writes;
    const std::string log = ChipDir(host) + "gpio.log";
    if (!Exists(log)) {
        return writes;
    }
    std::istringstream lines(ReadFile(log));
    std::string line;
    while (std::getline(lines, line)) {
        writes.push_back(static_cast<uint32_t>(strtoul(line.c_str(), nullptr, 16)));
    }
    return writes;
}

// Afterwards, GpioWrites returns only the writes made from here on.
void ClearGpioWrites(int host)
{
    Remove(ChipDir(host) + "gpio.log");
}

// The empty scenario gives each tool no output and no status of its own, so a call is only logged.
void InstallPowerTools()
{
    for (const char *tool : {"/sbin/reboot", "/sbin/poweroff", "/sbin/halt"}) {
        InstallScriptedTool(tool, {});
    }
}

} // namespace appliance
