/*
 * Replaces the global allocation functions in the test executable, so that allocations made on a
 * thread between start and stop raise one shared counter. Each replacement calls noteAllocation,
 * which counts only while this thread's flag is set, and then allocates from the C library
 * directly. The preprocessor sets the scope. ThreadSanitizer builds replace nothing, and other
 * sanitizer builds leave malloc alone. Plain glibc builds also replace malloc, calloc and realloc,
 * forwarding them to glibc's __libc_ entry points so that the replacements do not call themselves.
 * Every delete form hands the block to free, which takes memory from both malloc and
 * posix_memalign.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_MEMORY__)
 // Detects any sanitizer, through the __SANITIZE_ macros on GCC and through __has_feature on
 // Clang.
 #define KELTAV_SANITIZED_BUILD 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define KELTAV_SANITIZED_BUILD 1
 #endif
#endif

// ThreadSanitizer's runtime defines operator new and delete itself (linked whole, so a
// second definition does not link): that build counts nothing.
#if defined(__SANITIZE_THREAD__)
 #define KELTAV_REPLACE_NEW 0
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define KELTAV_REPLACE_NEW 0
 #endif
#endif
#ifndef KELTAV_REPLACE_NEW
 #define KELTAV_REPLACE_NEW 1
#endif

// Sanitizers intercept malloc themselves; only plain glibc builds replace it here.
#if defined(__GLIBC__) && ! defined(KELTAV_SANITIZED_BUILD)
 #define KELTAV_COUNT_MALLOC 1
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
}
#else
 #define KELTAV_COUNT_MALLOC 0
#endif

namespace
{
    // Plain types only: these are touched from inside the allocator.
    thread_local bool countingOnThisThread = false;
    // The counter is shared by all threads, but only counting threads add to it, and a start on
    // any thread resets it.
    std::atomic<std::int64_t> allocationCount { 0 };

    inline void noteAllocation() noexcept
    {
        // The flag is thread_local, so allocations on threads that never called start pass
        // uncounted.
        if (countingOnThisThread)
            allocationCount.fetch_add (1, std::memory_order_relaxed);
    }

    inline void* rawAllocate (std::size_t size) noexcept
    {
       #if KELTAV_COUNT_MALLOC
        // A zero-size request becomes 1 byte, so it still gets its own block.
        return __libc_malloc (size == 0 ? 1 : size);
       #else
        return std::malloc (size == 0 ? 1 : size);
       #endif
    }

    inline void* rawAllocateAligned (std::size_t size, std::size_t alignment) noexcept
    {
        // posix_memalign requires a multiple of sizeof (void*), so smaller alignments are raised;
        // a zero size asks for one alignment's worth of bytes.
        if (alignment < sizeof (void*))
            alignment = sizeof (void*);
        void* p = nullptr;
        if (posix_memalign (&p, alignment, size == 0 ? alignment : size) != 0)
            return nullptr;
        return p;
    }

    void* countedNew (std::size_t size)
    {
        // The count happens before the allocation, so a request that fails and throws bad_alloc is
        // still counted.
        noteAllocation();
        if (auto* p = rawAllocate (size))
            return p;
        throw std::bad_alloc();
    }

    void* countedNewNothrow (std::size_t size) noexcept
    {
        noteAllocation();
        return rawAllocate (size);
    }

    void* countedNewAligned (std::size_t size, std::align_val_t alignment)
    {
        noteAllocation();
        if (auto* p = rawAllocateAligned (size, static_cast<std::size_t> (alignment)))
            return p;
        throw std::bad_alloc();
    }

    void* countedNewAlignedNothrow (std::size_t size, std::align_val_t alignment) noexcept
    {
        noteAllocation();
        return rawAllocateAligned (size, static_cast<std::size_t> (alignment));
    }
}

namespace keltav::test
{
    void AllocationCounter::start() noexcept
    {
        // The count resets before counting is switched on, so nothing from an earlier run carries
        // into this one.
        allocationCount.store (0);
        countingOnThisThread = true;
    }

    void AllocationCounter::stop() noexcept
    {
        countingOnThisThread = false;
    }

    std::int64_t AllocationCounter::count() noexcept
    {
        // Still readable after stop, since stop only clears the flag.
        return allocationCount.load();
    }

    bool AllocationCounter::countsMalloc() noexcept
    {
        return KELTAV_COUNT_MALLOC != 0;
    }
}

#if KELTAV_COUNT_MALLOC
extern "C"
{
    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // Every realloc call counts as one allocation, whether it grows, shrinks or frees the
        // block.
        noteAllocation();
        return __libc_realloc (p, size);
    }
}
#endif

#if KELTAV_REPLACE_NEW
// Plain and array, throwing and nothrow, aligned and unaligned: all eight forms of new are
// counted.
void* operator new (std::size_t size) { return countedNew (size); }
void* operator new[] (std::size_t size) { return countedNew (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return countedNewNothrow (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return countedNewNothrow (size); }
void* operator new (std::size_t size, std::align_val_t a) { return countedNewAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedNewAligned (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return countedNewAlignedNothrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return countedNewAlignedNothrow (size, a); }

// Deallocations are not counted; only allocations raise the count.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
#endif
