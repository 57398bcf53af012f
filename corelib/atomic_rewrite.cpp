#include "shared/atomic_rewrite.h"

#include "corelib/error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace corv {

AtomicRewrite::~AtomicRewrite()
{
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (pending_) {
        unlink(temp_);
    }
}

int AtomicRewrite::Open(const char *szPath)
{
    int n = std::snprintf(temp_, sizeof temp_, "%s.XXXXXX", szPath);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp_) {
        return ERR_OPEN;
    }
    std::snprintf(target_, sizeof target_, "%s", szPath);
    int fd = mkstemp(temp_);
    if (fd < 0) {
        return ERR_OPEN;
    }
    pending_ = true;
    stream_ = fdopen(fd, "w");
    if (stream_ == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
        return ERR_OPEN;
    }
    return 0;
}

int AtomicRewrite::Commit(uid_t uid, gid_t gid, mode_t mode)
{
    int fd = fileno(stream_);
    if (std::fflush(stream_) != 0 || fsync(fd) != 0 || fchown(fd, uid, gid) != 0 || fchmod(fd, mode & 07777) != 0) {
        return ERR_WRITE;
    }
    FILE *stream = stream_;
    stream_ = nullptr;
    if (std::fclose(stream) != 0) {
        return ERR_WRITE;
    }
    if (rename(temp_, target_) != 0) {
        return ERR_RENAME;
    }
    pending_ = false;
    return 0;
}

} // namespace corv
