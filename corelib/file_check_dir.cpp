/*
 * Returns 1 when an absolute path other than the root names a directory, following links, and 0
 * otherwise.
 */
#include "corelib/keyvalue.h"
#include "corv_conventions.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

int WLIBCFileCheckDir(const char *szPath)
{
    // "/" itself is refused: no caller means the root.
    if (szPath == nullptr || std::strlen(szPath) < 2 || szPath[0] != '/') {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    struct stat st;
    if (stat(szPath, &st) != 0) {
        // A missing path is a plain "no" and leaves the error state alone.
        if (errno != ENOENT) {
            CORV_ERR_SET(ERR_STAT);
        }
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}
