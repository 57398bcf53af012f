/*
 * Answers 1 when the board key corvbios, read into at most 16 bytes, equals hvbase, hvnova or
 * hvfarm exactly.
 */
#include "corelib/conf.h"
#include "conf_cache.h"

namespace {
corv::conf::PairCache gCache;
} // namespace

int WLIBCConfIsVirtualMachine(void)
{
    return corv::conf::Cached(gCache, [] { return corv::conf::ValueIsOneOf("corvbios", 16, {"hvbase", "hvnova", "hvfarm"}); });
}
