/*
 * Writes a hash to a stream as formatted key and value lines, optionally under a [section] header.
 */
#include "corelib/hash.h"
#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "keyvalue_internal.h"

#include <cstdio>

int WLIBCSzHashFileHash2File(FILE *fp, const char *szSection, const SzHash *hash, const char *szFormat)
{
    if (!WLIBCFileCheckFormat(szFormat)) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    const char *format = szFormat != nullptr ? szFormat : corv::kDefaultLineFormat;
    if (hash != nullptr) {
        for (int i = 0; i < hash->buckets; ++i) {
            // Every value is checked before the first byte goes out, so a value with a line break
            // leaves the stream untouched.
            if (hash->slots[i].szKey != nullptr && corv::HasLineBreak(hash->slots[i].szValue)) {
                CORV_ERR_SET(ERR_INVALID_ARGUMENT);
                return -1;
            }
        }
    }
    if (szSection != nullptr && std::fprintf(fp, "[%s]\n", szSection) < 0) {
        CORV_ERR_SET(ERR_WRITE);
        return -1;
    }
    // A null hash writes only the header, if there is one.
    if (hash == nullptr) {
        return 0;
    }
    for (int i = 0; i < hash->buckets; ++i) {
        const SzHashSlot &slot = hash->slots[i];
        // The format takes key then value; with a format such as "%s=%s\n", key a and value 1 give
        // "a=1".
        if (slot.szKey != nullptr && std::fprintf(fp, format, slot.szKey, slot.szValue) < 0) {
            CORV_ERR_SET(ERR_WRITE);
            return -1;
        }
    }
    return 0;
}
