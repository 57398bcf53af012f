#include "corv_platform.h"
#include "sim_control.h"

#include <cerrno>

// A stock kernel has no MTD driver buffer; the update flow treats ENOSYS as
// "nothing to allocate" and goes on. A test can plan another answer.
long CORVPlatformMtdDriverBuffer(int /*allocate*/)
try {
    int err = corv::sim::PlannedFault("MTD_BUFFER").value_or(ENOSYS);
    if (err == 0) {
        return 0;
    }
    errno = err;
    return -1;
} CORV_SIM_FAIL_ON_EXCEPTION(-1)
