// The string hash: one heap block holding its header, the key/value slots
// (open addressing, linear probing) and copies of all keys and values.
#pragma once

#include "corelib/szlist.h"

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Never used: both null; live: key set; deleted: key null, value set.
typedef struct SzHashSlot {
    char *szKey;
    char *szValue;
} SzHashSlot;

typedef struct SzHash {
    int32_t area;     // bytes of the string area
    int32_t free;     // unused bytes of the string area
    int32_t buckets;  // slots
    int32_t items;    // live keys
    char *next;       // first unused byte of the string area
    SzHashSlot slots[];
} SzHash;

// Keys and values handed out point into the block: valid until the next set
// on the hash (which may rebuild it) or until it is freed.
SzHash *WLIBCSzHashAlloc(int size);
SzHash *WLIBCSzHashAllocator(int buckets, int size);
void WLIBCSzHashFree(SzHash *hash);
const char *WLIBCSzHashGetValue(const SzHash *hash, const char *szKey);
int WLIBCSzHashSetValue(SzHash **pHash, const char *szKey, const char *szValue);
const char *WLIBCSzHashRemoveKey(SzHash *hash, const char *szKey);
int WLIBCSzHashEnumKey(const SzHash *hash, SzList **pList);
// Writes "[section]" (when given) and every live pair with szFormat (null:
// "%s=%s\n") to an open stream that stays the caller's. 0, or -1.
int WLIBCSzHashFileHash2File(FILE *fp, const char *szSection, const SzHash *hash, const char *szFormat);

#ifdef __cplusplus
}
#endif
