// The common walk of the splitting routines: copy the text, cut it with the
// given cutter, push every token onto the caller's list.
#pragma once

#include "corelib/szlist.h"
#include "corv_conventions.h"
#include "malloc_ptr.h"

namespace corv {

// Cut(char **cursor, const char *delim) returns the next token or null.
template <typename Cut>
int SplitIntoList(const char *szString, const char *szDelim, SzList **pList, Cut cut, const char *szFile, int line)
{
    if (szString == nullptr || szDelim == nullptr || pList == nullptr || *pList == nullptr) {
        WLIBCErrSet(ERR_INVALID_ARGUMENT, szFile, line);
        return -1;
    }
    MallocPtr<char> copy = DupString(szString);
    if (!copy) {
        WLIBCErrSet(ERR_OUT_OF_MEMORY, szFile, line);
        return -1;
    }
    int pushed = 0;
    char *cursor = copy.get();
    for (char *token; (token = cut(&cursor, szDelim)) != nullptr; ++pushed) {
        if (WLIBCSzListPush(pList, token) < 0) {
            return -1;
        }
    }
    return pushed;
}

} // namespace corv
