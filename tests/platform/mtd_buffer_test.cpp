#include "corv_platform.h"

#include <cerrno>
#include <gtest/gtest.h>

// A stock kernel must never receive the vendor's call number; the stand-in
// answers as a platform without the buffer does.
TEST(SimulatedPlatform, MtdDriverBufferIsAbsent)
{
    for (int allocate : {1, 0}) {
        errno = 0;
        EXPECT_EQ(CORVPlatformMtdDriverBuffer(allocate), -1);
        EXPECT_EQ(errno, ENOSYS);
    }
}
