/*
 * Appends each line of a text file to a caller's list, returning 0 on success and -1 on bad
 * arguments or on an open, push or read failure.
 */
#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "file_util.h"

int WLIBCFileReadLines(const char *szFile, SzList **pList)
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
    // Chunks of at most 1023 bytes: a longer line becomes several items.
    char buf[1024];
    while (std::fgets(buf, sizeof buf, fp.get()) != nullptr) {
        if (WLIBCSzListPush(pList, buf) < 0) {
            return -1;
        }
    }
    // A read error ends fgets just as end of file does, so ferror tells the two apart.
    return std::ferror(fp.get()) ? -1 : 0;
}
