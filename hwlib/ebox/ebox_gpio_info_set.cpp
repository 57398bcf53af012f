/*
 * Writes a GPIO value through the handle's WriteGpio slot, holding the host semaphore when lock is
 * set. An empty slot counts as success, and a null handle counts as failure.
 */
#include "ebox_internal.h"

namespace {

int Write(EBOX_HANDLE *pHandle, unsigned value)
{
    if (pHandle->Ops.WriteGpio == nullptr) {
        return 1;
    }
    if (!pHandle->Ops.WriteGpio(pHandle, value)) {
        CORV_LOG("Write GPIO fail");
        return 0;
    }
    return 1;
}

} // namespace

int CORVEBoxGpioInfoSet(EBOX_HANDLE *pHandle, unsigned value, int lock)
{
    if (pHandle == nullptr) {
        return 0;
    }
    if (!lock) {
        return Write(pHandle, value);
    }
    // When the semaphore is not held, nothing is written and 0 is returned. The lock is released
    // on every return.
    EBOX_HOST_LOCK(held, pHandle, corv::ebox::Report::Log);
    return held.Held() ? Write(pHandle, value) : 0;
}
