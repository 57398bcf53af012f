/*
 * Answers whether the board key supportsas is yes, through Cached.
 */
#include "corelib/conf.h"
#include "conf_cache.h"

namespace {
int gCache = -1;
} // namespace

int WLIBCConfSupportSas(void)
{
    return corv::conf::Cached(gCache, [] { return WLIBCConfIsYes("supportsas"); });
}
