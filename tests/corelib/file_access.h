// Makes the test process subject to file permissions like any user for the
// life of the guard: root otherwise reads and writes whatever it likes. The
// override comes back afterwards, for the tests that run after in the same
// process.
#pragma once

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testfs {

class PermissionOverrideDropped {
public:
    PermissionOverrideDropped()
    {
        EXPECT_EQ(syscall(SYS_capget, &header_, saved_), 0);
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        EXPECT_EQ(syscall(SYS_capset, &header_, dropped), 0);
    }
    ~PermissionOverrideDropped() { syscall(SYS_capset, &header_, saved_); }
    PermissionOverrideDropped(const PermissionOverrideDropped &) = delete;
    PermissionOverrideDropped &operator=(const PermissionOverrideDropped &) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
};

} // namespace testfs
