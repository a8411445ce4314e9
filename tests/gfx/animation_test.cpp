// Keyframe sampling, the blend transform and posing nodes from an animation.
#include "velk/gfx/animation.h"

#include "support/math_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace velk::gfx::animation;
using velk::gfx::node::Node;
using velk::math::Mat4;
using velk::math::Quat;
using velk::math::Vec3;
using velk::test::bits;
using velk::test::expectNear;
using velk::test::expectSameBits;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

template <class T>
Track<T> track(std::vector<NodeKeyframe<T>> keys) {
    return std::make_shared<const std::vector<NodeKeyframe<T>>>(std::move(keys));
}

const Quat kQuarterTurnY = Quat::fromAxisRad(0.0f, 1.0f, 0.0f, 1.5707964f);
const Quat kHalfTurnY = Quat::fromAxisRad(0.0f, 1.0f, 0.0f, 3.1415927f);

/// A node with its own (non-identity) translation, rotation and scale, animated by keys at 0, 1 and 2 s.
struct ThreeKeys : ::testing::Test {
    std::shared_ptr<Node> node = std::make_shared<Node>("bone");
    NodeAnimation animation;

    ThreeKeys() {
        node->translation = {7.0f, 8.0f, 9.0f};
        node->rotation = Quat::fromAxisRad(1.0f, 0.0f, 0.0f, 0.5f);
        node->scale = {3.0f, 3.0f, 3.0f};
        animation.node = node;
        animation.translation = track<Vec3>({{0.0f, {0, 0, 0}}, {1.0f, {2, 4, 6}}, {2.0f, {4, 4, 4}}});
        animation.rotation =
            track<Quat>({{0.0f, Quat::identity()}, {1.0f, kQuarterTurnY}, {2.0f, kHalfTurnY}});
        animation.scaling = track<Vec3>({{0.0f, {1, 1, 1}}, {1.0f, {2, 2, 2}}, {2.0f, {1, 3, 5}}});
    }
};

TEST_F(ThreeKeys, SearchFindsTheFirstBracketingPair) {
    const struct {
        float time;
        std::int32_t index;
    } cases[] = {
        {0.0f, 0},
        {0.5f, 0},
        {1.0f, 0},
        {1.5f, 1},
        {2.0f, 1},
        // No pair brackets these.
        {-1.0f, 0},
        {2.5f, 0},
        {kNaN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(getFirstKeyframeIndexAtTime(*animation.translation, c.time), c.index);
        EXPECT_EQ(getFirstKeyframeIndexAtTime(*animation.rotation, c.time), c.index);
    }
}

TEST_F(ThreeKeys, SamplesInterpolateBetweenTheBracketingKeys) {
    const struct {
        float time;
        Vec3 translation;
        Quat rotation;
        Vec3 scale;
    } cases[] = {
        {0.0f, {0, 0, 0}, Quat::identity(), {1, 1, 1}},
        {0.5f, {1, 2, 3}, Quat::fromAxisRad(0.0f, 1.0f, 0.0f, 0.7853982f), {1.5f, 1.5f, 1.5f}},
        {1.0f, {2, 4, 6}, kQuarterTurnY, {2, 2, 2}},
        {1.5f, {3, 4, 5}, Quat::fromAxisRad(0.0f, 1.0f, 0.0f, 2.3561945f), {1.5f, 2.5f, 3.5f}},
        {2.0f, {4, 4, 4}, kHalfTurnY, {1, 3, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        expectNear(getTranslationAtTime(animation, c.time), c.translation);
        expectNear(getRotationAtTime(animation, c.time), c.rotation);
        expectNear(getScalingAtTime(animation, c.time), c.scale);
        const Transform transform = getNodeAnimationTransform(animation, c.time);
        EXPECT_EQ(transform.translation, getTranslationAtTime(animation, c.time));
        EXPECT_EQ(transform.rotation, getRotationAtTime(animation, c.time));
        EXPECT_EQ(transform.scale, getScalingAtTime(animation, c.time));
    }
    // The first key's value comes back exactly at its own time.
    EXPECT_EQ(getTranslationAtTime(animation, 0.0f), Vec3(0, 0, 0));
}

TEST_F(ThreeKeys, TimesOutsideTheKeysHoldTheEndKeys) {
    const struct {
        float time;
        Vec3 translation;
        Quat rotation;
    } cases[] = {
        {-0.5f, {0, 0, 0}, Quat::identity()},
        {-1e30f, {0, 0, 0}, Quat::identity()},
        {kNaN, {0, 0, 0}, Quat::identity()},
        {2.0001f, {4, 4, 4}, kHalfTurnY},
        {3.2f, {4, 4, 4}, kHalfTurnY}, // a track that ends before the animation does
        {std::numeric_limits<float>::infinity(), {4, 4, 4}, kHalfTurnY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(getTranslationAtTime(animation, c.time), c.translation);
        EXPECT_EQ(getRotationAtTime(animation, c.time), c.rotation);
    }
}

TEST_F(ThreeKeys, EmptyTracksGiveTheNodesOwnValuesAndOneKeyIsConstant) {
    NodeAnimation sparse;
    sparse.node = node;
    sparse.rotation = track<Quat>({{5.0f, kQuarterTurnY}});
    sparse.scaling = nullptr; // read as empty
    for (const float time : {0.0f, 5.0f, 9.0f, kNaN}) {
        EXPECT_EQ(getTranslationAtTime(sparse, time), node->translation);
        EXPECT_EQ(getRotationAtTime(sparse, time), kQuarterTurnY);
        EXPECT_EQ(getScalingAtTime(sparse, time), node->scale);
    }
    // Once the node is gone, empty tracks read as the identity transform.
    node.reset();
    EXPECT_EQ(getNodeAnimationTransform(sparse, 1.0f), (Transform{{0, 0, 0}, kQuarterTurnY, {1, 1, 1}}));
}

TEST(Sampling, EqualKeytimesTakeTheLaterKey) {
    auto node = std::make_shared<Node>();
    NodeAnimation animation;
    animation.node = node;
    animation.translation = track<Vec3>({{1.0f, {1, 1, 1}}, {1.0f, {2, 2, 2}}, {2.0f, {4, 4, 4}}});
    animation.rotation = track<Quat>({{0.0f, Quat::identity()}, {0.0f, kQuarterTurnY}});
    for (const auto& [time, translation] :
         {std::pair{1.0f, Vec3{2, 2, 2}}, {0.5f, Vec3{1, 1, 1}}, {1.5f, Vec3{3, 3, 3}}}) {
        SCOPED_TRACE(time);
        EXPECT_EQ(getTranslationAtTime(animation, time), translation);
    }
    EXPECT_EQ(getRotationAtTime(animation, 0.0f), kQuarterTurnY);
}

/// Spherical interpolation of two float keys in double precision: the exact rotation.
Quat exactSlerp(const Quat& a, const Quat& b, float alpha) {
    double d = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w;
    const double sign = d < 0.0 ? -1.0 : 1.0;
    d = std::min(std::fabs(d), 1.0);
    const double theta = std::acos(d), sine = std::sin(theta);
    double w0 = 1.0 - alpha, w1 = alpha;
    if (sine > 1e-12) {
        w0 = std::sin((1.0 - alpha) * theta) / sine;
        w1 = std::sin(alpha * theta) / sine;
    }
    w1 *= sign;
    return {float(a.x * w0 + b.x * w1), float(a.y * w0 + b.y * w1), float(a.z * w0 + b.z * w1),
            float(a.w * w0 + b.w * w1)};
}

// The sampler finds its pair by bisection and interpolates rotations with sines of its own in float
// arithmetic: translations are, bit for bit, the scan from the start's and the library's lerp;
// rotations stay within 1e-6 of exact slerp, for keys close together, far apart and opposite.
TEST(Sampling, MatchesTheScanAndStaysWithinAMillionthOfExactSlerp) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), axis(-1.0f, 1.0f), angle(-3.2f, 3.2f);
    std::uniform_int_distribution<int> keyCount(2, 40);
    auto node = std::make_shared<Node>();
    for (int round = 0; round < 2000; ++round) {
        std::vector<NodeKeyframe<Vec3>> positions;
        std::vector<NodeKeyframe<Quat>> rotations;
        float keytime = unit(rng) - 0.5f;
        const int count = keyCount(rng);
        for (int k = 0; k < count; ++k) {
            // Every fourth key repeats the keytime before it.
            if (k % 4 != 3) keytime += unit(rng) * 0.1f;
            positions.push_back({keytime, {axis(rng), axis(rng), axis(rng)}});
            // Sometimes a rotation close to the previous one, sometimes far, sometimes opposite.
            Quat q = Quat::fromAxisRad(axis(rng), axis(rng), axis(rng), angle(rng));
            if (k > 0 && round % 3 == 0) q = Quat::slerp(rotations.back().value, q, 0.001f * unit(rng));
            rotations.push_back({keytime, q});
        }
        NodeAnimation animation;
        animation.node = node;
        animation.translation = track(positions);
        animation.rotation = track(rotations);
        for (int sample = 0; sample < 50; ++sample) {
            const float time = positions.front().keytime +
                               unit(rng) * (positions.back().keytime - positions.front().keytime);
            const auto i = static_cast<std::size_t>(getFirstKeyframeIndexAtTime(positions, time));
            const float span = positions[i + 1].keytime - positions[i].keytime;
            if (span == 0.0f) continue;
            const float t = (time - positions[i].keytime) / span;
            expectSameBits(getTranslationAtTime(animation, time),
                           Vec3::lerp(positions[i].value, positions[i + 1].value, t));
            expectNear(getRotationAtTime(animation, time),
                       exactSlerp(rotations[i].value, rotations[i + 1].value, t), 1e-6f);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Sampling with a cache starts from the pairs found last time and keeps rotation constants per pair;
// frame after frame, through wraps, jumps, reversals and a replaced track, it must pose the nodes
// exactly as sampling from scratch does.
TEST(Sampling, CachedSamplingPosesExactlyAsSamplingFromScratch) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), axis(-1.0f, 1.0f), angle(-3.2f, 3.2f);
    auto makeAnimation = [&](int nodes, std::vector<std::shared_ptr<Node>>& owners) {
        Animation animation;
        for (int n = 0; n < nodes; ++n) {
            owners.push_back(std::make_shared<Node>());
            std::vector<NodeKeyframe<Vec3>> positions;
            std::vector<NodeKeyframe<Quat>> rotations;
            float keytime = 0.0f;
            for (int k = 0; k < 3 + n * 5; ++k) {
                if (k % 7 != 6) keytime += 0.05f + unit(rng) * 0.1f;
                positions.push_back({keytime, {axis(rng), axis(rng), axis(rng)}});
                rotations.push_back(
                    {keytime * 0.9f, Quat::fromAxisRad(axis(rng), axis(rng), axis(rng), angle(rng))});
            }
            NodeAnimation nodeAnimation;
            nodeAnimation.node = owners.back();
            nodeAnimation.translation = track(positions);
            nodeAnimation.rotation = track(rotations);
            nodeAnimation.scaling = track(positions);
            animation.nodeAnimations.push_back(nodeAnimation);
        }
        return animation;
    };
    std::vector<std::shared_ptr<Node>> owners;
    Animation first = makeAnimation(6, owners), second = makeAnimation(4, owners),
              third = makeAnimation(3, owners);
    PoseCache cache;
    float time = 0.0f;
    for (int frame = 0; frame < 3000; ++frame) {
        if (frame % 500 == 499)
            time = -time; // before the first keys
        else if (frame % 97 == 0)
            time = unit(rng) * 5.0f; // a jump, forward or back
        else if (frame % 211 < 40)
            time -= 1.0f / 60.0f; // playing backwards for a while
        else
            time = std::fmod(time + 1.0f / 60.0f, 3.0f); // forwards, wrapping
        if (frame == 1500) first.nodeAnimations[2].rotation = second.nodeAnimations[3].rotation;
        const float at = frame == 2000 ? kNaN : time;
        // Three animations through two slots: the third takes over a slot now and then, until frame 1000.
        for (const Animation* animation :
             {&first, &second, frame % 5 == 0 && frame < 1000 ? &third : &first}) {
            applyAnimation(nullptr, 1.0f, *animation, at, cache);
            for (const NodeAnimation& nodeAnimation : animation->nodeAnimations) {
                Mat4 expected;
                getNodeAnimationTransform(nodeAnimation, at).toMatrix4(expected);
                ASSERT_EQ(nodeAnimation.node.get()->localTransform, expected) << "frame " << frame;
            }
        }
    }
}

/// Rotation keys at random angles, `count` of them over one second. The list is allocated apart from
/// its owner count, so its block is freed as soon as its last owner goes.
Track<Quat> randomRotations(std::mt19937& rng, int count) {
    std::uniform_real_distribution<float> axis(-1.0f, 1.0f), angle(-3.2f, 3.2f);
    std::vector<NodeKeyframe<Quat>> keys;
    keys.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k)
        keys.push_back({static_cast<float>(k) / static_cast<float>(count - 1),
                        Quat::fromAxisRad(axis(rng), axis(rng), axis(rng), angle(rng))});
    return Track<Quat>(new std::vector<NodeKeyframe<Quat>>(std::move(keys)));
}

/// Poses `animation` through `cache` at each of `times` and answers whether every node got the
/// transform sampled without a cache.
bool cachedPosesMatch(const Animation& animation, PoseCache& cache, std::initializer_list<float> times) {
    for (const float time : times) {
        applyAnimation(nullptr, 1.0f, animation, time, cache);
        for (const NodeAnimation& nodeAnimation : animation.nodeAnimations) {
            Mat4 expected;
            getNodeAnimationTransform(nodeAnimation, time).toMatrix4(expected);
            if (!(nodeAnimation.node.get()->localTransform == expected)) return false;
        }
    }
    return true;
}

// The rotation constants of a keyframe list are shared by every cache that samples it. A list made
// where a freed one was (the allocator hands the block back) is another list, and an animation built
// where another one was is another animation: neither may get the constants of what was there before.
TEST(SharedRotationConstants, ListsAndAnimationsMadeWhereFreedOnesWereGetTheirOwnConstants) {
    std::mt19937 rng(5);
    auto node = std::make_shared<Node>(), other = std::make_shared<Node>();
    PoseCache kept; // meets a new animation at the same address every round
    for (int round = 0; round < 60; ++round) {
        Animation animation;
        animation.nodeAnimations.push_back({node});
        animation.nodeAnimations[0].rotation = randomRotations(rng, 9);
        if (round % 3 == 0) {
            animation.nodeAnimations.push_back({other});
            animation.nodeAnimations[1].rotation = randomRotations(rng, 4);
        }
        PoseCache fresh;
        ASSERT_TRUE(cachedPosesMatch(animation, fresh, {0.1f, 0.3f, 0.55f, 0.8f})) << "round " << round;
        ASSERT_TRUE(cachedPosesMatch(animation, kept, {0.2f, 0.45f, 0.9f})) << "round " << round;
    }
}

// Caches on several threads meet the same lists at once, while each thread also brings lists of its
// own that come and go.
TEST(SharedRotationConstants, CachesOnSeveralThreadsSampleTheSameLists) {
    constexpr int kThreads = 4, kFrames = 300;
    std::mt19937 rng(11);
    std::vector<Track<Quat>> shared;
    for (int i = 0; i < 6; ++i) shared.push_back(randomRotations(rng, 5 + 3 * i));
    std::latch start(kThreads);
    std::vector<int> wrongFrames(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 own(static_cast<unsigned>(100 + t));
            std::vector<std::shared_ptr<Node>> nodes;
            Animation animation;
            for (const Track<Quat>& rotation : shared) {
                nodes.push_back(std::make_shared<Node>());
                animation.nodeAnimations.push_back({nodes.back()});
                animation.nodeAnimations.back().rotation = rotation;
            }
            PoseCache cache;
            start.arrive_and_wait();
            for (int frame = 0; frame < kFrames; ++frame) {
                // Every fourth frame one of the first three tracks gets a list of its own.
                if (frame % 4 == 0) animation.nodeAnimations[frame % 3].rotation = randomRotations(own, 7);
                const float time = std::fmod(0.013f * static_cast<float>(frame * (t + 1)), 1.0f);
                if (!cachedPosesMatch(animation, cache, {time})) ++wrongFrames[static_cast<std::size_t>(t)];
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongFrames, std::vector<int>(kThreads, 0));
}

TEST(TransformValue, DefaultIsIdentityAndLerpMovesEachField) {
    Transform transform;
    Mat4 out;
    EXPECT_EQ(transform.toMatrix4(out), Mat4::identity());

    const Transform target{{2, 4, 6}, kQuarterTurnY, {3, 3, 3}};
    const Transform start = Transform(transform).lerpTransform(target, 0.0f);
    EXPECT_EQ(start.translation, transform.translation);
    EXPECT_EQ(start.scale, transform.scale);
    expectNear(start.rotation, transform.rotation);
    expectNear(Transform(transform).lerpTransform(target, 1.0f).rotation, kQuarterTurnY);
    const Transform half = Transform(transform).lerpTransform(target, 0.5f);
    EXPECT_EQ(half.translation, Vec3(1, 2, 3));
    EXPECT_EQ(half.scale, Vec3(2, 2, 2));
    EXPECT_EQ(half.rotation, Quat::slerp(Quat::identity(), kQuarterTurnY, 0.5f));

    Mat4 expected;
    expected.setTranslationRotationScale(2, 4, 6, kQuarterTurnY.x, kQuarterTurnY.y, kQuarterTurnY.z,
                                         kQuarterTurnY.w, 3, 3, 3);
    EXPECT_EQ(target.toMatrix4(out), expected);
    EXPECT_EQ(Transform(target).idt(), Transform{});
    EXPECT_NE(target, Transform{});
}

TEST(TransformMapTest, FindsByNodeIdentityAndKeepsStorageWhenCleared) {
    std::vector<std::shared_ptr<Node>> nodes;
    for (int i = 0; i < 300; ++i) nodes.push_back(std::make_shared<Node>("same id"));
    TransformMap map;
    for (int i = 0; i < 300; ++i)
        map.insert(nodes[static_cast<std::size_t>(i)],
                   Transform{{float(i), 0, 0}, Quat::identity(), {1, 1, 1}});
    ASSERT_EQ(map.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        const Transform* found = map.find(*nodes[static_cast<std::size_t>(i)]);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->translation.x, float(i));
    }
    const Node stranger;
    EXPECT_EQ(map.find(stranger), nullptr);
    EXPECT_EQ(map.entries()[7].node.get(), nodes[7].get());

    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find(*nodes[0]), nullptr);
    map.insert(nodes[1], Transform{});
    EXPECT_EQ(map.size(), 1u);
    EXPECT_NE(map.find(*nodes[1]), nullptr);
}

/// Two nodes, "a" and "b", and two animations: the first moves a and b, the second moves b and c.
struct Posing : ::testing::Test {
    std::shared_ptr<Node> a = std::make_shared<Node>("a");
    std::shared_ptr<Node> b = std::make_shared<Node>("b");
    std::shared_ptr<Node> c = std::make_shared<Node>("c");
    Animation first, second;

    static NodeAnimation moving(const std::shared_ptr<Node>& node, Vec3 from, Vec3 to) {
        NodeAnimation animation;
        animation.node = node;
        animation.translation = track<Vec3>({{0.0f, from}, {1.0f, to}});
        return animation;
    }

    Posing() {
        c->translation = {0, 0, 10};
        first.nodeAnimations = {moving(a, {0, 0, 0}, {2, 0, 0}), moving(b, {0, 0, 0}, {0, 2, 0})};
        second.nodeAnimations = {moving(b, {0, 4, 0}, {0, 8, 0}), moving(c, {0, 0, 0}, {0, 0, 2})};
    }
};

TEST_F(Posing, DirectlyWritesLocalTransformsAndMarksTheNodes) {
    applyAnimation(nullptr, 1.0f, first, 0.5f);
    EXPECT_TRUE(a->isAnimated);
    EXPECT_TRUE(b->isAnimated);
    EXPECT_FALSE(c->isAnimated);
    EXPECT_EQ(a->localTransform, Mat4::translation(1, 0, 0));
    EXPECT_EQ(b->localTransform, Mat4::translation(0, 1, 0));
    // The animated node keeps the written transform through the transform pass.
    a->calculateTransforms(true);
    EXPECT_EQ(a->globalTransform, Mat4::translation(1, 0, 0));
}

TEST_F(Posing, BlendsIntoTheMap) {
    TransformMap map;
    applyAnimation(&map, 1.0f, first, 0.5f);
    applyAnimation(&map, 0.5f, second, 0.5f);
    ASSERT_EQ(map.size(), 3u);
    // a: only in the first animation, kept. b: halfway from the first's sample to the second's.
    // c: only in the second, halfway from its own translation.
    EXPECT_EQ(map.find(*a)->translation, Vec3(1, 0, 0));
    EXPECT_EQ(map.find(*b)->translation, Vec3(0, 3.5f, 0));
    EXPECT_EQ(map.find(*c)->translation, Vec3(0, 0, 5.5f));
    for (const auto& node : {a, b, c}) EXPECT_TRUE(node->isAnimated);
}

TEST_F(Posing, NodesThatNoLongerExistAreSkipped) {
    a.reset();
    TransformMap map;
    applyAnimation(nullptr, 1.0f, first, 0.5f);
    applyAnimation(&map, 1.0f, first, 0.5f);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(b->localTransform, Mat4::translation(0, 1, 0));
}

TEST(UnknownAnimation, TheMessageListsTheIdsThereAreUpToTen) {
    const std::vector<std::string_view> eleven = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
    const std::vector<std::string_view> ten(eleven.begin(), eleven.end() - 1);
    const std::vector<std::string_view> two = {"idle", "walk"};
    const std::pair<std::span<const std::string_view>, const char*> cases[] = {
        {{}, "Unknown animation: wlak (the model has no animations)"},
        {two, "Unknown animation: wlak (the model has: idle, walk)"},
        {ten, "Unknown animation: wlak (the model has: a, b, c, d, e, f, g, h, i, j)"},
        {eleven, "Unknown animation: wlak (the model has: a, b, c, d, e, f, g, h, i, j, \u2026)"},
    };
    for (const auto& [known, message] : cases) EXPECT_EQ(unknownAnimationMessage("wlak", known), message);
}

} // namespace
