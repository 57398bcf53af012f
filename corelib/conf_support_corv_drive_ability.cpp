/*
 * Answers whether the board key support_corvdrive_ability is yes, case-insensitively
 * (WLIBCConfIsYes), through Cached with this file's PairCache.
 */
#include "corelib/conf.h"
#include "conf_cache.h"

namespace {
corv::conf::PairCache gCache;
} // namespace

int WLIBCConfSupportCorvDriveAbility(void)
{
    return corv::conf::Cached(gCache, [] { return WLIBCConfIsYes("support_corvdrive_ability"); });
}
