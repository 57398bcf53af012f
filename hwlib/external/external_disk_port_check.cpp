/*
 * Classifies a block device by the kind of port it sits on. CORVExternalDiskPortCheck first
 * handles blocked devices and names recognized by fixed substrings. It then strips the partition
 * number and any "/dev/" prefix and hands the bare name to ExternalDiskPortCfgCheck. That function
 * maps an "sd" disk index onto bit masks read once from the board configuration. An eSATA bit can
 * mean the port's own disk, a disk of an expansion unit when the unit enumeration lists the name,
 * or, for indices of 26 and up, a disk of the unit on that port.
 */
#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "hwlib/ebox.h"
#include "hwlib/disk.h"
#include "hwlib/port.h"
#include "shared/disk_paths.h"
#include "system_files.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The board's bays, one bit per disk index; read on the first
// classification. A USB mask of 0 counts as not read yet.
uint64_t gUsbMask = 0;
uint64_t gEsataMask = 0;
uint64_t gInternalMask = 0;
uint64_t gCacheMask = 0;

// Indices from 26 up belong to expansion units, 26 letters per unit.
constexpr int kLettersPerUnit = 26;

bool ReadMask(const char *szKey, uint64_t *pMask)
{
    char value[65];
    if (WLIBCFileGetKeyValue(corv::kBoardConf, szKey, value, sizeof value, 0) <= 0) {
        return false;
    }
    *pMask = strtoull(value, nullptr, 16);
    return true;
}

bool ReadPortConfiguration()
{
    // Only usbportcfg is required; the other masks stay 0 when their keys are missing.
    if (!ReadMask("usbportcfg", &gUsbMask)) {
        CORV_LOG("Get %s key from %s Error", "usbportcfg", corv::kBoardConf);
        return false;
    }
    ReadMask("esataportcfg", &gEsataMask);
    ReadMask("internalportcfg", &gInternalMask);
    ReadMask("cacheportcfg", &gCacheMask);
    return true;
}

// A mask has 64 bits: an index of 64 or more is in none.
bool InMask(uint64_t mask, long index)
{
    return index >= 0 && index < 64 && ((mask >> index) & 1) != 0;
}

// A disk on an eSATA port: the port's own disk, or one of an expansion
// unit's when a unit lists it.
int EsataPortType(const char *szName)
{
    char units[1024];
    if (CORVExternalDiskPortEnumEunit(0, units, sizeof units) != 0) {
        return DISK_PORT_ESATA;
    }
    return std::strstr(units, szName) != nullptr ? DISK_PORT_EUNIT : DISK_PORT_ESATA;
}

} // namespace

int ExternalDiskPortCfgCheck(const char *szName)
{
    if (szName == nullptr) {
        return DISK_PORT_UNKNOWN;
    }
    // The masks are loaded on the first call, and loaded again while the USB mask is still 0.
    if (gUsbMask == 0 && !ReadPortConfiguration()) {
        return DISK_PORT_UNKNOWN;
    }
    if (std::strncmp(szName, "isd", 3) == 0) {
        return DISK_PORT_ISOLATED;
    }
    if (std::strncmp(szName, "sd", 2) != 0) {
        syslog(LOG_DEBUG, "%s:%d expected sdx or /dev/sdx, not %s, not match any port type", CORV_SOURCE_FILE,
               __LINE__, szName);
        return DISK_PORT_UNKNOWN;
    }
    const int index = CORVDiskIndexFromName(szName);
    if (index < 0) {
        CORV_LOG("error or not supported disk path %s.", szName);
        return DISK_PORT_UNKNOWN;
    }
    if (gEsataMask != 0) {
        if (index < kLettersPerUnit) {
            if (InMask(gEsataMask, index)) {
                return EsataPortType(szName);
            }
        } else if (InMask(gEsataMask, index / kLettersPerUnit - 1)) {
            return DISK_PORT_EUNIT;
        }
    }
    // The order sets priority when an index is in several masks: eSATA, then internal, USB and
    // cache.
    if (InMask(gInternalMask, index)) {
        return DISK_PORT_INTERNAL;
    }
    if (InMask(gUsbMask, index)) {
        return DISK_PORT_USB;
    }
    if (InMask(gCacheMask, index)) {
        return DISK_PORT_CACHE;
    }
    return DISK_PORT_OTHER;
}

int CORVExternalDiskPortCheck(const char *szDevice)
{
    if (szDevice == nullptr) {
        CORV_LOG("device path should not be NULL");
        return DISK_PORT_UNKNOWN;
    }
    // A 0 from the validity check marks the device as blocked before any name test.
    if (CORVDiskCheckValid(szDevice) == 0) {
        syslog(LOG_INFO, "%s:%d The device %s is blocked", CORV_SOURCE_FILE, __LINE__, szDevice);
        return DISK_PORT_BLOCKED;
    }
    if (std::strstr(szDevice, "mmcblk") != nullptr) {
        return DISK_PORT_SD;
    }
    if (std::strstr(szDevice, "nvc") != nullptr) {
        if (CORVM2AdapterCardModelGet(szDevice) == M2_CARD_UNKNOWN) {
            CORV_LOG("Unkonwn port location of M.2 SATA device: %s", szDevice);
            return DISK_PORT_UNKNOWN;
        }
        return DISK_PORT_CACHE;
    }
    if (std::strstr(szDevice, "sysd") != nullptr) {
        return DISK_PORT_SYSTEM;
    }
    char disk[32];
    if (CORVDiskPartitionNumRemove(szDevice, disk, sizeof disk) != 0) {
        return DISK_PORT_UNKNOWN;
    }
    const char *dev = std::strstr(disk, "/dev/");
    // The name is what follows "/dev/" when that prefix is present, and otherwise the whole disk
    // name.
    const char *name = dev != nullptr ? dev + corv::disk::kDevPrefixLength : disk;
    if (std::strncmp(name, "corvboot", 8) == 0) {
        return DISK_PORT_BOOT;
    }
    return ExternalDiskPortCfgCheck(name);
}
