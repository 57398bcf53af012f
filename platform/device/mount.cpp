/*
 * Wraps mount(2) and looks up a block device's number; both return 0, or -1 with errno set.
 */
#include "corv_platform.h"

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>

int CORVPlatformMount(const char *source, const char *target, const char *fstype, unsigned long flags,
                      const void *data)
{
    return mount(source, target, fstype, flags, data);
}

int CORVPlatformBlockDeviceNumber(const char *device, dev_t *number)
{
    struct stat st;
    if (device == nullptr || number == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (stat(device, &st) != 0) {
        return -1;
    }
    // A path that stat accepts but that is not a block device fails with ENOTBLK; *number stays
    // untouched.
    if (!S_ISBLK(st.st_mode)) {
        errno = ENOTBLK;
        return -1;
    }
    *number = st.st_rdev;
    return 0;
}
