/*
 * Sets a key's value in the string table and may swap *pHash for a rebuilt block. A value no
 * longer than the stored one is overwritten in place. Otherwise fresh bytes are reserved and
 * appended, and the slot is found again after a rebuild.
 */
#include "corelib/hash.h"
#include "hash_internal.h"
#include "malloc_ptr.h"

#include <cstring>

namespace {

// The range covers the header, the slots and the used part of the string area, up to next.
bool InsideBlock(const SzHash *hash, const char *sz)
{
    auto *begin = reinterpret_cast<const char *>(hash);
    return sz >= begin && sz < hash->next;
}

} // namespace

int WLIBCSzHashSetValue(SzHash **pHash, const char *szKey, const char *szValue)
{
    using namespace corv::szhash;
    if (pHash == nullptr || *pHash == nullptr || szKey == nullptr || szValue == nullptr) {
        return -1;
    }
    SzHash *hash = *pHash;
    int index = SlotForSet(hash, szKey);
    if (index < 0) {
        return -1;
    }
    size_t valueLen = std::strlen(szValue);
    bool replacing = hash->slots[index].szKey != nullptr;
    // memmove is used because szValue may lie inside the stored value; replacing "abc" with "xy"
    // copies 3 bytes.
    if (replacing && std::strlen(hash->slots[index].szValue) >= valueLen) {
        std::memmove(hash->slots[index].szValue, szValue, valueLen + 1);
        return index;
    }

    // Strings that live in this block would not survive a rebuild.
    corv::MallocPtr<char> keyCopy;
    corv::MallocPtr<char> valueCopy;
    if (InsideBlock(hash, szKey) || InsideBlock(hash, szValue)) {
        keyCopy = corv::DupString(szKey);
        valueCopy = corv::DupString(szValue);
        if (!keyCopy || !valueCopy) {
            return -1;
        }
        szKey = keyCopy.get();
        szValue = valueCopy.get();
    }

    // Key "ab" with value "x" needs 2 + 3 = 5 bytes, while a replacement counts only the value's
    // bytes.
    int need = static_cast<int>(valueLen) + 1 + (replacing ? 0 : static_cast<int>(std::strlen(szKey)) + 1);
    bool rebuilt = false;
    if (!Reserve(pHash, need, &rebuilt)) {
        return -1;
    }
    hash = *pHash;
    // Slot positions from the old block no longer hold after a rebuild.
    if (rebuilt) {
        index = SlotForSet(hash, szKey);
        if (index < 0) {
            return -1;
        }
    }
    if (replacing) {
        std::memcpy(hash->next, szValue, valueLen + 1);
        hash->slots[index].szValue = hash->next;
        hash->next += valueLen + 1;
        hash->free -= static_cast<int32_t>(valueLen + 1);
    } else {
        StoreNew(hash, index, szKey, szValue);
    }
    return index;
}
