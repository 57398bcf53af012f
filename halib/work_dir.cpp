#include "halib/work_dir.h"

#include "ha_log.h"
#include "shared_dir.h"

#include <sys/stat.h>

#include <cerrno>

int HAWorkDirMake(void)
{
    if (corv::MakeRootOnlyDirectory(HA_WORK_DIR, 0755)) {
        return 1;
    }
    HA_ERROR(HA_WORK_DIR " cannot be made a directory that only root can write");
    return 0;
}

int HAWorkDirIsRootOnly(void)
{
    if (corv::IsRootOnlyDirectory(HA_WORK_DIR)) {
        return 1;
    }
    // Nothing there yet is the ordinary case of a node the package has not
    // started on: no file, nothing to report.
    struct stat st{};
    if (lstat(HA_WORK_DIR, &st) != 0 && errno == ENOENT) {
        return 0;
    }
    HA_ERROR(HA_WORK_DIR " is not a directory that only root can write, not using it");
    errno = EPERM;
    return 0;
}
