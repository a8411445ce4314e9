// A scene of model instances while other nodes come and go: 1 000 instances of the sample's runner
// (data/character_male_0.g3dj), and each frame every instance's transforms recomputed and its draw
// items handed to one list, once with a node made, added to a scene tree and removed and destroyed in
// the frame (a projectile spawned and gone), once without it. Both run in one loop, so the ratio holds
// on a loaded machine. An instance remakes the flat list of nodes it walks only when its own tree
// changed, so the node costs the frame nothing but its own making; the goal is a ratio of at most 1.1.
//
//   InstanceWalk/1000  counters per frame: velk_ns (with the node made and destroyed), quiet_ns
//                      (without), ratio = velk ÷ quiet.
#include "velk/gfx/model.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/renderable.h"
#include "velk/platform/gl.h"

#include "support/empty_gl.h"

#include "paired.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::gfx::model::Model;
using velk::gfx::model::ModelInstance;
using velk::gfx::node::Node;
using velk::gfx::renderable::RenderableList;
using velk::math::Mat4;

// GL without a driver: the model's meshes get names.
const gl::Table& table() {
    static const gl::Table t = velk::test::namingGlTable();
    return t;
}

struct Scene {
    const gl::Table* previous = gl::install(&table());
    std::shared_ptr<Model> model = [] {
        auto m = std::make_shared<Model>();
        m->load(velk::gfx::modelloader::loadModelData(VELK_SOURCE_DIR "/data/character_male_0.g3dj"));
        return m;
    }();
    std::vector<std::unique_ptr<ModelInstance>> instances;
    std::shared_ptr<Node> world = std::make_shared<Node>("world");
    RenderableList list;

    explicit Scene(int n) {
        for (int i = 0; i < n; ++i) {
            auto instance = std::make_unique<ModelInstance>(model);
            instance->transform = Mat4::translation(float(i % 100) * 2.0f, 0.0f, float(i / 100) * 2.0f);
            instances.push_back(std::move(instance));
        }
        quiet(); // warm: every walk made, the list at its size
    }
    ~Scene() { gl::install(previous); }

    void quiet() {
        for (const auto& instance : instances) {
            instance->calculateTransforms();
            instance->getRenderables(list);
        }
        benchmark::DoNotOptimize(list.items().data());
        list.clear();
    }
    void churn() {
        auto shot = std::make_shared<Node>("shot");
        world->addChild(shot);
        quiet();
        world->removeChild(*shot);
    }
    std::uint64_t walksMade() const {
        std::uint64_t made = 0;
        for (const auto& instance : instances) made += instance->walksMade();
        return made;
    }
};

void instanceWalk(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)));
    const std::uint64_t made = scene.walksMade();
    velk::bench::runPaired(
        state, 1.0, "quiet", [&] { scene.churn(); }, [&] { scene.quiet(); });
    // Both frames did the same work: no instance made its walk again.
    if (scene.walksMade() != made)
        state.SkipWithError("a node made in another tree made an instance remake its walk");
}
BENCHMARK(instanceWalk)->Name("InstanceWalk")->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
