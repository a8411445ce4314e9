// Playing animations allocates nothing once the controller has warmed up: steady frames, blended
// frames during a transition, and starting, queueing and replacing animations every frame. Counted
// through a replaced global operator new.
#include "velk/gfx/animation_controller.h"

#include "animation_fixture.h"

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

namespace {

using velk::gfx::animation::AnimationController;

/// Allocations made by `frames` calls of `frame`, after `frame` ran as many times to warm up.
std::size_t allocationsIn(int frames, const std::function<void(int)>& frame) {
    for (int i = 0; i < frames; ++i) frame(i);
    const std::size_t before = velk::test::allocationCount();
    for (int i = frames; i < 2 * frames; ++i) frame(i);
    return velk::test::allocationCount() - before;
}

struct FrameAllocations : ::testing::Test {
    velk::test::AnimatedModel scene;
    AnimationController controller{scene.instance};
    static constexpr float kStep = 1.0f / 60.0f;
};

TEST_F(FrameAllocations, SteadyPlaying) {
    const std::size_t atStart = velk::test::allocationCount();
    controller.animateById("walk", 0.0f, -1.0f, -1, 1.0f, 0.0f);
    EXPECT_GT(velk::test::allocationCount(), atStart); // the counter sees the first descriptor being made
    EXPECT_EQ(allocationsIn(600, [&](int) { controller.update(kStep); }), 0u);
}

TEST_F(FrameAllocations, BlendedFrames) {
    controller.animateById("walk", 0.0f, -1.0f, -1, 1.0f, 0.0f);
    controller.update(kStep);
    controller.animateById("run", 0.0f, -1.0f, -1, 1.0f, 1000.0f); // a transition that outlasts the test
    EXPECT_EQ(allocationsIn(600, [&](int) { controller.update(kStep); }), 0u);
    EXPECT_NE(controller.previous, nullptr);
}

TEST_F(FrameAllocations, ChangingAnimationsEveryFrame) {
    const char* ids[] = {"walk", "run", "long"};
    EXPECT_EQ(allocationsIn(600,
                            [&](int frame) {
                                const char* id = ids[frame % 3];
                                if (frame % 2 == 0)
                                    controller.animateById(id, 0.0f, -1.0f, 2, 1.0f, 0.1f);
                                else
                                    controller.queue(controller.obtainById(id, 0.1f, 0.5f, 1, -1.0f), 0.05f);
                                controller.update(kStep);
                            }),
              0u);
}

} // namespace
