// The maker's drives and the disk compatibility database: whether a disk's
// model and firmware are supported by a build of the system (per-model JSON
// databases under "/var/lib/disk-compatibility/"), which disks are the
// maker's own drives, and which of its SSDs are bundle SSDs (the drive
// attribute database "drive_attribute.db").
#pragma once

#include "hwlib/disk.h"

#include <json-c/json.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum DISK_COMPAT_STATUS {
    DISK_COMPAT_ERROR = 0,
    DISK_COMPAT_SUPPORT = 1,
    DISK_COMPAT_UNVERIFIED = 2, // also an unknown word or a model not listed
    DISK_COMPAT_NOT_SUPPORT = 3,
    DISK_COMPAT_DISABLED = 4, // the board does not use the database
    DISK_COMPAT_NOT_SUPPORT_BUNDLE = 5, // not_support on one of the maker's drives
} DISK_COMPAT_STATUS;

typedef enum DRIVE_ATTR_KIND {
    DRIVE_ATTR_POWER_ON_HOUR = 0,
    DRIVE_ATTR_AVG_ERASE_COUNT = 1,
    DRIVE_ATTR_LATER_BAD_BLOCK_COUNT = 2,
} DRIVE_ATTR_KIND;

// Where a wear figure lies in a SMART attribute's raw value.
typedef struct DRIVE_SMART_ATTR {
    int32_t kind; // DRIVE_ATTR_KIND
    int32_t id;   // SMART attribute id
    int32_t shift;
    uint64_t mask;
    struct DRIVE_SMART_ATTR *next;
} DRIVE_SMART_ATTR;

typedef struct DRIVE_MODEL_CONF {
    int32_t bundleReserve1;
    int32_t badBlockCntThr;
    // later_bad_block_count, power_on_hour, avg_erase_count, in that order
    DRIVE_SMART_ATTR *pAttrs;
} DRIVE_MODEL_CONF;

enum {
    DRIVE_BUNDLE_TYPE_SSD = 1,
    DRIVE_BUNDLE_TYPE_DRIVE = 3,
};

// The verdict for the build and nano number; force non-zero checks even on
// a board that does not use the database.
int CORVDiskCompatibilityGet(const char *szDevice, int build, int nano, int force);
// The same for the installed build; 0 when it cannot be read.
int CORVDiskCompatibilityCurrentGet(const char *szDevice, int force);

// The internal, expansion-unit and cache disks (no system disk) that are
// the maker's drives (type 3) or bundle SSDs (type 1): their number with the
// list stored (freed with CORVDiskListFree); 0 with nothing stored; < 0.
int CORVDriveBundleDiskEnum(DISK_LIST **ppList, int type);
int CORVDriveBundleDriveEnum(DISK_LIST **ppList);
int CORVDriveBundleSsdEnum(DISK_LIST **ppList);
// 1 bundle SSD, 0 not, -1 error.
int CORVSsdBundleIsBundleSsd(const char *szDevice);
int SsdBundleIsBundleSsdNoCache(const char *szDevice);

// *ppConf must be null. 0 stored, 1 the model is not a bundle drive, 2 the
// model is not in the database, -1 error.
int CORVDriveBundleModelConfGet(const char *szDevice, DRIVE_MODEL_CONF **ppConf);
void CORVDriveBundleModelConfFree(DRIVE_MODEL_CONF **ppConf);
// A new reference to the disk's model entry of the drive attribute
// database (the caller puts it), or null with the error state set: 0x2000
// the model is not listed, 0x0700 no database, 0x0900 it does not parse.
json_object *CORVDriveBundleDriveAttributeDbGet(const char *szDevice);

// The steps of the units above.
int DiskCompatibilityZnmVersionGet(int *pBuild, int *pNano);
// The verdict of a firmware entry's timeline for a version text "%d.%d".
int DiskCompatibilityTimelineGet(json_object *pEntry, const char *szVersion, int *pVerdict);
// "/var/lib/disk-compatibility/<container>_v7.db" for the disk's place.
int DiskCompatibilityDbPathGet(const char *szDevice, char *szPath, int cbPath);
int DiskCompatibilityJsonStringGet(json_object *pObj, const char *szKey, char *szValue, int cbValue);
int DiskCompatibilityJsonArrayGet(json_object *pObj, const char *szKey, struct array_list **ppArray);
int DriveBundleSmartAttrGet(json_object *pAttrs, const char *szName, int kind, DRIVE_SMART_ATTR **ppAttr);
// List filters: non-zero drops the node.
int DriveBundleDriveFilter(const DISK_LIST *node);
int DriveBundleSsdFilter(const DISK_LIST *node);

#ifdef __cplusplus
}
#endif
