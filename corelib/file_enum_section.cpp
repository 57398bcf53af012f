/*
 * Collects the name of every [section] header in an INI-style file into a caller-allocated list,
 * in file order. It returns the list's count.
 */
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "file_util.h"

#include <cstring>

int WLIBCFileEnumSection(const char *szFile, SzList **pList)
{
    if (szFile == nullptr || pList == nullptr || *pList == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    corv::FilePtr fp(std::fopen(szFile, "r"));
    if (!fp) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    corv::LineReader reader(fp.get());
    for (char *line; (line = reader.Next()) != nullptr;) {
        size_t len = reader.Length();
        if (!WLIBCFileIsSection(line, static_cast<int>(len))) {
            continue;
        }
        char buf[1024];
        // A section line of 1024 bytes or more aborts the whole scan with -1 and sets no error
        // code.
        if (len >= sizeof buf) {
            return -1;
        }
        std::memcpy(buf, line, len + 1);
        WLIBCStrTrimSpace(buf, nullptr);
        // The name lies between the first '[' and the last ']' after trimming, so " [ab] " gives
        // "ab".
        char *open = std::strchr(buf, '[');
        char *close = std::strrchr(buf, ']');
        if (open == nullptr || close == nullptr || close < open) {
            continue;
        }
        *close = '\0';
        // A failed push stops the scan; names already pushed stay in the list.
        if (WLIBCSzListPush(pList, open + 1) < 0) {
            return -1;
        }
    }
    return (*pList)->count;
}
