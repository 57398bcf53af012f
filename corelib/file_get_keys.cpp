/*
 * Loads separator-delimited pairs from a file into a hash. It takes either every pair or only the
 * keys named in a list, and skips lines starting with '#' or ';'.
 */
#include "container_ptr.h"
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "file_util.h"

#include <memory>

int WLIBCFileGetKeys(const char *szFile, const SzList *keys, SzHash **pHash, const char *szSep)
{
    if (szFile == nullptr || pHash == nullptr || szSep == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    // wanted is a private copy of keys that shrinks as keys are found, so the caller's list is
    // never modified.
    corv::SzListPtr wanted(WLIBCSzListAlloc(512));
    if (!wanted) {
        return -1;
    }
    corv::FilePtr fp(std::fopen(szFile, "r"));
    if (!fp) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    if (keys != nullptr) {
        // WLIBCSzListOr takes the list by address and may change it, so ownership leaves the smart
        // pointer for the call.
        SzList *list = wanted.release();
        SzList *result = WLIBCSzListOr(&list, keys, 0);
        wanted.reset(list);
        if (result == nullptr) {
            CORV_LOG("WLIBCSzListOr() failed!! corverr=[0x%04X]", WLIBCErrCodeGet());
            return -1;
        }
    }
    // A null or empty keys list means every pair is taken.
    bool all = wanted->count == 0;
    corv::LineReader reader(fp.get());
    for (char *line; (line = reader.Next()) != nullptr;) {
        if (line[0] == '#' || line[0] == ';') {
            continue;
        }
        char *cursor = line;
        char *key = WLIBCStrTokNext(&cursor, szSep);
        // No separator after the key: no pair.
        if (key == nullptr || cursor == nullptr || WLIBCStrTrimSpace(key, nullptr) <= 0) {
            continue;
        }
        // The value is the whole rest of the line. With "=", the line "a=b=c" gives key a and
        // value b=c.
        WLIBCStrTrimSpace(cursor, nullptr);
        if (all) {
            WLIBCSzHashSetValue(pHash, key, cursor);
            continue;
        }
        // The first occurrence of a wanted key wins.
        int index = WLIBCSzListFind(wanted.get(), key);
        if (index < 0) {
            continue;
        }
        WLIBCSzHashSetValue(pHash, key, cursor);
        WLIBCSzListRemove(wanted.get(), index);
        // Stops reading once every wanted key is found.
        if (wanted->count == 0) {
            break;
        }
    }
    // Returns the hash's total items, counting any that were there before the call.
    return *pHash != nullptr ? (*pHash)->items : 0;
}
