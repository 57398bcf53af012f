// Disks: the disk record and its list, device names and paths, where a disk
// sits, the questions asked about one disk (attributes, per-disk caches,
// temperature), the M.2 adapter cards and device-mapper devices.
#pragma once

#include "corelib/szlist.h"

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Container bits of a disk location.
enum {
    DISK_CONTAINER_INTERNAL = 0x01,
    DISK_CONTAINER_EUNIT = 0x02,
    DISK_CONTAINER_USB = 0x04, // USB, other external and SD/eMMC ports
    DISK_CONTAINER_ESATA = 0x08,
    DISK_CONTAINER_CACHE = 0x20,
    DISK_CONTAINER_SYSTEM = 0x80,
};

typedef struct DISK_LOCATION {
    int32_t index;     // 1-based within its container
    int32_t container; // one DISK_CONTAINER_* bit
    int32_t unit;      // expansion unit (1 for the first), else 0
    int32_t partition; // 0 for a whole disk
    int32_t pciSlot;   // slot of the M.2 adapter card, else -1
} DISK_LOCATION;

typedef struct DISK_INFO {
    DISK_LOCATION location;
    char szName[16];   // "sda": no "/dev/", no partition
    char szPath[128];  // "/dev/sda": always the whole disk
    char szModel[128];
    uint64_t size;     // bytes
    int32_t temperature; // degrees Celsius; 0 not read, -1 unknown
    int32_t secureErasing;
    int32_t logicalBlockSize; // bytes; 0 while the disk is being erased
} DISK_INFO;

typedef struct DISK_LIST {
    DISK_INFO *info;
    struct DISK_LIST *next;
} DISK_LIST;


// Records and lists.
int CORVDiskInfoGet(const char *szPath, DISK_INFO **ppInfo);
int CORVDiskInfoTempGet(const char *szPath, DISK_INFO **ppInfo);
void CORVDiskInfoFree(DISK_INFO *pInfo);
void CORVDiskListPush(DISK_LIST **ppList, DISK_INFO *pInfo);
void CORVDiskListFree(DISK_LIST *pList);
// Drops the nodes for which the callback answers non-zero; the number kept.
int CORVDiskListFilter(DISK_LIST **ppList, int (*filter)(const DISK_LIST *node));
int CORVDiskListSysdFilter(const DISK_LIST *node);
// 0 for null, 1 when the path contains "sysd", 2 otherwise.
int CORVDiskIsSysdPath(const char *szPath);

// Paths and names.
int CORVDiskPathParse(const char *szPath, DISK_LOCATION *pLocation);
int CORVDiskIndexFromName(const char *szPath);
int CORVDiskIndexAndSlotGet(const char *szPath, int *pIndex, int *pSlot);
int CORVDiskPortToContainer(int portType, int *pContainer);
int CORVDiskContainerGet(const char *szPath, int *pContainer);
int CORVDiskPartitionNumGet(const char *szName, char *szDisk, int cbDisk);
int CORVDiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int cbDiskPath);
int CORVDevNameGet(const char *szPath, char *szDevName, int cbDevName);
int CORVDevPartitionGet(const char *szDevPartName, char *szDevName, int cbDevName);
const char *CORVDiskPathStripDev(const char *szPath);
int CORVDiskLnxDiskModelGet(const char *szPath, char *szModel, int cbModel);

// Attributes and the per-disk caches under "/run/corvstorage/disks/<name>/".
enum {
    DISK_CACHE_MODEL = 0,
    DISK_CACHE_SERIAL = 1,
    DISK_CACHE_IS_BUNDLE_SSD = 2,
    DISK_CACHE_TYPE = 3,
};
FILE *CORVDiskCacheFileOpen(const char *szPath, const char *szAttr);
int CORVDiskCacheFileIntGet(const char *szPath, const char *szAttr, int *pValue);
int CORVDiskCacheFileInt64Get(const char *szPath, const char *szAttr, long long *pValue);
int CORVDiskCacheFileStrGet(const char *szPath, const char *szAttr, char *szValue, int cbValue);
// 0 read; 1 no cache file; -1 error.
int CORVDiskAttrStrFromCacheGet(const char *szPath, int kind, char *szValue, int cbValue);
int CORVDiskTemperatureCacheGet(const char *szName);
int CORVDiskIsMaskSerial(const char *szPath);
int CORVDiskIsCorvanta(const char *szPath);
int CORVDiskIsSSD(const char *szPath);
int CORVDiskIsMvSocDriver(const char *szPath);
int CORVDiskIsMv1475Driver(const char *szPath);
// The disk's transport as the board decides it (the disk is not asked):
// DISK_PROTOCOL_SAS on a board with SAS, else 0 (not known).
enum {
    DISK_PROTOCOL_SATA = 1,
    DISK_PROTOCOL_SAS = 2,
};
int CORVDiskScsiProtocolGet(const char *szPath);
int CORVDiskIsSataDisk(const char *szPath);
int CORVDiskIsSecureErasing(const char *szPath);
int CORVDiskIsRunning(const char *szPath);
int CORVDiskCheckValid(const char *szPath);
int CORVDiskVendorGet(const char *szPath, char *szVendor, int cbVendor);
int CORVDiskLnxDiskVendorGet(const char *szPath, char *szVendor, int cbVendor);
// 1 when the disk's vendor matches the extended regular expression.
int CORVDiskVendorMatch(const char *szPath, const char *szPattern);
int CORVRegexMatch(const char *szText, const char *szPattern, int compileFlags, int matchFlags, int wholeText);
int CORVDiskLocateHostGet(const char *szPath, char *szHost, int cbHost, int fallback);
int CORVDiskLocateHostModelGet(const char *szPath, char *szHost, int cbHost, int fallback);
// Degrees Celsius; -1 unknown.
int CORVDiskTemperatureGet(const char *szPath);

// M.2 adapter cards.
enum {
    M2_CARD_KQ410 = 0,
    M2_CARD_KQ420 = 1,
    M2_CARD_HW60R2_K5 = 2,
    M2_CARD_KQ430 = 3,
    M2_CARD_ON_BOARD = 4,
    M2_CARD_UNKNOWN = 5,
};

// One card's identity as the PCI function of its bridge shows it in sysfs.
typedef struct M2_CARD_ROW {
    int32_t id;
    int32_t depthSata; // path components from the block device up to the bridge
    int32_t depthNvme;
    int32_t depthEth;
    const char *szVendor;
    const char *szDevice;
    const char *szSubsystemVendor; // both null: the configuration word decides
    const char *szSubsystemDevice;
    int32_t configOffset;
    int32_t configMask;
    int32_t configShift;
    int32_t configValue;
} M2_CARD_ROW;

int CORVM2AdapterCardModelGet(const char *szDevice);
int CORVM2AdapterCardModelGetByDir(const char *szDir);
const char *CORVM2AdapterCardNameGet(int id);
int M2CardRowMatch(const char *szDir, const M2_CARD_ROW *pRow);
int M2CardIdFileMatch(const char *szFile, const char *szText);

// Device mapper.
int CORVDiskIsDm(const char *szDevice);
int CORVDiskDmSlavesGet(const char *szDevice, SzList **ppslDiskList);
int CORVDiskDmDiskNameGet(const char *szDevice, char *szDiskName, int cbDiskName);
int CORVDiskDmPhysicalDisksGet(const char *szDevice, SzList **ppslDiskList);

// The appliance's hardware model text, line end included.
int CORVHwModelGet(char *szModel, int cbModel);

#ifdef __cplusplus
}

#include <memory>

namespace corv {

// Owner of a disk list for C++ callers: CORVDiskListFree on every path.
struct DiskListFree {
    void operator()(DISK_LIST *list) const { CORVDiskListFree(list); }
};
using DiskListPtr = std::unique_ptr<DISK_LIST, DiskListFree>;

} // namespace corv
#endif
