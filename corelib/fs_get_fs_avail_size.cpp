/*
 * Reports the bytes free to unprivileged users on the filesystem holding a path, as available
 * blocks times block size; 0 on null input or statfs failure.
 */
#include "corelib/fs.h"
#include "corv_conventions.h"

#include <sys/statfs.h>

uint64_t CORVFSGetFSAvailSize(const char *szPath)
{
    if (szPath == nullptr) {
        syslog(LOG_ERR, "%s(%d)bad parameter", CORV_SOURCE_FILE, __LINE__);
        return 0;
    }
    struct statfs st;
    if (statfs(szPath, &st) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
}
