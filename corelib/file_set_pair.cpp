#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "shared/keyvalue_internal.h"

#include <cstdio>
#include <unistd.h>

int WLIBCFileSetPair(const char *szFile, const SzHash *hash, const char *szFormat)
{
    if (szFile == nullptr || hash == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    // Everything the writer would refuse is refused before the file is truncated.
    for (int i = 0; i < hash->buckets; ++i) {
        if (hash->slots[i].szKey != nullptr && corv::HasLineBreak(hash->slots[i].szValue)) {
            CORV_ERR_SET(ERR_INVALID_ARGUMENT);
            return -1;
        }
    }
    if (!WLIBCFileCheckFormat(szFormat)) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    FILE *fp = std::fopen(szFile, "w");
    if (fp == nullptr) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    int written = WLIBCSzHashFileHash2File(fp, nullptr, hash, szFormat);
    bool synced = std::fflush(fp) == 0;
    synced = fsync(fileno(fp)) == 0 && synced;
    synced = std::fclose(fp) == 0 && synced;
    if (written != 0) {
        return -1;
    }
    if (!synced) {
        CORV_ERR_SET(ERR_WRITE);
        return -1;
    }
    return 0;
}
