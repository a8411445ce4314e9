// Perspective camera update (projection, view, combined) beside glm building the same three matrices.
//
//   CameraUpdate/velk and CameraUpdate/glm  each side alone;
//   CameraUpdate/ratio                       both sides in the same iterations, alternating, each timed
//                                            on its own; counter "ratio" = velk time / glm time.
#include "velk/gfx/camera.h"

#include "paired.h"

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <chrono>
#include <random>
#include <vector>

namespace {

using velk::gfx::camera::PerspectiveCamera;
using velk::math::Vec3;

// Each iteration runs all 256 poses, and the items-processed count is in poses.
constexpr int kPoses = 256;

struct Pose {
    Vec3 position, direction, up;
};

struct Poses {
    std::vector<Pose> poses;
    Poses() {
        // A fixed seed gives every run the same poses. lookAt lets the velk camera derive
        // direction and up from each random target.
        std::mt19937 rng(99);
        std::uniform_real_distribution<float> any(-10.0f, 10.0f);
        for (int i = 0; i < kPoses; ++i) {
            PerspectiveCamera camera;
            camera.position = {any(rng), any(rng), any(rng)};
            camera.lookAt(any(rng), any(rng), any(rng));
            poses.push_back({camera.position, camera.direction, camera.up});
        }
    }
};

const Poses& poses() {
    // A function-local static is built once, on first use, and shared by all three benchmarks.
    static const Poses p;
    return p;
}

struct VelkSide {
    // A field of view of 67 and a 1280 × 720 viewport, the values the glm side passes.
    PerspectiveCamera camera{67.0f, 1280.0f, 720.0f};
    void run(const Pose& pose) {
        camera.position = pose.position;
        camera.direction = pose.direction;
        camera.up = pose.up;
        camera.update();
        benchmark::DoNotOptimize(camera.combined);
    }
};

struct GlmSide {
    glm::mat4 projection, view, combined;
    void run(const Pose& pose) {
        const glm::vec3 eye(pose.position.x, pose.position.y, pose.position.z);
        const glm::vec3 direction(pose.direction.x, pose.direction.y, pose.direction.z);
        projection = glm::perspective(glm::radians(67.0f), 1280.0f / 720.0f, 1.0f, 100.0f);
        // glm::lookAt takes a target point, so the direction is added to the eye.
        view = glm::lookAt(eye, eye + direction, glm::vec3(pose.up.x, pose.up.y, pose.up.z));
        combined = projection * view;
        benchmark::DoNotOptimize(combined);
    }
};

template <class Side>
void alone(benchmark::State& state) {
    Side side;
    const auto& all = poses().poses;
    for (auto _ : state)
        for (const Pose& pose : all) side.run(pose);
    state.SetItemsProcessed(state.iterations() * kPoses);
}

void ratio(benchmark::State& state) {
    VelkSide velk;
    GlmSide glm;
    const auto& all = poses().poses;
    // Both lambdas walk the same 256 poses in the same order.
    velk::bench::runPaired(
        state, kPoses, "glm",
        [&] {
            for (const Pose& pose : all) velk.run(pose);
        },
        [&] {
            for (const Pose& pose : all) glm.run(pose);
        });
}

BENCHMARK(alone<VelkSide>)->Name("CameraUpdate/velk");
BENCHMARK(alone<GlmSide>)->Name("CameraUpdate/glm");
BENCHMARK(ratio)->Name("CameraUpdate/ratio");

} // namespace
