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

// Lends an owned list or hash to a routine that takes its address and may
// move it as it grows; the owner holds the block again afterwards, also
// when an exception passes.
template <typename T, typename Free, typename Fn>
auto Lend(std::unique_ptr<T, Free> &owner, Fn &&fn)
{
    struct GiveBack {
        std::unique_ptr<T, Free> &owner;
        T *raw;
        ~GiveBack() { owner.reset(raw); }
    } lent{owner, owner.release()};
    return fn(&lent.raw);
}

} // namespace corv
