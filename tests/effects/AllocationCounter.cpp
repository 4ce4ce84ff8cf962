/*
 * Replaces the global operator new and delete functions, and outside sanitizer builds also malloc,
 * calloc and realloc, so that each allocation made on a thread while that thread's counting flag
 * is set adds one to a per-thread counter. ScopedAllocationCount sets the flag when constructed,
 * remembers the counter's value at that moment, and reports the difference; its destructor clears
 * the flag. The replacement new operators take memory from glibc's malloc or posix_memalign
 * without going through the counted malloc, and every delete releases with free.
 */
#include "effects/AllocationCounter.h"

#include <cstdlib>
#include <new>

// Under AddressSanitizer the C allocation functions belong to the sanitizer: count operator new only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KV_COUNT_C_ALLOCATIONS 0
#else
 // Outside sanitizer builds this file defines malloc, calloc and realloc itself, so C allocations
 // on the counting thread are counted as well.
 #define KV_COUNT_C_ALLOCATIONS 1
#endif

#if KV_COUNT_C_ALLOCATIONS
// glibc's own entry points, so the interposed C allocation functions below can forward to them.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
#endif

namespace
{
    // Both values are per thread, so allocations on other threads never reach a scope on this one;
    // the scope only toggles the flag and never resets the counter.
    thread_local bool counting = false;
    thread_local std::size_t allocations = 0;

    // Gets memory without passing through the counted malloc below, so one operator new call adds
    // exactly one to the count.
    void* uncountedMalloc (std::size_t size)
    {
       #if KV_COUNT_C_ALLOCATIONS
        return __libc_malloc (size);
       #else
        return std::malloc (size);
       #endif
    }

    void* allocate (std::size_t size, std::size_t alignment = 0)
    {
        if (counting)
            ++allocations;

        // A zero-byte request still yields a distinct, non-null block, as operator new must.
        if (size == 0)
            size = 1;

        void* p = nullptr;
        // Only alignments beyond what malloc already guarantees go to posix_memalign; the default
        // alignment of 0 always takes the malloc path.
        if (alignment > alignof (std::max_align_t))
        {
            // posix_memalign reports failure through its return value and leaves p unspecified, so
            // p is reset to null.
            if (::posix_memalign (&p, alignment, size) != 0)
                p = nullptr;
        }
        else
        {
            p = uncountedMalloc (size);
        }
        return p;
    }

    void* allocateOrThrow (std::size_t size, std::size_t alignment = 0)
    {
        if (void* p = allocate (size, alignment))
            return p;
        throw std::bad_alloc();
    }
}

#if KV_COUNT_C_ALLOCATIONS
// The framework's containers allocate with malloc and realloc rather than new: count those too.
extern "C" void* malloc (std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_realloc (p, size);
}
#endif

ScopedAllocationCount::ScopedAllocationCount() : startCount (allocations) { counting = true; }
ScopedAllocationCount::~ScopedAllocationCount() { counting = false; }
// The count since construction: a counter at 40 when the scope opened and at 43 now gives 3.
std::size_t ScopedAllocationCount::count() const noexcept { return allocations - startCount; }

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }

// Each replacement new gets its memory from malloc or posix_memalign, and free releases both.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
