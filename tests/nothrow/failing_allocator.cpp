/*
 * Replaces every global operator new and delete with versions backed by malloc, posix_memalign and
 * free, and routes each new through one counter so that a chosen allocation fails. Arm resets the
 * count and the target and turns counting on. Disarm turns it off and returns the count, and
 * Failed tells whether the target was reached. The state is file-scope globals with no locking.
 * The throwing forms turn a null from Allocate into std::bad_alloc, while the nothrow forms hand
 * the null back.
 */
#include "failing_allocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// The tests run one thread; a forked child gets its own copy.
bool gCounting = false;
long gCount = 0;
long gFailAt = 0;
bool gFailed = false;

// True when this allocation is the one to fail.
bool FailThisOne()
{
    // Nothing is counted outside Arm and Disarm, so allocations made by the test harness itself
    // never fail.
    if (!gCounting) {
        return false;
    }
    ++gCount;
    // With gFailAt 0 the count starts at 1 and never matches, so Arm(0) only counts. With gFailAt
    // 3 only the third counted allocation fails, and the fourth and later succeed again.
    if (gCount == gFailAt) {
        gFailed = true;
        return true;
    }
    return false;
}

void *Allocate(std::size_t size, std::size_t alignment)
{
    if (FailThisOne()) {
        return nullptr;
    }
    // malloc(0) may return null, which AllocateOrThrow would take for a failure, so a zero-size
    // request asks for one byte instead.
    if (size == 0) {
        size = 1;
    }
    // malloc meets any alignment up to max_align_t, and larger ones go to posix_memalign. Blocks
    // from either are released by free, which is why every delete form below is plain free
    // whatever its size or alignment arguments.
    if (alignment <= alignof(std::max_align_t)) {
        return std::malloc(size);
    }
    void *block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void *AllocateOrThrow(std::size_t size, std::size_t alignment)
{
    void *block = Allocate(size, alignment);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

} // namespace

namespace failalloc {

void Arm(long nth)
{
    gCount = 0;
    gFailAt = nth;
    gFailed = false;
    gCounting = true;
}

long Disarm()
{
    gCounting = false;
    return gCount;
}

bool Failed()
{
    return gFailed;
}

} // namespace failalloc

void *operator new(std::size_t size)
{
    return AllocateOrThrow(size, kPlain);
}
void *operator new[](std::size_t size)
{
    return AllocateOrThrow(size, kPlain);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return Allocate(size, kPlain);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return Allocate(size, kPlain);
}
void *operator new(std::size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return Allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void *block) noexcept
{
    std::free(block);
}
void operator delete[](void *block) noexcept
{
    std::free(block);
}
void operator delete(void *block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void *block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept
{
    std::free(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept
{
    std::free(block);
}
void operator delete(void *block, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete[](void *block, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete(void *block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept
{
    std::free(block);
}
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept
{
    std::free(block);
}
