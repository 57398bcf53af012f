// The boot loader's flash: its directory, the MTD partitions' geometry, and
// the requests that erase, lock, move and re-describe them.
#pragma once

#include "corv_mtd_abi.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fills pBuf (at least 32 bytes) with the partition's struct mtd_info_user.
int CORVMTDGetDeviceInfo(const char *szDevPath, void *pBuf, int cbBuf);

// Reads the flash directory up to its first erased entry. With a null buffer
// and size 0 only counts; otherwise copies the entries into pEntries. Stores
// the directory's byte count in *pcbRead and returns the number of entries.
int CORVMTDGetPartitionInfo(const char *szDevPath, FIS_ENTRY *pEntries, int cbBuf, int *pcbRead);

int CORVMTDModifyPartitionSize(const char *szDevPath, uint32_t flashAddress, uint32_t size);
int CORVMTDModifyFISEntry(const char *szDevPath, const MTD_FIS_ENTRY *pEntry);
int CORVMTDErasePartition(const char *szDevPath);
// Erases [start, start + length) through the caller's open descriptor,
// which stays open.
int CORVMTDErasePartitionRange(int fd, const char *szDevPath, uint32_t start, uint32_t length);
// lock 1 locks the whole partition; any other value unlocks it.
int CORVMTDILock(const char *szDevPath, int lock);
int CORVMTDUnlock(const char *szDevPath);
int CORVMTDOpenPartition(const char *szDevPath, int flags);

#ifdef __cplusplus
}
#endif
