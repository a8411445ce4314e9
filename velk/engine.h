// The engine (module velk.engine): runs an application. It makes the services an application reaches
// through `core::Core` (graphics, input, audio, logger), opens the window and its OpenGL context,
// and calls the application's operations from its main loop. Its settings are a `Configuration`
// (velk/configuration.h), filled in code.
//
// Rules:
// - `run` opens the window, then calls `create` once and `resize` with the window's size, then
//   `update(delta)` and `render(delta)` every frame (the first delta is 0). When the window is asked
//   to close (by the user, or by `Graphics::requestClose`) one more frame runs, the window library
//   is terminated, and `dispose` follows. The application is disposed of only once created.
// - `run` may be called again once it has returned: it makes the services anew and runs the
//   application anew (`create`, frames, `dispose`), on a new window. An `exit` made before `run`
//   ends that run after its first frame.
// - GL work (models, textures, shaders) belongs in `create` and later: before it there is no context.
// - A failed start (no window library, a library lacking a function the engine calls, no window,
//   OpenGL below 3.3) is logged and raises `velk::Exception` "Unable to create the window and its
//   OpenGL context: " with the cause, in the window library's own words when it gave any; the
//   application is then neither created nor disposed. The library's own error reports are logged as
//   "Window library error 0x…: …".
// - Errors raised by the application pass out of `run` unchanged, after the shutdown. Wrap the
//   program's entry in `runGuarded` (velk/error.h) so that an assertion's report reaches the user.
// - The engine writes records at info and error only. A `velk::Exception` that ends `run` is not
//   logged (the entry reports its message); with `Configuration::logMistakeTraces` it is logged at
//   error level with where it was raised and its call trace.
// - `AppLogger` writes each accepted record as one line on standard output,
//   "[level] (qualified.function:line) message".
//
// Use:
//
//     Configuration config;
//     config.title = "my game";
//     const int status = runGuarded([&] {
//         Engine(app, config).run(); // app: a std::shared_ptr to your core::IApp
//         return 0;
//     });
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
    /// neither created nor disposed). Errors raised inside pass out unchanged. Runs at least one frame;
    /// a second call runs the application anew (`create`, frames, `dispose`).
    virtual void run();
    /// Ends the main loop after the current pass; made before `run`, after the first pass of that run.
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
