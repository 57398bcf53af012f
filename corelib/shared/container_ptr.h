// Owners for the string list and the string hash, freed with their own free
// routines on every path.
#pragma once

#include "corelib/hash.h"
#include "corelib/szlist.h"

#include <memory>

namespace corv {

struct SzListFree {
    void operator()(SzList *list) const { WLIBCSzListFree(list); }
};
struct SzHashFree {
    void operator()(SzHash *hash) const { WLIBCSzHashFree(hash); }
};
using SzListPtr = std::unique_ptr<SzList, SzListFree>;
using SzHashPtr = std::unique_ptr<SzHash, SzHashFree>;

} // namespace corv
