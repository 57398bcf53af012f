/*
 * Allocates a hash with the default bucket count and a string area of at least the minimum size.
 */
#include "corelib/hash.h"
#include "hash_internal.h"

SzHash *WLIBCSzHashAlloc(int size)
{
    using namespace corv::szhash;
    return WLIBCSzHashAllocator(kDefaultBuckets, size < kMinArea ? kMinArea : size);
}
