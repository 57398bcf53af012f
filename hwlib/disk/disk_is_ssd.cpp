/*
 * Gives 1 for a non-rotational disk and 0 for a rotational one, read from its sysfs queue flag. It
 * gives -1 when the path can't be parsed or the flag can't be read.
 */
#include "corelib/proc.h"
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "unique_fd.h"

#include <cstdio>
#include <fcntl.h>

int CORVDiskIsSSD(const char *szPath)
{
    if (szPath == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    char name[32];
    // Takes up to 31 non-blank characters after "/dev/"; "/dev/sda" yields "sda".
    if (sscanf(szPath, "/dev/%31s", name) != 1) {
        CORV_LOG("Can't parse Node name from %s", szPath);
        return -1;
    }
    char file[4096];
    snprintf(file, sizeof file, "/sys/block/%s/queue/rotational", name);
    corv::UniqueFd fd(open(file, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        CORV_LOG("Can't open file %s", file);
        return -1;
    }
    char rotational = '0';
    if (WLIBCProcRead(fd.get(), &rotational, 1) < 0) {
        CORV_LOG("Can't read file %s", file);
        return -1;
    }
    // Only the first byte is read: '0' gives 1, and any other byte, such as '1', gives 0.
    return rotational == '0' ? 1 : 0;
}
