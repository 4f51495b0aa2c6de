#pragma once

// Counts the allocations of each thread: the header replaces the global
// operator new and delete, so include it in one source file of a test
// program only. A test reads Allocations() before and after the code it
// checks, on the thread that runs that code. Only the single-object forms
// are replaced: a test program that also counts arrays replaces the array
// forms itself, allocating with operator new, so that every allocation and
// its release go through the same pair.

#include <cstdlib>
#include <new>

namespace Corvane::Test {

inline thread_local long t_AllocationCount = 0;

// Allocations of the calling thread so far.
inline long Allocations() { return t_AllocationCount; }

} // namespace Corvane::Test

[[gnu::noinline]] void* operator new(std::size_t size)
{
    ++Corvane::Test::t_AllocationCount;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
