// The board around the disks: the platform driver "/dev/corvbios" and the
// SCSI hosts whose port-multiplier chips lead to expansion units.
#pragma once

#include "corv_bios_abi.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace appliance {

// "/dev/corvbios". eunitSupport is the driver's answer to the expansion-unit
// query (0 and 3 mean none); nullopt: a driver without that request. The
// board clock reads the platform clock's local time. Faults: "BIOS_EUNIT",
// "BIOS_SCHEDULE", "BIOS_CONTROL", "BIOS_CLOCK".
void LayOutPlatformDriver(std::optional<uint32_t> eunitSupport = 1);
// Every schedule and control record the driver received, in order.
std::vector<AUTO_POWERON_SCHEDULE> ScheduleRequests();
std::vector<EXTERNAL_CONTROL> ControlRequests();

// One SCSI host "/sys/class/scsi_host/host<number>/" (a link into
// "/sys/devices/..." as the kernel lays it). With info keys it leads to a
// port-multiplier chip: "corv_pm_info" holds the keys, "corv_pm_gpio" reads
// "gpio=0x0" until the chip model of the family named by "deviceid" (with
// "3726"/"3826" or "9705") answers the first value written. A failing
// write: the fault kind "gpio:host<number>".
struct ScsiHost {
    int number = 0;
    std::map<std::string, std::string> info;
    // The chip's registers before the test starts (3xxx: 1 to 6; 9705: 16 to 31).
    std::map<int, uint32_t> registers;
};

// A chip with the keys the driver writes: "deviceid" (the family's number),
// "vendorid", "EMID", "Unique", "corv_device_list" ("/dev/sdX,/dev/sdY"),
// "sata_host", "port_no", "error_handle" "no", "deepsleep_support" "no".
ScsiHost ExpansionChip(int number, const std::string &deviceId, const std::string &unique,
                       const std::vector<std::string> &disks, const std::string &emid = "0",
                       const std::string &sataHost = "ata1", const std::string &portNo = "0");
void AddScsiHost(const ScsiHost &host);

// The chip's registers now, and every value written to its GPIO file.
void SetChipRegister(int host, int reg, uint32_t value);
uint32_t ChipRegister(int host, int reg);
// The 3xxx chip's latched output word.
uint32_t ChipOutput(int host);
std::vector<uint32_t> GpioWrites(int host);
void ClearGpioWrites(int host);

// Stand-ins for "/sbin/reboot", "/sbin/poweroff" and "/sbin/halt" (links to
// systemctl on the build machine, which must never run): scripted tools that
// log their calls (ToolCalls) and exit 0.
void InstallPowerTools();

} // namespace appliance
