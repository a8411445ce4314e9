// A window library without a display: a table of fake entry points that records the calls made to it
// and keeps the callbacks installed on its one fake window, so tests can run `Graphics`, `Input` and
// `Engine` on the CPU and fire window events by hand.
//
//     velk::test::FakeGlfw glfw;                 // installed until it goes out of scope
//     glfw.framebufferWidth = 800;
//     ... code under test ...
//     EXPECT_THAT(glfw.calls, Contains("glfwSwapInterval(1)"));
//     glfw.callbacks.key(glfw.window(), GLFW_KEY_A, 0, GLFW_PRESS, 0);
//
// OpenGL entry points asked of `glfwGetProcAddress` come from the current GL table (install a
// `RecordingGl` first), except `glGetString`, which answers the strings below.
#pragma once

#include "velk/platform/glfw.h"

#include <functional>
#include <string>
#include <vector>

namespace velk::test {

class FakeGlfw {
public:
    explicit FakeGlfw(velk::platform::glfw::LoadResult result = velk::platform::glfw::LoadResult::glfw32);
    ~FakeGlfw();
    FakeGlfw(const FakeGlfw&) = delete;
    FakeGlfw& operator=(const FakeGlfw&) = delete;

    /// The table in use; tests may replace entries (e.g. with failing stubs) before the code runs.
    velk::platform::glfw::Table& table() noexcept { return table_; }
    /// The one window `glfwCreateWindow` hands out.
    GLFWwindow* window() const noexcept;

    // Answers of the fake library.
    bool initSucceeds = true;
    bool createWindowSucceeds = true;
    /// Error texts reported through the error callback when init or window creation fails (none when
    /// empty).
    std::string initError, createWindowError;
    bool hasMonitor = true;
    int monitorWidth = 1920, monitorHeight = 1080;
    int windowWidth = 1280, windowHeight = 720;
    int framebufferWidth = 1280, framebufferHeight = 720;
    int shouldClose = 0;
    std::string vendor = "fake vendor", renderer = "fake renderer", version = "3.3 (Core Profile) fake",
                glsl = "3.30 fake";

    /// Runs inside `glfwPollEvents` (fire callbacks from here).
    std::function<void(FakeGlfw&)> onPoll;
    /// Runs inside `glfwSwapBuffers`.
    std::function<void(FakeGlfw&)> onSwap;

    /// Recorded calls, e.g. "glfwWindowHint(0x22002, 3)" (hints in hexadecimal), "glfwSwapBuffers()".
    /// Set `record` to false to keep the fake free of allocations.
    bool record = true;
    std::vector<std::string> calls;

    /// Callbacks installed on the window (null when none).
    struct Callbacks {
        GLFWframebuffersizefun framebufferSize = nullptr;
        GLFWwindowfocusfun focus = nullptr;
        GLFWwindowiconifyfun iconify = nullptr;
        GLFWwindowclosefun close = nullptr;
        GLFWwindowrefreshfun refresh = nullptr;
        GLFWdropfun drop = nullptr;
        GLFWkeyfun key = nullptr;
        GLFWcharfun character = nullptr;
        GLFWscrollfun scroll = nullptr;
        GLFWcursorposfun cursorPos = nullptr;
        GLFWmousebuttonfun mouseButton = nullptr;
        GLFWerrorfun error = nullptr; ///< the library-wide error callback
    } callbacks;

    /// Calls the installed error callback with `code` and `text` (nothing when either is missing).
    void reportError(int code, const std::string& text) const {
        if (callbacks.error != nullptr && !text.empty()) callbacks.error(code, text.c_str());
    }

    /// The fake installed now (the innermost one).
    static FakeGlfw& active();

private:
    velk::platform::glfw::Table table_;
    velk::platform::glfw::Installed previous_;
    FakeGlfw* previousFake_;
};

} // namespace velk::test
