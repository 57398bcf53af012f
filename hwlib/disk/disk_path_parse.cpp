/*
 * Turns a disk or partition device path into a DISK_LOCATION. The port type that
 * CORVExternalDiskPortCheck reports picks the container. The device name picks the index by one of
 * four rules: expansion-unit letters, "nvc" paths (which also give a PCI slot), "sysd" numbering,
 * or the generic name index. CORVDiskPortToContainer and CORVDiskContainerGet share the same
 * port-to-container mapping but return only the container.
 */
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "hwlib/disk.h"
#include "hwlib/port.h"
#include "hwlib/ebox.h"
#include "shared/disk_paths.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The container bit of a port type; 0 for the ports that have none (boot
// device, isolated disk, blocked device, unknown).
int ContainerOfPort(int portType)
{
    switch (portType) {
    case DISK_PORT_INTERNAL:
        return DISK_CONTAINER_INTERNAL;
    case DISK_PORT_EUNIT:
        return DISK_CONTAINER_EUNIT;
    case DISK_PORT_USB:
    case DISK_PORT_OTHER:
    case DISK_PORT_SD:
        return DISK_CONTAINER_USB;
    case DISK_PORT_ESATA:
        return DISK_CONTAINER_ESATA;
    case DISK_PORT_CACHE:
        return DISK_CONTAINER_CACHE;
    case DISK_PORT_SYSTEM:
        return DISK_CONTAINER_SYSTEM;
    default:
        return 0;
    }
}

// The 1-based position of an expansion-unit disk in its unit's device list
// ("/dev/sdba"), 0 when no unit lists it. A partition is looked up by its
// disk: the units list disks.
int UnitDiskIndex(const char *szDisk)
{
    const std::string device = std::string(corv::disk::kDevPrefix) + szDisk;
    char unitName[32];
    // The lookup's zero-based position becomes 1-based; unitName receives the unit's name, but
    // only the position is used here.
    return 1 + CORVEBoxDiskUnitNameGet(device.c_str(), unitName, sizeof unitName);
}

} // namespace

int CORVDiskPathParse(const char *szPath, DISK_LOCATION *pLocation)
try {
    if (szPath == nullptr || pLocation == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    const int portType = CORVExternalDiskPortCheck(szPath);
    if (portType == DISK_PORT_UNKNOWN) {
        CORV_LOG("bad paramters: unknown device, disk path: %s", szPath);
        return -1;
    }
    const char *name = corv::disk::StripDev(szPath);
    char disk[32];
    // disk receives the bare disk name without the partition suffix; the expansion-unit lookup and
    // the "sysd" scan both read it, because units list whole disks.
    const int partition = CORVDiskPartitionNumGet(name, disk, sizeof disk);

    int container = ContainerOfPort(portType);
    // A recognised port with no container (boot device, isolated or blocked disk) still parses and
    // is filed as internal, whereas CORVDiskPortToContainer fails for the same port.
    if (container == 0) {
        CORV_LOG("Unknown diskType");
        container = DISK_CONTAINER_INTERNAL;
    }
    // Defaults for paths without them: slot -1 means no PCI slot, and unit 0 means the disk is in
    // no expansion unit.
    int slot = -1;
    int unit = 0;
    int index = 0;
    if (portType == DISK_PORT_EUNIT) {
        const char *letters = std::strncmp(name, "sd", 2) == 0 ? name + 2 : name;
        // 'a' is 0x61, so the first letter gives a 1-based unit. For "sdba", letters is "ba" and
        // unit is 2; its second letter is lowercase, so the index comes from unit 2's device list.
        // For "sdc", unit and index are both 3.
        unit = letters[0] - 0x60;
        const bool singleLetter = !std::islower(static_cast<unsigned char>(letters[1]));
        index = singleLetter ? unit : UnitDiskIndex(disk);
    } else if (std::strstr(szPath, "nvc") != nullptr) {
        if (CORVDiskIndexAndSlotGet(szPath, &index, &slot) != 0) {
            CORV_LOG("get disk index and slot fail");
            return -1;
        }
    } else if (std::strstr(szPath, "sysd") != nullptr) {
        // The trailing "*" is a literal that is never reached once %d has converted; for example,
        // "sysd3" gives index 3.
        if (sscanf(disk, "sysd%d*", &index) != 1) {
            CORV_LOG("failed to parse %s index from %s", "sysd", disk);
            return -1;
        }
    } else {
        // The name index is zero-based, while locations count from 1.
        index = CORVDiskIndexFromName(szPath) + 1;
    }
    // *pLocation is written only here, so every failing return leaves it unchanged.
    pLocation->index = index;
    pLocation->container = container;
    pLocation->unit = unit;
    pLocation->partition = partition;
    pLocation->pciSlot = slot;
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int CORVDiskPortToContainer(int portType, int *pContainer)
{
    const int container = ContainerOfPort(portType);
    // A null output pointer fails here too, with the same log line as an unknown port.
    if (container == 0 || pContainer == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Unknown diskType", CORV_SOURCE_FILE, __LINE__);
        return -1;
    }
    *pContainer = container;
    return 0;
}

int CORVDiskContainerGet(const char *szPath, int *pContainer)
{
    if (szPath == nullptr || pContainer == nullptr) {
        CORV_LOG("bad paramters");
        return -1;
    }
    // A path whose port has no container (or is unknown) fails with -1 rather than falling back to
    // internal.
    return CORVDiskPortToContainer(CORVExternalDiskPortCheck(szPath), pContainer);
}
