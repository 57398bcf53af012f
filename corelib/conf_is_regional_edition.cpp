/*
 * Answers 1 only when the board key qel_znm reads exactly "yes": memcmp over four bytes takes in
 * the closing NUL and tells case apart, so "Yes" or "yes2" give 0.
 */
#include "corelib/conf.h"
#include "corelib/keyvalue.h"
#include "conf_cache.h"

#include <cstring>

namespace {
corv::conf::PairCache gCache;
} // namespace

int WLIBCConfIsRegionalEdition(void)
{
    return corv::conf::Cached(gCache, [] {
        char value[16] = {};
        return WLIBCFileGetKeyValue(corv::kBoardConf, "qel_znm", value, sizeof value, 0) > 0 &&
                       std::memcmp(value, "yes", 4) == 0
                   ? 1
                   : 0;
    });
}
