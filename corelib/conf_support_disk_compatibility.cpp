/*
 * Answers whether the board key support_disk_compatibility is yes, case-insensitively
 * (WLIBCConfIsYes), through Cached with this file's PairCache.
 */
#include "corelib/conf.h"
#include "conf_cache.h"

namespace {
corv::conf::PairCache gCache;
} // namespace

int WLIBCConfSupportDiskCompatibility(void)
{
    return corv::conf::Cached(gCache, [] { return WLIBCConfIsYes("support_disk_compatibility"); });
}
