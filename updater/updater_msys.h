// The flash update of the fixed-layout boards: one flash device "/dev/mtd0"
// that the driver cuts into exactly eight partitions "/dev/mtd0".."/dev/mtd7"
// (no flash directory). It plans on the working array gPatchInfo, whose eight
// rows the caller fills with their partition and image names, re-partitions
// the flash when an image outgrows its partition, writes every partition
// with dd and rolls back from the raw backup of UPDTBackupOldPartition.
#pragma once

#include "updater_flash.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The flash: 967 erase blocks of 16 KiB.
#define UPDT_MSYS_ERASE_BLOCK 0x4000u
#define UPDT_MSYS_FLASH_BLOCKS 967

// Fills CORV_MSYS_PARTITIONS entries from the driver's partition table: the
// name of working row i, the size and data length the driver reports, and a
// flash base that follows the partitions before it. CORV_MSYS_PARTITIONS;
// -1 after logging.
int UPDTMSysGetPartitionInfo(FIS_ENTRY *pEntries);
// Plans gPatchInfo against that table, row i with entry i, with the images
// of the patch directory gszPatchDir: 0, or -1 after logging (also when the
// images and the data kept take more than the flash).
int UPDTMSysInitPatchInfo(const FIS_ENTRY *pEntries, int cEntries);
// Formats the flash and cuts it into partitions of the given erase-block
// counts (cBlocks must be CORV_MSYS_PARTITIONS): 0, or -1 after logging.
int UPDTMSysFormat(const uint32_t *pBlocks, int cBlocks);
// Writes the planned partitions (every one after a re-partition, those
// without an image from the backup). A re-partition whose images cannot all
// fit fails before the flash is formatted; *pfRepartitioned is set to 1 just
// before the format request, since from then on the old layout is gone even
// when a request fails. 0, or -1 after logging.
int UPDTMSysDoPatch(const FIS_ENTRY *pEntries, int cEntries, int *pfRepartitioned);
// Puts every partition back from the backup, after re-partitioning the flash
// to the old layout when fRepartitioned is 1; stops at the first failure.
// 0, or -1 after logging.
int UPDTMSysRollBack(const FIS_ENTRY *pEntries, int cEntries, int fRepartitioned);

#ifdef __cplusplus
}
#endif
