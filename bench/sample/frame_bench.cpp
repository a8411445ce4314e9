// Frame time of the sample beside a minimal program that only clears and swaps the same window, both
// in this one process under the same display: start to first frame (window, context, the
// application's create and the first frame swapped) and the steady frame time. Run under a display
// (scripts/frame_time.sh starts an Xvfb of its own); the summary line gives the start-up ratio.
#include "my_game.h"

#include "velk/configuration.h"
#include "velk/core.h"
#include "velk/graphics.h"
#include "velk/platform/gl.h"
#include "velk/platform/glfw.h"

#include "../run_benchmarks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
namespace glfw = velk::platform::glfw;
using Clock = std::chrono::steady_clock;

/// Clears the window every frame and nothing else.
class MinimalApp : public velk::core::IApp {
public:
    void create() override {}
    void update(float) override {}
    void render(float) override {
        gl::glClearColor(0.2f, 0.3f, 0.3f, 1.0f);
        gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    void resize(std::int32_t, std::int32_t) override {}
    void dispose() override {}
};

std::vector<double> firstFrameMs[2]; // [0] minimal, [1] sample

/// Opens the window for `app` the way the engine does, times start to the first swapped frame, then
/// times one frame (update, render, swap, event poll) per iteration.
void runFrames(benchmark::State& state, std::shared_ptr<velk::core::IApp> app, int which) {
    velk::engine::Configuration config;
    config.title = "velk frame time";
    const auto start = Clock::now();
    auto graphics = std::make_shared<velk::graphics::Graphics>(app, config);
    velk::core::Core::graphics() = graphics;
    if (!graphics->createContext()) {
        state.SkipWithError(("no window: " + graphics->startFailure()).c_str());
        return;
    }
    graphics->update();
    gl::glFinish();
    const double first = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    firstFrameMs[which].push_back(first);
    for (auto _ : state) {
        graphics->update();
        glfw::pollEvents();
    }
    gl::glFinish();
    state.counters["first_frame_ms"] = first;
    // As the engine ends: the GL entry points are forgotten with the context, so the application's
    // GL objects, destroyed after this, delete nothing through a driver that is gone.
    glfw::terminate();
    velk::core::Core::graphics() = nullptr;
}

void minimalFrames(benchmark::State& state) { runFrames(state, std::make_shared<MinimalApp>(), 0); }
void sampleFrames(benchmark::State& state) { runFrames(state, std::make_shared<sample::MyGame>(), 1); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

/// The value of option `--<name>=<n>` (a positive count) taken out of the arguments, else `fallback`.
int takeCount(int& argc, char** argv, const char* name, int fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) continue;
        const int value = std::atoi(argv[i] + prefix.size());
        std::copy(argv + i + 1, argv + argc, argv + i);
        --argc;
        if (value > 0) return value;
        std::fprintf(stderr, "--%s wants a positive count\n", name);
        std::exit(1);
    }
    return fallback;
}

} // namespace

// Beside the library's options: --rounds=<n> (3) pairs of the two programs, --frames=<n> (600)
// timed frames each. The test command's smoke run takes one round of a few frames.
int main(int argc, char** argv) {
    const int rounds = takeCount(argc, argv, "rounds", 3);
    const int frames = takeCount(argc, argv, "frames", 600);
    // A first window warms the window library and the driver, so neither program pays for that.
    benchmark::RegisterBenchmark("warm_up", minimalFrames)->Iterations(10);
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark("minimal_clear_swap", minimalFrames)
            ->Iterations(frames)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("sample_frame", sampleFrames)
            ->Iterations(frames)
            ->Unit(benchmark::kMillisecond);
    }
    const int status = velk::bench::runBenchmarks(argc, argv);
    if (status != 0 || firstFrameMs[0].empty()) return status;
    firstFrameMs[0].erase(firstFrameMs[0].begin()); // the warm-up
    const double minimal = median(firstFrameMs[0]);
    const double sampleMs = median(firstFrameMs[1]);
    std::printf("start to first frame (median of %zu): minimal %.1f ms, sample %.1f ms, ratio %.2f\n",
                firstFrameMs[1].size(), minimal, sampleMs, minimal > 0 ? sampleMs / minimal : 0.0);
    return 0;
}
