#include "corv_conventions.h"
#include "file_util.h"
#include "hwlib/smartctl.h"

#include <cstdio>

int CORVDiskSctCmdSupportGet(const char *szDevice)
{
    if (szDevice == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    // A path without "/dev/" finds no file.
    char name[32] = {};
    sscanf(szDevice, "/dev/%31s", name);
    char file[4096];
    snprintf(file, sizeof file, "/run/corvstorage/disks/%s/sct_cmd_support", name);
    corv::FilePtr fp(fopen(file, "r"));
    if (!fp) {
        CORV_ERR_SET(ERR_OPEN);
        return 0;
    }
    int support = 0;
    if (fscanf(fp.get(), "%d", &support) != 1) {
        CORV_ERR_SET(ERR_READ);
        return 0;
    }
    return support;
}
