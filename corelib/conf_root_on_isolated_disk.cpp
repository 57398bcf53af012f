/*
 * Answers whether the board key root_on_isolated_disk is yes, through Cached with an int that
 * starts at -1.
 */
#include "corelib/conf.h"
#include "conf_cache.h"

namespace {
int gCache = -1;
} // namespace

int WLIBCConfRootOnIsolatedDisk(void)
{
    return corv::conf::Cached(gCache, [] { return WLIBCConfIsYes("root_on_isolated_disk"); });
}
