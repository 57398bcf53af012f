#include "corv_platform.h"
#include "sim_control.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Appends to the watch log only when a test laid it out: nothing is created
// for runs that nobody watches.
void CORVPlatformFileWritten(const char *path, const char *text)
try {
    if (path == nullptr || text == nullptr) {
        return;
    }
    const int savedErrno = errno;
    const int fd = open(corv::sim::WatchLogPath(path).c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        // One write per record: records of concurrent writers never mix.
        const ssize_t written = write(fd, text, strlen(text));
        (void)written;
        close(fd);
    }
    errno = savedErrno;
} catch (...)
{
    // Nothing is recorded.
}
