/*
 * Thin wrappers over the standard sleep and clock calls, each returning its call's result
 * unchanged.
 */
#include "corv_platform.h"

#include <unistd.h>

unsigned int CORVPlatformSleep(unsigned int seconds)
{
    return sleep(seconds);
}

int CORVPlatformUsleep(useconds_t micros)
{
    return usleep(micros);
}

int CORVPlatformNanosleep(const struct timespec *request, struct timespec *remain)
{
    return nanosleep(request, remain);
}

time_t CORVPlatformTime(time_t *now)
{
    return time(now);
}

int CORVPlatformClockGettime(clockid_t clock, struct timespec *now)
{
    return clock_gettime(clock, now);
}

// The pause between retries, a separate entry from CORVPlatformUsleep though it makes the same
// call.
int CORVPlatformRetryPause(useconds_t micros)
{
    return usleep(micros);
}
