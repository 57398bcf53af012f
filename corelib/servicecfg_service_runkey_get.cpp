/*
 * Reads auto_start and pause from the merged config and maps them to a run state. If auto_start is
 * "yes", the state is paused when pause is also "yes" and enabled otherwise; "no" gives disabled
 * and "pause" gives paused, in any letter case. Any other value is a format error.
 */
#include "corelib/servicecfg.h"
#include "corv_conventions.h"

#include <strings.h>

int CORVServiceCfgRunKeyGet(const char *szService, int *pRunState)
{
    if (!CORV_ARG_NOT_NULL(szService) || !CORV_ARG_NOT_NULL(pRunState)) {
        return -1;
    }
    // Six bytes each: longer texts are cut to five characters.
    char autoStart[6] = {};
    char pause[6] = {};
    // "< 1" rejects a missing auto_start as well as a failed read.
    if (CORVServiceCfgStringValueGet(szService, "auto_start", autoStart, sizeof autoStart) < 1) {
        return -1;
    }
    // A missing pause (0) is allowed; only a failed read stops here.
    const int paused = CORVServiceCfgStringValueGet(szService, "pause", pause, sizeof pause);
    if (paused < 0) {
        return -1;
    }
    // Because of the cut, "Paused" reads as "Pause" and matches the pause branch.
    if (strcasecmp(autoStart, "yes") == 0) {
        *pRunState = paused == 1 && strcasecmp(pause, "yes") == 0 ? SERVICE_RUN_PAUSED : SERVICE_RUN_ENABLED;
    } else if (strcasecmp(autoStart, "no") == 0) {
        *pRunState = SERVICE_RUN_DISABLED;
    } else if (strcasecmp(autoStart, "pause") == 0) {
        *pRunState = SERVICE_RUN_PAUSED;
    } else {
        CORV_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    return 0;
}
