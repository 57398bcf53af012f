/*
 * Keeps an open-addressed string table in one block: linearly probed slots, followed by an area
 * where key and value bytes are packed. Lookup and SlotForSet probe from Home's slot. They stop at
 * a slot whose two pointers are null and pass over deleted slots, which keep their value pointer.
 * StoreNew appends pairs to the area, and Reserve, called before a store, may replace the whole
 * block through Rebuild.
 */
#include "corelib/hash.h"
#include "hash_internal.h"

#include <cstdlib>
#include <cstring>

namespace corv::szhash {

uint32_t Home(const char *szKey, int buckets)
{
    auto *bytes = reinterpret_cast<const unsigned char *>(szKey);
    size_t len = std::strlen(szKey);
    uint32_t sum = 0;
    for (size_t i = 0; i < len; i += 4) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4 && i + b < len; ++b) {
            word |= static_cast<uint32_t>(bytes[i + b]) << (8 * b);
        }
        // For example, the key "AB" gives 0x41 + 0x42 * 256 = 16961, and 16961 % 31 = 4.
        sum += word;
    }
    return sum % static_cast<uint32_t>(buckets);
}

int Lookup(const SzHash *hash, const char *szKey)
{
    int home = static_cast<int>(Home(szKey, hash->buckets));
    // The probe makes at most one full round of the buckets, so a table with no never-used slot
    // still ends with -1.
    for (int i = home, step = 0; step < hash->buckets; ++step, i = (i + 1) % hash->buckets) {
        const SzHashSlot &slot = hash->slots[i];
        if (slot.szKey != nullptr && std::strcmp(slot.szKey, szKey) == 0) {
            return i;
        }
        if (NeverUsed(slot)) {
            return -1;
        }
    }
    return -1;
}

int SlotForSet(const SzHash *hash, const char *szKey)
{
    int home = static_cast<int>(Home(szKey, hash->buckets));
    const SzHashSlot &homeSlot = hash->slots[home];
    if (NeverUsed(homeSlot) || (homeSlot.szKey != nullptr && std::strcmp(homeSlot.szKey, szKey) == 0)) {
        return home;
    }
    // A deleted home slot is not itself reused.
    int remembered = -1;
    for (int i = (home + 1) % hash->buckets; i != home; i = (i + 1) % hash->buckets) {
        const SzHashSlot &slot = hash->slots[i];
        if (slot.szKey != nullptr) {
            if (std::strcmp(slot.szKey, szKey) == 0) {
                return i;
            }
            continue;
        }
        // The first deleted or never-used slot after home is kept, and probing goes on in case the
        // key lies further along.
        if (remembered < 0) {
            remembered = i;
        }
        if (slot.szValue == nullptr) {
            break;
        }
    }
    return remembered;
}

void StoreNew(SzHash *hash, int index, const char *szKey, const char *szValue)
{
    size_t keyBytes = std::strlen(szKey) + 1;
    size_t valueBytes = std::strlen(szValue) + 1;
    char *key = hash->next;
    std::memcpy(key, szKey, keyBytes);
    std::memcpy(key + keyBytes, szValue, valueBytes);
    // The caller must have room in the area, which Reserve ensures. For example, key "ab" and
    // value "x" take 3 + 2 = 5 bytes, with the value right after the key's terminator.
    hash->slots[index] = SzHashSlot{key, key + keyBytes};
    hash->next += keyBytes + valueBytes;
    hash->free -= static_cast<int32_t>(keyBytes + valueBytes);
    hash->items += 1;
}

namespace {

bool Rebuild(SzHash **pHash, int buckets, int area)
{
    SzHash *old = *pHash;
    SzHash *fresh = WLIBCSzHashAllocator(buckets, area);
    if (fresh == nullptr) {
        return false;
    }
    // Deleted pairs and replaced values stay behind.
    for (int i = 0; i < old->buckets; ++i) {
        if (old->slots[i].szKey != nullptr) {
            StoreNew(fresh, SlotForSet(fresh, old->slots[i].szKey), old->slots[i].szKey, old->slots[i].szValue);
        }
    }
    // The old block is freed only after every live pair was copied into the new one.
    std::free(old);
    *pHash = fresh;
    return true;
}

} // namespace

bool Reserve(SzHash **pHash, int need, bool *rebuilt)
{
    SzHash *hash = *pHash;
    const int b = hash->buckets;
    const int n = hash->items;
    const int s = hash->area;
    // Single precision, as the growth rule has always been computed.
    const float freeRatio = static_cast<float>(b - n) / static_cast<float>(b);
    // The table is crowded when under a quarter of its slots are free: 31 buckets with 24 items
    // give 7/31 ≈ 0.226, so 4 * 31 - 5 = 119 buckets; with 23 items the ratio is 0.258 and there
    // is no growth.
    const bool crowded = freeRatio < 0.25f;
    const int buckets = crowded ? 4 * b - 5 : b;
    *rebuilt = false;
    // The new area adds need and, for each empty bucket, the average bytes per item; with s = 512
    // and n = 4 that is 128 bytes per bucket.
    if (need >= hash->free) {
        int perSlot = n > 0 ? static_cast<int>(static_cast<float>(s) / static_cast<float>(n)) : need;
        *rebuilt = Rebuild(pHash, buckets, s + need + (b - n) * perSlot);
        return *rebuilt;
    }
    if (crowded) {
        *rebuilt = Rebuild(pHash, buckets, s);
        return *rebuilt;
    }
    return true;
}

} // namespace corv::szhash
