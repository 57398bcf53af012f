/*
 * Creates a directory and any missing parents one component at a time, working on a private copy
 * of the path cut with temporary NULs. Existing directories are kept. A non-directory in the way
 * fails unless force is set, in which case it is unlinked and replaced. A mode other than -1 is
 * applied with the umask lifted, and new directories are chowned when a uid or gid is given. On
 * failure, and also on success, pszFailPos points into the caller's path at the component end
 * reached.
 */
#include "corelib/fs.h"
#include "corv_conventions.h"
#include "malloc_ptr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// An explicit mode is applied exactly: the umask is lifted for the call.
class UmaskGuard {
public:
    // old_ holds the previous mask only when lifted, as returned by umask(0).
    explicit UmaskGuard(bool lift) : lifted_(lift), old_(lift ? umask(0) : 0) {}
    ~UmaskGuard()
    {
        if (lifted_) {
            umask(old_);
        }
    }
    UmaskGuard(const UmaskGuard &) = delete;
    UmaskGuard &operator=(const UmaskGuard &) = delete;

private:
    bool lifted_;
    mode_t old_;
};

// stat follows links, so a link to a directory counts as one.
bool IsDirectory(const char *szPath)
{
    struct stat st;
    return stat(szPath, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int CORVFSMkdirP(const char *szPath, const char **pszFailPos, int force, uid_t uid, gid_t gid, int mode)
{
    // Null and empty paths are both refused.
    if (!CORV_ARG_NOT_NULL(szPath) || !CORV_ARG_CHECK(0 != *szPath, *szPath)) {
        return -1;
    }
    corv::MallocPtr<char> copy = corv::DupString(szPath);
    if (!copy) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    UmaskGuard umaskGuard(mode != -1);
    const mode_t createMode = mode == -1 ? 0777 : static_cast<mode_t>(mode);
    // -1 for either id means unchanged; the unset one is filled with the effective id so chown
    // gets both.
    const bool chownCreated = uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1);
    const uid_t owner = uid != static_cast<uid_t>(-1) ? uid : geteuid();
    const gid_t group = gid != static_cast<gid_t>(-1) ? gid : getegid();

    char *path = copy.get();
    // A leading slash is skipped so the first cut is not the root itself: "/a/b" first checks
    // "/a".
    char *cut = path + (path[0] == '/' ? 1 : 0);
    for (;;) {
        cut = std::strchr(cut, '/');
        if (cut == nullptr) {
            cut = path + std::strlen(path);
        }
        // A trailing slash also ends the walk: for "a/b/", the cut at the last '/' has a NUL after
        // it.
        const bool last = *cut == '\0' || cut[1] == '\0';
        const char saved = *cut;
        *cut = '\0';
        // Maps the current cut back to the caller's string: failing at "/a" of "/a/b" points at
        // "/b".
        const auto failAt = [&](int code, int line) {
            WLIBCErrSet(code, CORV_SOURCE_FILE, line);
            if (pszFailPos != nullptr) {
                *pszFailPos = szPath + (cut - path);
            }
            return -1;
        };

        struct stat st;
        bool create = true;
        if (stat(path, &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                create = false;
            } else if (!force) {
                // errno follows what mkdir would report: EEXIST for the final component, ENOTDIR
                // for a parent.
                errno = last ? EEXIST : ENOTDIR;
                return failAt(last ? ERR_NOT_A_DIRECTORY : ERR_INNER_NOT_DIRECTORY, __LINE__);
            } else {
                unlink(path);
            }
        }
        if (create) {
            if (mkdir(path, createMode) == 0) {
                if (chownCreated && chown(path, owner, group) != 0) {
                    // Ownership is best effort, as the directory itself stands.
                }
            } else if (errno != EEXIST || !IsDirectory(path)) {
                // Another process that was faster is not a failure.
                return failAt(ERR_MKDIR, __LINE__);
            }
        }

        *cut = saved;
        // On success the position is the end of the string or the trailing slash.
        if (last) {
            if (pszFailPos != nullptr) {
                *pszFailPos = szPath + (cut - path);
            }
            return 0;
        }
        ++cut;
    }
}
