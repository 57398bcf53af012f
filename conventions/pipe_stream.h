// Ownership of a pipe stream from WLIBCPopen or WLIBCPopenV: closed, and its
// child waited for, on every path out of the owner's scope, an exception's
// too. A caller that wants the wait status closes it itself with
// WLIBCPclose(owner.release()).
#pragma once

#include "corelib/popen.h"

#include <cstdio>
#include <memory>

namespace corv {

struct PipeStreamClose {
    void operator()(FILE *stream) const { WLIBCPclose(stream); }
};
using PipeStreamPtr = std::unique_ptr<FILE, PipeStreamClose>;

} // namespace corv
