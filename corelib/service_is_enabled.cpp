#include "corelib/servicecfg.h"
#include "corv_conventions.h"

// A service counts as enabled when its run state is enabled or paused; any failure to read that
// state gives 0.
int CORVServiceIsEnabled(const char *szService)
{
    if (!CORV_ARG_NOT_NULL(szService)) {
        return 0;
    }
    int state = 0;
    if (CORVServiceCfgRunKeyGet(szService, &state) != 0) {
        return 0;
    }
    return state == SERVICE_RUN_ENABLED || state == SERVICE_RUN_PAUSED ? 1 : 0;
}
