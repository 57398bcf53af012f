// Disk enumeration: the disks of the appliance as a DISK_LIST, live from
// the ports or from the enumeration cache "/tmp/enumlist_det" that the
// hardware monitor daemon hwevd keeps (trusted only while hwevd runs).
// The list handed out is the caller's, freed with CORVDiskListFree; the
// sleeping-disk lists of a DISK_HIBERNATION_CHECK stay the caller's.
#pragma once

#include "hwlib/disk.h"

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// The containers to enumerate: a null record or mask pointer means all.
typedef struct DISK_ENUM_FILTER {
    int32_t *pContainer; // DISK_CONTAINER_* bits
} DISK_ENUM_FILTER;

// A device path ("/dev/sdq") in a list of sleeping disks.
typedef struct DISK_NAME_NODE {
    struct DISK_NAME_NODE *next;
    char szPath[]; // stored inline after the link
} DISK_NAME_NODE;

// Whose temperature the live enumeration must not read (not to wake them).
typedef struct DISK_HIBERNATION_CHECK {
    int32_t skipAll;            // 1: no temperature is read at all
    DISK_NAME_NODE *unitDisks;  // expansion-unit disks that are asleep
    DISK_NAME_NODE *usbDisks;   // USB disks that are asleep
} DISK_HIBERNATION_CHECK;

// The cache file's record: 312 bytes, the processor's byte order.
typedef struct DISK_ENUM_RECORD {
    int32_t index;
    int32_t pciSlot;
    int32_t container;
    int32_t unit;
    int32_t partition;
    char szName[16];
    char szPath[128];
    char szModel[128];
    uint8_t padding[4];
    uint64_t size;
    int32_t temperature;
    int32_t logicalBlockSize;
} DISK_ENUM_RECORD;

// The number of records with the list in *ppList (null when none); -1.
int CORVDiskInfoEnum(const DISK_ENUM_FILTER *pFilter, DISK_LIST **ppList);
// The same, always live.
int DiskInfoEnum(const DISK_ENUM_FILTER *pFilter, DISK_LIST **ppList);
// Appends the disks of one port type; the number appended, or -1.
int CORVDiskInfoEnumByType(DISK_LIST **ppList, int portType, const DISK_HIBERNATION_CHECK *pCheck);
// Rewrites the cache from a live enumeration: 0, or -1.
int CORVDiskInfoEnumSave(const DISK_HIBERNATION_CHECK *pCheck);
// One 312-byte record to the stream: 0, or -1 when it was not written whole.
int CORVDiskEnumRecordWrite(FILE *fp, const DISK_INFO *pInfo);

#ifdef __cplusplus
}
#endif
