// Data volumes: the storage subsystem's volume table, volume records with
// their file-system numbers, volume paths and roots, the volume attribute,
// and the cluster file system's use of a volume.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Row status, task, location and container codes of the volume table.
enum {
    VOLUME_STATUS_NORMAL = 1,
    VOLUME_STATUS_CRASHED = 2,
    VOLUME_STATUS_NOT_SUPPORT = 3,
};
enum {
    VOLUME_TASK_NONE = 1,
    VOLUME_TASK_BUILDING = 2,
};
// Bits, so that one mask selects several locations.
enum {
    VOLUME_LOC_INTERNAL = 0x1,
    VOLUME_LOC_EUNIT = 0x2,
    VOLUME_LOC_USB = 0x4,
    VOLUME_LOC_ESATA = 0x8,
    VOLUME_LOC_INTERNAL_ALL = 0x3,
    VOLUME_LOC_EXTERNAL_ALL = 0xC,
};
enum {
    VOLUME_CNR_CROSS = 1,
    VOLUME_CNR_INTERNAL = 2,
    VOLUME_CNR_EUNIT = 4,
    VOLUME_CNR_OTHER = 8,
};

// Volume kinds, by mount path prefix.
enum {
    VOLUME_KIND_INTERNAL = 1,  // "/volume"
    VOLUME_KIND_X = 2,         // "/volumeX"
    VOLUME_KIND_USB = 4,       // "/volumeUSB"
    VOLUME_KIND_SATA = 8,      // "/volumeSATA"
    VOLUME_KIND_GLUSTER = 64,  // "/volumeGluster"
};

// Answers of a VolumeTableFilter callback; any other value keeps the row.
enum {
    VOLUME_TABLE_KEEP = 0,
    VOLUME_TABLE_DROP = 1,
    VOLUME_TABLE_KEEP_AND_STOP = 2,
    VOLUME_TABLE_ABORT = 3,
};

// Flags of the volume record enumerations.
enum {
    VOLUME_ENUM_WITH_BRICKS = 0x1, // keep volumes that hold cluster bricks
    VOLUME_ENUM_WITH_HIDDEN = 0x2, // keep volumes whose attribute hides them
};

// The attribute bit that hides a volume from the internal enumerations.
enum { VOLUME_ATTR_HIDDEN = 0x2 };

// The bit of the cluster-file-system role for a storage node.
enum { GLUSTER_ROLE_STORAGE_NODE = 0x1 };

typedef struct VolumeTableRow {
    char szDevice[128];
    char szMountPoint[128];
    int32_t status;
    int32_t task;
    int32_t container;
    int32_t location;
    struct VolumeTableRow *next;
} VolumeTableRow;

typedef struct VolumeTableFilter {
    int (*callback)(const VolumeTableRow *row, void *arg);
    void *arg;
} VolumeTableFilter;

typedef struct VolumePath {
    int32_t number;
    int32_t kind;
} VolumePath;

typedef struct VolumePathRoot {
    char szRoot[128];
    int32_t kind;
} VolumePathRoot;

typedef struct VolInfo {
    int32_t number;
    int32_t kind;
    int32_t container;
    int32_t fsType;         // FS_INFO type, -1 without file-system information
    char szDevice[32];
    int32_t hasFSInfo;
    char szMountPoint[32];
    uint64_t cbAvail;
    uint64_t cbTotal;
    int32_t usable;
    struct VolInfo *next;
} VolInfo;

// Rows kept by the filter, in the reverse of their file order. A missing
// table is an empty list. 0, or -1.
int CORVVolumeTableEnum(VolumeTableRow **pList, const VolumeTableFilter *filter);
void CORVVolumeTableFree(VolumeTableRow *list);
// Filter callback: arg points to a uint32_t location mask (null: 0).
int CORVVolumeTableLocationFilter(const VolumeTableRow *row, void *arg);

// Internal volumes sorted by number, or null.
VolInfo *CORVVolumeMountVolInfoEnum(int firstOnly, int flags);
// Internal volumes (mask 0, or bits 0x1/0x2) then external ones (bits 0x4/0x8).
VolInfo *CORVVolumeMountVolAllEnum(int firstOnly, uint32_t locationMask, int flags);
void CORVVolumeMountVolInfoFree(VolInfo *list);
// Appends records for the rows to *pList. 0, or -1 (the list untouched).
int CORVVolumeInfoListGetByTable(VolInfo **pList, VolumeTableRow *rows, int firstOnly, int flags);
// Sorts by number; returns the new head.
VolInfo *CORVVolumeMountVolInfoSort(VolInfo *list);

// 1 parsed, 0 not a supported volume path, -1 bad arguments.
int CORVVolumePathParse(const char *szPath, VolumePath *pPath);
int CORVVolumePathRootGet(const char *szPath, VolumePathRoot *pRoot);
int CORVVolumeAttributeGet(const char *szPath, int32_t *pAttr);
// 1 the volume holds cluster bricks, 0 not, -1 error.
int CORVVolumeIsUsedByGlusterfs(const char *szPath);

int CORVGlusterRoleGet(void);
int CORVGlusterRoleHas(int roleBits);
int CORVGlusterIsStorageNode(void);
int CORVGlusterIdGet(char *szBuf, int cbBuf);
int CORVGlusterConfValueGet(const char *szKey, char *szBuf, int cbBuf);
int CORVGlusterConfRoleGet(void);

#ifdef __cplusplus
}
#endif
