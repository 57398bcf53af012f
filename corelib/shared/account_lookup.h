// Buffer size for getpwnam_r / getpwuid_r.
#pragma once

#include <unistd.h>

namespace corv {

inline long AccountBufferSize()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    return size == -1 ? 16384 : size;
}

} // namespace corv
