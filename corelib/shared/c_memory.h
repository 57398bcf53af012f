// Ownership of blocks from malloc/calloc, for C records and vectors.
#pragma once

#include <cstdlib>
#include <memory>

namespace corv {

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

template <typename T>
using CPtr = std::unique_ptr<T, FreeDeleter>;

} // namespace corv
