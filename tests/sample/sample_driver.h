// Runs the sample's MyGame inside the real engine (a window under the test display) frame by frame:
// the driver hands MyGame the deltas a test chooses, calls the test back after each render (before
// the buffer swap, so the back buffer holds the frame), fails the test for each OpenGL error a frame
// raised, and asks the window to close after a number of frames.
#pragma once

#include "my_game.h"
#include "support/gl_context.h"

#include "velk/core.h"
#include "velk/engine.h"
#include "velk/graphics.h"
#include "velk/platform/gl.h"
#include "velk/platform/glfw.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velk::test {

/// An RGBA8 frame read from the back buffer; row 0 is the bottom row.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

inline Frame readBackBuffer() {
    const auto& graphics = velk::core::Core::graphics();
    Image image = readBackBuffer(graphics->backBufferWidth(), graphics->backBufferHeight());
    return {image.width, image.height, std::move(image.rgba)};
}

class SampleDriver : public velk::core::IApp {
public:
    /// frame: 1 for the first; answers the delta MyGame's update gets in that frame.
    std::function<float(std::int64_t frame, float realDelta)> delta = [](std::int64_t, float d) { return d; };
    /// Called after MyGame's render of each frame, before the swap.
    std::function<void(std::int64_t frame, sample::MyGame& game)> afterRender;
    /// The window is asked to close after this frame (the engine draws one more).
    std::int64_t frames = 1;

    sample::MyGame game;

    void create() override { game.create(); }
    void update(float d) override {
        ++frame_;
        game.update(delta(frame_, d));
        if (frame_ == frames)
            velk::platform::glfw::glfwSetWindowShouldClose(velk::core::Core::graphics()->window(), 1);
    }
    void render(float d) override {
        game.render(d);
        if (afterRender) afterRender(frame_, game);
        expectNoGlErrors("of the sample", frame_);
    }
    void resize(std::int32_t width, std::int32_t height) override { game.resize(width, height); }
    void dispose() override { game.dispose(); }

    std::int64_t frame() const noexcept { return frame_; }

private:
    std::int64_t frame_ = 0;
};

/// Runs `driver` in the engine with the sample's window settings until its frames are done. The title
/// differs from the program's, so closing the program's window in another test never hits this one.
inline void runSample(std::shared_ptr<SampleDriver> driver) {
    velk::engine::Configuration config;
    config.title = std::string(sample::kWindowTitle) + " (test driver)";
    velk::engine::Engine engine(driver, config);
    engine.run();
}

} // namespace velk::test
