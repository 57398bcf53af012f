#include "corv_platform.h"

#include <cstdio>

int CORVPlatformEBoxGpioWrite(const char *szPath, uint32_t value)
{
    FILE *fp = fopen(szPath, "w");
    if (fp == nullptr) {
        return -1;
    }
    int written = fprintf(fp, "0x%x", value);
    // The driver refuses a value when the buffered text reaches it, that is
    // at fclose: that refusal is the chip's answer.
    if (fclose(fp) != 0) {
        return -1;
    }
    return written;
}
