/*
 * Answers whether the board supports dual head: root's flag /tmp/.dualhead or /tmp/.not.dualhead
 * answers first; otherwise support_dual_head decides and its flag is made.
 */
#include "corelib/conf.h"
#include "corv_conventions.h"
#include "conf_cache.h"

namespace {
int gCache = -1;
} // namespace

int WLIBCConfSupportDualHead(void)
{
    return corv::conf::Cached(gCache, [] {
        return corv::conf::FlagFileAnswer("/tmp/.dualhead", "/tmp/.not.dualhead", corv::kBoardConf,
                                          "support_dual_head", CORV_SOURCE_FILE);
    });
}
