// A first program written against velk/velk.h alone (the one include an application needs), run on the
// fake window library: it moves with a held arrow key and ends itself on Escape.
#include "velk/velk.h"

#include "support/fake_glfw.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using velk::input::Keys;

// --- the program: nothing below includes more than velk/velk.h -----------------------------------------

class FirstProgram : public velk::core::IApp {
public:
    void create() override {
        const auto& graphics = velk::core::Core::graphics();
        camera =
            velk::gfx::camera::PerspectiveCamera(67.0f, float(graphics->width()), float(graphics->height()));
        camera.position = velk::math::Vec3(0.0f, 2.0f, 5.0f);
        camera.lookAt(0.0f, 0.0f, 0.0f);
        camera.update();
    }
    void update(float) override {
        const auto& input = *velk::core::Core::input();
        if (input.isKeyPressed(Keys::right)) x += 1.0f; // one unit per frame while the key is held
        if (input.isKeyJustPressed(Keys::escape)) velk::core::Core::graphics()->requestClose();
    }
    void render(float) override { velk::platform::gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }
    void resize(std::int32_t width, std::int32_t height) override {
        camera.viewportWidth = float(width);
        camera.viewportHeight = float(height);
    }
    void dispose() override { disposed = true; }

    velk::gfx::camera::PerspectiveCamera camera;
    float x = 0.0f;
    bool disposed = false;
};

// --- the run ------------------------------------------------------------------------------------------

TEST(FirstProgram, WrittenAgainstTheOneIncludeItMovesWithAHeldKeyAndEndsItselfOnEscape) {
    velk::test::RecordingGl gl;
    velk::test::FakeGlfw glfw;
    // Events of the poll after frame n: Right goes down after frame 1 and up after frame 4 (held for
    // frames 2 to 4), Escape is pressed after frame 6.
    int polls = 0;
    glfw.onPoll = [&](velk::test::FakeGlfw& f) {
        ++polls;
        if (polls == 1) f.callbacks.key(f.window(), GLFW_KEY_RIGHT, 0, GLFW_PRESS, 0);
        if (polls == 4) f.callbacks.key(f.window(), GLFW_KEY_RIGHT, 0, GLFW_RELEASE, 0);
        if (polls == 6) f.callbacks.key(f.window(), GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
        ASSERT_LT(polls, 20) << "the program did not end itself";
    };
    auto program = std::make_shared<FirstProgram>();
    velk::engine::Configuration config;
    config.title = "first program";
    testing::internal::CaptureStdout();
    velk::engine::Engine(program, config).run();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(program->x, 3.0f);
    EXPECT_EQ(polls, 7); // the pass that saw Escape (the seventh) was the last
    EXPECT_TRUE(program->disposed);
    EXPECT_EQ(program->camera.viewportWidth, 1280.0f);
}

} // namespace
