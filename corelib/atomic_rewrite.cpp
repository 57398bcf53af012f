#include "shared/atomic_rewrite.h"

#include "corelib/error.h"
#include "shared/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    return Finish(true, uid, gid, mode);
}

namespace {

// The process's umask, read without changing it (other threads may be
// creating files meanwhile); only kernels without the status line have it
// set and put back.
mode_t CurrentUmask()
{
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) {
            return static_cast<mode_t>(mask);
        }
    }
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

int AtomicRewrite::CommitNew()
{
    return Finish(false, 0, 0, 0666 & ~CurrentUmask());
}

int AtomicRewrite::Finish(bool keepOwner, uid_t uid, gid_t gid, mode_t mode)
{
    int fd = fileno(stream_);
    if (std::fflush(stream_) != 0 || fsync(fd) != 0 || (keepOwner && fchown(fd, uid, gid) != 0) ||
        fchmod(fd, mode & 07777) != 0) {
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
    // The rename lives in the directory: until that is on disk, a power cut
    // can bring the old file back.
    char szDir[sizeof target_];
    std::snprintf(szDir, sizeof szDir, "%s", target_);
    char *slash = std::strrchr(szDir, '/');
    if (slash == nullptr) {
        std::snprintf(szDir, sizeof szDir, "%s", ".");
    } else {
        slash[slash == szDir ? 1 : 0] = '\0';
    }
    UniqueFd dir(open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // EINVAL: a file system that cannot sync directories at all.
    if (!dir.valid() || (fsync(dir.get()) != 0 && errno != EINVAL)) {
        return ERR_WRITE;
    }
    return 0;
}

} // namespace corv
