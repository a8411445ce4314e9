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
#include "velk/gfx/animation.h"
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_crowd.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/gl.h"

#include "support/empty_gl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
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

    FlatCrowd(const ModelInstance& instance, int count) : n(count) {
        std::map<const Node*, int> index;
        for (const auto& root : instance.nodes) add(*root, -1, index);
        const auto& animation = *instance.getAnimation("run_1h");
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

    void endDraw() {
        gl::glBindVertexArray(0);
        gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        gl::glUseProgram(0);
        gl::glDisable(GL_DEPTH_TEST);
        gl::glDisable(GL_CULL_FACE);
        gl::glActiveTexture(GL_TEXTURE0);
    }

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
    anim = items = draw = {};
    const PerRunner ns = besideReference(state, crowd, "crowd", phased, inTurn);
    state.counters["crowd_anim_ns"] = ns(anim);
    state.counters["crowd_renderables_ns"] = ns(items);
    state.counters["crowd_batch_ns"] = ns(draw);
}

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
