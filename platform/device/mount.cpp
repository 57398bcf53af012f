#include "corv_platform.h"

#include <sys/mount.h>

int CORVPlatformMount(const char *source, const char *target, const char *fstype, unsigned long flags,
                      const void *data)
{
    return mount(source, target, fstype, flags, data);
}
