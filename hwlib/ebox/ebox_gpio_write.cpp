/*
 * Writes a GPIO value at a path through the platform layer, returning 1 only when that call
 * returns a positive count.
 */
#include "corv_platform.h"
#include "ebox_internal.h"

int CORVEBoxGpioWrite(const char *szPath, unsigned value)
{
    if (szPath == nullptr) {
        return 0;
    }
    return CORVPlatformEBoxGpioWrite(szPath, value) > 0 ? 1 : 0;
}
