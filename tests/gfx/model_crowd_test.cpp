// A model crowd poses, places and hands over its members exactly as instances of the model posed by
// their own controllers do, for every way of playing an animation, and its failures leave members as
// they were. (That its items outlive it until the batch ends is in batch_lifetime_test.)
#include "velk/gfx/model_crowd.h"

#include "velk/error.h"
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/node.h"
#include "velk/gfx/renderable.h"

#include "gfx/animation_fixture.h"
#include "support/message_of.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using velk::gfx::animation::AnimationController;
using velk::gfx::model::Model;
using velk::gfx::model::ModelCrowd;
using velk::gfx::model::ModelInstance;
using velk::gfx::node::Node;
using velk::math::Mat4;
using velk::test::messageOf;

std::shared_ptr<Model> load(const std::string& path) {
    auto model = std::make_shared<Model>();
    model->load(velk::gfx::modelloader::loadModelData(path));
    return model;
}

std::shared_ptr<Model> runner() { return load(VELK_SOURCE_DIR "/data/character_male_0.g3dj"); }

/// The nodes of `roots` in walk order: depth first, a node before its children.
std::vector<const Node*> walk(const std::vector<std::shared_ptr<Node>>& roots) {
    std::vector<const Node*> out;
    std::function<void(const Node&)> visit = [&](const Node& node) {
        out.push_back(&node);
        for (const auto& child : node.children()) visit(*child);
    };
    for (const auto& root : roots) visit(*root);
    return out;
}

/// Every skinned part's bone matrices, one part after another in walk order.
std::vector<Mat4> bonesOf(const ModelInstance& instance) {
    std::vector<Mat4> out;
    for (const Node* node : walk(instance.nodes))
        for (const auto& part : node->parts)
            if (part->enabled) out.insert(out.end(), part->bones.begin(), part->bones.end());
    return out;
}

/// How an animation is played: the arguments of `animateById` without the transition.
struct Play {
    const char* name;
    const char* model; ///< "runner", "lines" (the controller tests' model) or a file under data/
    const char* animation;
    float offset, duration;
    int loopCount;
    float speed;
};

void PrintTo(const Play& play, std::ostream* out) { *out << play.name; }

/// A chain of 150 joints under a root, playing "take" (2 s): the translation and scale tracks of a joint
/// share their key times, a list per joint (more shared lists than a pose locates up front), its
/// rotation track has its own; every third joint has no tracks and every fifth no scale track.
std::shared_ptr<Model> manyKeyLists() {
    using velk::gfx::animation::NodeAnimation;
    using velk::gfx::animation::NodeKeyframe;
    using velk::math::Quat;
    using velk::math::Vec3;
    auto model = std::make_shared<Model>();
    auto take = std::make_shared<velk::gfx::animation::Animation>();
    take->id = "take";
    take->duration = 2.0f;
    auto parent = std::make_shared<Node>("root");
    model->nodes.push_back(parent);
    for (int j = 0; j < 150; ++j) {
        auto joint = std::make_shared<Node>("joint" + std::to_string(j));
        joint->translation = {0.0f, 0.25f, 0.0f};
        parent->addChild(joint);
        parent = joint;
        if (j % 3 == 0) continue;
        const int keys = 3 + j % 7;
        std::vector<NodeKeyframe<Vec3>> moves, sizes;
        std::vector<NodeKeyframe<Quat>> turns;
        for (int k = 0; k < keys; ++k) {
            const float inner = 0.9f + 0.0005f * float(j); // a list of key times per joint
            const float time = 2.0f * float(k) / float(keys - 1) * (k == 0 || k == keys - 1 ? 1.0f : inner);
            const float wave = std::sin(float(j) + 1.7f * float(k));
            moves.push_back({time, {0.1f * wave, 0.25f, 0.05f * wave}});
            sizes.push_back({time, {1.0f, 1.0f + 0.1f * wave, 1.0f}});
        }
        for (int k = 0; k < keys + 2; ++k)
            turns.push_back({2.0f * float(k) / float(keys + 1),
                             Quat::fromAxisRad(0.2f, 1.0f, 0.1f * float(j % 4), std::sin(float(j * k)))});
        NodeAnimation tracks;
        tracks.node = joint;
        tracks.translation = std::make_shared<const std::vector<NodeKeyframe<Vec3>>>(moves);
        tracks.rotation = std::make_shared<const std::vector<NodeKeyframe<Quat>>>(turns);
        if (j % 5 != 0) tracks.scaling = std::make_shared<const std::vector<NodeKeyframe<Vec3>>>(sizes);
        take->nodeAnimations.push_back(std::move(tracks));
    }
    model->animations.push_back(take);
    model->calculateTransforms();
    return model;
}

/// A model built in code whose "take" (1 s) moves each of nodes a and b with a keyed node animation
/// followed by one without keys for the same node (tracks that are null for a, empty lists for b);
/// node c has only one without keys. One without keys poses nothing: a and b take the keyed one's
/// pose, c stands in its rest pose.
std::shared_ptr<Model> keylessAfterKeyed() {
    using velk::gfx::animation::NodeAnimation;
    using velk::gfx::animation::NodeKeyframe;
    using velk::math::Vec3;
    using Moves = std::vector<NodeKeyframe<Vec3>>;
    auto model = std::make_shared<Model>();
    auto take = std::make_shared<velk::gfx::animation::Animation>();
    take->id = "take";
    take->duration = 1.0f;
    for (const char* id : {"a", "b", "c"}) {
        auto node = std::make_shared<Node>(id);
        node->translation = {float(id[0] - 'a' + 1), 0.0f, 0.0f}; // the rest pose: x = 1, 2, 3
        model->nodes.push_back(node);
        if (id[0] != 'c') {
            NodeAnimation keyed;
            keyed.node = node;
            keyed.translation = std::make_shared<const Moves>(Moves{{0.0f, {5.0f, 0.0f, 0.0f}},
                                                                    {1.0f, {6.0f, 1.0f, 0.0f}}});
            take->nodeAnimations.push_back(std::move(keyed));
        }
        NodeAnimation keyless;
        keyless.node = node;
        if (id[0] == 'b') {
            keyless.translation = std::make_shared<const Moves>();
            keyless.rotation = std::make_shared<const std::vector<NodeKeyframe<velk::math::Quat>>>();
            keyless.scaling = std::make_shared<const Moves>();
        }
        take->nodeAnimations.push_back(std::move(keyless));
    }
    model->animations.push_back(take);
    model->calculateTransforms();
    return model;
}

std::shared_ptr<Model> modelNamed(const std::string& name) {
    if (name == "runner") return runner();
    if (name == "many key lists") return manyKeyLists();
    if (name == "keyless after keyed") return keylessAfterKeyed();
    if (name == "lines") return velk::test::AnimatedModel().model;
    return load(VELK_SOURCE_DIR "/tests/gfx/data/exported/" + name);
}

// Loading a model makes GL objects: every test runs with the recording table.
class CrowdPlays : public testing::TestWithParam<Play> {
    velk::test::RecordingGl gl_;
};

class Crowds : public testing::Test {
    velk::test::RecordingGl gl_;
};

// Three members, each beside two instances with controllers at the same phase, one started by
// `animateById` and one by `setAnimationById`, compared bit for bit frame after frame: play time,
// every node's global transform, every bone matrix. Steps of different sizes cross loop ends, finite
// plays run out, and steps that are not numbers count as none.
TEST_P(CrowdPlays, PoseEveryMemberAsAnInstanceWithItsOwnControllerDoes) {
    const Play& play = GetParam();
    const auto model = modelNamed(play.model);
    ModelCrowd crowd(model);
    constexpr std::size_t kWays = 2; // per member: animateById, setAnimationById
    std::vector<std::shared_ptr<ModelInstance>> instances;
    std::vector<std::unique_ptr<AnimationController>> controllers;
    for (int i = 0; i < 3; ++i) {
        const std::size_t m = crowd.add();
        crowd.animate(m, play.animation, play.offset, play.duration, play.loopCount, play.speed);
        crowd.update(m, 0.29f * float(i));
        for (std::size_t way = 0; way < kWays; ++way) {
            instances.push_back(std::make_shared<ModelInstance>(model));
            controllers.push_back(std::make_unique<AnimationController>(instances.back()));
            if (way == 0)
                controllers.back()->animateById(play.animation, play.offset, play.duration, play.loopCount,
                                                play.speed, 0.0f);
            else
                controllers.back()->setAnimationById(play.animation, play.offset, play.duration,
                                                     play.loopCount, play.speed);
            controllers.back()->update(0.29f * float(i));
        }
    }
    const std::vector<float> steps = {0.0f,         1.0f / 60.0f, 0.35f,    std::nanf(""), 1.7f,
                                      1.0f / 30.0f, 2.9f,         INFINITY, 0.05f,         100.0f};
    for (std::size_t frame = 0; frame < steps.size(); ++frame) {
        if (frame % 2 == 0) {
            crowd.update(steps[frame]);
        } else {
            for (std::size_t m = 0; m < crowd.size(); ++m) crowd.update(m, steps[frame]);
        }
        for (auto& controller : controllers) controller->update(steps[frame]);
        for (std::size_t m = 0; m < crowd.size(); ++m) {
            for (std::size_t way = 0; way < kWays; ++way) {
                const AnimationController& controller = *controllers[m * kWays + way];
                const ModelInstance& instance = *instances[m * kWays + way];
                SCOPED_TRACE("member " + std::to_string(m) + ", frame " + std::to_string(frame) +
                             (way == 0 ? ", animateById" : ", setAnimationById"));
                ASSERT_EQ(crowd.time(m), controller.current->time);
                EXPECT_EQ(crowd.isPlaying(m), controller.current->loopCount != 0);
                const auto nodes = walk(instance.nodes);
                const auto globals = crowd.globalTransforms(m);
                ASSERT_EQ(globals.size(), nodes.size());
                for (std::size_t n = 0; n < nodes.size(); ++n) {
                    EXPECT_EQ(crowd.nodeIds()[n], nodes[n]->id);
                    EXPECT_EQ(globals[n], nodes[n]->globalTransform) << "node " << nodes[n]->id;
                }
                const auto bones = crowd.bones(m);
                EXPECT_EQ(std::vector<Mat4>(bones.begin(), bones.end()), bonesOf(instance));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CrowdPlays,
    testing::Values(Play{"RunnerLoopingForEver", "runner", "run_1h", 0.0f, -1.0f, -1, 1.0f},
                    Play{"RunnerBackwardsTwiceThenHeld", "runner", "run_1h", 0.0f, -1.0f, 2, -1.0f},
                    Play{"RunnerSpanAtDoubleSpeed", "runner", "run_1h", 0.1f, 0.3f, 3, 2.0f},
                    Play{"RestOfTheNodesStandStill", "lines", "walk", 0.0f, -1.0f, 1, 1.0f},
                    Play{"RunnerZeroLengthSpan", "runner", "run_1h", 0.3f, 0.0f, 2, 1.0f},
                    Play{"NoLoopsToPlayLeaveTheRestPose", "runner", "run_1h", 0.2f, -1.0f, 0, 1.0f},
                    Play{"NoLoopsToPlayBackwards", "runner", "run_1h", 0.0f, 0.5f, 0, -1.0f},
                    Play{"PartialTracksTakeTheRestPose", "partial_tracks.g3dj", "take", 0.0f, -1.0f, -1,
                         0.7f},
                    Play{"ManyKeyListsSharedAndNot", "many key lists", "take", 0.0f, -1.0f, -1, 1.0f},
                    Play{"NodeAnimationsWithoutKeysPoseNothing", "keyless after keyed", "take", 0.0f, -1.0f,
                         -1, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// A crowd spread over threads gives the same bits as one updated on the calling thread, member by
// member and frame after frame: enough members for every thread to take several tasks, playing in
// every way (looping, backwards and held at the end, a short span at double speed, nothing), through
// steps that cross loop ends and steps that are not numbers, the thread count changed midway.
TEST_F(Crowds, SpreadOverThreadsPosesEveryMemberAsOneThreadDoes) {
    const auto model = runner();
    auto makeCrowd = [&](std::size_t threads) {
        auto crowd = std::make_unique<ModelCrowd>(model);
        crowd->setThreadCount(threads);
        for (int i = 0; i < 500; ++i) {
            const std::size_t m = crowd->add();
            switch (i % 4) {
                case 0: crowd->animate(m, "run_1h"); break;
                case 1: crowd->animate(m, "run_1h", 0.0f, -1.0f, 2, -1.0f); break;
                case 2: crowd->animate(m, "run_1h", 0.1f, 0.3f, 3, 2.0f); break;
                default: break; // the rest pose
            }
            crowd->update(m, 0.0137f * float(i));
        }
        return crowd;
    };
    // Bit for bit: a sign of zero or a NaN's payload counts.
    auto sameBits = [](std::span<const Mat4> a, std::span<const Mat4> b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
    };
    const std::vector<float> steps = {1.0f / 60.0f, 0.35f, std::nanf(""), 1.7f, 1.0f / 30.0f, INFINITY, 2.9f};
    for (const std::size_t threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const auto spread = makeCrowd(threads);
        const auto reference = makeCrowd(1);
        ASSERT_EQ(reference->threadCount(), 1u);
        for (std::size_t frame = 0; frame < steps.size(); ++frame) {
            if (frame == steps.size() / 2) spread->setThreadCount(threads == 8 ? 2 : 8); // midway
            spread->update(steps[frame]);
            reference->update(steps[frame]);
            for (std::size_t m = 0; m < spread->size(); ++m) {
                SCOPED_TRACE("member " + std::to_string(m) + ", frame " + std::to_string(frame));
                ASSERT_EQ(spread->time(m), reference->time(m));
                ASSERT_TRUE(sameBits(spread->globalTransforms(m), reference->globalTransforms(m)));
                ASSERT_TRUE(sameBits(spread->bones(m), reference->bones(m)));
            }
        }
    }
}

// The items handed over: the same draws as the instances', members in order, each with the same
// world transform, range, material and bone matrices; rigid parts placed by their nodes.
TEST_F(Crowds, HandsOverTheItemsOfItsInstancesMemberByMember) {
    for (const char* file : {"/data/character_male_0.g3dj", "/data/knight.g3dj"}) {
        SCOPED_TRACE(file);
        const auto model = load(std::string(VELK_SOURCE_DIR) + file);
        ModelCrowd crowd(model);
        std::vector<std::shared_ptr<ModelInstance>> instances;
        for (int i = 0; i < 2; ++i) {
            const Mat4 place = Mat4::translation(3.0f * float(i), 0.0f, -1.0f);
            crowd.add(place);
            instances.push_back(std::make_shared<ModelInstance>(model));
            instances.back()->transform = place;
        }
        crowd.transform(1) = Mat4::translation(5.0f, 2.0f, 0.0f);
        instances[1]->transform = crowd.transform(1);

        velk::gfx::renderable::RenderableList fromCrowd, fromInstances, fromMember;
        crowd.getRenderables(fromCrowd);
        for (const auto& instance : instances) instance->getRenderables(fromInstances);
        crowd.member(1).getRenderables(fromMember);
        ASSERT_EQ(fromCrowd.size(), fromInstances.size());
        ASSERT_EQ(fromMember.size(), fromCrowd.size() / 2);
        for (std::size_t i = 0; i < fromCrowd.size(); ++i) {
            const auto& a = fromCrowd[i];
            const auto& b = fromInstances[i];
            EXPECT_EQ(a.worldTransform, b.worldTransform) << "item " << i;
            EXPECT_EQ(a.mesh, b.mesh);
            EXPECT_EQ(a.material, b.material);
            EXPECT_EQ(a.primitiveType, b.primitiveType);
            EXPECT_EQ(a.offset, b.offset);
            EXPECT_EQ(a.size, b.size);
            const auto bonesA = fromCrowd.bonesOf(a);
            const auto bonesB = fromInstances.bonesOf(b);
            EXPECT_EQ(std::vector<Mat4>(bonesA.begin(), bonesA.end()),
                      std::vector<Mat4>(bonesB.begin(), bonesB.end()));
        }
        for (std::size_t i = 0; i < fromMember.size(); ++i)
            EXPECT_EQ(fromMember[i].worldTransform, fromCrowd[fromMember.size() + i].worldTransform);
    }
}

TEST_F(Crowds, AMemberThatPlaysNothingStandsInTheRestPoseAsAFreshInstance) {
    const auto model = runner();
    ModelCrowd crowd(model);
    const std::size_t m = crowd.add();
    crowd.animate(m, "run_1h");
    crowd.update(m, 0.4f);
    crowd.animate(m, ""); // stops
    crowd.update(0.1f);
    EXPECT_FALSE(crowd.isPlaying(m));
    const ModelInstance fresh(model);
    const auto nodes = walk(fresh.nodes);
    for (std::size_t n = 0; n < nodes.size(); ++n)
        EXPECT_EQ(crowd.globalTransforms(m)[n], nodes[n]->globalTransform);
    EXPECT_EQ(crowd.nodeIndex("hips"), 1);
    EXPECT_EQ(crowd.nodeIndex("tail"), -1);
}

// A node animation without keys poses nothing, wherever it stands in the animation: the keyed one
// before it for the same node still poses that node, and a node with only one without keys stands in
// its rest pose.
TEST_F(Crowds, ANodeAnimationWithoutKeysLeavesTheKeyedPose) {
    ModelCrowd crowd(keylessAfterKeyed());
    const std::size_t m = crowd.add();
    crowd.animate(m, "take");
    crowd.update(m, 0.5f);
    const auto globals = crowd.globalTransforms(m);
    struct Expected {
        const char* node;
        float x, y;
    };
    for (const Expected& e : {Expected{"a", 5.5f, 0.5f}, Expected{"b", 5.5f, 0.5f}, Expected{"c", 3.0f, 0.0f}}) {
        const std::int32_t n = crowd.nodeIndex(e.node);
        ASSERT_GE(n, 0);
        EXPECT_EQ(globals[static_cast<std::size_t>(n)].m[12], e.x) << e.node;
        EXPECT_EQ(globals[static_cast<std::size_t>(n)].m[13], e.y) << e.node;
    }
}

TEST_F(Crowds, AModelWithoutNodesMakesMembersWithNothingToDraw) {
    ModelCrowd crowd(std::make_shared<Model>());
    const std::size_t m = crowd.add();
    crowd.update(0.5f);
    velk::gfx::renderable::RenderableList list;
    crowd.getRenderables(list);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(crowd.globalTransforms(m).empty());
    EXPECT_TRUE(crowd.bones(m).empty());
    EXPECT_THROW(crowd.animate(m, "run_1h"), velk::Exception);
}

// A refused call changes nothing: the member plays on as before.
TEST_F(Crowds, RefusesWhatItCannotDoAndLeavesTheMemberAsItWas) {
    ModelCrowd crowd(runner());
    const std::size_t m = crowd.add();
    crowd.animate(m, "run_1h", 0.0f, -1.0f, -1, 1.0f);
    crowd.update(m, 0.25f);
    const float time = crowd.time(m);

    struct Refusal {
        const char* message;
        std::function<void()> call;
    };
    const std::vector<Refusal> refusals = {
        {"Unknown animation: walk", [&] { crowd.animate(m, "walk"); }},
        {"Invalid span of animation 'run_1h': offset 5, duration -1",
         [&] { crowd.animate(m, "run_1h", 5.0f); }},
    };
    for (const Refusal& refusal : refusals) {
        EXPECT_THAT(messageOf<velk::Exception>(refusal.call), testing::StartsWith(refusal.message));
        EXPECT_TRUE(crowd.isPlaying(m));
        EXPECT_EQ(crowd.time(m), time);
    }

    const std::vector<std::function<void()>> outOfRange = {[&] { crowd.animate(1, "run_1h"); },
                                                           [&] { crowd.update(1, 0.1f); },
                                                           [&] { crowd.transform(1); },
                                                           [&] { crowd.globalTransforms(1); },
                                                           [&] { crowd.bones(1); },
                                                           [&] { crowd.member(1); },
                                                           [&] { (void)crowd.isPlaying(1); },
                                                           [&] {
                                                               velk::gfx::renderable::RenderableList list;
                                                               crowd.getRenderables(1, list);
                                                           }};
    for (std::size_t i = 0; i < outOfRange.size(); ++i)
        EXPECT_THROW(outOfRange[i](), velk::RangeError) << "call " << i;
    EXPECT_THROW(ModelCrowd(nullptr), velk::AssertError);
}

// A model the crowd cannot take is refused with the place named: a bone key naming a node outside
// the model, a bone node destroyed, an enabled part without a mesh part.
TEST_F(Crowds, RefusesABrokenModelNamingWhereItIsBroken) {
    struct Break {
        const char* message;
        std::function<void(Model&, std::shared_ptr<Node>& keep)> apply;
    };
    auto skinnedPart = [](Model& model) -> velk::gfx::node::NodePart& {
        for (const Node* node : walk(model.nodes))
            for (const auto& part : node->parts)
                if (part->invBoneBindTransforms != nullptr) return *part;
        throw std::logic_error("the runner has a skinned part");
    };
    const std::vector<Break> breaks = {
        {"can't find node with id: stray",
         [&](Model& model, std::shared_ptr<Node>& keep) {
             keep = std::make_shared<Node>("stray");
             skinnedPart(model).invBoneBindTransforms->keys[2] = keep;
         }},
        {"bone 2 of node 'character' has no node: it was destroyed or never set",
         [&](Model& model, std::shared_ptr<Node>&) {
             skinnedPart(model).invBoneBindTransforms->keys[2] = std::make_shared<Node>("gone");
         }},
        {"a part of node 'character' has no mesh part",
         [&](Model& model, std::shared_ptr<Node>&) { skinnedPart(model).meshPart = nullptr; }},
    };
    for (const Break& broken : breaks) {
        auto model = runner();
        std::shared_ptr<Node> keep;
        broken.apply(*model, keep);
        EXPECT_EQ(messageOf<velk::Exception>([&] { ModelCrowd crowd(model); }), broken.message);
    }
}

} // namespace
