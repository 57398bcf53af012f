#include "corelib/conf.h"
#include "corelib/keyvalue.h"
#include "conf_cache.h"

#include <strings.h>

int WLIBCConfIsYes(const char *szKey)
{
    // Five bytes: a longer value fails the read and counts as no.
    char value[5] = {};
    if (WLIBCFileGetKeyValue(corv::kBoardConf, szKey, value, sizeof value, 0) < 0) {
        return 0;
    }
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
