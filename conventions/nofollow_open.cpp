/*
 * Opens and checks paths without following symbolic links, and forces a path to be root's own
 * directory or regular file. OpenRegularNoFollow pairs an lstat of the name with an fstat of what
 * was opened, so a name swapped in between is refused. RemoveAt walks a tree through descriptors,
 * each name taken relative to the directory opened above it. The two Make routines test the path,
 * remove or replace what is there, create it anew and test again, for at most three rounds; the
 * file is put in place through AtomicRewrite.
 */
#include "nofollow_open.h"

#include "atomic_rewrite.h"
#include "corv_conventions.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace corv {

UniqueFd OpenNoFollow(const char *szPath, int flags)
{
    // O_NONBLOCK keeps the open of a FIFO or device from blocking, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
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
        // Closing the descriptor may change errno, so the open's or fstat's own errno is kept for
        // the caller.
        const int saved = errno;
        fd.reset();
        errno = saved;
        return fd;
    }
    // A different device or inode means the name was swapped between the lstat and the open;
    // ESTALE tells this apart from the type errors above.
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

bool IsRootRegularFile(const char *szPath)
{
    struct stat st{};
    // A file with a second hard link fails, as its inode is reachable through another name.
    return lstat(szPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1;
}

namespace {

// Deeper than any tree a run leaves, and a planted tree cannot make the
// walk run away.
constexpr int kMaxRemoveDepth = 64;

bool RemoveAt(int dirFd, const char *szName, int depth)
{
    struct stat st{};
    if (fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return unlinkat(dirFd, szName, 0) == 0 || errno == ENOENT;
    }
    if (depth > kMaxRemoveDepth) {
        return false;
    }
    // Every name below is taken relative to the directory opened here, so a
    // directory swapped for a link half-way leads nowhere else.
    UniqueFd sub(openat(dirFd, szName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (sub.valid()) {
        // closedir closes the descriptor it was given, so the listing gets a duplicate and sub
        // stays open for the relative removals.
        const int listFd = dup(sub.get());
        DIR *listing = listFd >= 0 ? fdopendir(listFd) : nullptr;
        if (listing == nullptr && listFd >= 0) {
            close(listFd);
        }
        for (const dirent *entry; listing != nullptr && (entry = readdir(listing)) != nullptr;) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                // Each child's result is ignored: the rmdir below fails when anything is left, and
                // that failure is the result.
                RemoveAt(sub.get(), entry->d_name, depth + 1);
            }
        }
        if (listing != nullptr) {
            closedir(listing);
        }
    }
    return unlinkat(dirFd, szName, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

} // namespace

bool RemoveNoFollow(const char *szPath)
{
    return RemoveAt(AT_FDCWD, szPath, 0);
}

bool MakeRootOnlyDirectory(const char *szPath, mode_t mode)
{
    // Another account may put something back at the name between the
    // removal and the mkdir: a few rounds, then give up.
    for (int round = 0; round < 3; ++round) {
        if (IsRootOnlyDirectory(szPath)) {
            return true;
        }
        struct stat st{};
        if (lstat(szPath, &st) == 0) {
            CORV_LOG("%s is not root's own directory (mode 0%o, owner %u): removing it", szPath,
                     static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
            if (!RemoveNoFollow(szPath)) {
                CORV_LOG("fail to remove %s [%m]", szPath);
                continue;
            }
        }
        if (mkdir(szPath, mode) != 0) {
            // EEXIST means something was put at the name after the check: the next round tests it
            // again.
            if (errno != EEXIST) {
                CORV_LOG("fail to make directory %s [%m]", szPath);
                return false;
            }
            continue;
        }
        // mkdir's mode passed through the umask.
        UniqueFd dir(open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Example: mode 0755 under umask 077 makes 0700, and fchmod gives back 0755; the next
        // round's check confirms it.
        if (dir.valid()) {
            fchmod(dir.get(), mode);
        }
    }
    if (IsRootOnlyDirectory(szPath)) {
        return true;
    }
    CORV_LOG("%s cannot be made root's own directory", szPath);
    return false;
}

bool MakeRootRegularFile(const char *szPath, mode_t mode)
{
    // Another account may put something back between the removal and the
    // rename: a few rounds, then give up.
    for (int round = 0; round < 3; ++round) {
        if (IsRootRegularFile(szPath)) {
            return true;
        }
        struct stat st{};
        if (lstat(szPath, &st) == 0) {
            CORV_LOG("%s is not root's own file (mode 0%o, owner %u): replacing it", szPath,
                     static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
            // The rename in Commit replaces a file or a link at the name but not a directory, so
            // only a directory is removed first.
            if (S_ISDIR(st.st_mode) && !RemoveNoFollow(szPath)) {
                CORV_LOG("fail to remove %s [%m]", szPath);
                continue;
            }
        }
        AtomicRewrite fresh;
        if (fresh.Open(szPath) != 0) {
            CORV_LOG("fail to create a new %s [%m]", szPath);
            return false;
        }
        // Owner 0 and group 0 make the file root's; a failed commit is only logged, and the next
        // round tests the name again.
        if (fresh.Commit(0, 0, mode) != 0) {
            CORV_LOG("fail to put a new %s in place [%m]", szPath);
        }
    }
    if (IsRootRegularFile(szPath)) {
        return true;
    }
    CORV_LOG("%s cannot be made root's own file", szPath);
    return false;
}

} // namespace corv
