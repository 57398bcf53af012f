#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "shared/malloc_ptr.h"

int WLIBCStrTok(const char *szString, const char *szDelim, SzList **pList)
{
    if (szString == nullptr || szDelim == nullptr || pList == nullptr || *pList == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    corv::MallocPtr<char> copy = corv::DupString(szString);
    if (!copy) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int pushed = 0;
    char *cursor = copy.get();
    for (char *token; (token = WLIBCStrTokNext(&cursor, szDelim)) != nullptr; ++pushed) {
        if (WLIBCSzListPush(pList, token) < 0) {
            return -1;
        }
    }
    return pushed;
}
