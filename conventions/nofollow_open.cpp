#include "nofollow_open.h"

#include <cerrno>

namespace corv {

UniqueFd OpenNoFollow(const char *szPath, int flags)
{
    return UniqueFd(open(szPath, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

UniqueFd OpenRegularNoFollow(const char *szPath, int flags, struct stat *pStat, FileOwner owner)
{
    struct stat named{};
    if (lstat(szPath, &named) != 0) {
        return UniqueFd();
    }
    if (!S_ISREG(named.st_mode)) {
        errno = S_ISLNK(named.st_mode) ? ELOOP : S_ISDIR(named.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    }
    UniqueFd fd = OpenNoFollow(szPath, flags);
    struct stat opened{};
    if (!fd.valid() || fstat(fd.get(), &opened) != 0) {
        const int saved = errno;
        fd.reset();
        errno = saved;
        return fd;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        fd.reset();
        errno = ESTALE;
        return fd;
    }
    if (owner == FileOwner::Root && opened.st_uid != 0) {
        fd.reset();
        errno = EPERM;
        return fd;
    }
    if (pStat != nullptr) {
        *pStat = opened;
    }
    return fd;
}

bool IsRootOnlyDirectory(const char *szPath)
{
    struct stat st{};
    return lstat(szPath, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace corv
