#include "halib/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

void HALog(int priority, const char *szFormat, ...)
{
    // "%m" in a message means the caller's errno, whatever openlog does.
    const int savedErrno = errno;
    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    va_list args;
    va_start(args, szFormat);
    errno = savedErrno;
    vsyslog(priority, szFormat, args);
    va_end(args);
    errno = savedErrno;
}

int HASnprintf(char *szBuffer, unsigned int cbBuffer, const char *szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    int written = std::vsnprintf(szBuffer, cbBuffer, szFormat, args);
    va_end(args);
    if (written < 0 || static_cast<unsigned int>(written) >= cbBuffer) {
        return -1;
    }
    return written;
}
