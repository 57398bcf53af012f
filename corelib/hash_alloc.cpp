#include "corelib/hash.h"
#include "shared/hash_internal.h"

SzHash *WLIBCSzHashAlloc(int size)
{
    using namespace corv::szhash;
    return WLIBCSzHashAllocator(kDefaultBuckets, size < kMinArea ? kMinArea : size);
}
