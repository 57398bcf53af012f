#include "corelib/cksum.h"
#include "corelib/error.h"
#include "file_util.h"
#include "lib/cksum/cksum_fields.h"
#include "shared_dir.h"

#include <cstdio>
#include <fcntl.h>

int CksumRefCompare(const char *szCrc, const char *szSize)
{
    if (szCrc == nullptr || szSize == nullptr) {
        return ERR_INVALID_ARGUMENT;
    }
    // The name lies in "/tmp": only root's own regular file that no one else
    // may write is read, never through a link and never waiting on a FIFO.
    corv::UniqueFd fd = corv::OpenRegularNoFollow(CKSUM_SCRATCH_FILE, O_RDONLY, nullptr, corv::FileOwner::Root);
    corv::FilePtr fp(fd.valid() ? fdopen(fd.get(), "r") : nullptr);
    if (!fp) {
        return ERR_OPEN;
    }
    fd.release();
    return corv::cksum::CompareReferenceFile(fp.get(), szCrc, szSize);
}
