/*
 * Answers 1 only when the board key supportuart2 is exactly "yes", case-sensitive, read into up to
 * 512 bytes, the most ValueIsOneOf accepts.
 */
#include "corelib/conf.h"
#include "conf_cache.h"

namespace {
corv::conf::PairCache gCache;
} // namespace

int WLIBCConfSupportUart2(void)
{
    return corv::conf::Cached(gCache, [] { return corv::conf::ValueIsOneOf("supportuart2", 512, {"yes"}); });
}
