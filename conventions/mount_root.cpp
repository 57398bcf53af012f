#include "mount_root.h"

#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv {

namespace {

enum class Answer { kNo, kYes, kUnknown };

Answer FromAttribute(int dirFd, const char *szName, int flags)
{
    struct statx stx{};
    if (statx(dirFd, szName, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? Answer::kNo : Answer::kUnknown;
    }
    if ((stx.stx_mask & STATX_TYPE) == 0 || (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
        return Answer::kUnknown;
    }
    return S_ISDIR(stx.stx_mode) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ? Answer::kYes : Answer::kNo;
}

// The number the mount table gives the mount that the open file lies on
// ("mnt_id:" of the descriptor's fdinfo), or -1.
long MountIdOf(int fd)
{
    char szInfo[64];
    std::snprintf(szInfo, sizeof szInfo, "/proc/self/fdinfo/%d", fd);
    const UniqueFd info(open(szInfo, O_RDONLY | O_CLOEXEC));
    // "pos:", "flags:", then "mnt_id:": well within the first bytes.
    char text[256];
    const ssize_t got = info.valid() ? read(info.get(), text, sizeof text - 1) : -1;
    if (got <= 0) {
        return -1;
    }
    text[got] = '\0';
    const char *field = std::strstr(text, "\nmnt_id:");
    if (field == nullptr) {
        return -1;
    }
    char *end = nullptr;
    const long id = std::strtol(field + std::strlen("\nmnt_id:"), &end, 10);
    return end != nullptr && *end == '\n' ? id : -1;
}

// ".." of the root of a mount leads into the mount it is mounted on.
Answer FromTable(int dirFd)
{
    const UniqueFd parent(openat(dirFd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat self{};
    struct stat above{};
    if (!parent.valid() || fstat(dirFd, &self) != 0 || fstat(parent.get(), &above) != 0) {
        return Answer::kUnknown;
    }
    if (!S_ISDIR(self.st_mode)) {
        return Answer::kNo;
    }
    const long own = MountIdOf(dirFd);
    const long parents = MountIdOf(parent.get());
    if (own < 0 || parents < 0) {
        return Answer::kUnknown;
    }
    // The root of the process's tree is its own parent, and a mount's root.
    const bool top = self.st_dev == above.st_dev && self.st_ino == above.st_ino;
    return own != parents || top ? Answer::kYes : Answer::kNo;
}

} // namespace

bool IsMountRootDir(int dirFd, MountLookup lookup)
{
    if (lookup == MountLookup::kAttributeOrTable) {
        if (const Answer answer = FromAttribute(dirFd, "", AT_EMPTY_PATH); answer != Answer::kUnknown) {
            return answer == Answer::kYes;
        }
    }
    return FromTable(dirFd) != Answer::kNo;
}

bool IsMountRoot(const char *szPath, MountLookup lookup)
{
    if (lookup == MountLookup::kAttributeOrTable) {
        if (const Answer answer = FromAttribute(AT_FDCWD, szPath, 0); answer != Answer::kUnknown) {
            return answer == Answer::kYes;
        }
    }
    const UniqueFd dir(open(szPath, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        return errno != ENOENT && errno != ENOTDIR && errno != ELOOP;
    }
    return FromTable(dir.get()) != Answer::kNo;
}

} // namespace corv
