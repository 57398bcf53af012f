/*
 * Returns 1 when a path, followed through links, is a regular file, and 0 on null or a stat
 * failure, without setting an error.
 */
#include "corelib/keyvalue.h"

#include <sys/stat.h>

int WLIBCFileIsRegular(const char *szPath)
{
    struct stat st;
    if (szPath == nullptr || stat(szPath, &st) != 0) {
        return 0;
    }
    return S_ISREG(st.st_mode) ? 1 : 0;
}
