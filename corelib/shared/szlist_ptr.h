// An owned string list: WLIBCSzListFree on every path out of a scope.
#pragma once

#include "corelib/szlist.h"

#include <memory>

namespace corv {

struct SzListFreer {
    void operator()(SzList *list) const { WLIBCSzListFree(list); }
};
using SzListPtr = std::unique_ptr<SzList, SzListFreer>;

} // namespace corv
