// A crowd of the sample's runners, each with its own controller, animated and drawn through one
// batch allocates nothing per warm frame, at every crowd size.
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"

#include "gfx/fake_program.h"
#include "support/allocation_counter.h"
#include "support/empty_gl.h"
#include "support/recording_gl.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

namespace gl = velk::platform::gl;

class Crowd : public testing::TestWithParam<int> {};

TEST_P(Crowd, AWarmFrameAllocatesNothing) {
    velk::test::RecordingGl recording;
    velk::test::FakeProgram program;
    program.install(recording);
    auto model = std::make_shared<velk::gfx::model::Model>();
    model->load(velk::gfx::modelloader::loadModelData(VELK_SOURCE_DIR "/data/character_male_0.g3dj"));
    std::vector<std::shared_ptr<velk::gfx::model::ModelInstance>> runners;
    std::vector<std::unique_ptr<velk::gfx::animation::AnimationController>> controllers;
    for (int i = 0; i < GetParam(); ++i) {
        runners.push_back(std::make_shared<velk::gfx::model::ModelInstance>(model));
        controllers.push_back(std::make_unique<velk::gfx::animation::AnimationController>(runners.back()));
        controllers.back()->animateById("run_1h", 0.0f, -1.0f, -1, 1.0f, 0.0f);
        controllers.back()->update(0.037f * float(i));
    }
    velk::gfx::rendering::RenderableBatch batch(
        std::make_shared<velk::gfx::shader::DefaultShaderProvider>("vertex", "fragment"));
    velk::gfx::camera::OrthographicCamera camera(100, 100);
    auto frame = [&] {
        for (auto& controller : controllers) controller->update(1.0f / 60.0f);
        batch.begin(camera);
        for (auto& runner : runners) batch.render(*runner);
        batch.end();
    };
    frame();
    const gl::Table quiet = velk::test::emptyGlTable();
    const gl::Table* previous = gl::install(&quiet);
    frame();
    const std::size_t allocations = velk::test::allocationsDuring([&] {
        for (int i = 0; i < 3; ++i) frame();
    });
    gl::install(previous);
    EXPECT_EQ(allocations, 0u) << "in 3 frames of " << GetParam() << " runners";
}

INSTANTIATE_TEST_SUITE_P(Runners, Crowd, testing::Values(10, 100, 1000, 10000));

} // namespace
