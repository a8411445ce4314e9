// The engine's frame loop allocates nothing once it runs: every pass of an empty application, with
// input events arriving on every poll, is counted through a replaced global operator new.
#include "velk/engine.h"

#include "support/allocation_counter.h"
#include "support/fake_glfw.h"
#include "support/recording_gl.h"
#include "velk/core.h"
#include "velk/input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr int kWarmUpFrames = 20;
constexpr int kMeasuredFrames = 1000;

class EmptyApp : public velk::core::IApp {
public:
    std::size_t atStart = 0;
    std::size_t atEnd = 0;
    int frames = 0;

    void create() override {}
    void update(float) override {
        ++frames;
        if (frames == kWarmUpFrames) atStart = velk::test::allocationCount();
        if (frames == kWarmUpFrames + kMeasuredFrames) atEnd = velk::test::allocationCount();
    }
    void render(float) override {}
    void resize(std::int32_t, std::int32_t) override {}
    void dispose() override {}
};

TEST(EngineFrame, AnEmptyApplicationsFrameAllocatesNothing) {
    velk::test::RecordingGl gl;
    velk::test::FakeGlfw glfw;
    glfw.record = false;
    auto app = std::make_shared<EmptyApp>();
    velk::engine::Engine engine(app, velk::engine::Configuration{});
    int polls = 0;
    // Every poll brings a key press or release, a character, a move, a drag and a scroll, replayed to
    // an input processor at the start of the next frame.
    glfw.onPoll = [&](velk::test::FakeGlfw& f) {
        if (++polls == 1) {
            engine.input()->inputProcessor(std::make_shared<velk::input::InputAdapter>());
            // A fixed clock keeps the scroll steps, and so the records of every frame, independent of how
            // fast the frames run.
            engine.input()->clock([]() -> std::int64_t { return 1'000'000'000; });
        }
        GLFWwindow* w = f.window();
        f.callbacks.key(w, GLFW_KEY_ENTER, 0, polls % 2 == 0 ? GLFW_PRESS : GLFW_RELEASE, 0);
        f.callbacks.character(w, 'a');
        f.callbacks.cursorPos(w, polls % 100, 5);
        f.callbacks.mouseButton(w, 0, polls % 2 == 0 ? GLFW_PRESS : GLFW_RELEASE, 0);
        f.callbacks.cursorPos(w, 7, polls % 50);
        f.callbacks.scroll(w, 0, 0.75);
        if (app->frames == kWarmUpFrames + kMeasuredFrames) f.shouldClose = 1;
    };
    testing::internal::CaptureStdout();
    engine.run();
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(app->frames, kWarmUpFrames + kMeasuredFrames + 1);
    EXPECT_GT(app->atStart, 0u); // the counter sees the engine's start-up
    EXPECT_EQ(app->atEnd - app->atStart, 0u) << "allocations in " << kMeasuredFrames << " frames";
}

} // namespace
