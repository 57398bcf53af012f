/*
 * Returns the value stored for a key, or null when the hash or key is null or the key is absent.
 */
#include "corelib/hash.h"
#include "hash_internal.h"

const char *WLIBCSzHashGetValue(const SzHash *hash, const char *szKey)
{
    if (hash == nullptr || szKey == nullptr) {
        return nullptr;
    }
    int index = corv::szhash::Lookup(hash, szKey);
    return index < 0 ? nullptr : hash->slots[index].szValue;
}
