// Runs an example program's entry inside the test process, under the test display, with the real
// window library whose buffer swap is wrapped: before each frame of the application is shown, the
// test's `onFrame` gets the frame's number (1 for the first) and may read the frame back or feed input;
// then the test fails for each OpenGL error the frame raised.
// Input goes in the way the window callbacks bring it: inside the next event poll, after the frame.
//
//     const int status = velk::test::runExample([] { return velk_example_main(); }, [&](int frame) {
//         if (frame == 1) first = velk::test::readFrame();
//         if (frame == 2) velk::test::pressKey(GLFW_KEY_ESCAPE);
//     });
//
// The example's source is compiled into the test with its `main` renamed `velk_example_main`.
#pragma once

#include "support/gl_context.h"
#include "velk/core.h"
#include "velk/graphics.h"
#include "velk/input.h"
#include "velk/platform/gl.h"
#include "velk/platform/glfw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velk::test {

namespace detail {
inline std::function<void(int)> onFrame;
inline int frame = 0;
inline void (*realSwap)(GLFWwindow*) = nullptr;
inline void (*realPoll)() = nullptr;
inline std::vector<std::function<void(velk::input::Input&)>> pending;
inline void pollEvents() {
    realPoll();
    for (const auto& event : pending) event(*velk::core::Core::input());
    pending.clear();
}
inline void swapBuffers(GLFWwindow* window) {
    // Only the application's frames count: context creation swaps once before the first of them.
    const auto& graphics = velk::core::Core::graphics();
    if (graphics && graphics->isCreated() && onFrame) {
        onFrame(++frame);
        expectNoGlErrors("of the example", frame);
    }
    realSwap(window);
}
} // namespace detail

/// Runs `entry` (the example's renamed main) and answers its exit status. A frame hook that keeps
/// failing is cut short: after `maxFrames` frames the window is asked to close. What the program writes
/// to standard output (the engine's log lines) goes to `output` when given.
inline int runExample(const std::function<int()>& entry, std::function<void(int frame)> onFrame,
                      int maxFrames = 600, std::string* output = nullptr) {
    namespace glfw = velk::platform::glfw;
    glfw::Table table = glfw::Table::missing();
    const glfw::LoadResult result = glfw::probe(glfw::libraryName().c_str(), table);
    detail::realSwap = table.glfwSwapBuffers;
    table.glfwSwapBuffers = &detail::swapBuffers;
    detail::realPoll = table.glfwPollEvents;
    table.glfwPollEvents = &detail::pollEvents;
    detail::pending.clear();
    detail::frame = 0;
    detail::onFrame = [&](int frame) {
        onFrame(frame);
        if (frame >= maxFrames) velk::core::Core::graphics()->requestClose();
    };
    const glfw::Installed previous = glfw::install(table, result);
    testing::internal::CaptureStdout(); // the engine's start-up lines
    const int status = entry();
    std::string written = testing::internal::GetCapturedStdout();
    if (output != nullptr) *output = std::move(written);
    glfw::restore(previous);
    detail::onFrame = nullptr;
    return status;
}

/// The frame about to be shown (the back buffer), row 0 at the bottom.
inline Image readFrame() {
    const auto& graphics = velk::core::Core::graphics();
    return readBackBuffer(graphics->backBufferWidth(), graphics->backBufferHeight());
}

/// Writes `image` as <build>/tests/examples/<name>.png (upright) for a person to look at; answers the path.
/// The tests write their frames when they fail, or always with VELK_SAVE_FRAMES set.
inline std::string saveFrame(const Image& image, const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(VELK_BINARY_DIR) / "tests" / "examples";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (name + ".png")).string();
    writePng(image, path);
    return path;
}

/// Input events delivered to the thread's `Input` in the next event poll, as the window callbacks do.
inline void atNextPoll(std::function<void(velk::input::Input&)> event) {
    detail::pending.push_back(std::move(event));
}
inline void pressKey(int glfwKey) {
    atNextPoll([=](velk::input::Input& input) { input.onKey(glfwKey, 0, GLFW_PRESS, 0); });
}
inline void releaseKey(int glfwKey) {
    atNextPoll([=](velk::input::Input& input) { input.onKey(glfwKey, 0, GLFW_RELEASE, 0); });
}
/// A turn of the mouse wheel: `y` above 0 away from the user, below 0 toward.
inline void scrollWheel(double y) {
    atNextPoll([=](velk::input::Input& input) { input.onScroll(0.0, y); });
}
inline void moveCursor(double x, double y) {
    atNextPoll([=](velk::input::Input& input) { input.onCursorPos(x, y); });
}
/// A new back-buffer size, as the window library's framebuffer-size event reports it (0 by 0: minimised).
inline void resizeWindow(int width, int height) {
    atNextPoll([=](velk::input::Input&) { velk::core::Core::graphics()->app()->resize(width, height); });
}
inline void pressButton(int glfwButton, bool down) {
    atNextPoll([=](velk::input::Input& input) {
        input.onMouseButton(glfwButton, down ? GLFW_PRESS : GLFW_RELEASE, 0);
    });
}

/// Pixels of `image` inside the rectangle whose colour is within `tolerance` of `colour` (alpha ignored).
inline int countNear(const Image& image, std::array<std::uint8_t, 4> colour, int tolerance, int x0 = 0,
                     int y0 = 0, int x1 = -1, int y1 = -1) {
    if (x1 < 0) x1 = image.width;
    if (y1 < 0) y1 = image.height;
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto p = image.at(x, y);
            if (std::abs(p[0] - colour[0]) <= tolerance && std::abs(p[1] - colour[1]) <= tolerance &&
                std::abs(p[2] - colour[2]) <= tolerance)
                ++count;
        }
    return count;
}

} // namespace velk::test
