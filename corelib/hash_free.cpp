/*
 * Releases a hash: header, slots and string area were allocated as one block, so one free covers
 * them.
 */
#include "corelib/hash.h"

#include <cstdlib>

void WLIBCSzHashFree(SzHash *hash)
{
    std::free(hash);
}
