#include "corelib/hash.h"

// Pushes every key into the list and returns the item count; a null list only counts, and a null
// hash gives -1.
int WLIBCSzHashEnumKey(const SzHash *hash, SzList **pList)
{
    if (hash == nullptr) {
        return -1;
    }
    if (hash->items == 0 || pList == nullptr) {
        return hash->items;
    }
    // Slot order, not insertion order.
    for (int i = 0; i < hash->buckets; ++i) {
        if (hash->slots[i].szKey != nullptr && WLIBCSzListPush(pList, hash->slots[i].szKey) < 0) {
            return -1;
        }
    }
    return hash->items;
}
