/*
 * Answers whether the board key supportraid is yes, through Cached.
 */
#include "corelib/conf.h"
#include "conf_cache.h"

namespace {
corv::conf::PairCache gCache;
} // namespace

int WLIBCConfSupportRaid(void)
{
    return corv::conf::Cached(gCache, [] { return WLIBCConfIsYes("supportraid"); });
}
