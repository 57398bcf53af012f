/*
 * Turns the host's error_handle key into a flag. A value starting with "no" gives 0 and one
 * starting with "yes" gives 1. Any other value, or a missing key, fails.
 */
#include "ebox_internal.h"

#include <cstring>

int CORVEBoxHostInfoErrorProcessGet(EBOX_HANDLE *pHandle, int *pFlag)
{
    if (pHandle == nullptr || pFlag == nullptr) {
        return 0;
    }
    *pFlag = 0;
    constexpr const char *kKey = "error_handle";
    char value[corv::ebox::kErrorHandleSize];
    if (!corv::ebox::ReadInfoKey(pHandle->InfoPath, kKey, value, sizeof value)) {
        return 0;
    }
    if (strncmp(value, "no", 2) == 0) {
        return 1;
    }
    if (strncmp(value, "yes", 3) == 0) {
        *pFlag = 1;
        return 1;
    }
    CORV_LOG("value of [%s] is [%s]. Not right", kKey, value);
    return 0;
}
