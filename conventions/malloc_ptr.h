// Ownership of malloc'ed memory for the routines whose contract is to fail
// (not throw) when memory runs out.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

namespace corv {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// A heap copy of sz, or null when memory runs out.
inline MallocPtr<char> DupString(const char *sz)
{
    return MallocPtr<char>(strdup(sz));
}

template <typename T>
MallocPtr<T> MallocArray(size_t count)
{
    return MallocPtr<T>(static_cast<T *>(std::malloc(count * sizeof(T))));
}

} // namespace corv
