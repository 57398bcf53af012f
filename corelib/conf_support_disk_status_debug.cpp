/*
 * Answers whether the board key support_disk_status_debug is yes, through Cached with an int that
 * starts at -1.
 */
#include "corelib/conf.h"
#include "conf_cache.h"

namespace {
int gCache = -1;
} // namespace

int WLIBCConfSupportDiskStatusDebug(void)
{
    return corv::conf::Cached(gCache, [] { return WLIBCConfIsYes("support_disk_status_debug"); });
}
