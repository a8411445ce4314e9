// One animation frame of a 64-bone rig: `AnimationController::update` samples every track, writes the
// local transforms, and has the instance recompute world transforms and bone matrices. Beside it, a
// plain reference does the same work over flat arrays with glm: a linear search from the start of
// each track, lerp and slerp, translation-rotation-scale matrices, then the world and bone products.
//
// The rig is a root and three chains of 21 nodes (64 nodes), all of them bones of one skinned part.
// The animation lasts 1.2 s; every node has translation, rotation and scale tracks of 30 keys each.
// Both sides advance by 1/60 s per frame and compute the same bone matrices.
//
//   AnimationFrame/velk, /reference  each side alone, per frame;
//   AnimationFrame/ratio             both alternating; counters in ns per frame and per bone, and
//                                    velk ÷ reference.
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_instance.h"

#include "paired.h"

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using velk::gfx::animation::Animation;
using velk::gfx::animation::AnimationController;
using velk::gfx::animation::NodeAnimation;
using velk::gfx::animation::NodeKeyframe;
using velk::gfx::model::Model;
using velk::gfx::model::ModelInstance;
using velk::gfx::node::BoneMap;
using velk::gfx::node::Node;
using velk::gfx::node::NodePart;
using velk::math::Mat4;
using velk::math::Quat;
using velk::math::Vec3;

// Three chains hang off one root, so kBones is 1 + 3 × 21 = 64, and every node is a bone of the
// root's single part.
constexpr int kChains = 3;
constexpr int kChainLength = 21;
constexpr int kBones = 1 + kChains * kChainLength;
constexpr int kKeys = 30;
constexpr float kDuration = 1.2f;
// Each frame advances 1/60 s, so one lap of the 1.2 s animation takes 72 frames.
constexpr float kStep = 1.0f / 60.0f;

// Keys are spread evenly from 0 to kDuration: key 0 at 0 s, key 1 at 1.2/29 ≈ 0.041 s, key 29 at
// 1.2 s.
float keytime(int k) { return kDuration * static_cast<float>(k) / static_cast<float>(kKeys - 1); }
// The argument climbs 6.2831855, one sine period, from key 0 to key kKeys − 1, so the first and
// last keys get the same value and the loop has no jump. The 0.37 per bone and the phase keep
// bones and channels out of step.
float wave(int bone, int k, float phase) {
    return std::sin(6.2831855f * static_cast<float>(k) / static_cast<float>(kKeys - 1) + 0.37f * bone +
                    phase);
}
// Each bone sits 0.5 along y from its parent and sways at most 0.02 in x and 0.01 in z.
Vec3 translationKey(int bone, int k) {
    return {0.02f * wave(bone, k, 0.0f), 0.5f, 0.01f * wave(bone, k, 1.0f)};
}
// The first argument grows 0.01 per bone and the last one swings within ±0.6, so no two bones
// rotate alike.
Quat rotationKey(int bone, int k) {
    return Quat::fromAxisRad(0.3f + 0.01f * bone, 1.0f, 0.2f, 0.6f * wave(bone, k, 2.0f));
}
// Only y is scaled, within 1 ± 0.03.
Vec3 scaleKey(int bone, int k) { return {1.0f, 1.0f + 0.03f * wave(bone, k, 3.0f), 1.0f}; }
// The offset depends on bone % 21. Bone 22 gets −0.5 in y, while bone 21 and the root get 0.
Mat4 inverseBind(int bone) {
    return Mat4::translation(0.0f, -0.5f * static_cast<float>(bone % kChainLength), 0.0f);
}

// ---------------------------------------------------------------------------------------------------
// The reference: flat arrays in parent-first order.

template <class V>
struct Key {
    float keytime;
    V value;
};

// Every per-bone vector is indexed by the same bone number b. parent[b] is −1 for the root and
// otherwise a smaller index, which frame relies on.
struct Reference {
    std::vector<int> parent;
    std::vector<std::vector<Key<glm::vec3>>> translation, scale;
    std::vector<std::vector<Key<glm::quat>>> rotation;
    std::vector<glm::mat4> local, global, inverseBind, bones;
    // Playback time in seconds, kept in [0, kDuration) by frame.
    float time = 0.0f;

    template <class V>
    static std::size_t find(const std::vector<Key<V>>& keys, float t) {
        // Linear scan from the first key for the interval [keys[i], keys[i+1]] that holds t. At a
        // shared boundary the earlier interval wins. When no interval holds t (fewer than two
        // keys, or t outside the track) it returns 0.
        for (std::size_t i = 0; i + 1 < keys.size(); ++i)
            if (keys[i].keytime <= t && t <= keys[i + 1].keytime) return i;
        return 0;
    }
    template <class V>
    static float factor(const std::vector<Key<V>>& keys, std::size_t i, float t) {
        // Fraction of the way from key i to key i + 1. With keys at 0.0414 and 0.0828 and t =
        // 0.0621, it gives 0.5.
        return (t - keys[i].keytime) / (keys[i + 1].keytime - keys[i].keytime);
    }

    void frame(float delta) {
        // fmod wraps the clock, so after 72 steps of 1/60 the time is back near 0 and every linear
        // search again starts near key 0.
        time = std::fmod(time + delta, kDuration);
        for (std::size_t b = 0; b < parent.size(); ++b) {
            const std::size_t it = find(translation[b], time), ir = find(rotation[b], time),
                              is = find(scale[b], time);
            const glm::vec3 t = glm::mix(translation[b][it].value, translation[b][it + 1].value,
                                         factor(translation[b], it, time));
            const glm::quat r =
                glm::slerp(rotation[b][ir].value, rotation[b][ir + 1].value, factor(rotation[b], ir, time));
            const glm::vec3 s =
                glm::mix(scale[b][is].value, scale[b][is + 1].value, factor(scale[b], is, time));
            // mat4_cast gives the rotation. Scaling its first three columns by s and setting the
            // fourth to t builds translation × rotation × scale in glm's column-major layout.
            glm::mat4 m = glm::mat4_cast(r);
            m[0] *= s.x;
            m[1] *= s.y;
            m[2] *= s.z;
            m[3] = glm::vec4(t, 1.0f);
            local[b] = m;
            // Parent-first order means global[parent[b]] already holds this frame's value when b
            // is reached.
            global[b] = parent[b] < 0 ? m : global[static_cast<std::size_t>(parent[b])] * m;
        }
        // Bone matrices are world × inverse bind, taken only after every world transform of the
        // frame is done.
        for (std::size_t b = 0; b < bones.size(); ++b) bones[b] = global[b] * inverseBind[b];
    }
};

glm::vec3 toGlm(const Vec3& v) { return {v.x, v.y, v.z}; }
// glm::quat's four-float constructor takes w first, so the components are reordered here.
glm::quat toGlm(const Quat& q) { return glm::quat(q.w, q.x, q.y, q.z); }
glm::mat4 toGlm(const Mat4& m) {
    // Mat4::m is read as column-major: element 4c + e is row e of column c, the same mapping that
    // difference uses.
    glm::mat4 r;
    for (int c = 0; c < 4; ++c)
        for (int e = 0; e < 4; ++e) r[c][e] = m.m[static_cast<std::size_t>(4 * c + e)];
    return r;
}

// ---------------------------------------------------------------------------------------------------

struct Rig {
    std::shared_ptr<Model> model = std::make_shared<Model>();
    std::shared_ptr<ModelInstance> instance;
    std::unique_ptr<AnimationController> controller;
    Reference reference;

    // Builds the node tree, the velk animation and the reference arrays from the same key
    // functions, so both sides start from identical data.
    Rig() {
        auto root = std::make_shared<Node>("bone0");
        std::vector<std::shared_ptr<Node>> all{root};
        reference.parent.push_back(-1);
        for (int c = 0; c < kChains; ++c) {
            std::shared_ptr<Node> previous = root;
            // Each chain restarts at the root, index 0. previousIndex is read from all.size()
            // before the push, which is the new node's index, so each parent index points
            // backwards.
            int previousIndex = 0;
            for (int k = 0; k < kChainLength; ++k) {
                // Names follow the index, so the first chain's nodes are bone1 to bone21.
                auto node = std::make_shared<Node>("bone" + std::to_string(all.size()));
                previous->addChild(node);
                reference.parent.push_back(previousIndex);
                previousIndex = static_cast<int>(all.size());
                all.push_back(node);
                previous = node;
            }
        }
        auto part = std::make_shared<NodePart>();
        part->invBoneBindTransforms = std::make_unique<BoneMap>(true, kBones);
        auto run = std::make_shared<Animation>();
        run->id = "run";
        run->duration = kDuration;
        for (int b = 0; b < kBones; ++b) {
            // Each node's inverse bind matrix is keyed by the node itself.
            part->invBoneBindTransforms->put(all[static_cast<std::size_t>(b)], inverseBind(b));
            NodeAnimation nodeAnimation;
            nodeAnimation.node = all[static_cast<std::size_t>(b)];
            std::vector<NodeKeyframe<Vec3>> translation, scale;
            std::vector<NodeKeyframe<Quat>> rotation;
            std::vector<Key<glm::vec3>> refTranslation, refScale;
            std::vector<Key<glm::quat>> refRotation;
            for (int k = 0; k < kKeys; ++k) {
                translation.push_back({keytime(k), translationKey(b, k)});
                rotation.push_back({keytime(k), rotationKey(b, k)});
                scale.push_back({keytime(k), scaleKey(b, k)});
                refTranslation.push_back({keytime(k), toGlm(translationKey(b, k))});
                refRotation.push_back({keytime(k), toGlm(rotationKey(b, k))});
                refScale.push_back({keytime(k), toGlm(scaleKey(b, k))});
            }
            // The key vectors are copied into shared const vectors held by the node animation.
            nodeAnimation.translation = std::make_shared<const std::vector<NodeKeyframe<Vec3>>>(translation);
            nodeAnimation.rotation = std::make_shared<const std::vector<NodeKeyframe<Quat>>>(rotation);
            nodeAnimation.scaling = std::make_shared<const std::vector<NodeKeyframe<Vec3>>>(scale);
            run->nodeAnimations.push_back(nodeAnimation);
            reference.translation.push_back(refTranslation);
            reference.rotation.push_back(refRotation);
            reference.scale.push_back(refScale);
            reference.inverseBind.push_back(toGlm(inverseBind(b)));
        }
        root->parts.push_back(part);
        model->nodes.push_back(root);
        model->animations.push_back(run);
        // Transforms are computed on the model before the instance is built from it.
        model->calculateTransforms();
        instance = std::make_shared<ModelInstance>(model);
        controller = std::make_unique<AnimationController>(instance);
        // Starts the animation registered above under the id "run".
        controller->animateById("run", 0.0f, -1.0f, -1, 1.0f, 0.0f);
        // frame writes local, global and bones by index, so they are sized to 64 here, before the
        // first frame.
        reference.local.resize(kBones);
        reference.global.resize(kBones);
        reference.bones.resize(kBones);
    }

    // Node 0 is the root, the model's only top node, and its only part holds the instance's bone
    // matrices.
    const std::vector<Mat4>& bones() const { return instance->nodes[0]->parts[0]->bones; }

    /// Largest difference between the two sides' bone matrices.
    float difference() const {
        // Compares all 16 elements of all 64 matrices, reading the velk side column-major as toGlm
        // does. Identical sides give 0.
        float largest = 0.0f;
        for (int b = 0; b < kBones; ++b)
            for (int e = 0; e < 16; ++e)
                largest =
                    std::max(largest, std::fabs(bones()[static_cast<std::size_t>(b)].m[e] -
                                                reference.bones[static_cast<std::size_t>(b)][e / 4][e % 4]));
        return largest;
    }
};

// kIsIterationInvariantRate multiplies 64 by the iteration count and divides by elapsed seconds.
// kInvert turns that rate into seconds per bone.
void perFrameCounters(benchmark::State& state) {
    state.counters["ns_per_bone"] =
        benchmark::Counter(static_cast<double>(kBones),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void AnimationFrameVelk(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.controller->update(kStep);
        // DoNotOptimize on the bone data and ClobberMemory keep the compiler from dropping or
        // deferring the frame's writes.
        benchmark::DoNotOptimize(rig.bones().data());
        benchmark::ClobberMemory();
    }
    perFrameCounters(state);
}
BENCHMARK(AnimationFrameVelk)->Name("AnimationFrame/velk");

void AnimationFrameReference(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.reference.frame(kStep);
        benchmark::DoNotOptimize(rig.reference.bones.data());
        benchmark::ClobberMemory();
    }
    perFrameCounters(state);
}
BENCHMARK(AnimationFrameReference)->Name("AnimationFrame/reference");

void AnimationFrameRatio(benchmark::State& state) {
    Rig rig;
    // Both sides pose the rig alike over a whole lap and more.
    for (int frame = 0; frame < 100; ++frame) {
        rig.controller->update(kStep);
        rig.reference.frame(kStep);
        // The negated test also stops on NaN, since every comparison with NaN is false.
        if (!(rig.difference() < 1e-4f)) {
            state.SkipWithError("velk and reference bone matrices differ");
            return;
        }
    }
    // After the check both sides go on from the same point in the animation, and each paired call
    // steps its side one frame.
    velk::bench::runPaired(
        state, 1.0, "reference",
        [&] {
            rig.controller->update(kStep);
            benchmark::ClobberMemory();
        },
        [&] {
            rig.reference.frame(kStep);
            benchmark::ClobberMemory();
        });
    // velk_ns and reference_ns are per frame, so dividing by 64 gives the time per bone.
    state.counters["velk_ns_per_bone"] = state.counters["velk_ns"] / kBones;
    state.counters["reference_ns_per_bone"] = state.counters["reference_ns"] / kBones;
}
BENCHMARK(AnimationFrameRatio)->Name("AnimationFrame/ratio");

} // namespace
