#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "atomic_rewrite.h"
#include "keyvalue_internal.h"

#include <cerrno>
#include <sys/stat.h>

int WLIBCFileSetPair(const char *szFile, const SzHash *hash, const char *szFormat)
{
    if (szFile == nullptr || hash == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    // Everything the writer would refuse is refused before anything is written.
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
    // The file is replaced whole, keeping its owner and mode: killed midway,
    // the old content stays.
    struct stat st;
    const bool exists = stat(szFile, &st) == 0;
    if ((!exists && errno != ENOENT) || (exists && S_ISDIR(st.st_mode))) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    corv::AtomicRewrite rewrite;
    if (int code = rewrite.Open(szFile); code != 0) {
        CORV_ERR_SET(code);
        return -1;
    }
    if (WLIBCSzHashFileHash2File(rewrite.Stream(), nullptr, hash, szFormat) != 0) {
        return -1;
    }
    if (int code = exists ? rewrite.Commit(st.st_uid, st.st_gid, st.st_mode) : rewrite.CommitNew(); code != 0) {
        CORV_ERR_SET(code);
        return -1;
    }
    return 0;
}
