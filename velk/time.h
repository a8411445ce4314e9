// The per-thread monotonic clock: nanoseconds since the calling thread's clock was started.
//
// The main thread's clock starts while the program starts up; any other thread's clock starts the
// first time the thread uses this module. Values of different threads are not comparable.
//
// Use:
//
//     const std::int64_t start = nanoTime();
//     // ... the work to time ...
//     const double milliseconds = double(nanoTime() - start) / 1e6;
#pragma once

#include <cstdint>

namespace velk::time {

/// Nanoseconds elapsed on the calling thread's clock, a multiple of 100; never decreases.
std::int64_t nanoTime() noexcept;

/// Resets the calling thread's clock to zero and starts it.
void startClock() noexcept;

/// The module's per-thread initialiser: starts the calling thread's clock.
void threadInit() noexcept;

} // namespace velk::time
