#include "corv_platform.h"

#include <sys/syscall.h>
#include <unistd.h>

// Number 405 is the vendor kernel's buffer call only on the appliance's
// 32-bit ARM kernel; on any other kernel it is a different system call.
#if !defined(__arm__)
#error "the device platform is built only for the appliance's 32-bit ARM target"
#endif

namespace {
constexpr long kVendorMtdBufferSyscall = 405;
}

long CORVPlatformMtdDriverBuffer(int allocate)
{
    return syscall(kVendorMtdBufferSyscall, allocate);
}
