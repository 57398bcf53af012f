// Opening a file that another account could have planted, or that a patch
// brought: only as a regular file, never through a symbolic link, never
// blocking on a FIFO or a device node, and only the very file that was
// looked at (not one swapped in between).
#pragma once

#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace corv {

// The regular file at szPath opened read-only (close-on-exec), its status in
// *pStat when given; an invalid descriptor with errno set otherwise (ELOOP
// for a link, EISDIR for a directory, EINVAL for any other kind, ESTALE when
// the file opened is not the one looked at).
inline UniqueFd OpenRegularNoFollow(const char *szPath, struct stat *pStat = nullptr)
{
    struct stat named{};
    if (lstat(szPath, &named) != 0) {
        return UniqueFd();
    }
    if (!S_ISREG(named.st_mode)) {
        errno = S_ISLNK(named.st_mode) ? ELOOP : S_ISDIR(named.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    }
    UniqueFd fd(open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened{};
    if (!fd.valid() || fstat(fd.get(), &opened) != 0) {
        return UniqueFd();
    }
    if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        errno = ESTALE;
        return UniqueFd();
    }
    if (pStat != nullptr) {
        *pStat = opened;
    }
    return fd;
}

} // namespace corv
