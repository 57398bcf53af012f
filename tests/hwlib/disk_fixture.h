// A board with disks: four internal bays (sda-sdd), an eSATA port (sde), two
// USB ports (sdq, sdr), and what the M.2 adapter cards need.
#pragma once

#include "appliance.h"
#include "simulated_disks.h"

#include <dirent.h>
#include <string>
#include <syslog.h>

namespace disktest {

constexpr const char *kAppliance = "QX200";
// The M.2 card's bridge, its SATA controller behind the switch port, and the
// slot key of "/etc.defaults/extensionPorts" that names the bridge.
constexpr const char *kCardBridge = "pci0000:00/0000:00:01.0/0000:01:00.0";
constexpr const char *kCardSata = "pci0000:00/0000:00:01.0/0000:01:00.0/0000:02:01.0/0000:03:00.0";
constexpr const char *kCardNvme = "pci0000:00/0000:00:01.0/0000:01:00.0/0000:02:02.0/0000:04:00.0";

class DiskTest : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        appliance::SetBoardKeys({{"usbportcfg", "0x30000"},
                                 {"esataportcfg", "0x10"},
                                 {"internalportcfg", "0xf"},
                                 {"upnpmodelname", "QX200"}});
        appliance::SetKernelValue("corv_hw_version", std::string(kAppliance) + "-j\n");
    }

    // An internal disk in bay `bay` (1-4) on the board's AHCI controller.
    static std::string AddInternalDisk(int bay, appliance::SimulatedDisk disk = {})
    {
        disk.name = std::string("sd") + static_cast<char>('a' + bay - 1);
        disk.ataPort = bay;
        return appliance::AddDisk(disk);
    }

    // A SAS disk as a SAS host presents it.
    static appliance::SimulatedDisk SasDisk(const std::string &serial = "ZA1B2C3D")
    {
        appliance::SimulatedDisk disk;
        disk.interface = appliance::DiskInterface::kSas;
        disk.vendor = "SEAGATE";
        disk.model = "ST8000NM0075";
        disk.serial = serial;
        disk.firmware = "E004";
        return disk;
    }

    static std::string AddUsbDisk(const std::string &name, appliance::SimulatedDisk disk = {})
    {
        disk.name = name;
        disk.busPath = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0";
        disk.ataPort = 0;
        disk.hostDriver = "usb-storage";
        disk.interface = appliance::DiskInterface::kSat;
        return appliance::AddDisk(disk);
    }

    // One of the maker's M.2 cards (`id` 0-3) in the slot "pci<slot>", with
    // what the appliance model supports on it.
    static void AddM2Card(int id, int slot, bool supportsSata = true)
    {
        static const char *const kNames[] = {"KQ410", "KQ420", "HW60R2-K5", "KQ430"};
        appliance::PciDevice bridge{kCardBridge, "0x111d", "0x806e"};
        if (id <= 1) {
            bridge.word420 = static_cast<uint32_t>(id) << 7;
        } else {
            bridge = {kCardBridge, "0x1b21", "0x2824", CORV_MAKER_PCI_SUBSYSTEM_VENDOR, id == 2 ? "0x2002" : "0x3001"};
        }
        appliance::AddPciDevice(bridge);
        appliance::SetExtensionPorts({{"pci" + std::to_string(slot), "0000:01:00.0"}});
        appliance::WriteFile("/usr/corv/etc.defaults/adapter_cards.conf",
                             std::string("[") + kNames[id] + "_sup_sata]\n" + kAppliance + "=" +
                                 (supportsSata ? "yes" : "no") + "\n[" + kNames[id] + "_sup_nvme]\n" + kAppliance +
                                 "=yes\n");
    }

    // An M.2 SATA disk ("nvcN") on the card's SATA controller, ATA port `port`.
    static std::string AddM2SataDisk(const std::string &name, int port)
    {
        appliance::SimulatedDisk disk;
        disk.name = name;
        disk.busPath = kCardSata;
        disk.ataPort = port;
        disk.rotational = false;
        disk.model = "SAT5210-480G";
        return appliance::AddDisk(disk);
    }
};

// Descriptors this process holds open. Log once before the first count:
// the connection to the system logger opens with the first message.
inline int OpenDescriptors()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

} // namespace disktest
