/*
 * Reads every non-comment line of a file as a pair into a caller-allocated hash through
 * corv::SetLinePair. It returns the hash's item count.
 */
#include "container_ptr.h"
#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "file_util.h"
#include "pair_reader.h"

#include <memory>

int WLIBCFileGetPair(const char *szFile, SzHash **pHash)
{
    if (szFile == nullptr || pHash == nullptr || *pHash == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    corv::FilePtr fp(std::fopen(szFile, "r"));
    if (!fp) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    corv::SzListPtr scratch(WLIBCSzListAlloc(512));
    if (!scratch) {
        return -1;
    }
    corv::LineReader reader(fp.get());
    for (char *line; (line = reader.Next()) != nullptr;) {
        if (line[0] == '#' || line[0] == ';') {
            continue;
        }
        // SetLinePair takes the scratch list by address and may replace it, so ownership leaves
        // the smart pointer for the call.
        SzList *list = scratch.release();
        int set = corv::SetLinePair(line, &list, pHash);
        scratch.reset(list);
        // One failing line aborts; pairs set before it stay in the hash.
        if (set < 0) {
            return -1;
        }
    }
    return (*pHash)->items;
}
