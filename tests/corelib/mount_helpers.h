// Real mounts inside the appliance sandbox, and a mount table of the test's
// own for the type names and options that no mount here can show.
#pragma once

#include "appliance.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testmount {

// A tmpfs (or another file system without a device) at target, named source
// in the mount table. The sandbox reset unmounts it.
inline void Mount(const std::string &source, const std::string &target, const char *fstype = "tmpfs",
                  unsigned long flags = 0, const char *data = "size=4m")
{
    appliance::MakeDir(target);
    ASSERT_EQ(mount(source.c_str(), target.c_str(), fstype, flags, data), 0)
        << target << ": " << std::strerror(errno);
}

// Shows this process the given text as "/proc/mounts" while it lives. The
// mount points it names still answer statfs for real.
class TableOverlay {
public:
    explicit TableOverlay(const std::string &table)
    {
        appliance::WriteFile(kFile, table);
        // "/proc/mounts" leads to this process's own table: bind over that.
        active_ = mount(kFile, "/proc/self/mounts", nullptr, MS_BIND, nullptr) == 0;
        EXPECT_TRUE(active_) << std::strerror(errno);
    }
    ~TableOverlay()
    {
        if (active_) {
            umount2("/proc/self/mounts", MNT_DETACH);
        }
    }
    TableOverlay(const TableOverlay &) = delete;
    TableOverlay &operator=(const TableOverlay &) = delete;

private:
    static constexpr const char *kFile = "/tmp/overlaid-mounts";
    bool active_ = false;
};

} // namespace testmount
