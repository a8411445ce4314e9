// Configuration (module velk.engine): the settings of one engine, filled in code by the application and
// handed to the `Engine`, which passes them on to `Graphics`. No settings file, no environment.
//
//     velk::engine::Configuration config;
//     config.title = "My game";
//     config.logLevel = velk::platform::LogLevel::warning;  // warnings and errors only
//     velk::engine::Engine(app, config).run();
#pragma once

#include "velk/platform/log.h"

#include <cstdint>
#include <string>

namespace velk::engine {

/// The settings of one engine, filled in code by the application before the engine is made.
struct Configuration {
    std::int32_t glMinorVersion = 3;
    std::int32_t glMajorVersion = 3;
    std::int32_t width = 1280;
    std::int32_t height = 720;
    /// Window position; only the pair (-1, -1) has an effect: the window is centred on the primary monitor.
    std::int32_t x = -1;
    std::int32_t y = -1;
    std::string title;
    /// Swap interval 1 when true, 0 when false.
    bool vsync = true;
    /// True: log through a `FileLogger` on `logFile`; false: through `AppLogger` on standard output.
    bool logToFile = false;
    /// Relative to the working directory.
    std::string logFile = "log.txt";
    /// The least severe record the engine's logger writes. Below `trace` (that is, at `info` and above)
    /// the window-event diagnostics ("EVENT: focusCallback(1)", ...) are not printed either.
    platform::LogLevel logLevel = platform::LogLevel::all;
    /// Seconds every frame advances by, whatever the clock says; 0 (the default) measures each frame.
    /// A fixed step makes what a program shows after n frames independent of how fast the machine
    /// runs: for tests, recordings and replays. It does not pace the frames (at 300 frames a second a
    /// step of 1/60 plays five times too fast): a game measures time. Frames per second is still
    /// counted on the clock.
    float fixedTimeStep = 0.0f;
    /// True: a `velk::Exception` that ends `run` (a mistake in a file or a call, which the program's
    /// entry reports as its message alone) is logged too, at error level, with where it was raised and
    /// its call trace, for a developer looking for the code that raised it. False (the default): the
    /// log holds no call trace of a mistake. Faults (assertions, other exceptions) always get their
    /// trace, in the report `runGuarded` writes to standard error.
    bool logMistakeTraces = false;
};

} // namespace velk::engine
