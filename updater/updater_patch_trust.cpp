#include "updater_patch_trust.h"

#include "corv_conventions.h"
#include "exception_barrier.h"
#include "shared_dir.h"
#include "unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Deeper than any patch's tree: a planted tree cannot make the walk hold
// more descriptors (one per level) than this.
constexpr size_t kMaxDepth = 32;
// Links followed while one name is resolved, as the kernel allows.
constexpr int kMaxLinks = 40;

// Root's own, and writable by no other account: neither by others nor by a
// group other than root's own (gid 0), which a tar run by root leaves on
// members archived under a build machine's umask 002 with ids 0:0.
bool OnlyRootWrites(const struct stat &st)
{
    if (st.st_uid != 0 || (st.st_mode & S_IWOTH) != 0) {
        return false;
    }
    return (st.st_mode & S_IWGRP) == 0 || st.st_gid == 0;
}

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
    return OnlyRootWrites(st) ? nullptr : "a file its group or others may write";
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

// Why what stands at a name of the patch is no member of any kind, or null.
const char *KindRefusal(const struct stat &st)
{
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? nullptr : "neither a regular file nor a directory";
}

// Why a member looked at without following a link does not count, or null.
// A link is judged apart (Resolve): the staged trees are moved and copied
// with their links as links, so only a relative one that stays inside the
// patch leads where it did once the tree is elsewhere.
const char *MemberRefusal(const struct stat &st, dev_t fileSystem)
{
    if (S_ISLNK(st.st_mode)) {
        return "a link";
    }
    if (const char *why = KindRefusal(st)) {
        return why;
    }
    // What is mounted below the patch is no part of it, and is not walked.
    if (S_ISDIR(st.st_mode) && st.st_dev != fileSystem) {
        return "a directory of another file system";
    }
    if (st.st_uid != 0) {
        return "another account's";
    }
    return OnlyRootWrites(st) ? nullptr : "writable by its group or others";
}

// The trees the staging moves out of the patch on their own, each to a name
// of its own on the work volume: a link inside one leads where it did only
// while it stays inside that tree.
constexpr const char *kStagedTrees[] = {"packages", "sas_fw_upgrade_tool"};

// How many directories below the patch directory a link at path may never
// climb above: its staged tree's top for a link inside one, else the patch
// directory itself.
size_t LinkFloor(std::string_view path)
{
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
        return 0;
    }
    for (const char *tree : kStagedTrees) {
        if (path.substr(0, slash) == tree) {
            return 1;
        }
    }
    return 0;
}

// Where a name below the patch directory leads under the member rule.
struct Resolved {
    corv::UniqueFd fd; // the member, open, when it counts
    struct stat st{};  // what was judged last
    const char *why = nullptr;
    bool absent = false; // nothing at the name itself, no link followed
};

std::deque<std::string> Components(std::string_view path)
{
    std::deque<std::string> parts;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        parts.emplace_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return parts;
}

// Follows path below the directory top one name at a time, never letting
// the kernel follow a link: a relative link is read and followed here as
// long as it stays inside top, and inside its staged tree when path lies in
// one (never up out of either, never from the top again, never into the
// skipped name at its top level); every directory
// passed and the member reached are judged as the walk judges members, and
// each is opened as what was judged. The member may be a directory, but
// not top itself. Unless judged, what is passed and reached is only taken
// as a regular file or a directory, whoever owns it (the walk judges that).
Resolved Resolve(int top, dev_t fileSystem, std::string_view path, const char *szSkipped, bool judged = true)
{
    Resolved result;
    std::vector<corv::UniqueFd> dirs; // entered below top
    std::deque<std::string> pending = Components(path);
    const size_t floor = LinkFloor(path);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            if (dirs.size() <= floor) {
                result.why = floor == 0 ? "a link that leads out of the patch directory"
                                        : "a link that leads out of its tree";
                return result;
            }
            dirs.pop_back();
            continue;
        }
        if (dirs.empty() && szSkipped != nullptr && name == szSkipped) {
            result.why = "a link into the run's own directory";
            return result;
        }
        const int parent = dirs.empty() ? top : dirs.back().get();
        struct stat st{};
        if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            result.absent = links == 0 && errno == ENOENT;
            result.why = "a link that names no member";
            return result;
        }
        result.st = st;
        if (S_ISLNK(st.st_mode)) {
            char szTarget[PATH_MAX];
            const ssize_t cb = readlinkat(parent, name.c_str(), szTarget, sizeof szTarget);
            if (++links > kMaxLinks || cb <= 0 || static_cast<size_t>(cb) >= sizeof szTarget) {
                result.why = "a link that cannot be followed";
                return result;
            }
            if (szTarget[0] == '/') {
                result.why = "a link to an absolute path";
                return result;
            }
            std::deque<std::string> target = Components(std::string_view(szTarget, static_cast<size_t>(cb)));
            pending.insert(pending.begin(), target.begin(), target.end());
            continue;
        }
        if (const char *why = judged ? MemberRefusal(st, fileSystem) : KindRefusal(st)) {
            result.why = why;
            return result;
        }
        const bool dir = S_ISDIR(st.st_mode);
        if (!dir && !pending.empty()) {
            result.why = "a link that names no member";
            return result;
        }
        if (dir && dirs.size() >= kMaxDepth) {
            result.why = "more than 32 directories deep";
            return result;
        }
        corv::UniqueFd fd(openat(parent, name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (dir ? O_DIRECTORY : 0)));
        struct stat opened{};
        if (!fd.valid() || fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
            opened.st_ino != st.st_ino) {
            result.why = "a member that cannot be opened as it was looked at";
            return result;
        }
        if (!dir) {
            result.fd = std::move(fd);
            return result;
        }
        dirs.push_back(std::move(fd));
    }
    if (dirs.empty()) {
        result.why = "a link to the patch directory itself";
        return result;
    }
    result.fd = std::move(dirs.back());
    return result;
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

// Why what stands at the run's own name does not count as root's own
// directory that no other account can write, or null.
const char *OwnDirRefusal(const struct stat &st, dev_t fileSystem)
{
    if (S_ISLNK(st.st_mode)) {
        return "a link";
    }
    if (!S_ISDIR(st.st_mode)) {
        return "not a directory";
    }
    return MemberRefusal(st, fileSystem);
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
    struct stat st{};
    if (lstat(szPath, &st) != 0) {
        return false;
    }
    if (S_ISDIR(st.st_mode) && OnlyRootWrites(st)) {
        return true;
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
    if (!UPDTPatchDirHeldTrusted(dir.get())) {
        LogRefusedDir(szPath, st);
        errno = EPERM;
        return {};
    }
    return dir;
}

bool UPDTPatchDirHeldTrusted(int fd)
{
    struct stat st{};
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && OnlyRootWrites(st);
}

bool UPDTPatchDirReaches(const char *szPath, int fd)
{
    struct stat named{};
    struct stat held{};
    return szPath != nullptr && fd >= 0 && stat(szPath, &named) == 0 && fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

namespace {

corv::UniqueFd MemberOpen(int dirFd, const char *szName, struct stat *pSt, const char **pszWhy, bool judged)
{
    struct stat top{};
    if (szName == nullptr || fstat(dirFd, &top) != 0) {
        errno = EINVAL;
        return {};
    }
    Resolved resolved = Resolve(dirFd, top.st_dev, szName, nullptr, judged);
    if (pSt != nullptr) {
        *pSt = resolved.st;
    }
    if (pszWhy != nullptr) {
        *pszWhy = resolved.why;
    }
    if (!resolved.fd.valid()) {
        errno = resolved.absent ? ENOENT : EPERM;
    }
    return std::move(resolved.fd);
}

} // namespace

corv::UniqueFd UPDTPatchMemberOpen(int dirFd, const char *szName, struct stat *pSt, const char **pszWhy)
try {
    return MemberOpen(dirFd, szName, pSt, pszWhy, true);
} CORV_FAIL_ON_EXCEPTION(corv::UniqueFd())

corv::UniqueFd UPDTPatchMemberReach(int dirFd, const char *szName)
try {
    return MemberOpen(dirFd, szName, nullptr, nullptr, false);
} CORV_FAIL_ON_EXCEPTION(corv::UniqueFd())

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
    const int topFd = dirfd(levels.back().dir.get());
    // Only root's own directory that no other account can write is left to
    // its own rules; anything else at the name would only make the run's
    // own step fail once the flash stage has begun.
    const char *skipped = nullptr;
    struct stat own{};
    if (walk.szOwnName != nullptr && fstatat(topFd, walk.szOwnName, &own, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const char *why = OwnDirRefusal(own, top.st_dev)) {
            CORV_LOG("the patch's member %s/%s is %s (mode 0%o, owner %u), not root's own directory that no "
                     "other account can write: refused",
                     shown.c_str(), walk.szOwnName, why, static_cast<unsigned>(own.st_mode),
                     static_cast<unsigned>(own.st_uid));
            return false;
        }
        skipped = walk.szOwnName;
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
        if (topLevel && skipped != nullptr && strcmp(szName, skipped) == 0) {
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
        if (S_ISLNK(st.st_mode)) {
            // A link counts by what it names: the member it leads to is
            // judged where the walk finds it.
            const Resolved resolved = Resolve(topFd, top.st_dev, path, skipped);
            if (!resolved.fd.valid()) {
                LogMember(shown + "/" + path, resolved.st, resolved.why != nullptr ? resolved.why : "a link");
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
