/*
 * Reads a register through the handle's ReadGpio, under the host lock when lock is nonzero. A
 * missing ReadGpio returns 1 and leaves *pValue untouched.
 */
#include "ebox_internal.h"

int CORVEBoxGpioInfoGet(int reg, EBOX_HANDLE *pHandle, unsigned *pValue, int lock)
{
    if (pValue == nullptr || pHandle == nullptr || reg == 0) {
        return 0;
    }
    auto read = [&]() { return pHandle->Ops.ReadGpio == nullptr ? 1 : pHandle->Ops.ReadGpio(pHandle, reg, pValue); };
    if (!lock) {
        return read();
    }
    EBOX_HOST_LOCK(held, pHandle, corv::ebox::Report::Log);
    return held.Held() ? read() : 0;
}
