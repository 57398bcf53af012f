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

#ifdef __cplusplus
}
static_assert(sizeof(FIS_ENTRY) == 256, "a flash directory entry is 256 bytes on flash");
static_assert(sizeof(MTD_PARTITION_SIZE) == 8, "request 0x40084D16 carries 8 bytes");
static_assert(sizeof(MTD_FIS_ENTRY) == 28, "request 0x401C4D17 carries 28 bytes");
#endif
