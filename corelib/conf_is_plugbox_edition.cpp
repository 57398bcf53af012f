/*
 * Answers whether the board key "plugbox" is yes (WLIBCConfIsYes), through Cached with this file's
 * PairCache.
 */
#include "corelib/conf.h"
#include "conf_cache.h"

namespace {
corv::conf::PairCache gCache;
} // namespace

int WLIBCConfIsPlugboxEdition(void)
{
    return corv::conf::Cached(gCache, [] { return WLIBCConfIsYes("plugbox"); });
}
