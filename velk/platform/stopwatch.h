// A monotonic stopwatch: reset, start, stop and read while running. Time comes from the steady clock,
// which wall-clock changes do not affect.
//
// Use:
//
//     Stopwatch load;
//     load.start();
//     // ... the work to time ...
//     load.stop();
//     const double milliseconds = double(load.elapsedNanoseconds()) / 1e6;
#pragma once

#include <chrono>
#include <cstdint>

namespace velk::platform {

class Stopwatch {
public:
    using Clock = std::chrono::steady_clock;

    /// A stopwatch in the zero state, not running.
    Stopwatch() noexcept = default;

    /// A stopwatch already running from now.
    static Stopwatch startNew() noexcept {
        Stopwatch watch;
        watch.start();
        return watch;
    }

    /// Back to the zero state: not running, nothing accumulated.
    void reset() noexcept {
        running_ = false;
        accumulated_ = Clock::duration::zero();
    }
    /// Starts (or resumes) counting; no effect while running.
    void start() noexcept {
        if (running_) return;
        started_ = Clock::now();
        running_ = true;
    }
    /// Stops counting and keeps the time counted so far; no effect while stopped.
    void stop() noexcept {
        if (!running_) return;
        accumulated_ += Clock::now() - started_;
        running_ = false;
    }
    /// `reset` then `start`.
    void restart() noexcept {
        reset();
        start();
    }

    bool isRunning() const noexcept { return running_; }

    /// Elapsed time in whole 100-nanosecond units.
    std::int64_t elapsedTicks() const noexcept { return elapsedNanoseconds() / 100; }
    /// Elapsed time in nanoseconds (the steady clock's resolution).
    std::int64_t elapsedNanoseconds() const noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed()).count();
    }

private:
    Clock::duration elapsed() const noexcept {
        return running_ ? accumulated_ + (Clock::now() - started_) : accumulated_;
    }

    bool running_ = false;
    Clock::time_point started_{};
    Clock::duration accumulated_{};
};

} // namespace velk::platform
