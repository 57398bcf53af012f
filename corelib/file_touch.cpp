#include "corelib/keyvalue.h"
#include "corv_conventions.h"

#include <cstdio>

int WLIBCFileTouch(const char *szPath)
{
    if (szPath == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", CORV_SOURCE_FILE, __LINE__);
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (WLIBCFileIsRegular(szPath)) {
        return 0;
    }
    FILE *fp = std::fopen(szPath, "w");
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s:%d file exist: %s, errno=%m", CORV_SOURCE_FILE, __LINE__, szPath);
        return -1;
    }
    std::fclose(fp);
    return 0;
}
