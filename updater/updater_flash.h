// The boot loader's flash (MTD) partitions: planning which images the patch
// rewrites and whether they fit, moving spare erase blocks between
// partitions, the raw backup, the erase/write/verify with retries, the
// rewrite of each partition's flash directory entry and the roll-back.
#pragma once

#include "corv_mtd_abi.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One flash partition or boot image to update. Template rows set only part,
// file and required; the rest starts at 0.
typedef struct {
    const char *part;     // flash directory name; boot images: name on the boot partition
    const char *file;     // image file in the patch directory
    uint32_t start;       // flash base address
    uint32_t datalen;     // bytes to write (or the directory's data length when unchanged)
    uint32_t size;        // partition size in bytes
    int32_t balance;      // spare erase blocks; negative when the image does not fit
    int32_t delta;        // erase blocks gained (+) or given away (-) by the balance
    int32_t fneedupdate;  // 1: rewrite
    int32_t required;     // 1: the patch must carry the image (boot images only)
} PATCHINFO;

// Rows of each working array: more than any template, so that the row after
// the last copied one is always empty.
#define UPDT_PATCHINFO_ROWS 16
#define UPDT_MTD_PATCHINFO_COUNT 6
#define UPDT_BOOT_PATCHINFO_COUNT 3
// Slots of the partition name/device table.
#define UPDT_MTD_DEVICE_SLOTS 15
#define UPDT_DEV_PATH_SIZE 64

// The constant templates, in the order the block balance depends on.
extern const PATCHINFO gMtdPatchInfoTemplate[UPDT_MTD_PATCHINFO_COUNT];
extern const PATCHINFO gBootPatchInfoTemplate[UPDT_BOOT_PATCHINFO_COUNT];

// The MTD (or boot-partition image) working array and the eMMC boot-image
// array, each with its count of copied rows.
extern PATCHINFO gPatchInfo[UPDT_PATCHINFO_ROWS];
extern int gPatchInfoCount;
extern PATCHINFO gEmmcPatchInfo[UPDT_PATCHINFO_ROWS];
extern int gEmmcPatchInfoCount;

// Copies a template into a working array and empties every row after it;
// returns the number of rows copied, or -1 when they do not leave an empty
// row.
int UPDTPatchInfoLoad(PATCHINFO *pArray, int cRows, const PATCHINFO *pTemplate, int cTemplate);

// Partition name → MTD device; the first empty slot ends the table.
typedef struct {
    const char *szName;
    const char *szDevice;
} UPDT_MTD_DEVICE;
extern UPDT_MTD_DEVICE gMtdDeviceTable[UPDT_MTD_DEVICE_SLOTS];
// Fills the table from the board's constant list.
void UPDTMtdDeviceTableInit(void);

// The flash directory's own device ("/dev/mtd5"), set by the update flow.
extern char gszDevMtdPartition[UPDT_DEV_PATH_SIZE];
// The flash erase-block size, from the directory device's geometry.
extern uint32_t gEraseBlockSize;

// The flash write's progress counters: done, total and base (weights: 5 per
// erased byte, 1 per written and per verified byte).
extern int64_t gFlashProgressDone;
extern int64_t gFlashProgressTotal;
extern int64_t gFlashProgressBase;

const char *SzUPDTGetDeviceByName(const char *szName);
int GetIdxByName(const char *szName, const FIS_ENTRY *pFisEntries, int cEntries);
int UPDTIsFixedPartition(const char *szName);

// The most bytes the patch's image file can take where this board's flash
// stage writes it: a partition that never moves or grows ("vendor", "RedBoot
// Config", the flash directory) its own size, any other flash image the
// whole flash, a boot image the boot partition; never more than the 32-bit
// lengths of the flash directory and the plan can hold. A place whose size
// cannot be read bounds nothing: the flash stage's own checks still apply.
uint64_t UPDTImageRoom(const char *szFile);

// Plans gPatchInfo against the flash directory: 0, or -1 after logging.
int UPDTInitPatchInfo(const FIS_ENTRY *pFisEntries, int cEntries);
// Sets one working row's place, size and spare erase blocks from its
// partition's entry: rewritten with an image of cbImage bytes (rewrite 1), or
// left as the entry has it. Returns the erase blocks its data takes.
int64_t UPDTPlanPatchRow(PATCHINFO *pEntry, const FIS_ENTRY *pFis, int rewrite, uint64_t cbImage,
                         uint32_t eraseSize);
// Moves spare erase blocks to the entries whose images outgrew them and
// lays the partitions out anew: 0, or -1 ("negative balance").
int ErrUPDTAdjustPartitionSize(PATCHINFO *pEntries, int cEntries);
// CRC and byte count of "/usr/bin/cksum <path>" (the tool's default
// algorithm) as text (16 bytes each): 0 when the tool could be started, else
// -1. Only two such results are ever compared with each other.
int UPDTDeviceCksum(const char *szPath, char szCrc[16], char szSize[16]);

// Raw copies of every directory entry's partition in "<patch dir>/b@ckup",
// marked complete once they are on disk. A complete backup already there was
// left by a run that never finished and is kept.
int UPDTBackupOldPartition(const FIS_ENTRY *pFisEntries, int cEntries);
// 1 when "<patch dir>/b@ckup" holds a complete backup, else 0.
int UPDTFlashBackupComplete(void);
// Takes the mark off the backup, synced, before its copies are removed, so
// that a stop while they go never leaves a backup a retry keeps as whole:
// 0, or -1 when the mark stays.
int UPDTFlashBackupUnmark(void);
// Erases, writes and verifies every planned partition, then rewrites its
// directory entry; a boot loader found on the flash already only gets its
// entry brought to the image's length.
int UPDTDoPatch(const FIS_ENTRY *pFisEntries, int cEntries);
int UPDTCopyFile(const char *szSource, const char *szDest, int64_t cbLength, int cbBuffer);
int UPDTVerifyFile(const char *szSource, const char *szDest, int64_t cbLength, int cbBuffer);
// Puts every rewritten partition back from the backup, with its old place,
// size and directory entry, and every other one that no longer matches the
// backup (a run that never finished may have written it).
int UPDTRollBack(const FIS_ENTRY *pFisEntries, int cEntries);

#ifdef __cplusplus
}

#include <string.h>

#include <string>

// A directory entry's name need not end in a NUL within its 16 bytes.
inline std::string UPDTFisEntryName(const FIS_ENTRY &entry)
{
    return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}
#endif
