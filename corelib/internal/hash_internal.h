// Slot arithmetic shared by the string hash routines.
#pragma once

#include "corelib/hash.h"

#include <cstddef>

namespace corv::szhash {

static_assert(offsetof(SzHash, slots) == 4 * sizeof(int32_t) + sizeof(char *),
              "the header is five word-sized fields");

constexpr int kDefaultBuckets = 31;
constexpr int kMinArea = 512;

inline char *AreaStart(SzHash *hash)
{
    return reinterpret_cast<char *>(&hash->slots[hash->buckets]);
}

inline bool NeverUsed(const SzHashSlot &slot)
{
    return slot.szKey == nullptr && slot.szValue == nullptr;
}

// Home slot: the key's little-endian 4-byte groups (the last one padded with
// zero bytes) summed modulo 2^32, modulo the bucket count.
uint32_t Home(const char *szKey, int buckets);
// Slot of a live key, or -1.
int Lookup(const SzHash *hash, const char *szKey);
// Slot where a set of the key goes (its live slot or a free one), or -1.
int SlotForSet(const SzHash *hash, const char *szKey);
// Makes room for need more bytes of the string area, rebuilding the hash
// with more buckets when a quarter or less of them is free. *rebuilt tells
// whether *pHash is a new block. False when a rebuild failed (the old hash
// stays intact).
bool Reserve(SzHash **pHash, int need, bool *rebuilt);

} // namespace corv::szhash

namespace corv::szhash {
// Copies a new pair to the string area and points the slot at it.
void StoreNew(SzHash *hash, int index, const char *szKey, const char *szValue);
} // namespace corv::szhash
