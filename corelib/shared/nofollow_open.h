// Opening files in places that another account may write: never through a
// link at the last step of the path, never blocking on a FIFO or a device,
// and keeping the file only when it is what the caller expects.
#pragma once

#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace corv {

// Opens an existing path without following a link in its last component and
// without blocking (flags: the access mode and such as O_APPEND; never
// O_CREAT or O_TRUNC). A link fails with ELOOP. Whatever the path names is
// opened, so the caller checks what it got with fstat.
inline UniqueFd OpenNoFollow(const char *szPath, int flags)
{
    return UniqueFd(open(szPath, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// The same, kept only when the opened file is a regular file; *pStat (when
// given) then holds its status. Any other kind of file fails with EINVAL.
inline UniqueFd OpenRegularNoFollow(const char *szPath, int flags, struct stat *pStat = nullptr)
{
    UniqueFd fd = OpenNoFollow(szPath, flags);
    if (!fd.valid()) {
        return fd;
    }
    struct stat st{};
    if (fstat(fd.get(), &st) != 0) {
        const int saved = errno;
        fd.reset();
        errno = saved;
        return fd;
    }
    if (!S_ISREG(st.st_mode)) {
        fd.reset();
        errno = EINVAL;
        return fd;
    }
    if (pStat != nullptr) {
        *pStat = st;
    }
    return fd;
}

// True when the path is a directory itself (not a link to one) that belongs
// to root and that neither its group nor others can write: nobody but root
// can then add, swap or remove a name in it.
inline bool IsRootOnlyDirectory(const char *szPath)
{
    struct stat st{};
    return lstat(szPath, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace corv
