/*
 * The kernel's hardware capability bits, read from the auxiliary vector.
 */
#include "corv_platform.h"

#include <sys/auxv.h>

unsigned long CORVPlatformHwcap(void)
{
    return getauxval(AT_HWCAP);
}
