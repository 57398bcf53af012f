#include "corv_platform.h"

#include <cerrno>

// A stock kernel has no MTD driver buffer; the update flow treats ENOSYS as
// "nothing to allocate" and goes on.
long CORVPlatformMtdDriverBuffer(int /*allocate*/)
{
    errno = ENOSYS;
    return -1;
}
