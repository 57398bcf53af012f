/*
 * Reads up to count bytes from fd once its arguments pass their checks, handing the read to
 * RetryOnEintr with a negative count as the failure test.
 */
#include "corelib/proc.h"
#include "corv_conventions.h"
#include "eintr_retry.h"

#include <unistd.h>

ssize_t WLIBCProcRead(int fd, void *buffer, size_t count)
{
    if (!CORV_ARG_CHECK(0 <= fd, fd) || !CORV_ARG_NOT_NULL(buffer) || !CORV_ARG_CHECK(0 < count, count)) {
        return -1;
    }
    return corv::RetryOnEintr([&] { return read(fd, buffer, count); }, [](ssize_t n) { return n < 0; });
}
