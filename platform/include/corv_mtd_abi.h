// The records and request numbers of the appliance's MTD driver, as its
// kernel defines them. The vendor request numbers are literal: they encode
// the 32-bit ARM record sizes and must not be rebuilt with _IOW on a host
// whose sizes differ.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Moves or resizes the partition whose device is open.
#define CORV_MTD_REQ_PARTITION_SIZE 0x40084D16u
// Rewrites the flash directory entry of the given name.
#define CORV_MTD_REQ_FIS_ENTRY 0x401C4D17u

// Boards whose single flash device "/dev/mtd0" is cut into a fixed number of
// partitions by the driver rather than by a flash directory. The size field
// of these numbers is that of a pointer on the appliance: the driver copies
// the records below through it.
#define CORV_MSYS_PARTITIONS 8
// Reads every partition's size and data length (MSYS_PARTITION_TABLE).
#define CORV_MTD_REQ_MSYS_GET_PARTITIONS 0x80044D1Au
// Formats the whole flash as the given number of erase units (a uint32_t).
#define CORV_MTD_REQ_MSYS_FORMAT 0x40044D18u
// Cuts the formatted flash into partitions of the given erase-block counts
// (MSYS_PARTITION_BLOCKS).
#define CORV_MTD_REQ_MSYS_PARTITION 0x40044D19u

// The boot loader's flash directory entry, 256 bytes on flash, little-endian.
typedef struct {
    char name[16];
    uint32_t flash_base;
    uint32_t mem_base;
    uint32_t size;
    uint32_t entry_point;
    uint32_t data_length;
    uint8_t padding[212];
    uint32_t desc_cksum;
    uint32_t file_cksum;
} FIS_ENTRY;

typedef struct {
    uint32_t start;
    uint32_t size;
} MTD_PARTITION_SIZE;

typedef struct {
    char name[16];
    uint32_t flash_base;
    uint32_t size;
    uint32_t data_length;
} MTD_FIS_ENTRY;

typedef struct {
    struct {
        uint32_t size;         // bytes
        uint32_t data_length;  // bytes in use
    } partition[CORV_MSYS_PARTITIONS];
} MSYS_PARTITION_TABLE;

typedef struct {
    uint32_t blocks[CORV_MSYS_PARTITIONS];
} MSYS_PARTITION_BLOCKS;

#ifdef __cplusplus
}
static_assert(sizeof(FIS_ENTRY) == 256, "a flash directory entry is 256 bytes on flash");
static_assert(sizeof(MTD_PARTITION_SIZE) == 8, "request 0x40084D16 carries 8 bytes");
static_assert(sizeof(MTD_FIS_ENTRY) == 28, "request 0x401C4D17 carries 28 bytes");
static_assert(sizeof(MSYS_PARTITION_TABLE) == 64, "request 0x80044D1A fills eight {size, data length} pairs");
static_assert(sizeof(MSYS_PARTITION_BLOCKS) == 32, "request 0x40044D19 carries eight block counts");
#endif
