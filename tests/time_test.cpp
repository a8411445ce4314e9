/*
 * Tests the clock in velk::time and the Stopwatch. `nanoTime` never decreases and steps in 100 ns
 * units. `startClock` restarts it, and a new thread's clock starts from zero. The Stopwatch is
 * checked through start, stop, resume and reset.
 */
#include "velk/time.h"

#include "velk/platform/stopwatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using velk::platform::Stopwatch;

TEST(Time, NanoTimeNeverDecreasesAndCountsInStepsOf100) {
    std::int64_t previous = velk::time::nanoTime();
    EXPECT_GE(previous, 0);
    for (int i = 0; i < 10000; ++i) {
        const std::int64_t now = velk::time::nanoTime();
        ASSERT_GE(now, previous);
        // A reading that is not a multiple of 100 would show a finer resolution than the 100 ns
        // tick.
        ASSERT_EQ(now % 100, 0);
        previous = now;
    }
}

TEST(Time, StartClockCountsFromZeroAgain) {
    // Spend some time first, so a clock that does not restart would read more than the bracket.
    Stopwatch spent = Stopwatch::startNew();
    // Busy-waits until the clock reads non-zero and at least 1000 ns have passed, so a clock that
    // failed to restart would read clearly larger.
    while (velk::time::nanoTime() == 0 || spent.elapsedNanoseconds() < 1000) {}
    const std::int64_t before = velk::time::nanoTime();
    Stopwatch bracket = Stopwatch::startNew();
    velk::time::startClock();
    const std::int64_t after = velk::time::nanoTime();
    // After the restart the reading cannot exceed the time measured from just before `startClock`.
    EXPECT_LE(after, bracket.elapsedNanoseconds());
    EXPECT_LT(after, before + spent.elapsedNanoseconds());
}

TEST(Time, EachThreadHasItsOwnClock) {
    Stopwatch bracket = Stopwatch::startNew();
    std::int64_t first = -1;
    std::thread other([&] { first = velk::time::nanoTime(); });
    other.join();
    EXPECT_GE(first, 0);
    EXPECT_LE(first, bracket.elapsedNanoseconds()); // started on that thread, not at program start
}

TEST(Stopwatch, StatesAndUnits) {
    Stopwatch watch;
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(watch.elapsedNanoseconds(), 0);

    watch.start();
    EXPECT_TRUE(watch.isRunning());
    // Three ticks of 100 ns each, which is why at least 300 ns is expected below.
    while (watch.elapsedTicks() < 3) {}
    watch.stop();
    const std::int64_t stopped = watch.elapsedNanoseconds();
    EXPECT_GE(stopped, 300);
    // Ticks are whole 100 ns units, e.g. 350 ns gives 3 ticks.
    EXPECT_EQ(watch.elapsedTicks(), stopped / 100);
    EXPECT_EQ(watch.elapsedNanoseconds(), stopped); // frozen while stopped

    watch.start(); // resumes: accumulates on top
    EXPECT_GE(watch.elapsedNanoseconds(), stopped);

    watch.reset();
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(watch.elapsedNanoseconds(), 0);
}

} // namespace
