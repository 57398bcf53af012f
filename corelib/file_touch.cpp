#include "corelib/keyvalue.h"
#include "corv_conventions.h"

#include <cstdio>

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
    FILE *fp = std::fopen(szPath, "w");
    if (fp == nullptr) {
        CORV_LOG("file exist: %s, errno=%m", szPath);
        return -1;
    }
    std::fclose(fp);
    return 0;
}
