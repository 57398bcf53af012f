/*
 * Copies the rest of a descriptor into a temporary file through AtomicRewrite, then commits it
 * over the target. A regular file already at the target lends its owner and mode; otherwise the
 * copy takes this process's owner and the source's mode with group and others' write bits cleared
 * (0664 becomes 0644).
 */
#include "atomic_copy.h"

#include "atomic_rewrite.h"
#include "corelib/error.h"
#include "fd_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace corv {

int AtomicCopy(int sourceFd, const char *szTarget, uint64_t limit)
{
    struct stat source{};
    if (fstat(sourceFd, &source) != 0) {
        return ERR_READ;
    }
    struct stat target{};
    // lstat, not stat: a symbolic link at the target does not lend its owner or mode.
    const bool kept = lstat(szTarget, &target) == 0 && S_ISREG(target.st_mode);
    AtomicRewrite copy;
    if (const int code = copy.Open(szTarget); code != 0) {
        return code;
    }
    try {
        // An early return leaves the rewrite uncommitted, so its destructor removes the temporary
        // file.
        if (!CopyAll(sourceFd, fileno(copy.Stream()), limit)) {
            return ERR_WRITE;
        }
    } catch (...) {
        // No room for the copy's buffer.
        errno = ENOMEM;
        return ERR_WRITE;
    }
    return kept ? copy.Commit(target.st_uid, target.st_gid, target.st_mode)
                : copy.Commit(geteuid(), getegid(), source.st_mode & 0755);
}

} // namespace corv
