#include "shared_dir.h"

#include "atomic_rewrite.h"
#include "corv_conventions.h"
#include "mount_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace corv {

UniqueFd OpenNoFollow(const char *szPath, int flags)
{
    return UniqueFd(open(szPath, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

namespace {

bool WritableByOthers(const struct stat &st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

} // namespace

bool IsRootTrusted(const struct stat &st)
{
    return st.st_uid == 0 && !WritableByOthers(st);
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
    if (owner == FileOwner::Root && !IsRootTrusted(opened)) {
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
    return lstat(szPath, &st) == 0 && S_ISDIR(st.st_mode) && IsRootTrusted(st);
}

bool IsRootFlag(const char *szPath)
{
    struct stat st{};
    return lstat(szPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
}

bool IsRootTrustedFile(const char *szPath)
{
    struct stat st{};
    return lstat(szPath, &st) == 0 && S_ISREG(st.st_mode) && IsRootTrusted(st);
}

namespace {

std::string ParentOf(const char *szPath)
{
    std::string path(szPath);
    // "<dir>/" and "<dir>/." name the directory itself.
    for (;;) {
        if (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        } else if (path.size() > 2 && path.compare(path.size() - 2, 2, "/.") == 0) {
            path.resize(path.size() - 2);
        } else {
            break;
        }
    }
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Deeper than any tree a run leaves, and a planted tree cannot make the
// walk run away.
constexpr int kMaxRemoveDepth = 64;

bool RemoveAt(int dirFd, const char *szName, dev_t fileSystem, int depth)
{
    struct stat st{};
    if (fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return unlinkat(dirFd, szName, 0) == 0 || errno == ENOENT;
    }
    // Another file system mounted below is never emptied.
    if (depth > kMaxRemoveDepth || st.st_dev != fileSystem) {
        errno = depth > kMaxRemoveDepth ? ELOOP : EXDEV;
        return false;
    }
    // Every name below is taken relative to the directory opened here, so a
    // directory swapped for a link half-way leads nowhere else.
    UniqueFd sub(openat(dirFd, szName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Nor is any mount, a directory of this same file system bound there
    // (the tree's own top too): what was opened is what would be emptied.
    if (sub.valid() && IsMountRootDir(sub.get())) {
        errno = EXDEV;
        return false;
    }
    struct stat opened{};
    if (sub.valid() && fstat(sub.get(), &opened) == 0 && opened.st_dev == fileSystem) {
        const int listFd = dup(sub.get());
        DIR *listing = listFd >= 0 ? fdopendir(listFd) : nullptr;
        if (listing == nullptr && listFd >= 0) {
            close(listFd);
        }
        for (const dirent *entry; listing != nullptr && (entry = readdir(listing)) != nullptr;) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                RemoveAt(sub.get(), entry->d_name, fileSystem, depth + 1);
            }
        }
        if (listing != nullptr) {
            closedir(listing);
        }
    }
    return unlinkat(dirFd, szName, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

} // namespace

std::string RandomSuffix()
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string suffix(6, 'x');
    for (char &c : suffix) {
        c = kChars[device() % (sizeof kChars - 1)];
    }
    return suffix;
}

bool ParentSharedWithOthers(const char *szPath)
{
    struct stat st{};
    if (stat(ParentOf(szPath).c_str(), &st) != 0) {
        return false;
    }
    return st.st_uid != 0 || WritableByOthers(st);
}

namespace {

// Renames the name in the directory (dirFd, or AT_FDCWD for a path) to a
// new name beside it; szShown names it in the log.
bool MoveAsideAt(int dirFd, const char *szName, const char *szShown)
{
    struct stat st{};
    if (fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    // Only root decides what is a planting; another caller's idea of one
    // may be root's own file.
    if (geteuid() != 0) {
        CORV_LOG("%s is not moved aside: the caller is not root", szShown);
        errno = EPERM;
        return false;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string aside;
        try {
            aside = std::string(szName) + ".planted-" + RandomSuffix();
        } catch (...) {
            errno = ENOMEM;
            return false;
        }
        // Never over a name already there: another account's, or another
        // planting set aside before.
        if (renameat2(dirFd, szName, dirFd, aside.c_str(), RENAME_NOREPLACE) == 0) {
            CORV_LOG("%s (mode 0%o, owner %u) was moved aside to %s", szShown, static_cast<unsigned>(st.st_mode),
                     static_cast<unsigned>(st.st_uid), aside.c_str());
            return true;
        }
        if (errno == ENOENT) {
            return true;
        }
        if (errno != EEXIST) {
            CORV_LOG("fail to move %s aside [%m]", szShown);
            return false;
        }
    }
    CORV_LOG("fail to move %s aside: no free name beside it", szShown);
    return false;
}

// Root's own directory that others could write: its mode is set in place
// to the one wanted (less others' write), and the directory is never moved
// (a program may hold locks or state in it). Then each name in it that
// another account could have put there while it was open, and only such a
// name, is moved aside. The mode comes first, so that no name can be added
// while the names are looked at.
bool CloseRootsDirectory(const char *szPath, const struct stat &named, mode_t wanted)
{
    UniqueFd dir(open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened{};
    if (!dir.valid() || fstat(dir.get(), &opened) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino || opened.st_uid != 0) {
        CORV_LOG("fail to open %s to correct its mode [%m]", szPath);
        return false;
    }
    // Mounted on since it was looked at: not this call's to change.
    if (IsMountRootDir(dir.get())) {
        CORV_LOG("%s is a mount: left as it is", szPath);
        return false;
    }
    const mode_t mode = wanted & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    if (fchmod(dir.get(), mode) != 0) {
        CORV_LOG("fail to correct the mode of %s [%m]", szPath);
        return false;
    }
    CORV_LOG("%s was root's directory that others could write (mode 0%o): now 0%o", szPath,
             static_cast<unsigned>(opened.st_mode & 07777), static_cast<unsigned>(mode));
    const int listFd = dup(dir.get());
    DIR *listing = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (listing == nullptr) {
        if (listFd >= 0) {
            close(listFd);
        }
        CORV_LOG("fail to list %s [%m]", szPath);
        return false;
    }
    // The names first, then the moves: a name moved aside is not met again.
    std::vector<std::string> foreign;
    bool whole = true;
    try {
        for (const dirent *entry; (entry = readdir(listing)) != nullptr;) {
            struct stat st{};
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0 ||
                fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == 0) {
                continue;
            }
            foreign.emplace_back(entry->d_name);
        }
    } catch (...) {
        whole = false;
    }
    closedir(listing);
    for (const std::string &name : foreign) {
        std::string shown;
        try {
            shown = std::string(szPath) + "/" + name;
        } catch (...) {
            return false;
        }
        whole = MoveAsideAt(dir.get(), name.c_str(), shown.c_str()) && whole;
    }
    return whole;
}

} // namespace

bool MoveAside(const char *szPath)
{
    return MoveAsideAt(AT_FDCWD, szPath, szPath);
}

bool RemoveNoFollow(const char *szPath)
{
    struct stat st{};
    if (lstat(szPath, &st) != 0) {
        return errno == ENOENT;
    }
    return RemoveAt(AT_FDCWD, szPath, st.st_dev, 0);
}

bool MakeRootOnlyDirectory(const char *szPath, mode_t mode)
{
    // Another account may put something back at the name between the move
    // and the mkdir: a few rounds, then give up.
    for (int round = 0; round < 3; ++round) {
        if (IsRootOnlyDirectory(szPath)) {
            return true;
        }
        struct stat st{};
        if (lstat(szPath, &st) == 0) {
            // Root's directory stays; the root of another file system
            // mounted there is not this call's to change.
            if (S_ISDIR(st.st_mode) && st.st_uid == 0) {
                if (IsMountRoot(szPath)) {
                    CORV_LOG("%s is a mount that others can write (mode 0%o): left as it is", szPath,
                             static_cast<unsigned>(st.st_mode & 07777));
                    break;
                }
                if (geteuid() != 0 || !CloseRootsDirectory(szPath, st, mode)) {
                    break;
                }
                continue;
            }
            CORV_LOG("%s is not root's own directory (mode 0%o, owner %u)", szPath, static_cast<unsigned>(st.st_mode),
                     static_cast<unsigned>(st.st_uid));
            // Only root can have put it where no one else can create names:
            // it is root's business, not a planting.
            if (!ParentSharedWithOthers(szPath) || !MoveAside(szPath)) {
                return false;
            }
        }
        if (mkdir(szPath, mode) != 0) {
            if (errno != EEXIST) {
                CORV_LOG("fail to make directory %s [%m]", szPath);
                return false;
            }
            continue;
        }
        // mkdir's mode passed through the umask.
        UniqueFd dir(open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

bool MakeRootFlag(const char *szPath)
{
    constexpr mode_t kFlagMode = 0644;
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // A caller that is not root cannot make root's flag, and takes nothing
    // out of the way: it makes the file where nothing stands, as a touch
    // would, and leaves whatever stands there (its own earlier file too).
    if (geteuid() != 0) {
        const UniqueFd fd(open(szPath, kCreate, kFlagMode));
        struct stat st{};
        return fd.valid() || (errno == EEXIST && lstat(szPath, &st) == 0 && S_ISREG(st.st_mode));
    }
    for (int round = 0; round < 3; ++round) {
        if (IsRootFlag(szPath)) {
            return true;
        }
        struct stat st{};
        if (lstat(szPath, &st) == 0 && !MoveAside(szPath)) {
            return false;
        }
        UniqueFd fd(open(szPath, kCreate, kFlagMode));
        if (fd.valid()) {
            // The umask may have taken bits; others' write must not be left.
            fchmod(fd.get(), kFlagMode);
        } else if (errno != EEXIST) {
            CORV_LOG("fail to create %s [%m]", szPath);
            return false;
        }
    }
    if (IsRootFlag(szPath)) {
        return true;
    }
    CORV_LOG("%s cannot be made root's own flag", szPath);
    return false;
}

bool RemoveRootFlag(const char *szPath)
{
    if (!IsRootFlag(szPath)) {
        return true;
    }
    if (unlink(szPath) != 0 && errno != ENOENT) {
        CORV_LOG("fail to remove %s [%m]", szPath);
        return false;
    }
    return true;
}

bool MakeRootRegularFile(const char *szPath, mode_t mode)
{
    // Another account may put something back between the move and the
    // rename: a few rounds, then give up.
    for (int round = 0; round < 3; ++round) {
        if (IsRootTrustedFile(szPath)) {
            return true;
        }
        struct stat st{};
        if (lstat(szPath, &st) == 0) {
            CORV_LOG("%s is not root's own file (mode 0%o, owner %u): replacing it", szPath,
                     static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
            if (S_ISDIR(st.st_mode) && !MoveAside(szPath)) {
                continue;
            }
        }
        AtomicRewrite fresh;
        if (fresh.Open(szPath) != 0) {
            CORV_LOG("fail to create a new %s [%m]", szPath);
            return false;
        }
        if (fresh.Commit(0, 0, mode) != 0) {
            CORV_LOG("fail to put a new %s in place [%m]", szPath);
        }
    }
    if (IsRootTrustedFile(szPath)) {
        return true;
    }
    CORV_LOG("%s cannot be made root's own file", szPath);
    return false;
}


bool IsMountedDevice(const char *szPath, dev_t device)
{
    struct stat st{};
    return lstat(szPath, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device && IsMountRoot(szPath);
}

MountPoint PrepareMountPoint(const char *szPath, dev_t device)
{
    struct stat st{};
    if (lstat(szPath, &st) == 0 && S_ISDIR(st.st_mode) && IsMountRoot(szPath)) {
        if (st.st_dev == device) {
            return MountPoint::Mounted;
        }
        CORV_LOG("another file system is mounted on %s: nothing is mounted there", szPath);
        return MountPoint::Refused;
    }
    if (!ParentSharedWithOthers(szPath)) {
        // Only root can have made it: a directory is taken as it is.
        if (lstat(szPath, &st) == 0 && S_ISDIR(st.st_mode)) {
            return MountPoint::Ready;
        }
        if (errno == ENOENT && mkdir(szPath, 0755) == 0) {
            return MountPoint::Ready;
        }
        CORV_LOG("%s is no directory to mount on", szPath);
        return MountPoint::Refused;
    }
    return MakeRootOnlyDirectory(szPath, 0755) ? MountPoint::Ready : MountPoint::Refused;
}

bool RootHardLinksProtected()
{
    constexpr const char *kSetting = "/proc/sys/fs/protected_hardlinks";
    char value = '0';
    const UniqueFd fd(open(kSetting, O_RDONLY | O_CLOEXEC));
    if (fd.valid() && read(fd.get(), &value, 1) == 1 && value == '1') {
        return true;
    }
    CORV_LOG("warning: the kernel lets any account give another's file a second name (%s is not 1): a flag or "
             "file of root's in a shared directory may be a second name of another file of root's",
             kSetting);
    return false;
}

} // namespace corv
