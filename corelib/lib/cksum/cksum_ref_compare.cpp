#include "corelib/cksum.h"
#include "corelib/error.h"
#include "file_util.h"
#include "lib/cksum/cksum_fields.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int CksumRefCompare(const char *szCrc, const char *szSize)
{
    if (szCrc == nullptr || szSize == nullptr) {
        return ERR_INVALID_ARGUMENT;
    }
    // Only the regular file itself: no link, and nothing that blocks on open.
    int fd = open(CKSUM_SCRATCH_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return ERR_OPEN;
    }
    corv::FilePtr fp(fdopen(fd, "r"));
    if (!fp) {
        close(fd);
        return ERR_OPEN;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return ERR_OPEN;
    }

    char line[corv::cksum::kLineBytes];
    if (!corv::ReadFirstLine(fp.get(), line, sizeof line, corv::LineEnd::kKeep) || line[0] == '\n' || line[0] == '\0') {
        return ERR_CKSUM_MISMATCH;
    }
    return corv::cksum::CompareReferenceLine(line, szCrc, szSize);
}
