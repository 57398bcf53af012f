/*
 * Returns the next non-empty token at the cursor, skipping the empty fields that strsep yields
 * between adjacent delimiters.
 */
#include "corelib/strutil.h"

#include <cstring>

char *WLIBCStrTokNext(char **pszCursor, const char *szDelim)
{
    if (pszCursor == nullptr || *pszCursor == nullptr || szDelim == nullptr) {
        return nullptr;
    }
    char *token;
    do {
        token = strsep(pszCursor, szDelim);
    } while (token != nullptr && *token == '\0');
    return token;
}
