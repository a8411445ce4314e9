// The engine: its settings, its console logger and the main loop.
#pragma once

#include "velk/platform/log.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velk::core {
class IApp;
}
namespace velk::graphics {
class Graphics;
}
namespace velk::input {
class Input;
}
namespace velk::audio {
class Audio;
}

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

/// Creates the engine services for an application, runs the main loop until the window is asked to
/// close, then shuts down.
class Engine {
public:
    /// Stores the application and the settings; nothing else happens until `run`.
    Engine(std::shared_ptr<core::IApp> app, Configuration config);
    virtual ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    /// Creates and publishes the services in this thread's `Core` slots, opens the window and its
    /// context, runs the main loop, terminates the window library and disposes of the application.
    /// Raises `velk::Exception` when the window and context cannot be made (the application is then
    /// neither created nor disposed). Errors raised inside pass out unchanged.
    virtual void run();
    /// Ends the main loop after the current pass.
    virtual void exit() noexcept;

    const std::shared_ptr<graphics::Graphics>& graphics() const noexcept { return graphics_; }
    const std::shared_ptr<input::Input>& input() const noexcept { return input_; }

private:
    std::shared_ptr<graphics::Graphics> graphics_;
    std::shared_ptr<audio::Audio> audio_;
    std::shared_ptr<input::Input> input_;
    std::shared_ptr<core::IApp> app_;
    std::shared_ptr<platform::Logger> logger_;
    Configuration config_;
    bool running_ = true;
};

} // namespace velk::engine
