#include "corelib/lock.h"
#include "corv_conventions.h"
#include "lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

int WLIBCFileLockCheckDir(void)
{
    for (LockTableEntry *row = WLIBCFileLockTableGet(); row->bit != 0; ++row) {
        struct stat st;
        if (lstat(row->path, &st) == 0 && S_ISREG(st.st_mode)) {
            continue;
        }
        const corv::UniqueFd file = corv::OpenLockFile(row->path, O_WRONLY, 0444);
        if (!file.valid() && corv::RefusedAsNoRegularFile(errno)) {
            // Left where only root can have put it; that one lock is refused.
            continue;
        }
        if (!file.valid()) {
            CORV_ERR_SET(ERR_OPEN);
            return -1;
        }
        // Read-only: the files only carry locks, nobody writes them.
        if (fchmod(file.get(), 0444) != 0) {
            syslog(LOG_ERR, "%s:%d fchmod failed, %m", CORV_SOURCE_FILE, __LINE__);
        }
    }
    return 0;
}
