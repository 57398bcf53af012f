/*
 * Allocates one zeroed block holding the hash header, its slot array and a string area of size
 * bytes; returns null on bad sizes or when no memory is left.
 */
#include "corelib/hash.h"
#include "corv_conventions.h"
#include "hash_internal.h"

#include <cstdlib>

SzHash *WLIBCSzHashAllocator(int buckets, int size)
{
    if (buckets <= 0 || size < 0) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    size_t bytes = offsetof(SzHash, slots) + static_cast<size_t>(buckets) * sizeof(SzHashSlot) +
                   static_cast<size_t>(size);
    auto *hash = static_cast<SzHash *>(std::calloc(1, bytes));
    if (hash == nullptr) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // The area starts all free, with the write cursor at its start.
    hash->area = size;
    hash->free = size;
    hash->buckets = buckets;
    hash->next = corv::szhash::AreaStart(hash);
    return hash;
}
