// The boot images on a file-system boot partition.
#include "cksum_line.h"
#include "corelib.h"
#include "corv_conventions.h"
#include "updater.h"

int CORVBootVerifyPatch(const char *szDir)
{
    // The directory check with its trailer optional; the checksum tool runs
    // once for all the listed files.
    const int code = szDir == nullptr || *szDir == '\0' ? ERR_CKSUM_NO_DIRECTORY
                                                        : corv::cksum::CheckDirWithOneRun(szDir, 0);
    if (code != 0) {
        CORV_LOG_FUNC("fail to copy checksum file.");
        return -1;
    }
    return 0;
}
