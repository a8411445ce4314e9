// Graphics: the one window and its OpenGL context, the frame step and frame timing.
#pragma once

#include "velk/configuration.h"
#include "velk/platform/stopwatch.h"

#include <cstdint>
#include <memory>
#include <string>

struct GLFWwindow;

namespace velk::core {
class IApp;
} // namespace velk::core

namespace velk::graphics {

/// How `Graphics::width` and `height` answer.
enum class HdpiMode : std::int32_t {
    logical = 0, ///< the window size in screen coordinates
    pixels = 1,  ///< the back-buffer size in pixels
};

class Graphics {
public:
    /// Stores the application and the settings and starts the frame clock; the window comes with
    /// `createContext`. Raises when the fixed time step is negative, above an hour or not a number.
    Graphics(std::shared_ptr<core::IApp> app, engine::Configuration configuration);
    virtual ~Graphics() = default;
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    /// Loads the window library, opens the window with its OpenGL 3.3 core context, makes it current,
    /// loads the OpenGL entry points and installs the window event handlers. Answers false (after
    /// logging why, and with the window library terminated when it was started) when any of that fails;
    /// `startFailure` then tells why, with the window library's own error text when it reported one
    /// (e.g. no display, or an OpenGL version the driver cannot give).
    virtual bool createContext();
    /// Why the last `createContext` failed; empty after a success or before the first call.
    virtual const std::string& startFailure() const noexcept { return startFailure_; }
    /// One frame: on the first call the application's create and resize; then update, render, swap.
    virtual void update();
    /// Measures the time since the previous frame and counts frames per second.
    virtual void updateTime();
    /// True once the window library reports that the window should close.
    virtual bool shouldClose();
    /// Asks the window to close, the way the user does when closing it: the main loop ends after the
    /// pass in which this is called, the window library is terminated and the application disposed
    /// of. How a program ends itself, e.g. on the Escape key:
    ///
    ///     if (input.isKeyJustPressed(Keys::escape)) velk::core::Core::graphics()->requestClose();
    ///
    /// Does nothing before `createContext` has made the window.
    virtual void requestClose();
    /// Seconds between the last two frames (0 on the first), or the configuration's fixed time step
    /// from the second frame on when it has one.
    virtual float deltaTime() const noexcept { return frameDelta_; }
    /// Frames counted in the last completed window of at least one second.
    virtual std::int32_t framesPerSecond() const noexcept { return fps_; }
    virtual GLFWwindow* window() const noexcept { return windowHandle_; }
    virtual const std::shared_ptr<core::IApp>& app() const noexcept { return application_; }
    virtual bool isCreated() const noexcept { return created_; }
    virtual bool isIconified() const noexcept { return iconified_; }
    virtual HdpiMode hdpiMode() const noexcept { return mode_; }
    virtual std::int32_t width() const noexcept {
        return mode_ == HdpiMode::pixels ? bufferWidth_ : windowWidth_;
    }
    virtual std::int32_t height() const noexcept {
        return mode_ == HdpiMode::pixels ? bufferHeight_ : windowHeight_;
    }
    virtual std::int32_t backBufferWidth() const noexcept { return bufferWidth_; }
    virtual std::int32_t backBufferHeight() const noexcept { return bufferHeight_; }
    virtual std::int32_t logicalWidth() const noexcept { return windowWidth_; }
    virtual std::int32_t logicalHeight() const noexcept { return windowHeight_; }

    /// Reads the back-buffer and window sizes from the window library.
    void updateBackbufferInfo();
    /// The timing step of `updateTime` for a clock reading of `now` nanoseconds since construction.
    void updateTimeAt(std::int64_t now) noexcept;
    /// Frames run so far.
    std::int64_t frameId() const noexcept { return frameId_; }

private:
    GLFWwindow* windowHandle_ = nullptr;
    std::int32_t bufferWidth_ = 0;
    std::int32_t bufferHeight_ = 0;
    std::int32_t windowWidth_ = 0;
    std::int32_t windowHeight_ = 0;
    HdpiMode mode_ = HdpiMode::logical;
    bool iconified_ = false;
    platform::Stopwatch stopwatch_;
    std::int64_t lastFrameTime_ = -1;
    float frameDelta_ = 0;
    std::int64_t frameId_ = 0;
    std::int64_t frameCounterStart_ = 0;
    std::int32_t frames_ = 0;
    std::int32_t fps_ = 0;
    std::shared_ptr<core::IApp> application_;
    engine::Configuration configuration_;
    bool created_ = false;
    std::string startFailure_;
};

} // namespace velk::graphics
