// Counts the heap allocations of a test program through a replaced global operator new.
//
// Rules:
// - Include this header in exactly one source file of a test program: it defines the replaceable
//   allocation and deallocation functions, which a program may define only once.
// - Allocations are counted per thread, so a driver's own threads (the software renderer compiles
//   shaders on its workers) do not count against the frame under test.
// - `AllocationPause` stops the count on its thread for its scope, for measurements that allocate
//   themselves (reading /proc, formatting a report).
// - `allocationsOnAnyThreadDuring` counts every thread's, for work spread over worker threads; only
//   where no other thread of the program allocates meanwhile (no GL driver).
//
// Use:
//     #include "support/allocation_counter.h"
//     frame();                                   // warm up
//     EXPECT_EQ(velk::test::allocationsDuring([&] { frame(); }), 0u);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace velk::test {

namespace allocation_detail {
inline thread_local std::size_t count = 0;
inline thread_local int paused = 0;
inline std::atomic<std::size_t> everyThread{0}; ///< unpaused allocations of all threads

inline void count1() noexcept {
    if (paused != 0) return;
    ++count;
    everyThread.fetch_add(1, std::memory_order_relaxed);
}

inline void* allocate(std::size_t size) {
    count1();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

inline void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    count1();
    const std::size_t a = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
} // namespace allocation_detail

/// Allocations made through operator new on the calling thread so far (paused spans excluded).
inline std::size_t allocationCount() { return allocation_detail::count; }

/// Allocations that `work` makes on the calling thread.
template <class Work>
std::size_t allocationsDuring(Work&& work) {
    const std::size_t before = allocationCount();
    work();
    return allocationCount() - before;
}

/// Allocations that every thread of the program makes while `work` runs on the calling thread (the
/// work it hands to other threads is done when it returns).
template <class Work>
std::size_t allocationsOnAnyThreadDuring(Work&& work) {
    using allocation_detail::everyThread;
    const std::size_t before = everyThread.load();
    work();
    return everyThread.load() - before;
}

/// Stops counting on this thread while it lives.
class AllocationPause {
public:
    AllocationPause() { ++allocation_detail::paused; }
    ~AllocationPause() { --allocation_detail::paused; }
    AllocationPause(const AllocationPause&) = delete;
    AllocationPause& operator=(const AllocationPause&) = delete;
};

} // namespace velk::test

void* operator new(std::size_t size) { return velk::test::allocation_detail::allocate(size); }
void* operator new[](std::size_t size) { return velk::test::allocation_detail::allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
    return velk::test::allocation_detail::allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return velk::test::allocation_detail::allocateAligned(size, a);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return velk::test::allocation_detail::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return velk::test::allocation_detail::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
