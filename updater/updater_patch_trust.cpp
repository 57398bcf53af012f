#include "updater_patch_trust.h"

#include "corv_conventions.h"
#include "exception_barrier.h"
#include "shared_dir.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Deeper than any patch's tree: a planted tree cannot make the walk hold
// more descriptors (one per level) than this.
constexpr size_t kMaxDepth = 32;

// Why a program looked at without following a link does not count, or null.
const char *ProgramRefusal(const struct stat &st)
{
    if (S_ISLNK(st.st_mode)) {
        return "a link";
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    if (st.st_uid != 0) {
        return "another account's file";
    }
    return corv::IsRootTrusted(st) ? nullptr : "a file its group or others may write";
}

// The refusals end the update (or the step) before anything of the patch is
// written or staged; what ran before the second look (the maker's tool) is
// in the caller's log, so the lines say no more than "refused".
void LogProgram(const char *szPath, const struct stat &st, const char *szWhy)
{
    CORV_LOG("the patch's program %s is %s (mode 0%o, owner %u), not root's own regular file that no other "
             "account may write: refused",
             szPath, szWhy, static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
}

void LogRefusedDir(const char *szPath, const struct stat &st)
{
    CORV_LOG("the patch directory %s is not root's own directory that no other account can write (mode 0%o, "
             "owner %u): refused",
             szPath, static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
}

bool ProgramTrusted(const char *szPath, const char *szShown, bool required)
{
    if (szPath == nullptr) {
        return false;
    }
    const char *shown = szShown != nullptr ? szShown : szPath;
    struct stat st{};
    if (lstat(szPath, &st) != 0) {
        if (errno == ENOENT && !required) {
            return true;
        }
        CORV_LOG("the patch's program %s cannot be looked at [%m]: refused", shown);
        return false;
    }
    if (const char *why = ProgramRefusal(st)) {
        LogProgram(shown, st, why);
        return false;
    }
    return true;
}

// Why a member looked at without following a link does not count, or null.
// A link is refused wherever it lies: the staged trees are moved and copied
// with their links as links, and a relative one leads elsewhere once moved.
const char *MemberRefusal(const struct stat &st, dev_t fileSystem)
{
    if (S_ISLNK(st.st_mode)) {
        return "a link";
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return "neither a regular file nor a directory";
    }
    // What is mounted below the patch is no part of it, and is not walked.
    if (S_ISDIR(st.st_mode) && st.st_dev != fileSystem) {
        return "a directory of another file system";
    }
    if (st.st_uid != 0) {
        return "another account's";
    }
    return corv::IsRootTrusted(st) ? nullptr : "writable by its group or others";
}

void LogMember(const std::string &path, const struct stat &st, const char *szWhy)
{
    CORV_LOG("the patch's member %s is %s (mode 0%o, owner %u), not root's own regular file or directory that no "
             "other account may write: refused",
             path.c_str(), szWhy, static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
}

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

// One directory of the walk being read, and its path below the patch
// directory ("" for the patch directory itself).
struct Level {
    std::unique_ptr<DIR, DirCloser> dir;
    std::string path;
};

// The directory looked at as st, opened below the parent without following
// a link; null (errno set) when it cannot be, or is no longer that
// directory.
DIR *OpenLookedAt(int parent, const char *szName, const struct stat &st)
{
    corv::UniqueFd fd(openat(parent, szName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened{};
    if (!fd.valid() || fstat(fd.get(), &opened) != 0) {
        return nullptr;
    }
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        errno = ESTALE;
        return nullptr;
    }
    DIR *dir = fdopendir(fd.get());
    if (dir != nullptr) {
        fd.release();
    }
    return dir;
}

bool IsProgram(const UPDTPATCHWALK &walk, const char *szName)
{
    for (int i = 0; i < walk.cPrograms; ++i) {
        if (walk.rgszPrograms[i] != nullptr && strcmp(walk.rgszPrograms[i], szName) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool UPDTPatchDirTrusted(const char *szPath)
{
    if (szPath == nullptr) {
        errno = EINVAL;
        return false;
    }
    if (corv::IsRootOnlyDirectory(szPath)) {
        return true;
    }
    struct stat st{};
    if (lstat(szPath, &st) != 0) {
        return false;
    }
    LogRefusedDir(szPath, st);
    errno = EPERM;
    return false;
}

corv::UniqueFd UPDTPatchDirOpen(const char *szPath)
{
    if (!UPDTPatchDirTrusted(szPath)) {
        return {};
    }
    corv::UniqueFd dir(open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!dir.valid() || fstat(dir.get(), &st) != 0) {
        return {};
    }
    if (!corv::IsRootTrusted(st)) {
        LogRefusedDir(szPath, st);
        errno = EPERM;
        return {};
    }
    return dir;
}

bool UPDTPatchProgramTrusted(const char *szPath, const char *szShown)
{
    return ProgramTrusted(szPath, szShown, false);
}

bool UPDTPatchProgramStands(const char *szPath)
{
    return ProgramTrusted(szPath, nullptr, true);
}

// Iterative, each directory read through a descriptor of its own taken
// below its parent's, so that nothing is ever reached through a link.
bool UPDTPatchMembersTrusted(const UPDTPATCHWALK *pWalk)
try {
    if (pWalk == nullptr || pWalk->szShownDir == nullptr) {
        return false;
    }
    const UPDTPATCHWALK &walk = *pWalk;
    const std::string shown = walk.szShownDir;
    struct stat top{};
    std::vector<Level> levels;
    if (lstat(".", &top) == 0) {
        levels.push_back({std::unique_ptr<DIR, DirCloser>(OpenLookedAt(AT_FDCWD, ".", top)), ""});
    }
    if (levels.empty() || !levels.back().dir) {
        CORV_LOG("the patch directory %s cannot be read [%m]: refused", shown.c_str());
        return false;
    }
    while (!levels.empty()) {
        Level &level = levels.back();
        errno = 0;
        const dirent *entry = readdir(level.dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                CORV_LOG("the patch's member %s/%s cannot be read [%m]: refused", shown.c_str(),
                         level.path.c_str());
                return false;
            }
            levels.pop_back();
            continue;
        }
        const char *szName = entry->d_name;
        if (strcmp(szName, ".") == 0 || strcmp(szName, "..") == 0) {
            continue;
        }
        const bool topLevel = levels.size() == 1;
        if (topLevel && walk.szOwnName != nullptr && strcmp(szName, walk.szOwnName) == 0) {
            continue;
        }
        const std::string path = level.path.empty() ? szName : level.path + "/" + szName;
        const int parent = dirfd(level.dir.get());
        struct stat st{};
        if (fstatat(parent, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            CORV_LOG("the patch's member %s/%s cannot be looked at [%m]: refused",
                     shown.c_str(), path.c_str());
            return false;
        }
        if (topLevel && IsProgram(walk, szName)) {
            if (const char *why = ProgramRefusal(st)) {
                LogProgram((shown + "/" + path).c_str(), st, why);
                return false;
            }
            continue;
        }
        if (const char *why = MemberRefusal(st, top.st_dev)) {
            LogMember(shown + "/" + path, st, why);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            continue;
        }
        if (levels.size() > kMaxDepth) {
            CORV_LOG("the patch's member %s/%s is more than %zu directories deep: refused",
                     shown.c_str(), path.c_str(), kMaxDepth);
            return false;
        }
        std::unique_ptr<DIR, DirCloser> sub(OpenLookedAt(parent, szName, st));
        if (!sub) {
            CORV_LOG("the patch's member %s/%s cannot be read [%m]: refused", shown.c_str(),
                     path.c_str());
            return false;
        }
        // level is not used past this point: the push may move it.
        levels.push_back({std::move(sub), path});
    }
    return true;
} CORV_FAIL_ON_EXCEPTION(false)
