// The engine's settings and its console logger.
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
};

/// Console logger: one line per record on standard output,
/// "[info] (velk.graphics.Graphics.createContext:42) Created window with size: 1280:720".
class AppLogger : public platform::Logger {
public:
    explicit AppLogger(platform::LogLevel minimum) noexcept : Logger(minimum) {}

protected:
    void writeLogMsg(const platform::LogRecord& record) override;
};

} // namespace velk::engine
