/*
 * Makes, checks and clears a root-only mark beside the vault, and removes the old PKI library
 * copies from four packages' lib directories. MarkOldPkiCopies creates the mark and syncs its
 * directory. RemoveOldPkiCopies reaches each "/var/packages/<package>/target/lib" through
 * WalkToDirectory and unlinks both library names. It syncs each directory and only then takes the
 * mark away, so a stop partway through still leaves the mark for the next run to find.
 */
#include "updater_pki_copies.h"

#include "corv_conventions.h"
#include "shared_dir.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *kPackages[] = {"Docker", "Hostvane", "Quillpost", "Fleetfile"};
constexpr const char *kLibraries[] = {"libcorvpki.so", "libcorvpki.so.6"};
// Beside the vault, in root's own directory.
constexpr const char *kVaultDir = "/.system_info";
constexpr const char *kMark = "/.system_info/.old-pki-copies";
// Links followed while one path is walked, as the kernel allows.
constexpr int kMaxLinks = 40;

bool SyncDirectory(const char *szPath)
{
    const corv::UniqueFd dir(open(szPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A directory fsync that fails with EINVAL (a file system that cannot sync it) still counts as
    // synced; a directory that cannot be opened does not.
    return dir.valid() && (fsync(dir.get()) == 0 || errno == EINVAL);
}

// Empty pieces are skipped, so leading, doubled or trailing slashes add nothing. Because the loop
// runs while start <= size, the last piece is taken even without a closing slash: "a/b" gives "a"
// (start 0, slash 1), then "b" (start 2, end 3), then start 4 ends the loop.
std::deque<std::string> Components(std::string_view path)
{
    std::deque<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) {
            names.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

// Nobody but root can change a name in it.
bool OnlyRootChanges(const struct stat &dir)
{
    // A group or other write bit would let another account rename or replace a name inside.
    return dir.st_uid == 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The directory at an absolute path, reached from "/" one name at a time: a
// directory is entered without following a link; a link is followed only
// when it is root's own in a directory only root can change, and its target
// is walked the same way. Invalid (logged) otherwise.
corv::UniqueFd WalkToDirectory(const std::string &path)
{
    std::vector<corv::UniqueFd> dirs;
    std::vector<struct stat> stats;
    // Resets the stack to "/" alone; used at the start and again when a link's target is absolute.
    const auto enterRoot = [&] {
        dirs.clear();
        stats.clear();
        dirs.emplace_back(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        stats.emplace_back();
        return dirs.back().valid() && fstat(dirs.back().get(), &stats.back()) == 0;
    };
    if (!enterRoot()) {
        return {};
    }
    std::deque<std::string> pending = Components(path);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".") {
            continue;
        }
        // ".." pops back to the directory actually entered before, never above "/", instead of
        // looking up the real parent.
        if (name == "..") {
            if (dirs.size() > 1) {
                dirs.pop_back();
                stats.pop_back();
            }
            continue;
        }
        const int parent = dirs.back().get();
        struct stat st{};
        if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return {};
        }
        if (S_ISLNK(st.st_mode)) {
            // Both the link and the directory holding it (the top of the stack) must be root-only,
            // or the link could be swapped.
            if (st.st_uid != 0 || !OnlyRootChanges(stats.back())) {
                CORV_LOG("%s: the link %s is another account's or in a directory another account can change (owner "
                         "%u): not followed",
                         path.c_str(), name.c_str(), static_cast<unsigned>(st.st_uid));
                return {};
            }
            char target[PATH_MAX];
            const ssize_t cb = readlinkat(parent, name.c_str(), target, sizeof target);
            // The link count covers the whole walk, not one link. A length equal to the buffer
            // size means the target may have been cut short.
            if (++links > kMaxLinks || cb <= 0 || static_cast<size_t>(cb) >= sizeof target) {
                return {};
            }
            std::deque<std::string> more = Components(std::string_view(target, static_cast<size_t>(cb)));
            if (target[0] == '/' && !enterRoot()) {
                return {};
            }
            // The target's names go ahead of what remains: walking "a/l/b" with l pointing to
            // "x/y" continues with x, y, b from the directory holding l.
            pending.insert(pending.begin(), more.begin(), more.end());
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            return {};
        }
        corv::UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened{};
        // The opened directory must be the one just examined; a swap between fstatat and openat
        // fails the walk.
        if (!fd.valid() || fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
            opened.st_ino != st.st_ino) {
            return {};
        }
        dirs.push_back(std::move(fd));
        stats.push_back(opened);
    }
    // An empty path leaves only "/" on the stack, which is returned.
    return std::move(dirs.back());
}

} // namespace

bool MarkOldPkiCopies()
{
    // O_NOFOLLOW refuses a link at the mark's name. Without O_EXCL, a mark left by an earlier run
    // is simply kept.
    const corv::UniqueFd mark(open(kMark, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!mark.valid() || fsync(mark.get()) != 0 || !SyncDirectory(kVaultDir)) {
        CORV_LOG("fail to mark the old library copies for removal [%m]");
        return false;
    }
    return true;
}

bool OldPkiCopiesMarked()
{
    return corv::IsRootFlag(kMark);
}

void UnmarkOldPkiCopies()
{
    if (corv::RemoveRootFlag(kMark)) {
        SyncDirectory(kVaultDir);
    }
}

void RemoveOldPkiCopies()
{
    for (const char *package : kPackages) {
        const std::string lib = std::string("/var/packages/") + package + "/target/lib";
        const corv::UniqueFd dir = WalkToDirectory(lib);
        if (!dir.valid()) {
            continue;
        }
        for (const char *library : kLibraries) {
            unlinkat(dir.get(), library, 0);
        }
        // The removals must be on disk before the mark goes.
        fsync(dir.get());
    }
    UnmarkOldPkiCopies();
}
