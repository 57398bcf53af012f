/*
 * Answers whether the board key support_multipath is yes, through Cached.
 */
#include "corelib/conf.h"
#include "conf_cache.h"

namespace {
int gCache = -1;
} // namespace

int WLIBCConfSupportMultipath(void)
{
    return corv::conf::Cached(gCache, [] { return WLIBCConfIsYes("support_multipath"); });
}
