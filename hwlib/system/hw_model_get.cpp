/*
 * Copies the first line of the kernel's corv_hw_version file into szModel, zero-filled to cbModel
 * bytes, and cuts the model at the first "-j" found.
 */
#include "corelib/proc.h"
#include "file_util.h"
#include "hwlib/disk.h"

#include <cstring>

int CORVHwModelGet(char *szModel, int cbModel)
{
    if (szModel == nullptr || cbModel <= 0) {
        return -1;
    }
    corv::FilePtr fp(fopen("/proc/sys/kernel/corv_hw_version", "r"));
    if (!fp) {
        return -1;
    }
    memset(szModel, 0, static_cast<size_t>(cbModel));
    if (WLIBCProcFgets(szModel, cbModel, fp.get()) == nullptr) {
        return -1;
    }
    // "QX200-j" is the same board as "QX200".
    if (char *suffix = strstr(szModel, "-j")) {
        *suffix = '\0';
    }
    return 0;
}
