// Ten minutes of play at 60 frames per second (36,000 updates) with an endless loop, cross-faded
// changes, queued animations, immediate replacements and backwards spans: every pose stays finite,
// the animation keeps moving, and the controller recycles a handful of descriptors instead of making
// new ones.
#include "velk/gfx/animation_controller.h"

#include "animation_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using velk::gfx::animation::AnimationController;

TEST(AnimationSoak, TenMinutesOfChangesStayFiniteAndRecycleDescriptors) {
    velk::test::AnimatedModel scene;
    AnimationController controller(scene.instance);
    const char* ids[] = {"walk", "run", "long"};
    std::set<const AnimationController::AnimationDesc*> seen;
    int framesMoving = 0;
    float previousA = 0.0f, previousB = 0.0f;

    controller.animateById("walk", 0.0f, -1.0f, -1, 1.0f, 0.0f);
    for (int frame = 0; frame < 36000; ++frame) {
        const int k = frame / 97;
        if (frame % 97 == 0 && frame > 0)
            controller.animateById(ids[k % 3], 0.1f * static_cast<float>(k % 4), -1.0f, k % 4 == 0 ? 2 : -1,
                                   k % 5 == 0 ? -1.0f : 1.25f, 0.3f);
        if (frame % 151 == 0)
            controller.queue(controller.obtainById(ids[(frame / 151) % 3], 0.0f, 0.5f, 1, 1.0f), 0.2f);
        if (frame % 499 == 0) controller.setAnimationById(ids[(frame / 499) % 3], 0.0f, -1.0f, -1, 1.0f);
        controller.update(1.0f / 60.0f);

        for (const auto& desc : {controller.current, controller.previous, controller.queued})
            if (desc != nullptr) seen.insert(desc.get());
        for (const char* id : {"root", "a", "b", "c"}) {
            const auto& m = scene.node(id).globalTransform.m;
            ASSERT_TRUE(std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); }))
                << "node " << id << " at frame " << frame;
        }
        const float a = scene.position("a").x, b = scene.position("b").y;
        if (a != previousA || b != previousB) ++framesMoving;
        previousA = a;
        previousB = b;
    }
    EXPECT_GT(framesMoving, 30000);
    EXPECT_LE(seen.size(), 6u);
    EXPECT_LE(controller.pool.freeObjects.size(), 6u);
    EXPECT_LE(controller.pool.peak, controller.pool.max);
}

} // namespace
