/*
 * Checks that AllocationCounter counts heap allocations made on the calling thread between start()
 * and stop(), and that count() can be read afterwards. Every form of operator new is covered,
 * including nothrow and over-aligned ones, as are allocations made inside std::vector and
 * std::make_shared. JUCE's AudioBuffer storage is covered only when the build replaces malloc.
 * Allocations on another thread, or made after stop(), must leave the count unchanged.
 */
#include "AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using keltav::test::AllocationCounter;

namespace
{
    // Sixty-four bytes is larger than the default operator new alignment on common targets, so new
    // of this type goes through the std::align_val_t overloads.
    struct alignas (64) OverAligned
    {
        float data[16];
    };

    // Keeps the optimiser from dropping an allocation whose result is unused.
    template <typename T>
    void keep (T* p)
    {
        // The empty asm takes the pointer as an input and clobbers memory, so the compiler must
        // assume the pointer escapes and cannot remove the new/delete pair.
        asm volatile ("" : : "g"(p) : "memory");
    }
}

TEST (AllocationCounter, CountsEveryKindOfOperatorNew)
{
    struct Case
    {
        const char* name;
        void (*allocate)();
    };

    const Case cases[] = {
        { "new", [] { auto* p = new int (1); keep (p); delete p; } },
        { "new[]", [] { auto* p = new float[100]; keep (p); delete[] p; } },
        { "nothrow new", [] { auto* p = new (std::nothrow) double (2.0); keep (p); delete p; } },
        { "aligned new", [] { auto* p = new OverAligned(); keep (p); delete p; } },
        { "aligned new[]", [] { auto* p = new OverAligned[3]; keep (p); delete[] p; } },
        { "vector growth", [] { std::vector<int> v; v.push_back (1); keep (v.data()); } },
        { "shared_ptr", [] { auto p = std::make_shared<int> (3); keep (p.get()); } },
    };

    for (const auto& c : cases)
    {
        AllocationCounter::start();
        c.allocate();
        AllocationCounter::stop();
        // The check is for at least one allocation, not exactly one, because library code in a
        // case may allocate more than once.
        EXPECT_GE (AllocationCounter::count(), 1) << c.name;
    }
}

TEST (AllocationCounter, CountsJuceHeapBlocksWhenMallocIsReplaced)
{
    // When a sanitizer owns malloc, the malloc calls in JUCE's heap blocks do not reach the
    // counter.
    if (! AllocationCounter::countsMalloc())
        GTEST_SKIP() << "malloc is the sanitizer's in this build";

    juce::AudioBuffer<float> buffer;
    AllocationCounter::start();
    buffer.setSize (2, 4096);
    AllocationCounter::stop();
    EXPECT_GE (AllocationCounter::count(), 1);
}

TEST (AllocationCounter, IgnoresOtherThreadsAndWorkOutsideTheWindow)
{
    std::atomic<bool> go { false }, done { false };
    // The thread spins until go is set, so all of its 100 allocations fall inside this thread's
    // start/stop window.
    std::thread other ([&]
    {
        while (! go.load())
            std::this_thread::yield();
        for (int i = 0; i < 100; ++i)
        {
            auto* p = new int (i);
            keep (p);
            delete p;
        }
        done.store (true);
    });

    AllocationCounter::start();
    go.store (true);
    // stop() waits until the other thread is done, so a count of 0 shows that only the calling
    // thread is counted.
    while (! done.load())
        std::this_thread::yield();
    AllocationCounter::stop();
    other.join();
    EXPECT_EQ (AllocationCounter::count(), 0);

    auto* after = new int (2);
    keep (after);
    delete after;
    // The allocation after stop() must leave the count at 0.
    EXPECT_EQ (AllocationCounter::count(), 0);
}
