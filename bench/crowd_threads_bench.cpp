// A model crowd's update spread over threads, beside the same crowd updated on the calling thread in
// the same loop (alternating which goes first).
//
//   ModelCrowdThreads/N/T  N of the sample's runners (data/character_male_0.g3dj) playing "run_1h",
//            each at its own phase, in two crowds of their own: one with `setThreadCount(T)`, one with
//            1. Counters, ns per member and update: threads_ns, one_thread_ns; speedup = one_thread
//            / threads (above 1: faster); threads: the count the crowd took (T capped at what the
//            process may run at once, so under `taskset -c 0,1` a T of 8 runs on 2). The run stops
//            with an error when the two crowds' bone matrices differ.
#include "velk/gfx/model.h"
#include "velk/gfx/model_crowd.h"
#include "velk/gfx/model_loader.h"
#include "velk/platform/gl.h"

#include "support/empty_gl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

namespace gl = velk::platform::gl;
using velk::gfx::model::Model;
using velk::gfx::model::ModelCrowd;
using Clock = std::chrono::steady_clock;

constexpr float kDelta = 1.0f / 60.0f;

std::unique_ptr<ModelCrowd> runners(const std::shared_ptr<const Model>& model, int count,
                                    std::size_t threads) {
    auto crowd = std::make_unique<ModelCrowd>(model);
    crowd->setThreadCount(threads);
    crowd->reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::size_t m =
            crowd->add(velk::math::Mat4::translation(float(i % 100) * 2.0f, 0.0f, float(i / 100) * 2.0f));
        crowd->animate(m, "run_1h");
        crowd->update(m, 0.0137f * float(i)); // its own phase
    }
    return crowd;
}

bool sameBones(const ModelCrowd& a, const ModelCrowd& b) {
    for (std::size_t m = 0; m < a.size(); ++m) {
        const auto x = a.bones(m), y = b.bones(m);
        if (std::memcmp(x.data(), y.data(), x.size_bytes()) != 0) return false;
    }
    return true;
}

void modelCrowdThreads(benchmark::State& state) {
    static const gl::Table table = velk::test::namingGlTable(); // loading makes GL objects
    const gl::Table* previous = gl::install(&table);
    const int n = static_cast<int>(state.range(0));
    const auto threads = static_cast<std::size_t>(state.range(1));
    auto model = std::make_shared<Model>();
    model->load(velk::gfx::modelloader::loadModelData(VELK_SOURCE_DIR "/data/character_male_0.g3dj"));
    const auto spread = runners(model, n, threads);
    const auto single = runners(model, n, 1);
    for (int i = 0; i < 3; ++i) { // warm: the workers start, the arrays come into the caches
        spread->update(kDelta);
        single->update(kDelta);
    }
    Clock::duration spreadTime{}, singleTime{};
    auto timed = [](ModelCrowd& crowd, Clock::duration& total) {
        const auto t0 = Clock::now();
        crowd.update(kDelta);
        total += Clock::now() - t0;
    };
    bool spreadFirst = true;
    for (auto _ : state) {
        if (spreadFirst) {
            timed(*spread, spreadTime);
            timed(*single, singleTime);
        } else {
            timed(*single, singleTime);
            timed(*spread, spreadTime);
        }
        spreadFirst = !spreadFirst;
    }
    if (!sameBones(*spread, *single)) state.SkipWithError("the crowd over threads posed other bones");
    const double perMember = static_cast<double>(state.iterations()) * n;
    const auto ns = [&](Clock::duration d) {
        return std::chrono::duration<double, std::nano>(d).count() / perMember;
    };
    state.counters["threads_ns"] = ns(spreadTime);
    state.counters["one_thread_ns"] = ns(singleTime);
    state.counters["speedup"] = ns(singleTime) / ns(spreadTime);
    state.counters["threads"] = static_cast<double>(spread->threadCount());
    gl::install(previous);
}

BENCHMARK(modelCrowdThreads)
    ->Name("ModelCrowdThreads")
    ->ArgNames({"N", "T"})
    ->ArgsProduct({{100, 1000, 10000}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
