// The board's block devices. Each simulated device is a file system kept
// mounted in the sandbox at "/sim/blk/<name>" (mounted from "/dev/<name>", so
// the mount table names the device), with its type in "/sim/blk/<name>.fstype".
// Mounting the device binds that file system where it is asked for; its
// content outlives the unmount, as a disk's does.
#include "corv_platform.h"
#include "sim_control.h"

#include <cerrno>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

bool IsMountPoint(const std::string &path)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string device;
    std::string point;
    std::string rest;
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        if (point == path) {
            return true;
        }
    }
    return false;
}

} // namespace

int CORVPlatformMount(const char *source, const char *target, const char *fstype, unsigned long flags,
                      const void *data)
try {
    const std::string_view kDev = "/dev/";
    if (source == nullptr || target == nullptr || std::string_view(source).substr(0, kDev.size()) != kDev) {
        return mount(source, target, fstype, flags, data);
    }
    const std::string name = std::string(source).substr(kDev.size());
    const std::string backing = std::string(corv::sim::kRoot) + "/blk/" + name;
    struct stat st;
    if (name.find('/') != std::string::npos || stat(backing.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return mount(source, target, fstype, flags, data);
    }
    if (auto fault = corv::sim::PlannedFault("mount:" + std::string(source)); fault && *fault != 0) {
        errno = *fault;
        return -1;
    }
    // The kernel tries the named type only; a different one does not mount.
    auto type = corv::sim::ReadValue(backing + ".fstype");
    if (fstype != nullptr && type && *type != fstype) {
        errno = EINVAL;
        return -1;
    }
    if (stat(target, &st) != 0) {
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if (IsMountPoint(target)) {
        errno = EBUSY;
        return -1;
    }
    return mount(backing.c_str(), target, nullptr, MS_BIND, nullptr);
} CORV_SIM_FAIL_ON_EXCEPTION(-1)

int CORVPlatformBlockDeviceNumber(const char *device, dev_t *number)
try {
    const std::string_view kDev = "/dev/";
    if (device == nullptr || number == nullptr || std::string_view(device).substr(0, kDev.size()) != kDev) {
        errno = EINVAL;
        return -1;
    }
    // A simulated device's file systems are its backing mount's.
    const std::string name = std::string(device).substr(kDev.size());
    struct stat st;
    if (name.empty() || name.find('/') != std::string::npos ||
        stat((std::string(corv::sim::kRoot) + "/blk/" + name).c_str(), &st) != 0) {
        errno = ENOENT;
        return -1;
    }
    *number = st.st_dev;
    return 0;
} CORV_SIM_FAIL_ON_EXCEPTION(-1)
