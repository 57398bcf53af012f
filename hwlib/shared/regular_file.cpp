/*
 * Opens a path read-only and keeps the descriptor only after fstat on that same descriptor shows a
 * regular file, owned by root when that is asked. Because the open descriptor is checked rather
 * than the path, the file checked is the file then read.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace corv::disk {

UniqueFd OpenRegularFile(const char *szPath, bool ownerRoot)
{
    UniqueFd fd(open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    // A failed open, a failed fstat, a file that is not regular or the wrong owner all give an
    // empty UniqueFd.
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (ownerRoot && st.st_uid != 0)) {
        return UniqueFd();
    }
    return fd;
}

} // namespace corv::disk
