// Blending through the base controller, and the animation controller's time keeping, queueing,
// transitions and descriptor recycling.
#include "velk/gfx/animation_controller.h"

#include "animation_fixture.h"
#include "support/math_checks.h"

#include "support/message_of.h"
#include "velk/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <string>

namespace {

using velk::gfx::animation::AnimationController;
using velk::gfx::animation::BaseAnimationController;
using velk::math::Mat4;
using velk::math::Vec3;
using velk::test::expectNear;
using velk::test::messageOf;
using Desc = AnimationController::Desc;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool isFinite(const Mat4& m) {
    return std::all_of(m.m.begin(), m.m.end(), [](float v) { return std::isfinite(v); });
}

struct Blending : ::testing::Test {
    velk::test::AnimatedModel scene;
    BaseAnimationController controller{scene.instance};
};

// "walk" at 0.5 puts a at x 0.5 and b at y 0.5; "run" at 0.5 puts b at y 3 and c at z 0.5. Node a is
// only in the first animation, c only in the second (starting from its rest position z 10), b in both.
TEST_F(Blending, WeightsMixTheTwoAnimations) {
    const struct {
        float weight;
        Vec3 a, b, c;
    } cases[] = {
        {0.0f, {0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 10}},
        {0.5f, {0.5f, 0, 0}, {0, 1.75f, 0}, {0, 0, 5.25f}},
        {1.0f, {10, 0, 0}, {0, 3, 0}, {0, 0, 0.5f}},
        {0.999995f, {0.5f, 0, 0}, {0, 3, 0}, {0, 0, 0.5f}},             // above 0.99999: the sample is stored
        {0.99999f, {0.5f, 0, 0}, {0, 2.999975f, 0}, {0, 0, 0.500095f}}, // still blended
        // Held in [0, 1]: beyond either end the animation of that end alone, never an extrapolation.
        {-1.0f, {0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 10}},
        {-std::numeric_limits<float>::infinity(), {0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 10}},
        {2.0f, {10, 0, 0}, {0, 3, 0}, {0, 0, 0.5f}},
        {std::numeric_limits<float>::infinity(), {10, 0, 0}, {0, 3, 0}, {0, 0, 0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        velk::test::AnimatedModel fresh;
        BaseAnimationController blender(fresh.instance);
        blender.applyAnimations(fresh.get("walk").get(), 0.5f, fresh.get("run").get(), 0.5f, c.weight);
        expectNear(fresh.position("a"), c.a, 3e-6f);
        expectNear(fresh.position("b"), c.b, 3e-6f);
        expectNear(fresh.position("c"), c.c, 3e-6f);
        EXPECT_TRUE(BaseAnimationController::transforms().empty());
        EXPECT_FALSE(blender.applying);
    }
}

TEST_F(Blending, StoredWeightGivesTheSecondSampleExactly) {
    controller.applyAnimations(scene.get("walk").get(), 0.5f, scene.get("run").get(), 0.5f, 0.999995f);
    EXPECT_EQ(scene.position("b"), Vec3(0, 3, 0));
    controller.applyAnimations(scene.get("walk").get(), 0.5f, scene.get("run").get(), 0.5f, 0.99999f);
    EXPECT_NE(scene.position("b"), Vec3(0, 3, 0));
}

TEST_F(Blending, BlendsAreOpenedAndClosedInOrder) {
    controller.begin();
    EXPECT_THROW(controller.begin(), velk::AssertError);
    EXPECT_EQ(messageOf<velk::Exception>([&] { controller.applyAnimation(*scene.get("walk"), 0.5f); }),
              "Call end() first");
    EXPECT_THROW(controller.applyAnimations(scene.get("walk").get(), 0, scene.get("run").get(), 0, 0.5f),
                 velk::Exception);
    controller.apply(*scene.get("walk"), 0.5f, 1.0f);
    controller.end();
    EXPECT_FALSE(controller.applying);
    EXPECT_EQ(scene.position("a"), Vec3(0.5f, 0, 0));
    EXPECT_THROW(controller.end(), velk::AssertError);
    EXPECT_THROW(controller.apply(*scene.get("walk"), 0.5f, 1.0f), velk::AssertError);
}

TEST_F(Blending, RemovedAnimationGivesTheRestPoseBack) {
    controller.applyAnimation(*scene.get("walk"), 0.5f);
    EXPECT_EQ(scene.node("a").globalTransform, Mat4::translation(0.5f, 0, 0));
    controller.removeAnimation(*scene.get("walk"));
    EXPECT_FALSE(scene.node("a").isAnimated);
    scene.instance->calculateTransforms();
    EXPECT_EQ(scene.node("a").globalTransform, Mat4::translation(10, 0, 0));
    EXPECT_EQ(scene.node("b").globalTransform, Mat4::translation(0, 10, 0));
}

// ---------------------------------------------------------------------------------------------------

TEST(AnimationDesc, StepsCountLoopsAndAnswerTheTimeLeftOver) {
    const struct {
        const char* what;
        float duration, speed, time;
        std::int32_t loopCount;
        float step;
        float expectedTime;
        std::int32_t expectedLoopCount;
        float expectedRest;
    } cases[] = {
        {"within the second loop", 1, 1, 0.8f, 2, 0.5f, 0.3f, 1, 0},
        {"last loop ends inside the step", 1, 1, 0.3f, 1, 0.8f, 1, 0, 0.1f},
        {"backwards past the start", 1, -1, 0.2f, 1, 0.5f, 0, 0, 0.3f},
        {"backwards over several laps", 1, -1, 0.5f, -1, 2.75f, 0.75f, -1, 0},
        {"two laps in one step", 1, 1, 0, 2, 2.5f, 1, 0, 0.5f},
        {"two laps, one left", 1, 1, 0, 1, 2.5f, 1, 0, 1.5f},
        {"endless wraps", 1.2f, 1, 1.0f, -1, 0.5f, 0.3f, -1, 0},
        {"endless, huge step", 1, 1, 0.5f, -1, 1e9f, 0, -1, 0},
        {"zero duration finishes", 0, 1, 0, 1, 0.5f, 0, 0, 0},
        {"zero duration, one loop per step", 0, 1, 0, 3, 0.5f, 0, 2, 0},
        {"zero duration, zero step ends no loop", 0, 1, 0, 2, 0.0f, 0, 2, 0},
        {"zero duration, NaN step ends no loop", 0, 1, 0, 1, kNaN, 0, 1, 0},
        {"zero duration, infinite step ends no loop", 0, 1, 0, 1, std::numeric_limits<float>::infinity(), 0,
         1, 0},
        {"zero step at the end of a backwards span", 1, -1, 1, 1, 0, 1, 1, 0},
        {"NaN step counts as none", 1, 1, 0.5f, 2, kNaN, 0.5f, 2, 0},
        {"infinite step counts as none", 1, 1, 0.5f, 2, std::numeric_limits<float>::infinity(), 0.5f, 2, 0},
        {"NaN speed counts as none", 1, kNaN, 0.5f, 2, 0.1f, 0.5f, 2, 0},
    };
    velk::test::AnimatedModel scene;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AnimationController::AnimationDesc desc;
        desc.animation = scene.get("walk");
        desc.duration = c.duration;
        desc.speed = c.speed;
        desc.time = c.time;
        desc.loopCount = c.loopCount;
        EXPECT_NEAR(desc.update(c.step), c.expectedRest, 1e-6f);
        EXPECT_NEAR(desc.time, c.expectedTime, 1e-6f);
        EXPECT_EQ(desc.loopCount, c.expectedLoopCount);
    }
}

TEST(AnimationDesc, HugeStepsAndBrokenSpansStayFinite) {
    velk::test::AnimatedModel scene;
    AnimationController::AnimationDesc desc;
    desc.animation = scene.get("walk");
    desc.duration = 1;
    desc.speed = 1;
    desc.loopCount = 3;
    // More laps than an integer holds, done in one step.
    EXPECT_GT(desc.update(1e30f), 1e29f);
    EXPECT_EQ(desc.loopCount, 0);
    EXPECT_EQ(desc.time, 1.0f);

    // A negative or NaN duration set by hand neither hangs nor leaves a time that is not finite.
    for (const float duration : {-1.0f, kNaN}) {
        desc.duration = duration;
        desc.time = -5.0f;
        desc.loopCount = -1;
        desc.update(-0.5f);
        EXPECT_TRUE(std::isfinite(desc.time)) << duration;
    }
    // Without loops left or without an animation the step comes back whole.
    desc.loopCount = 0;
    EXPECT_EQ(desc.update(0.25f), 0.25f);
    desc.loopCount = 1;
    desc.animation = nullptr;
    EXPECT_EQ(desc.update(0.25f), 0.25f);
}

// ---------------------------------------------------------------------------------------------------

struct Controller : ::testing::Test {
    velk::test::AnimatedModel scene;
    AnimationController controller{scene.instance};

    Desc play(const char* id, std::int32_t loopCount = -1, float transition = 0.0f) {
        return controller.animateById(id, 0.0f, -1.0f, loopCount, 1.0f, transition);
    }
    Desc make(const char* id, std::int32_t loopCount = -1) {
        return controller.obtainById(id, 0.0f, -1.0f, loopCount, 1.0f);
    }
    bool pooled(const Desc& desc) const {
        const auto& free = controller.pool.freeObjects;
        return std::find(free.begin(), free.end(), desc) != free.end();
    }
};

TEST_F(Controller, ObtainSetsTheSpan) {
    const Desc backwards = controller.obtainById("walk", 0.25f, -1.0f, 1, -1.0f);
    EXPECT_EQ(backwards->duration, 0.75f);
    EXPECT_EQ(backwards->time, 0.75f);
    EXPECT_EQ(backwards->offset, 0.25f);
    EXPECT_EQ(backwards->controller, &controller);
    const Desc forwards = controller.obtainById("walk", 0.25f, 0.5f, 2, 2.0f);
    EXPECT_EQ(forwards->duration, 0.5f);
    EXPECT_EQ(forwards->time, 0.0f);
    EXPECT_EQ(forwards->loopCount, 2);
    EXPECT_EQ(forwards->speed, 2.0f);
    EXPECT_EQ(controller.obtainById("", 0, -1, -1, 1), nullptr);
    EXPECT_EQ(controller.obtain(nullptr, 0, -1, -1, 1), nullptr);
}

TEST_F(Controller, RefusesSpansThatCannotPlay) {
    const Desc playing = play("walk");
    const struct {
        float offset, duration;
        const char* message;
    } cases[] = {
        {2.0f, -1.0f, "Invalid span of animation 'walk': offset 2, duration -1 (the animation lasts 1 s)"},
        {kNaN, -1.0f, "Invalid span of animation 'walk': offset nan, duration -1 (the animation lasts 1 s)"},
        {0.0f, kNaN, "Invalid span of animation 'walk': offset 0, duration nan (the animation lasts 1 s)"},
        // A span of its own length that starts beyond the animation.
        {5.0f, 0.5f, "Invalid span of animation 'walk': offset 5, duration 0.5 (the animation lasts 1 s)"},
        {1.5f, 0.0f, "Invalid span of animation 'walk': offset 1.5, duration 0 (the animation lasts 1 s)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf<velk::Exception>(
                      [&] { controller.animateById("walk", c.offset, c.duration, -1, 1.0f, 0.0f); }),
                  c.message);
    }
    EXPECT_EQ(controller.current, playing);
    EXPECT_TRUE(controller.pool.freeObjects.empty());
}

TEST_F(Controller, UnknownAnimationLeavesTheControllerAsItWas) {
    const Desc playing = play("walk");
    controller.update(0.25f);
    EXPECT_EQ(
        messageOf<velk::Exception>([&] { controller.animateById("swim", 0.0f, -1.0f, -1, 1.0f, 0.5f); }),
        "Unknown animation: swim (the model has: walk, run, long)");
    EXPECT_THROW(controller.setAnimationById("swim", 0, -1, -1, 1), velk::Exception);
    EXPECT_EQ(controller.current, playing);
    EXPECT_EQ(controller.previous, nullptr);
    EXPECT_TRUE(controller.pool.freeObjects.empty());
    controller.update(0.25f);
    EXPECT_EQ(scene.position("a"), Vec3(0.5f, 0, 0));
}

TEST_F(Controller, PlaysAnEndlessLoop) {
    const Desc desc = play("walk");
    EXPECT_EQ(controller.current, desc);
    for (const float expected : {0.3f, 0.6f, 0.9f, 0.2f, 0.5f}) {
        controller.update(0.3f);
        EXPECT_NEAR(desc->time, expected, 1e-6f);
        expectNear(scene.position("a"), {expected, 0, 0}, 1e-6f);
        EXPECT_EQ(scene.node("a").globalTransform, scene.node("a").localTransform);
    }
    EXPECT_EQ(desc->loopCount, -1);
}

// A span of no length plays its one pose, and its loops end only as time passes: frames of no time
// (a paused game stepping by 0, a NaN step) leave them all to play.
TEST_F(Controller, AZeroLengthSpanPlaysItsPoseAndEndsLoopsOnlyAsTimePasses) {
    const Desc desc = controller.animateById("walk", 0.5f, 0.0f, 2, 1.0f, 0.0f);
    for (const float step : {0.0f, 0.0f, kNaN, 0.0f}) {
        controller.update(step);
        EXPECT_EQ(desc->loopCount, 2) << step;
        EXPECT_EQ(scene.position("a"), Vec3(0.5f, 0, 0));
    }
    controller.update(0.1f);
    EXPECT_EQ(desc->loopCount, 1);
    controller.update(0.1f);
    EXPECT_EQ(desc->loopCount, 0);
    EXPECT_EQ(scene.position("a"), Vec3(0.5f, 0, 0));
}

TEST_F(Controller, QueuedAnimationStartsWithTheRestOfTheStep) {
    const Desc walk = play("walk");
    controller.update(0.9f);
    const Desc run = controller.queue(make("run"), 0.0f);
    EXPECT_EQ(walk->loopCount, 1); // the endless loop now ends after this lap
    EXPECT_EQ(controller.queued, run);
    controller.update(0.3f);
    EXPECT_EQ(controller.current, run);
    EXPECT_EQ(controller.queued, nullptr);
    EXPECT_NEAR(run->time, 0.2f, 1e-6f);
    expectNear(scene.position("b"), {0, 2.4f, 0}, 1e-6f);
    expectNear(scene.position("c"), {0, 0, 0.2f}, 1e-6f);
    EXPECT_EQ(scene.position("a"), Vec3(10, 0, 0)); // released by the walk
    EXPECT_TRUE(pooled(walk));
}

// A last loop that ends exactly with a step leaves nothing over; the queued animation must start all
// the same, or the controller would stay on the finished one for good.
TEST_F(Controller, QueuedAnimationStartsWhenTheLastLoopEndsWithTheStep) {
    play("walk", 1);
    const Desc run = controller.queue(make("run"), 0.0f);
    for (int frame = 0; frame < 4; ++frame) controller.update(0.25f);
    EXPECT_EQ(controller.current, run);
    EXPECT_EQ(run->time, 0.0f);
    controller.update(0.25f);
    EXPECT_EQ(run->time, 0.25f);
    EXPECT_EQ(scene.position("b"), Vec3(0, 2.5f, 0));
}

TEST_F(Controller, QueueingTwiceRecyclesTheFirst) {
    play("walk", 1);
    const Desc first = controller.queue(make("run"), 0.0f);
    const Desc second = controller.queue(make("long"), 0.0f);
    EXPECT_TRUE(pooled(first));
    EXPECT_EQ(controller.queued, second);
    controller.update(1.5f);
    EXPECT_EQ(controller.current, second);
    EXPECT_NEAR(second->time, 0.5f, 1e-6f);
}

TEST_F(Controller, QueueStartsAtOnceWhenNothingPlays) {
    const Desc desc = controller.queue(make("walk"), 0.0f);
    EXPECT_EQ(controller.current, desc);
    EXPECT_EQ(controller.queued, nullptr);
}

TEST_F(Controller, SameAnimationContinuesAtItsTime) {
    const Desc first = play("walk");
    controller.update(0.4f);
    const Desc again = play("walk", -1, 0.5f);
    EXPECT_EQ(controller.current, again);
    EXPECT_EQ(controller.previous, nullptr);
    EXPECT_NEAR(again->time, 0.4f, 1e-6f);
    EXPECT_TRUE(pooled(first));

    controller.allowSameAnimation = true;
    const Desc restarted = play("walk", -1, 0.5f);
    EXPECT_EQ(restarted->time, 0.0f);
    EXPECT_EQ(controller.previous, again);
}

TEST_F(Controller, TransitionRampsFromTheFrozenPreviousPose) {
    play("walk");
    controller.update(0.5f);
    const Desc walk = controller.current;
    const Desc run = play("run", -1, 0.5f);
    EXPECT_EQ(controller.previous, walk);

    controller.update(0.25f); // weight 0.5; walk stays at 0.5, run is at 0.25
    expectNear(scene.position("a"), {0.5f, 0, 0}, 1e-6f);
    expectNear(scene.position("b"), {0, 1.5f, 0}, 1e-6f);
    expectNear(scene.position("c"), {0, 0, 5.125f}, 1e-6f);
    EXPECT_NEAR(walk->time, 0.5f, 1e-6f);

    controller.update(0.25f); // the transition ends: the walk lets go of its nodes
    EXPECT_EQ(controller.previous, nullptr);
    EXPECT_TRUE(pooled(walk));
    EXPECT_FALSE(scene.node("a").isAnimated);
    EXPECT_EQ(scene.position("a"), Vec3(10, 0, 0));
    expectNear(scene.position("b"), {0, 3, 0}, 1e-6f);
    expectNear(scene.position("c"), {0, 0, 0.5f}, 1e-6f);
    EXPECT_EQ(controller.current, run);
}

TEST_F(Controller, SetAnimationReplacesAtOnce) {
    play("walk");
    controller.update(0.5f);
    const Desc run = controller.setAnimationById("run", 0, -1, -1, 1);
    EXPECT_EQ(controller.current, run);
    EXPECT_EQ(controller.previous, nullptr);
    EXPECT_FALSE(scene.node("a").isAnimated);
    controller.update(0.5f);
    EXPECT_EQ(scene.position("a"), Vec3(10, 0, 0));
    EXPECT_EQ(scene.position("b"), Vec3(0, 3, 0));
}

TEST_F(Controller, PausedFreezesEverything) {
    play("walk");
    controller.update(0.5f);
    play("run", -1, 0.5f);
    controller.update(0.25f);
    const Vec3 before = scene.position("b");
    controller.paused = true;
    for (int i = 0; i < 10; ++i) controller.update(0.25f);
    EXPECT_EQ(controller.transitionCurrentTime, 0.25f);
    EXPECT_EQ(controller.current->time, 0.25f);
    EXPECT_EQ(scene.position("b"), before);
    controller.paused = false;
    controller.update(0.25f);
    EXPECT_EQ(controller.previous, nullptr);
}

// Handing in a descriptor the controller already holds must not put it in the pool while it plays.
TEST_F(Controller, DescriptorsAlreadyHeldAreNotRecycled) {
    const Desc walk = play("walk");
    EXPECT_EQ(controller.animate(walk, 0.5f), walk);
    EXPECT_EQ(controller.setAnimation(walk), walk);
    EXPECT_EQ(controller.queue(walk, 0.0f), walk);
    EXPECT_EQ(controller.current, walk);
    EXPECT_EQ(controller.previous, nullptr);
    EXPECT_EQ(controller.queued, nullptr);

    const Desc run = controller.queue(make("run"), 0.0f);
    EXPECT_EQ(controller.queue(run, 0.0f), run);
    EXPECT_TRUE(controller.pool.freeObjects.empty());
    EXPECT_NE(controller.obtainById("long", 0, -1, -1, 1), run);

    // Bringing back the descriptor that is fading out reverses the transition.
    const Desc next = play("long", -1, 0.5f);
    controller.queued = nullptr;
    EXPECT_EQ(controller.previous, walk);
    controller.animate(walk, 0.5f);
    EXPECT_EQ(controller.current, walk);
    EXPECT_EQ(controller.previous, next);
    EXPECT_FALSE(pooled(walk));
}

TEST_F(Controller, NaNStepsAndTransitionsLeaveTheposeFinite) {
    play("walk");
    controller.update(0.25f);
    controller.update(kNaN);
    EXPECT_EQ(controller.current->time, 0.25f);
    play("run", -1, kNaN);
    controller.update(0.1f);
    EXPECT_EQ(controller.previous, nullptr); // no transition at all
    for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(isFinite(scene.node(id).globalTransform)) << id;
    play("walk", -1, 0.5f);
    controller.update(-1.0f); // a negative step before the transition has begun
    controller.update(std::numeric_limits<float>::infinity());
    for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(isFinite(scene.node(id).globalTransform)) << id;
}

TEST_F(Controller, EmptyIdStandsForNoAnimation) {
    const Desc walk = play("walk");
    controller.update(0.5f);
    EXPECT_EQ(controller.animateById("", 0, -1, -1, 1, 0.5f), nullptr);
    EXPECT_EQ(controller.current, nullptr);
    EXPECT_EQ(controller.previous, walk);
    controller.update(0.5f);
    EXPECT_EQ(controller.previous, nullptr);
    EXPECT_EQ(scene.position("a"), Vec3(10, 0, 0));
}

// A one-shot ("wave", moving a from x 3 to 5) entered from an endless "walk" frozen at a = 0.5, over
// every pairing of transition and one-shot length, shorter and longer ones alike. Node a rests at 10:
// no frame may show it there, and every row must settle on the one-shot's last pose, x 5.
TEST(OneShotTransition, SettlesOnTheLastPoseWhateverTheLengths) {
    const float transitions[] = {0.0f, 0.1f, 0.25f, 0.5f, 1.0f};
    const float lengths[] = {0.05f, 0.2f, 0.4f, 0.75f};
    constexpr float step = 0.05f;
    for (const float transition : transitions) {
        for (const float length : lengths) {
            SCOPED_TRACE(testing::Message() << std::setprecision(3) << "transition " << transition
                                            << " s, one-shot " << length << " s");
            velk::test::AnimatedModel scene;
            auto a = velk::gfx::node::getNode(scene.model->nodes, "a", true, false);
            scene.model->animations.push_back(velk::test::AnimatedModel::animation(
                "wave", length, {velk::test::AnimatedModel::line(a, {3, 0, 0}, {5, 0, 0}, length)}));
            scene.instance = std::make_shared<velk::gfx::model::ModelInstance>(scene.model);
            AnimationController controller(scene.instance);
            controller.animateById("walk", 0.0f, -1.0f, -1, 1.0f, 0.0f);
            controller.update(0.5f);
            controller.animateById("wave", 0.0f, -1.0f, 1, 1.0f, transition);

            const int frames = static_cast<int>(std::ceil((transition + length) / step)) + 10;
            std::string trail;
            bool bad = false;
            for (int frame = 0; frame < frames; ++frame) {
                controller.update(step);
                const float x = scene.position("a").x;
                trail += std::to_string(x).substr(0, 4) + " ";
                // Between the frozen walk (0.5) and the wave (3 to 5); the rest pose is 10.
                if (!(x >= 0.5f - 1e-5f && x <= 5.0f + 1e-5f)) bad = true;
            }
            EXPECT_FALSE(bad) << "a.x left the blend: " << trail;
            EXPECT_EQ(scene.position("a").x, 5.0f) << trail;
            EXPECT_EQ(controller.previous, nullptr);
            EXPECT_TRUE(scene.node("a").isAnimated);
            // The walk let go of b, which it alone moved.
            EXPECT_EQ(scene.position("b"), Vec3(0, 10, 0));
        }
    }
}

// Starting the animation that is current again: a play that has finished starts over from its own
// start; one still playing goes on from where it is.
TEST(SameAnimationAgain, AFinishedPlayStartsOverAPlayingOneContinues) {
    enum class How { animate, queue, setAnimation };
    const struct {
        How how;
        bool finished;
        float expectedTime; // of the new descriptor after one more 0.25 s step
    } cases[] = {
        {How::animate, true, 0.25f},  {How::queue, true, 0.25f},         {How::setAnimation, true, 0.25f},
        {How::animate, false, 0.75f}, {How::setAnimation, false, 0.75f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "how " << static_cast<int>(c.how) << ", finished " << c.finished);
        velk::test::AnimatedModel scene;
        AnimationController controller(scene.instance);
        const Desc first = controller.animateById("walk", 0.0f, -1.0f, 1, 1.0f, 0.0f);
        controller.update(c.finished ? 1.5f : 0.5f);
        ASSERT_EQ(first->loopCount, c.finished ? 0 : 1);

        const Desc again = controller.obtainById("walk", 0.0f, -1.0f, 1, 1.0f);
        switch (c.how) {
            case How::animate: controller.animate(again, 0.0f); break;
            case How::queue: controller.queue(again, 0.0f); break;
            case How::setAnimation: controller.setAnimation(again); break;
        }
        ASSERT_EQ(controller.current, again);
        EXPECT_EQ(again->time, c.finished ? 0.0f : 0.5f);
        controller.update(0.25f);
        EXPECT_NEAR(again->time, c.expectedTime, 1e-6f);
        expectNear(scene.position("a"), {c.expectedTime, 0, 0}, 1e-6f);
        EXPECT_EQ(again->loopCount, 1);
    }
}

} // namespace

// An action: a one-shot started by `animate` and then marked `inAction`, as a game marks an attack
// that walking must not cut short. Here "long" (a from x 0 to 2 over 2 s) starts over an endless walk.
// Each row interrupts it (or not) half a second in, with or without a descriptor queued before; then
// time runs on well past every play's end. Every row must end its action with its play, terminate the
// next `animate` and `queue` (a game's next move), and show the pose its plays leave.
TEST(Action, EndsWithItsPlayWhateverInterruptsIt) {
    enum class Interruption { none, animate, queue, actionByAnimate, actionBySetAnimation };
    const struct {
        const char* what;
        Interruption interruption;
        bool queuedBefore;   // "run", endless, queued right after the action started
        float midA;          // a.x half a second after the interruption
        const char* settled; // what plays once time has run on
        Vec3 a, b, c;        // the pose then
    } cases[] = {
        {"finishes", Interruption::none, false, 1.0f, "long", {2, 0, 0}, {0, 10, 0}, {0, 0, 10}},
        {"finishes into its queue",
         Interruption::none,
         true,
         1.0f,
         "run",
         {10, 0, 0},
         {0, 2.5f, 0},
         {0, 0, 0.25f}},
        {"animate waits for it",
         Interruption::animate,
         false,
         1.0f,
         "walk",
         {0.25f, 0, 0},
         {0, 0.25f, 0},
         {0, 0, 10}},
        {"animate replaces its queue",
         Interruption::animate,
         true,
         1.0f,
         "walk",
         {0.25f, 0, 0},
         {0, 0.25f, 0},
         {0, 0, 10}},
        {"queue waits for it",
         Interruption::queue,
         false,
         1.0f,
         "walk",
         {0.25f, 0, 0},
         {0, 0.25f, 0},
         {0, 0, 10}},
        {"queue replaces its queue",
         Interruption::queue,
         true,
         1.0f,
         "walk",
         {0.25f, 0, 0},
         {0, 0.25f, 0},
         {0, 0, 10}},
        {"another action waits for it",
         Interruption::actionByAnimate,
         false,
         1.0f,
         "walk",
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 10}},
        {"another action replaces its queue",
         Interruption::actionByAnimate,
         true,
         1.0f,
         "walk",
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 10}},
        {"another action set at once",
         Interruption::actionBySetAnimation,
         false,
         0.5f,
         "walk",
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 10}},
        {"another action set at once, then its queue",
         Interruption::actionBySetAnimation,
         true,
         0.5f,
         "run",
         {10, 0, 0},
         {0, 3.5f, 0},
         {0, 0, 0.75f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        velk::test::AnimatedModel scene;
        AnimationController controller(scene.instance);
        controller.animateById("walk", 0.0f, -1.0f, -1, 1.0f, 0.0f);
        controller.update(0.5f);
        const Desc action = controller.animateById("long", 0.0f, -1.0f, 1, 1.0f, 0.0f);
        controller.inAction = true;
        if (c.queuedBefore) controller.queue(controller.obtainById("run", 0.0f, -1.0f, -1, 1.0f), 0.0f);
        controller.update(0.5f);

        switch (c.interruption) {
            case Interruption::none: break;
            case Interruption::animate: controller.animateById("walk", 0.0f, -1.0f, -1, 1.0f, 0.0f); break;
            case Interruption::queue:
                controller.queue(controller.obtainById("walk", 0.0f, -1.0f, -1, 1.0f), 0.0f);
                break;
            case Interruption::actionByAnimate:
                controller.animateById("walk", 0.0f, -1.0f, 1, 1.0f, 0.0f);
                controller.inAction = true;
                break;
            case Interruption::actionBySetAnimation:
                controller.setAnimationById("walk", 0.0f, -1.0f, 1, 1.0f);
                controller.inAction = true;
                break;
        }
        controller.update(0.25f);
        controller.update(0.25f);
        EXPECT_NEAR(scene.position("a").x, c.midA, 1e-6f);
        if (c.interruption != Interruption::actionBySetAnimation) {
            EXPECT_EQ(controller.current, action); // nothing but setAnimation cuts an action short
            EXPECT_TRUE(controller.inAction);
        }

        for (int frame = 0; frame < 13; ++frame) controller.update(0.25f); // 4.25 s since the action began
        EXPECT_FALSE(controller.inAction);
        ASSERT_NE(controller.current, nullptr);
        EXPECT_EQ(controller.current->animation->id, c.settled);
        expectNear(scene.position("a"), c.a, 1e-5f);
        expectNear(scene.position("b"), c.b, 1e-5f);
        expectNear(scene.position("c"), c.c, 1e-5f);

        // The game moves on: both calls come back, the new animation starts at once.
        const Desc next = controller.animateById("long", 0.0f, -1.0f, -1, 1.0f, 0.0f);
        EXPECT_EQ(controller.current, next);
        const Desc after = controller.queue(controller.obtainById("walk", 0.0f, -1.0f, 1, 1.0f), 0.0f);
        EXPECT_EQ(controller.queued, after);
        controller.update(0.25f);
        expectNear(scene.position("a"), {0.25f, 0, 0}, 1e-5f);
        EXPECT_EQ(scene.position("b"), Vec3(0, 10, 0));
        EXPECT_EQ(scene.position("c"), Vec3(0, 0, 10));
    }
}

// A finished action hands over to whatever comes next, through `queue` as through `animate`; a flag
// set while nothing plays, or over a play with no loops, holds nothing back either.
TEST(Action, AFinishedOneNeverHoldsTheNextPlayBack) {
    enum class How { animate, queue };
    const struct {
        const char* what;
        How how;
        std::int32_t actionLoops; // -2: no action at all, the flag set over an empty controller
    } cases[] = {
        {"animate after the action", How::animate, 1},
        {"queue after the action", How::queue, 1},
        {"animate after a play of no loops", How::animate, 0},
        {"queue after a play of no loops", How::queue, 0},
        {"animate with nothing playing", How::animate, -2},
        {"queue with nothing playing", How::queue, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        velk::test::AnimatedModel scene;
        AnimationController controller(scene.instance);
        if (c.actionLoops != -2) controller.animateById("long", 0.0f, -1.0f, c.actionLoops, 1.0f, 0.0f);
        controller.inAction = true;
        controller.update(2.5f);
        const Desc run = controller.obtainById("run", 0.0f, -1.0f, -1, 1.0f);
        if (c.how == How::animate)
            controller.animate(run, 0.0f);
        else
            controller.queue(run, 0.0f);
        EXPECT_EQ(controller.current, run);
        EXPECT_EQ(controller.queued, nullptr);
        EXPECT_FALSE(controller.inAction);
        controller.update(0.25f);
        expectNear(scene.position("b"), {0, 2.5f, 0}, 1e-6f);
    }
}
