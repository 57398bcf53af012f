/*
 * Copies the pairs of one named section of an INI-style file into a caller-allocated hash. It
 * first scans to the matching header, then reads pairs until the next line starting with '['.
 */
#include "container_ptr.h"
#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "file_util.h"
#include "pair_reader.h"

#include <memory>

int WLIBCFileGetSection(const char *szFile, const char *szSection, SzHash **pHash)
{
    if (szFile == nullptr || szSection == nullptr || pHash == nullptr || *pHash == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    corv::SzListPtr scratch(WLIBCSzListAlloc(512));
    if (!scratch) {
        return -1;
    }
    corv::FilePtr fp(std::fopen(szFile, "r"));
    if (!fp) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    corv::LineReader reader(fp.get());
    char *line;
    while ((line = reader.Next()) != nullptr) {
        int len = static_cast<int>(reader.Length());
        // Only a header line whose name matches szSection ends the search.
        if (WLIBCFileIsSection(line, len) && WLIBCFileMatchSection(line, len, szSection) == 1) {
            break;
        }
    }
    // When there is no such section, the hash is left as it was and its existing count is
    // returned.
    if (line == nullptr) {
        return (*pHash)->items;
    }
    // Comment lines are not skipped here: inside a section '#a=1' is the key #a.
    while ((line = reader.Next()) != nullptr && line[0] != '[') {
        SzList *list = scratch.release();
        int set = corv::SetLinePair(line, &list, pHash);
        scratch.reset(list);
        if (set < 0) {
            // A failing line aborts with -1; pairs read before it stay in the hash.
            return -1;
        }
    }
    return (*pHash)->items;
}
