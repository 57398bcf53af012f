/*
 * Passes a disk request straight to ioctl and returns its result.
 */
#include "corv_platform.h"

#include <sys/ioctl.h>

int CORVPlatformDiskIoctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}
