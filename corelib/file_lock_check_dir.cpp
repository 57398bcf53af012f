#include "corelib/lock.h"
#include "corv_conventions.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

int WLIBCFileLockCheckDir(void)
{
    for (LockTableEntry *row = WLIBCFileLockTableGet(); row->bit != 0; ++row) {
        struct stat st;
        if (stat(row->path, &st) == 0 && S_ISREG(st.st_mode)) {
            continue;
        }
        std::unique_ptr<FILE, decltype(&fclose)> file(fopen(row->path, "w"), &fclose);
        if (!file) {
            CORV_ERR_SET(ERR_OPEN);
            return -1;
        }
        // Read-only: the files only carry locks, nobody writes them.
        if (fchmod(fileno(file.get()), 0444) != 0) {
            syslog(LOG_ERR, "%s:%d fchmod failed, %m", CORV_SOURCE_FILE, __LINE__);
        }
    }
    return 0;
}
