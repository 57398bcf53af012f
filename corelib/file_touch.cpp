#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

int WLIBCFileTouch(const char *szPath)
{
    if (szPath == nullptr) {
        CORV_LOG("Bad parameters");
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (WLIBCFileIsRegular(szPath)) {
        return 0;
    }
    // What is left at the name is no regular file: a dangling link must not
    // have its target created, nor a FIFO hold the caller; an empty file is
    // made only where there is nothing.
    corv::UniqueFd fd(open(szPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat st{};
    if (fd.valid() && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        fd.reset();
        errno = EINVAL;
    }
    if (!fd.valid()) {
        CORV_LOG("file exist: %s, errno=%m", szPath);
        return -1;
    }
    return 0;
}
