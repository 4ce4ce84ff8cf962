#pragma once

#include <cstddef>

/** Counts calls of the global allocation functions (operator new in all its forms, and
    malloc, calloc and realloc) made on the calling thread while a ScopedAllocationCount is
    alive. The replacement operators live in AllocationCounter.cpp,
    linked into this test executable only. */
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    std::size_t count() const noexcept;

private:
    std::size_t startCount;
};
