/*
 * Reports a block device's byte size through BLKGETSIZE64: 0 with *size set, -1 when open fails,
 * -2 when the request fails.
 */
#include "corv_platform.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

int CORVPlatformBlockDeviceSize(const char *path, uint64_t *size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    uint64_t bytes = 0;
    int result = ioctl(fd, BLKGETSIZE64, &bytes);
    close(fd);
    if (result != 0) {
        return -2;
    }
    *size = bytes;
    return 0;
}
