// The appliance's platform interfaces that only its own kernel and board have.
// Every call into them goes through this header: the sim build answers from
// stand-ins, the device build makes the real request.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The MTD driver's flash buffer: allocate with 1, release with 0. Returns the
// call's result; -1 with errno on failure, ENOSYS where the platform has no
// such buffer.
long CORVPlatformMtdDriverBuffer(int allocate);

#ifdef __cplusplus
}
#endif
