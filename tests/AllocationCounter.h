#pragma once

#include <cstdint>

namespace keltav::test
{

// Counts heap allocations made by the calling thread between start() and stop().
// The test executable replaces every global operator new / new[] (plain, nothrow,
// aligned) and, in builds without sanitizers on glibc, malloc, calloc and realloc
// too, so that JUCE's HeapBlock growth (AudioBuffer::setSize, Array) is caught as
// well. Other threads (timers, the tuner thread, loaders) are not counted.
class AllocationCounter
{
public:
    // Resets the count and starts counting on this thread.
    static void start() noexcept;

    // Stops counting; count() keeps the number until the next start().
    static void stop() noexcept;

    static std::int64_t count() noexcept;

    // True when malloc/calloc/realloc are counted as well as operator new.
    static bool countsMalloc() noexcept;

    // Counts for the lifetime of the object: AllocationCounter::Scope s; work(); s.count().
    class Scope
    {
    public:
        Scope() noexcept { start(); }
        ~Scope() { stop(); }
        std::int64_t count() const noexcept { return AllocationCounter::count(); }

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;
    };
};

} // namespace keltav::test
