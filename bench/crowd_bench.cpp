// A crowd: N instances of the sample's runner (data/character_male_0.g3dj), each with its own
// animation controller at its own phase, animated, turned into draw items and drawn through one
// renderable batch, beside a reference doing the same work on flat arrays with the raw OpenGL calls:
// keyframes sampled with a cursor per track, local, global and bone matrices in preallocated arrays,
// then per part the world matrix, the bone matrices and the draw. Both go through one table of empty
// entry points, so what differs is the engine's own work.
//
//   Crowd/N  counters per instance and frame: anim_ns (controller update with the node and bone
//            transforms), renderables_ns (the instances handing their items to the batch), batch_ns
//            (drawing at end), velk_ns (their sum); ref_anim_ns, ref_gl_ns, ref_ns; ratio = velk /
//            ref (phases apart: every runner animated, then every runner handed over, then drawn);
//            turn_velk_ns, turn_ref_ns, turn_ratio: the same frame with each runner updated and
//            handed over (drawn, for the reference) in turn. (Zero allocations per warm frame at every
//            N is a test: gfx/crowd_alloc_test.)
//   CrowdFlatData/N  the reference beside the same flat arrays, animated by the reference's code but
//            handed to velk's own renderable batch (bones copied into its frame store, drawn at end):
//            flat_batch_ratio (phases apart) and flat_batch_turn_ratio (in turn) over the reference.
//            What velk costs beyond them comes from its scene objects, not its draw path.
//   ModelCrowd/N  the same runners as members of one `ModelCrowd` (each with its own play at its
//            own phase) beside the reference: crowd_anim_ns (update: play time, pose, node and bone
//            matrices), crowd_renderables_ns (handing the crowd over), crowd_batch_ns (drawing at
//            end), crowd_ns (their sum), crowd_ratio (every member updated, then the crowd handed
//            over, then drawn) and crowd_turn_ns, crowd_turn_ratio (each member updated
//            and handed over in turn).
//   CrowdUpdate/own_keys/N, CrowdUpdate/shared_keys/N  `ModelCrowd::update` alone on a 64-joint rig
//            whose tracks have their own key times, or share them, beside the reference animating
//            the same rig: velk_ns and ref_ns per member and frame, ratio = velk / ref.
//
// Each benchmark first checks that velk's bone matrices are the reference's (to float rounding) and
// stops with an error when they differ: both sides did the same work.
#include "velk/gfx/animation.h"
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_crowd.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/gl.h"

#include "paired.h"
#include "raw_frame.h"
#include "support/empty_gl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::gfx::animation::AnimationController;
using velk::gfx::model::Model;
using velk::gfx::model::ModelCrowd;
using velk::gfx::model::ModelInstance;
using velk::gfx::node::Node;
using velk::math::Mat4;
using velk::math::Quat;
using velk::math::Vec3;
using Clock = std::chrono::steady_clock;

constexpr float kDelta = 1.0f / 60.0f;

// GL without a driver: objects get names, shaders compile, programs link.
const gl::Table& table() {
    static const gl::Table t = velk::test::namingGlTable();
    return t;
}

template <class T>
struct FlatTrack {
    std::vector<float> times;
    std::vector<T> values;
};

// The runner's animation, skeleton and parts as flat arrays; one state block per instance.
struct FlatCrowd {
    struct NodeTracks {
        int node;
        FlatTrack<Vec3> translation;
        FlatTrack<Quat> rotation;
        FlatTrack<Vec3> scale;
    };
    struct Part {
        int firstBone, boneCount; // into the bone arrays; 0 bones: rigid, placed by `node`
        int node;
        GLenum mode;
        GLsizei count;
        std::uintptr_t byteOffset;
        GLuint vao, indices;
    };

    std::vector<int> parent;
    std::vector<Vec3> restTranslation, restScale;
    std::vector<Quat> restRotation;
    std::vector<NodeTracks> tracks;
    std::vector<int> boneNode;
    std::vector<Mat4> invBind;
    std::vector<Part> parts;
    float duration = 0.0f;

    int n = 0;
    std::vector<float> time;
    std::vector<int> cursors; // 3 per track per instance
    std::vector<Mat4> local, global, bones, world;

    void add(const Node& node, int parentIndex, std::map<const Node*, int>& index) {
        const int self = static_cast<int>(parent.size());
        index[&node] = self;
        parent.push_back(parentIndex);
        restTranslation.push_back(node.translation);
        restRotation.push_back(node.rotation);
        restScale.push_back(node.scale);
        for (const auto& child : node.children()) add(*child, self, index);
    }

    FlatCrowd(const ModelInstance& instance, int count, const std::string& animationId = "run_1h")
        : n(count) {
        std::map<const Node*, int> index;
        for (const auto& root : instance.nodes) add(*root, -1, index);
        const auto& animation = *instance.getAnimation(animationId);
        duration = animation.duration;
        for (const auto& nodeAnimation : animation.nodeAnimations) {
            NodeTracks t{index.at(nodeAnimation.node.lock().get()), {}, {}, {}};
            for (const auto& k : *nodeAnimation.translation) {
                t.translation.times.push_back(k.keytime);
                t.translation.values.push_back(k.value);
            }
            for (const auto& k : *nodeAnimation.rotation) {
                t.rotation.times.push_back(k.keytime);
                t.rotation.values.push_back(k.value);
            }
            for (const auto& k : *nodeAnimation.scaling) {
                t.scale.times.push_back(k.keytime);
                t.scale.values.push_back(k.value);
            }
            tracks.push_back(std::move(t));
        }
        std::vector<const Node*> order(index.size());
        for (const auto& [node, i] : index) order[static_cast<std::size_t>(i)] = node;
        for (std::size_t i = 0; i < order.size(); ++i)
            for (const auto& part : order[i]->parts) {
                if (!part->enabled) continue;
                Part p{static_cast<int>(invBind.size()),
                       0,
                       static_cast<int>(i),
                       static_cast<GLenum>(part->meshPart->primitiveType),
                       part->meshPart->size,
                       static_cast<std::uintptr_t>(part->meshPart->offset) * 2,
                       part->meshPart->mesh->vertices().vaoHandle(),
                       part->meshPart->mesh->indices().bufferHandle()};
                if (part->invBoneBindTransforms != nullptr) {
                    const auto& map = *part->invBoneBindTransforms;
                    for (int b = 0; b < map.size; ++b) {
                        boneNode.push_back(index.at(map.keys[static_cast<std::size_t>(b)].get()));
                        invBind.push_back(map.values[static_cast<std::size_t>(b)]);
                    }
                    p.boneCount = map.size;
                }
                parts.push_back(p);
            }
        const std::size_t nodes = parent.size();
        time.assign(static_cast<std::size_t>(n), 0.0f);
        cursors.assign(static_cast<std::size_t>(n) * tracks.size() * 3, 0);
        local.assign(static_cast<std::size_t>(n) * nodes, Mat4::identity());
        global.assign(local.size(), Mat4::identity());
        bones.assign(static_cast<std::size_t>(n) * invBind.size(), Mat4::identity());
        world.assign(static_cast<std::size_t>(n), Mat4::identity());
    }

    template <class T, class Mix>
    static T sample(const FlatTrack<T>& track, float t, int& cursor, const T& rest, Mix mix) {
        const std::size_t size = track.times.size();
        if (size == 0) return rest;
        if (size == 1) return track.values[0];
        auto k = static_cast<std::size_t>(cursor);
        if (k + 1 >= size || track.times[k] > t) k = 0;
        while (k + 2 < size && track.times[k + 1] <= t) ++k;
        cursor = static_cast<int>(k);
        const float span = track.times[k + 1] - track.times[k];
        float alpha = span > 0.0f ? (t - track.times[k]) / span : 0.0f;
        alpha = alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
        return mix(track.values[k], track.values[k + 1], alpha);
    }

    void animate(int i) {
        float& t = time[static_cast<std::size_t>(i)];
        t = std::fmod(t + kDelta, duration);
        const std::size_t nodes = parent.size();
        Mat4* l = &local[static_cast<std::size_t>(i) * nodes];
        int* c = &cursors[static_cast<std::size_t>(i) * tracks.size() * 3];
        for (std::size_t k = 0; k < tracks.size(); ++k, c += 3) {
            const NodeTracks& track = tracks[k];
            const auto node = static_cast<std::size_t>(track.node);
            const Vec3 tr = sample(track.translation, t, c[0], restTranslation[node], Vec3::lerp);
            const Quat ro = sample(track.rotation, t, c[1], restRotation[node], Quat::slerp);
            const Vec3 sc = sample(track.scale, t, c[2], restScale[node], Vec3::lerp);
            l[node].setTranslationRotationScale(tr.x, tr.y, tr.z, ro.x, ro.y, ro.z, ro.w, sc.x, sc.y, sc.z);
        }
        Mat4* g = &global[static_cast<std::size_t>(i) * nodes];
        for (std::size_t k = 0; k < nodes; ++k)
            g[k] = parent[k] < 0 ? l[k] : g[static_cast<std::size_t>(parent[k])] * l[k];
        Mat4* b = &bones[static_cast<std::size_t>(i) * invBind.size()];
        for (std::size_t k = 0; k < invBind.size(); ++k)
            b[k] = g[static_cast<std::size_t>(boneNode[k])] * invBind[k];
    }

    void beginDraw(const Mat4& camera) {
        gl::glDisable(GL_DEPTH_TEST);
        gl::glDepthMask(GL_TRUE);
        gl::glDisable(GL_BLEND);
        gl::glDisable(GL_CULL_FACE);
        gl::glUseProgram(1);
        gl::glUniformMatrix4fv(1, 1, GL_FALSE, camera.data());
        bound = 0;
    }

    void drawInstance(int i) {
        const std::size_t nodes = parent.size();
        const auto ii = static_cast<std::size_t>(i);
        for (const Part& p : parts) {
            if (p.boneCount > 0) {
                gl::glUniformMatrix4fv(2, 1, GL_FALSE, world[ii].data());
                gl::glUniformMatrix4fv(
                    3, p.boneCount, GL_FALSE,
                    bones[ii * invBind.size() + static_cast<std::size_t>(p.firstBone)].data());
            } else {
                const Mat4 placed = world[ii] * global[ii * nodes + static_cast<std::size_t>(p.node)];
                gl::glUniformMatrix4fv(2, 1, GL_FALSE, placed.data());
            }
            if (bound == 0) {
                gl::glActiveTexture(GL_TEXTURE0);
                gl::glBindTexture(GL_TEXTURE_2D, 1);
                gl::glUniform1i(4, 0);
                gl::glUniform4f(5, 0, 0, 1, 1);
                gl::glEnable(GL_CULL_FACE);
                gl::glCullFace(GL_BACK);
                gl::glEnable(GL_DEPTH_TEST);
                gl::glDepthFunc(GL_LEQUAL);
                gl::glDepthRange(0.0, 1.0);
            }
            if (p.vao != bound) {
                bound = p.vao;
                gl::glBindVertexArray(p.vao);
                gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, p.indices);
            }
            gl::glDrawElements(p.mode, p.count, GL_UNSIGNED_SHORT,
                               reinterpret_cast<const void*>(p.byteOffset));
        }
    }

    void endDraw() { velk::bench::closeRawFrame(); }

    GLuint bound = 0;
};

// One runner of the flat arrays as a provider of velk's batch: its skinned part with its bone
// matrices, the mesh and material held as a model instance holds them.
struct FlatRunner final : velk::gfx::renderable::IRenderableProvider {
    const FlatCrowd* flat = nullptr;
    std::size_t index = 0;
    const velk::gfx::mesh::MeshPart* part = nullptr;
    std::shared_ptr<velk::gfx::mesh::Mesh> mesh;
    std::shared_ptr<velk::gfx::material::Material> material;

    void getRenderables(velk::gfx::renderable::RenderableList& list) override {
        list.hold(mesh);
        list.hold(material);
        const std::size_t count = flat->invBind.size();
        list.add(flat->world[index], *part, material.get(),
                 std::span<const Mat4>(&flat->bones[index * count], count));
    }
};

struct Crowd {
    const gl::Table* previous = gl::install(&table());
    std::shared_ptr<Model> model = [] {
        auto m = std::make_shared<Model>();
        m->load(velk::gfx::modelloader::loadModelData(VELK_SOURCE_DIR "/data/character_male_0.g3dj"));
        return m;
    }();
    std::vector<std::shared_ptr<ModelInstance>> instances;
    std::vector<std::unique_ptr<AnimationController>> controllers;
    velk::gfx::rendering::RenderableBatch batch{
        std::make_shared<velk::gfx::shader::DefaultShaderProvider>("vertex", "fragment")};
    velk::gfx::camera::OrthographicCamera camera{100, 100};
    std::unique_ptr<FlatCrowd> flat;
    std::unique_ptr<FlatCrowd> flatBatched; // its own arrays, so it shares no cache state with `flat`
    std::vector<FlatRunner> flatRunners;

    explicit Crowd(int n) {
        for (int i = 0; i < n; ++i) {
            auto instance = std::make_shared<ModelInstance>(model);
            instance->transform = Mat4::translation(float(i % 100) * 2.0f, 0.0f, float(i / 100) * 2.0f);
            auto controller = std::make_unique<AnimationController>(instance);
            controller->animateById("run_1h", 0.0f, -1.0f, -1, 1.0f, 0.0f);
            controller->update(0.0137f * float(i)); // its own phase
            instances.push_back(std::move(instance));
            controllers.push_back(std::move(controller));
        }
        flat = std::make_unique<FlatCrowd>(*instances[0], n);
        flatBatched = std::make_unique<FlatCrowd>(*instances[0], n);
        const velk::gfx::node::NodePart& skinned = *model->nodes.at(0)->parts.at(0);
        flatRunners.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const auto ii = static_cast<std::size_t>(i);
            for (FlatCrowd* f : {flat.get(), flatBatched.get()}) {
                f->time[ii] = std::fmod(0.0137f * float(i), f->duration);
                f->world[ii] = instances[ii]->transform;
            }
            FlatRunner& runner = flatRunners[ii];
            runner.flat = flatBatched.get();
            runner.index = ii;
            runner.part = skinned.meshPart.get();
            runner.mesh = skinned.meshPart->mesh;
            runner.material = skinned.material;
        }
    }
    ~Crowd() { gl::install(previous); }

    // One velk frame, its three phases timed.
    void frame(Clock::duration& anim, Clock::duration& items, Clock::duration& draw) {
        const auto t0 = Clock::now();
        for (auto& controller : controllers) controller->update(kDelta);
        const auto t1 = Clock::now();
        batch.begin(camera);
        for (auto& instance : instances) batch.render(*instance);
        const auto t2 = Clock::now();
        batch.end();
        const auto t3 = Clock::now();
        anim += t1 - t0;
        items += t2 - t1;
        draw += t3 - t2;
    }

    void reference(Clock::duration& anim, Clock::duration& draw) {
        const auto t0 = Clock::now();
        for (int i = 0; i < flat->n; ++i) flat->animate(i);
        const auto t1 = Clock::now();
        flat->beginDraw(camera.combined);
        for (int i = 0; i < flat->n; ++i) flat->drawInstance(i);
        flat->endDraw();
        const auto t2 = Clock::now();
        anim += t1 - t0;
        draw += t2 - t1;
    }

    // The flat arrays animated by the reference's code, handed to velk's batch and drawn by it.
    void flatThroughBatch(Clock::duration& total) {
        const auto t0 = Clock::now();
        for (int i = 0; i < flatBatched->n; ++i) flatBatched->animate(i);
        batch.begin(camera);
        for (auto& runner : flatRunners) batch.render(runner);
        batch.end();
        total += Clock::now() - t0;
    }

    void flatThroughBatchInterleaved(Clock::duration& total) {
        const auto t0 = Clock::now();
        batch.begin(camera);
        for (std::size_t i = 0; i < flatRunners.size(); ++i) {
            flatBatched->animate(static_cast<int>(i));
            batch.render(flatRunners[i]);
        }
        batch.end();
        total += Clock::now() - t0;
    }

    // The game loop a crowd is usually written as: each runner updated and handed over in turn.
    void frameInterleaved(Clock::duration& total) {
        const auto t0 = Clock::now();
        batch.begin(camera);
        for (std::size_t i = 0; i < instances.size(); ++i) {
            controllers[i]->update(kDelta);
            batch.render(*instances[i]);
        }
        batch.end();
        total += Clock::now() - t0;
    }

    void referenceInterleaved(Clock::duration& total) {
        const auto t0 = Clock::now();
        flat->beginDraw(camera.combined);
        for (int i = 0; i < flat->n; ++i) {
            flat->animate(i);
            flat->drawInstance(i);
        }
        flat->endDraw();
        total += Clock::now() - t0;
    }
};

/// Whether two sets of bone matrices agree to float rounding (1e-4 of each element's size, at least
/// 1e-4): both sides sample the same keys at the same times, in their own arithmetic.
bool sameBones(std::span<const Mat4> mine, std::span<const Mat4> reference) {
    if (mine.size() != reference.size()) return false;
    for (std::size_t b = 0; b < mine.size(); ++b)
        for (std::size_t e = 0; e < 16; ++e) {
            const float r = reference[b].m[e];
            if (!(std::fabs(mine[b].m[e] - r) <= 1e-4f * std::max(1.0f, std::fabs(r)))) return false;
        }
    return true;
}

/// The reference's bone matrices of runner `i`.
std::span<const Mat4> flatBones(const FlatCrowd& flat, int i) {
    const std::size_t count = flat.invBind.size();
    return {flat.bones.data() + static_cast<std::size_t>(i) * count, count};
}

/// Checks before timing that every runner's bone matrices (from `bonesOf(i)`) are the reference's;
/// answers false after stopping the benchmark with an error naming the first that differs.
template <class BonesOf>
bool sameWorkAsReference(benchmark::State& state, const FlatCrowd& flat, BonesOf bonesOf) {
    for (int i = 0; i < flat.n; ++i)
        if (!sameBones(bonesOf(i), flatBones(flat, i))) {
            state.SkipWithError(
                ("bone matrices of runner " + std::to_string(i) + " differ from the reference's").c_str());
            return false;
        }
    return true;
}

// Converts a duration summed over the benchmark's frames into ns per runner and frame.
struct PerRunner {
    double frames;
    double runners;
    double operator()(Clock::duration d) const {
        return std::chrono::duration<double, std::nano>(d).count() / (frames * runners);
    }
};

// The loop of a benchmark timing `phased` and `inTurn` (each adds one frame's time to its argument)
// beside the reference's frames of the same forms, alternating which goes first. Reports
// "<name>_ns", "<name>_ratio", "<name>_turn_ns" and "<name>_turn_ratio" beside "ref_ns" and
// "turn_ref_ns"; answers the conversion for further counters. Warm both before.
template <class Phased, class InTurn>
PerRunner besideReference(benchmark::State& state, Crowd& crowd, const std::string& name, Phased phased,
                          InTurn inTurn) {
    Clock::duration refAnim{}, refDraw{}, refWhole{}, mine{}, mineWhole{};
    bool referenceFirst = true;
    for (auto _ : state) {
        if (referenceFirst) {
            crowd.reference(refAnim, refDraw);
            phased(mine);
            crowd.referenceInterleaved(refWhole);
            inTurn(mineWhole);
        } else {
            phased(mine);
            crowd.reference(refAnim, refDraw);
            inTurn(mineWhole);
            crowd.referenceInterleaved(refWhole);
        }
        referenceFirst = !referenceFirst;
    }
    const PerRunner ns{static_cast<double>(state.iterations()), static_cast<double>(crowd.flat->n)};
    state.counters[name + "_ns"] = ns(mine);
    state.counters["ref_ns"] = ns(refAnim + refDraw);
    state.counters[name + "_ratio"] = ns(mine) / ns(refAnim + refDraw);
    state.counters[name + "_turn_ns"] = ns(mineWhole);
    state.counters["turn_ref_ns"] = ns(refWhole);
    state.counters[name + "_turn_ratio"] = ns(mineWhole) / ns(refWhole);
    return ns;
}

void crowd(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Crowd crowd(n);
    Clock::duration anim{}, items{}, draw{}, refAnim{}, refDraw{};
    for (int i = 0; i < 3; ++i) { // warm: shaders, meshes, the batch's storage
        crowd.frame(anim, items, draw);
        crowd.reference(refAnim, refDraw);
    }
    if (!sameWorkAsReference(state, *crowd.flat, [&](int i) -> std::span<const Mat4> {
            return crowd.instances[static_cast<std::size_t>(i)]->nodes[0]->parts[0]->bones;
        }))
        return;
    anim = items = draw = refAnim = refDraw = {};
    Clock::duration whole{}, refWhole{};
    bool velkFirst = true;
    for (auto _ : state) {
        // Phases apart (for the split), then the same frame with each runner updated and handed over
        // in turn; velk and reference alternate which goes first.
        if (velkFirst) {
            crowd.frame(anim, items, draw);
            crowd.reference(refAnim, refDraw);
            crowd.frameInterleaved(whole);
            crowd.referenceInterleaved(refWhole);
        } else {
            crowd.reference(refAnim, refDraw);
            crowd.frame(anim, items, draw);
            crowd.referenceInterleaved(refWhole);
            crowd.frameInterleaved(whole);
        }
        velkFirst = !velkFirst;
    }
    const PerRunner ns{static_cast<double>(state.iterations()), static_cast<double>(n)};
    state.counters["anim_ns"] = ns(anim);
    state.counters["renderables_ns"] = ns(items);
    state.counters["batch_ns"] = ns(draw);
    state.counters["velk_ns"] = ns(anim + items + draw);
    state.counters["ref_anim_ns"] = ns(refAnim);
    state.counters["ref_gl_ns"] = ns(refDraw);
    state.counters["ref_ns"] = ns(refAnim + refDraw);
    state.counters["ratio"] = ns(anim + items + draw) / ns(refAnim + refDraw);
    state.counters["turn_velk_ns"] = ns(whole);
    state.counters["turn_ref_ns"] = ns(refWhole);
    state.counters["turn_ratio"] = ns(whole) / ns(refWhole);
}

// The reference beside its own flat arrays handed to velk's batch, in a run of their own so that the
// crowd's numbers above share their caches with nothing more.
void crowdFlatData(benchmark::State& state) {
    Crowd crowd(static_cast<int>(state.range(0)));
    Clock::duration warm{};
    for (int i = 0; i < 3; ++i) {
        crowd.reference(warm, warm);
        crowd.flatThroughBatch(warm);
    }
    if (!sameWorkAsReference(state, *crowd.flat, [&](int i) { return flatBones(*crowd.flatBatched, i); }))
        return;
    besideReference(
        state, crowd, "flat_batch", [&](Clock::duration& total) { crowd.flatThroughBatch(total); },
        [&](Clock::duration& total) { crowd.flatThroughBatchInterleaved(total); });
}

void modelCrowd(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Crowd crowd(n);
    ModelCrowd members(crowd.model);
    members.setThreadCount(1); // one thread, as the reference (ModelCrowdThreads times more)
    members.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::size_t m = members.add(crowd.instances[static_cast<std::size_t>(i)]->transform);
        members.animate(m, "run_1h");
        members.update(m, 0.0137f * float(i)); // its own phase, as the instances'
    }
    Clock::duration anim{}, items{}, draw{};
    auto phased = [&](Clock::duration& total) {
        const auto t0 = Clock::now();
        members.update(kDelta);
        const auto t1 = Clock::now();
        crowd.batch.begin(crowd.camera);
        crowd.batch.render(members);
        const auto t2 = Clock::now();
        crowd.batch.end();
        const auto t3 = Clock::now();
        anim += t1 - t0;
        items += t2 - t1;
        draw += t3 - t2;
        total += t3 - t0;
    };
    auto inTurn = [&](Clock::duration& total) {
        const auto t0 = Clock::now();
        crowd.batch.begin(crowd.camera);
        for (std::size_t i = 0; i < members.size(); ++i) {
            members.update(i, kDelta);
            crowd.batch.render(members.member(i));
        }
        crowd.batch.end();
        total += Clock::now() - t0;
    };
    Clock::duration warm{};
    for (int i = 0; i < 3; ++i) {
        crowd.reference(warm, warm);
        phased(warm);
    }
    if (!sameWorkAsReference(state, *crowd.flat,
                             [&](int i) { return members.bones(static_cast<std::size_t>(i)); }))
        return;
    anim = items = draw = {};
    const PerRunner ns = besideReference(state, crowd, "crowd", phased, inTurn);
    state.counters["crowd_anim_ns"] = ns(anim);
    state.counters["crowd_renderables_ns"] = ns(items);
    state.counters["crowd_batch_ns"] = ns(draw);
}

// ---------------------------------------------------------------------------------------------------
// The crowd's update alone on a 64-joint rig (a root and three chains of 21 joints, each with
// translation, rotation and scale tracks over 1.2 s), in the two key layouts animation runtimes
// meet: tracks with their own key times (20 to 40 keys each at uneven times, as a clip reduced per
// track gives) and tracks sharing theirs (30 keys at the same times, as a clip sampled at a fixed
// rate gives). Beside it the reference animates the same rig from its flat arrays.

constexpr int kChains = 3;
constexpr int kChainLength = 21;
constexpr int kJoints = 1 + kChains * kChainLength;
constexpr float kRigDuration = 1.2f;

enum class KeyLayout { own, shared };

float wave(int joint, float time, float phase) {
    return std::sin(6.2831855f * time / kRigDuration + 0.37f * float(joint) + phase);
}

/// Key times of track `component` (0 translation, 1 rotation, 2 scale) of `joint`: from 0 to the
/// rig's duration, ascending.
std::vector<float> keyTimes(KeyLayout layout, int joint, int component) {
    const int count = layout == KeyLayout::shared ? 30 : 20 + (joint * 7 + component * 3) % 21;
    std::vector<float> times(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        const float jitter = layout == KeyLayout::shared || k == 0 || k == count - 1
                                 ? 0.0f
                                 : 0.3f * std::sin(float(joint * 13 + component * 5 + k));
        times[static_cast<std::size_t>(k)] = kRigDuration * (float(k) + jitter) / float(count - 1);
    }
    return times;
}

template <class T, class Value>
velk::gfx::animation::Track<T> rigTrack(const std::vector<float>& times, Value value) {
    std::vector<velk::gfx::animation::NodeKeyframe<T>> keys;
    for (const float t : times) keys.push_back({t, value(t)});
    return std::make_shared<const std::vector<velk::gfx::animation::NodeKeyframe<T>>>(std::move(keys));
}

/// The rig with one skinned part (every joint a bone) and its animation "run". Needs a GL table.
std::shared_ptr<Model> makeRig(KeyLayout layout) {
    using velk::gfx::node::NodePart;
    auto model = std::make_shared<Model>();
    std::vector<std::shared_ptr<Node>> joints{std::make_shared<Node>("joint0")};
    for (int c = 0; c < kChains; ++c) {
        std::shared_ptr<Node> parent = joints[0];
        for (int k = 0; k < kChainLength; ++k) {
            auto joint = std::make_shared<Node>("joint" + std::to_string(joints.size()));
            joint->translation = {0.0f, 0.5f, 0.0f};
            parent->addChild(joint);
            joints.push_back(joint);
            parent = joint;
        }
    }
    auto part = std::make_shared<NodePart>();
    const auto mesh = std::make_shared<velk::gfx::mesh::Mesh>(
        true, 3, 3, velk::gfx::buffers::VertexAttributes{velk::gfx::buffers::VertexAttribute::position()});
    part->meshPart = std::make_shared<velk::gfx::mesh::MeshPart>();
    part->meshPart->set("skin", mesh, 0, 3, GL_TRIANGLES);
    part->invBoneBindTransforms = std::make_unique<velk::gfx::node::BoneMap>(true, kJoints);
    part->bones.assign(kJoints, Mat4::identity());
    auto run = std::make_shared<velk::gfx::animation::Animation>();
    run->id = "run";
    run->duration = kRigDuration;
    for (int j = 0; j < kJoints; ++j) {
        const auto& joint = joints[static_cast<std::size_t>(j)];
        part->invBoneBindTransforms->put(joint,
                                         Mat4::translation(0.0f, -0.5f * float(j % kChainLength), 0.0f));
        velk::gfx::animation::NodeAnimation tracks;
        tracks.node = joint;
        tracks.translation = rigTrack<Vec3>(keyTimes(layout, j, 0), [j](float t) {
            return Vec3{0.02f * wave(j, t, 0.0f), 0.5f, 0.01f * wave(j, t, 1.0f)};
        });
        tracks.rotation = rigTrack<Quat>(keyTimes(layout, j, 1), [j](float t) {
            return Quat::fromAxisRad(0.3f + 0.01f * float(j), 1.0f, 0.2f, 0.6f * wave(j, t, 2.0f));
        });
        tracks.scaling = rigTrack<Vec3>(keyTimes(layout, j, 2), [j](float t) {
            return Vec3{1.0f, 1.0f + 0.03f * wave(j, t, 3.0f), 1.0f};
        });
        run->nodeAnimations.push_back(std::move(tracks));
    }
    joints[0]->parts.push_back(part);
    model->nodes.push_back(joints[0]);
    model->animations.push_back(run);
    model->calculateTransforms();
    return model;
}

void crowdUpdate(benchmark::State& state, KeyLayout layout) {
    const int n = static_cast<int>(state.range(0));
    const gl::Table* previous = gl::install(&table());
    struct Restore {
        const gl::Table* table;
        ~Restore() { gl::install(table); }
    } restore{previous};
    const auto model = makeRig(layout);
    FlatCrowd flat(ModelInstance(model), n, "run");
    ModelCrowd crowd(model);
    crowd.setThreadCount(1); // one thread, as the reference (ModelCrowdThreads times more)
    crowd.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::size_t m = crowd.add();
        crowd.animate(m, "run");
        crowd.update(m, 0.0137f * float(i)); // its own phase
        flat.time[static_cast<std::size_t>(i)] = std::fmod(0.0137f * float(i), flat.duration);
    }
    auto reference = [&] {
        for (int i = 0; i < n; ++i) flat.animate(i);
    };
    for (int i = 0; i < 3; ++i) {
        crowd.update(kDelta);
        reference();
    }
    if (!sameWorkAsReference(state, flat, [&](int i) { return crowd.bones(static_cast<std::size_t>(i)); }))
        return;
    velk::bench::runPaired(
        state, static_cast<double>(n), "ref",
        [&] {
            crowd.update(kDelta);
            benchmark::ClobberMemory();
        },
        [&] {
            reference();
            benchmark::ClobberMemory();
        });
}

BENCHMARK_CAPTURE(crowdUpdate, own, KeyLayout::own)
    ->Name("CrowdUpdate/own_keys")
    ->Arg(1)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(crowdUpdate, shared, KeyLayout::shared)
    ->Name("CrowdUpdate/shared_keys")
    ->Arg(1)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(crowd)->Name("Crowd")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(crowdFlatData)
    ->Name("CrowdFlatData")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(modelCrowd)
    ->Name("ModelCrowd")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

} // namespace
