// SPDX-License-Identifier: MIT
#include "countingalloc.h"

#include <cstdlib>
#include <new>

namespace {
// One thread runs the passes; the counters need no atomics.
std::size_t Allocations = 0;
std::size_t Deallocations = 0;

// Counts every call, even one that then throws; a zero size asks malloc for one byte, so each new
// returns a distinct, non-null pointer.
void* allocate(std::size_t size)
{
    ++Allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept
{
    // Deleting null does nothing and is not counted, so frees/pass counts only real releases.
    if (!p) return;
    ++Deallocations;
    std::free(p);
}
}  // namespace

namespace bench {
std::size_t allocationCount() { return Allocations; }
std::size_t deallocationCount() { return Deallocations; }
}  // namespace bench

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms count the same way but return null on failure instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    ++Allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    ++Allocations;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The sized and nothrow deletes ignore their extra argument and go through release like the plain
// ones.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
