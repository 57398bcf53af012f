#include "corelib/servicecfg.h"
#include "corv_conventions.h"

#include <cstring>

// Gives 1 only when the merged config's is_package string is exactly "yes"; a missing key, a
// failure or any other value gives 0.
int CORVServiceIsPackage(const char *szService)
{
    if (!CORV_ARG_NOT_NULL(szService)) {
        return 0;
    }
    char value[32] = {};
    if (CORVServiceCfgStringValueGet(szService, "is_package", value, sizeof value) != 1) {
        return 0;
    }
    return std::strcmp(value, "yes") == 0 ? 1 : 0;
}
