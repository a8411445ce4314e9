// The engine: its console logger and the main loop (its settings: velk/configuration.h).
#pragma once

#include "velk/configuration.h"
#include "velk/platform/log.h"

#include <memory>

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

/// Console logger: one line per record on standard output,
/// "[info] (velk.graphics.Graphics.createContext:42) Created window with size: 1280:720".
class AppLogger : public platform::Logger {
public:
    explicit AppLogger(platform::LogLevel minimum) noexcept : Logger(minimum) {}

protected:
    void writeLogMsg(const platform::LogRecord& record) override;
};

/// Creates the engine services for an application, runs the main loop until the window is asked to
/// close (by the user, or by the application through `Graphics::requestClose`), then shuts down.
class Engine {
public:
    /// Stores the application and the settings; nothing else happens until `run`.
    Engine(std::shared_ptr<core::IApp> app, Configuration config);
    /// Releases the services (and the application) in a fixed order, the logger last, and empties the
    /// `Core` slots that still hold them.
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
