/*
 * Opens, or creates exclusively, the regular file a lock is taken on, retrying when the name
 * changes between lstat and open.
 */
#include "lock_file.h"

#include "corv_conventions.h"
#include "shared_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace corv {

UniqueFd OpenLockFile(const char *szPath, int accessMode, mode_t createMode)
{
    // Another process may make or remove the name between the look and the
    // open: a few rounds, then give up.
    for (int round = 0; round < 3; ++round) {
        struct stat st {};
        if (lstat(szPath, &st) == 0) {
            if (S_ISREG(st.st_mode)) {
                UniqueFd fd = OpenRegularNoFollow(szPath, accessMode);
                // ENOENT means the file vanished after lstat, so the next round may create it.
                if (fd.valid() || errno != ENOENT) {
                    return fd;
                }
                continue;
            }
            CORV_LOG("%s is no regular file (mode 0%o, owner %u)", szPath, static_cast<unsigned>(st.st_mode),
                     static_cast<unsigned>(st.st_uid));
            if (!ParentSharedWithOthers(szPath) || !MoveAside(szPath)) {
                // The errno tells the kind of thing found: ELOOP for a link, EISDIR for a
                // directory, EINVAL for anything else.
                errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
                return UniqueFd();
            }
        } else if (errno != ENOENT) {
            return UniqueFd();
        }
        UniqueFd fd(open(szPath, accessMode | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                         createMode));
        // EEXIST means another process created the name after lstat, so the loop looks again.
        if (fd.valid() || errno != EEXIST) {
            return fd;
        }
    }
    errno = EAGAIN;
    return UniqueFd();
}

} // namespace corv
