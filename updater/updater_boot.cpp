// The boot images on a file-system boot partition.
#include "corelib.h"
#include "corv_conventions.h"
#include "updater.h"

int CORVBootVerifyPatch(const char *szDir)
{
    if (CksumCheckDir(szDir) != 0) {
        CORV_LOG_FUNC("fail to copy checksum file.");
        return -1;
    }
    return 0;
}
