/*
 * Passes MTD requests to ioctl and data to write, returning their results unchanged.
 */
#include "corv_platform.h"

#include <sys/ioctl.h>
#include <unistd.h>

int CORVPlatformMtdIoctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

ssize_t CORVPlatformDeviceWrite(int fd, const void *buf, size_t count)
{
    return write(fd, buf, count);
}
