// A crowd of the sample's runners animated and drawn through one batch allocates nothing per warm
// frame, at every crowd size: as instances each with its own controller, and as one model crowd
// drawn whole or member by member, its update spread over threads or not.
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_crowd.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"

#include "gfx/fake_program.h"
#include "support/allocation_counter.h"
#include "support/empty_gl.h"
#include "support/recording_gl.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

namespace gl = velk::platform::gl;

/// Starts every worker thread of oneTBB's pool, once per program. A worker is launched the first time
/// work asks for it, by whichever thread asks, and its launch allocates; a crowd's update asks for as
/// many as it can use but may end before all have come, so a late one could come in a counted frame.
/// Here each task holds its thread until every thread has one, so all must come (a bound on the wait
/// keeps a pool that cannot give them all from stopping the program).
void startEveryWorker() {
    static const bool started = [] {
        const int threads = oneapi::tbb::info::default_concurrency();
        std::atomic<int> arrived{0};
        oneapi::tbb::task_arena arena(threads);
        arena.execute([&] {
            oneapi::tbb::parallel_for(
                0, threads,
                [&](int) {
                    arrived.fetch_add(1);
                    for (long spins = 0; arrived.load() < threads && spins < (1L << 24); ++spins)
                        std::this_thread::yield();
                },
                oneapi::tbb::simple_partitioner());
        });
        return true;
    }();
    (void)started;
}

/// The runner model, a batch on a recording table and a camera, for `GetParam()` runners.
class Crowd : public testing::TestWithParam<int> {
protected:
    Crowd() {
        startEveryWorker();
        program.install(recording);
        model->load(velk::gfx::modelloader::loadModelData(VELK_SOURCE_DIR "/data/character_male_0.g3dj"));
    }

    /// Allocations in 3 warm frames: one frame on the recording table, one on the empty table, then
    /// 3 counted on the empty table. `draws` gets the draw calls of the recorded frame.
    std::size_t allocationsOfWarmFrames(const std::function<void()>& frame, std::size_t* draws = nullptr) {
        recording.clear();
        frame();
        if (draws != nullptr) *draws = recording.callsStartingWith("glDraw").size();
        const gl::Table quiet = velk::test::emptyGlTable();
        const gl::Table* previous = gl::install(&quiet);
        frame();
        const std::size_t allocations = velk::test::allocationsDuring([&] {
            for (int i = 0; i < 3; ++i) frame();
        });
        gl::install(previous);
        return allocations;
    }

    velk::test::RecordingGl recording;
    velk::test::FakeProgram program;
    std::shared_ptr<velk::gfx::model::Model> model = std::make_shared<velk::gfx::model::Model>();
    velk::gfx::rendering::RenderableBatch batch{
        std::make_shared<velk::gfx::shader::DefaultShaderProvider>("vertex", "fragment")};
    velk::gfx::camera::OrthographicCamera camera{100, 100};
};

TEST_P(Crowd, AWarmFrameAllocatesNothing) {
    std::vector<std::shared_ptr<velk::gfx::model::ModelInstance>> runners;
    std::vector<std::unique_ptr<velk::gfx::animation::AnimationController>> controllers;
    for (int i = 0; i < GetParam(); ++i) {
        runners.push_back(std::make_shared<velk::gfx::model::ModelInstance>(model));
        controllers.push_back(std::make_unique<velk::gfx::animation::AnimationController>(runners.back()));
        controllers.back()->animateById("run_1h", 0.0f, -1.0f, -1, 1.0f, 0.0f);
        controllers.back()->update(0.037f * float(i));
    }
    const std::size_t allocations = allocationsOfWarmFrames([&] {
        for (auto& controller : controllers) controller->update(1.0f / 60.0f);
        batch.begin(camera);
        for (auto& runner : runners) batch.render(*runner);
        batch.end();
    });
    EXPECT_EQ(allocations, 0u) << "in 3 frames of " << GetParam() << " runners";
}

TEST_P(Crowd, AWarmFrameOfAModelCrowdAllocatesNothing) {
    auto crowd = std::make_unique<velk::gfx::model::ModelCrowd>(model);
    for (int i = 0; i < GetParam(); ++i) {
        const std::size_t m = crowd->add();
        crowd->animate(m, "run_1h");
        crowd->update(m, 0.037f * float(i));
    }
    // Every member is drawn, so the frames do the work they are counted for.
    std::size_t draws = 0;
    const std::size_t whole = allocationsOfWarmFrames(
        [&] {
            crowd->update(1.0f / 60.0f);
            batch.begin(camera);
            batch.render(*crowd);
            batch.end();
        },
        &draws);
    EXPECT_GE(draws, crowd->size());
    EXPECT_EQ(whole, 0u) << "in 3 frames of a crowd of " << GetParam() << " drawn whole";
    const std::size_t byMember = allocationsOfWarmFrames(
        [&] {
            batch.begin(camera);
            for (std::size_t i = 0; i < crowd->size(); ++i) {
                crowd->update(i, 1.0f / 60.0f);
                batch.render(crowd->member(i));
            }
            batch.end();
        },
        &draws);
    EXPECT_GE(draws, crowd->size());
    EXPECT_EQ(byMember, 0u) << "in 3 frames of a crowd of " << GetParam() << " drawn member by member";
}

// Spread over threads, an update allocates nothing on any thread once the workers have started.
TEST_P(Crowd, AWarmUpdateOverSeveralThreadsAllocatesNothingOnAnyThread) {
    for (const std::size_t threads : {2u, 8u}) {
        velk::gfx::model::ModelCrowd crowd(model);
        crowd.setThreadCount(threads);
        for (int i = 0; i < GetParam(); ++i) {
            const std::size_t m = crowd.add();
            crowd.animate(m, "run_1h");
            crowd.update(m, 0.037f * float(i));
        }
        crowd.update(1.0f / 60.0f); // starts the workers
        const std::size_t allocations = velk::test::allocationsOnAnyThreadDuring([&] {
            for (int i = 0; i < 3; ++i) crowd.update(1.0f / 60.0f);
        });
        EXPECT_EQ(allocations, 0u) << "in 3 updates of a crowd of " << GetParam() << " over " << threads
                                   << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Runners, Crowd, testing::Values(10, 100, 1000, 10000));

} // namespace
