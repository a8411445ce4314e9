#include "velk/time.h"

#include "velk/platform/stopwatch.h"

namespace velk::time {
namespace {

platform::Stopwatch& clock() noexcept {
    thread_local platform::Stopwatch watch = platform::Stopwatch::startNew();
    return watch;
}

// Starts the main thread's clock at start-up, so its time counts from there. It only touches the
// clock: a reading taken earlier by another unit's start-up code stays valid (no restart).
[[maybe_unused]] const bool mainThreadClockStarted = (clock(), true);

} // namespace

std::int64_t nanoTime() noexcept { return clock().elapsedTicks() * 100; }

void startClock() noexcept { clock().restart(); }

void threadInit() noexcept { startClock(); }

} // namespace velk::time
