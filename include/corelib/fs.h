// Mounted file systems (records from the mount table and statfs) and
// directory paths created with their parents.
#pragma once

#include "corelib/szlist.h"

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// File-system type codes of FS_INFO.
enum {
    FS_TYPE_VFAT = 0,
    FS_TYPE_EXT3 = 1, // ext2, ext3 and tmpfs
    FS_TYPE_EXT4 = 2,
    FS_TYPE_BTRFS = 3,
    FS_TYPE_NTFS = 5,
    FS_TYPE_CIFS = 6,
    FS_TYPE_HFSPLUS = 7,
    FS_TYPE_ISO9660 = 8,
    FS_TYPE_UDF = 9,
    FS_TYPE_GLUSTERFS = 10,
    FS_TYPE_UBIFS = 11,
    FS_TYPE_GVFS = 12,
    FS_TYPE_AUFS = 13,
    FS_TYPE_NFS = 14,
    FS_TYPE_EXFAT = 18,
    FS_TYPE_ARCVFS = 20,
    FS_TYPE_DEDUP = 22,
};

// FS_INFO status.
enum {
    FS_STATUS_NORMAL = 1,
    FS_STATUS_RO_OR_CORRUPT = 2,
};

typedef struct FS_INFO {
    char szMountPoint[256]; // as requested, cut to 255 bytes
    char szDevice[256];     // the mount table's source field
    uint64_t cbAvail;       // bytes available to unprivileged users
    uint64_t cbTotal;
    int32_t status;
    int32_t type;
    uint64_t freeInodes;
    uint64_t totalInodes;
} FS_INFO;

// FSPathFilter flags; 0 takes every mount.
enum {
    FS_PATH_RW = 0x1,
    FS_PATH_RO = 0x2,
};

typedef struct FSPathFilter {
    const char *szPrefix; // mount-point prefix; null takes any
    int32_t flags;
} FSPathFilter;

// One slot per item of the list, in list order; a slot stays null for a
// mount point that is not mounted or not reportable. The caller frees each
// record with CORVFSInfoFree and the array with free(). Returns the number
// of records, or -1 (the array is then null).
int FSInfoGetAll(SzList *list, FS_INFO ***rgpFSInfo);
// 1 with the record, 0 not mounted (null record), -1 on error.
int CORVFSInfoGet(const char *szMountPoint, FS_INFO **ppFSInfo);
void CORVFSInfoFree(FS_INFO *pFSInfo);
// Appends the matching mount points to *pList (not cleared; duplicates kept).
int CORVFSPathEnum(const FSPathFilter *filter, SzList **pList);
// Bytes available under szPath; 0 on any failure.
uint64_t CORVFSGetFSAvailSize(const char *szPath);
// Creates szPath and its missing parents. force: replace a non-directory in
// the way. uid and gid -1: owner unchanged; mode -1: 0777 under the umask,
// any other mode exactly. *pszFailPos (if given) points into szPath at the
// "/" or end that closes the last component handled.
int CORVFSMkdirP(const char *szPath, const char **pszFailPos, int force, uid_t uid, gid_t gid, int mode);

#ifdef __cplusplus
}
#endif
