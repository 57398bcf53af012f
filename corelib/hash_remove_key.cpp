#include "corelib/hash.h"
#include "hash_internal.h"

const char *WLIBCSzHashRemoveKey(SzHash *hash, const char *szKey)
{
    if (hash == nullptr || szKey == nullptr) {
        return nullptr;
    }
    int index = corv::szhash::Lookup(hash, szKey);
    if (index < 0) {
        return nullptr;
    }
    // The value pointer stays: it marks the slot deleted, not never used.
    hash->slots[index].szKey = nullptr;
    hash->items -= 1;
    return hash->slots[index].szValue;
}
