// A simulated block device's size is kept in "/sim/blk/<name>.size"; any other
// path answers with the size of the regular file there.
#include "corv_platform.h"
#include "sim_control.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// Opening the path first means an unopenable path fails with -1 and open's errno before any size
// file is looked at. Whether the opened file is regular is kept for the fallback.
int CORVPlatformBlockDeviceSize(const char *path, uint64_t *size)
try {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    const bool isRegular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);

    const std::string_view kDev = "/dev/";
    const std::string_view device(path);
    // Only a direct child of "/dev/" has a size file: "/dev/sda4" reads "<kRoot>/blk/sda4.size",
    // while "/dev/md/0" goes straight to the regular-file check. Text with no leading decimal
    // digits, or that overflows, answers -2 with EIO.
    if (device.substr(0, kDev.size()) == kDev && device.find('/', kDev.size()) == std::string_view::npos) {
        const std::string file =
            std::string(corv::sim::kRoot) + "/blk/" + std::string(device.substr(kDev.size())) + ".size";
        if (auto value = corv::sim::ReadValue(file)) {
            char *end = nullptr;
            errno = 0;
            unsigned long long bytes = strtoull(value->c_str(), &end, 10);
            if (errno != 0 || end == value->c_str()) {
                errno = EIO;
                return -2;
            }
            *size = bytes;
            return 0;
        }
    }
    // A device node with no size file is treated as a failed size request (-2, ENOTTY), not as an
    // unopenable device.
    if (!isRegular) {
        errno = ENOTTY;
        return -2;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
} CORV_SIM_FAIL_ON_EXCEPTION(-1)
