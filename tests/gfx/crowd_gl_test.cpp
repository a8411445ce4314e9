// A crowd on a real context: 100 of the sample's runners, each with its own animation controller at
// its own phase, drawn through one renderable batch in a 10 x 10 grid; every runner must show.
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/file.h"

#include "support/gl_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::math::Mat4;
using velk::math::Vec3;

class CrowdGl : public velk::test::GlTest {};

TEST_F(CrowdGl, AHundredRunnersInAGridEachCoverPixelsOfTheirCell) {
    auto model = std::make_shared<velk::gfx::model::Model>();
    model->load(velk::gfx::modelloader::loadModelData(VELK_SOURCE_DIR "/data/character_male_0.g3dj"));

    // The runner's extent in its bind pose.
    Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
            std::numeric_limits<float>::max()};
    Vec3 hi = lo * -1.0f;
    for (const auto& mesh : model->meshes) {
        const auto& floats = mesh->vertices().buffer();
        const std::size_t stride = static_cast<std::size_t>(mesh->vertexAttributes().vertexSize() / 4);
        for (std::size_t v = 0; v + stride <= floats.size(); v += stride) {
            lo = {std::min(lo.x, floats[v]), std::min(lo.y, floats[v + 1]), std::min(lo.z, floats[v + 2])};
            hi = {std::max(hi.x, floats[v]), std::max(hi.y, floats[v + 1]), std::max(hi.z, floats[v + 2])};
        }
    }
    const float cellW = (hi.x - lo.x) * 1.6f, cellH = (hi.y - lo.y) * 1.3f;
    const float depth = std::max(hi.z - lo.z, 1.0f) * 4.0f;

    std::vector<std::shared_ptr<velk::gfx::model::ModelInstance>> runners;
    std::vector<std::unique_ptr<velk::gfx::animation::AnimationController>> controllers;
    for (int i = 0; i < 100; ++i) {
        auto runner = std::make_shared<velk::gfx::model::ModelInstance>(model);
        runner->transform = Mat4::translation(float(i % 10) * cellW, float(i / 10) * cellH, 0.0f);
        auto controller = std::make_unique<velk::gfx::animation::AnimationController>(runner);
        controller->animateById("run_1h", 0.0f, -1.0f, -1, 1.0f, 0.0f);
        controller->update(0.037f * float(i));
        runners.push_back(std::move(runner));
        controllers.push_back(std::move(controller));
    }

    velk::gfx::rendering::RenderableBatch batch(std::make_shared<velk::gfx::shader::DefaultShaderProvider>(
        velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.vert"),
        velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.frag")));
    velk::gfx::camera::OrthographicCamera camera;
    const float left = lo.x - 0.3f * cellW + 0.5f * (cellW - (hi.x - lo.x));
    const float bottom = lo.y - 0.5f * (cellH - (hi.y - lo.y));
    camera.combined =
        Mat4::ortho(left, left + 10 * cellW, bottom, bottom + 10 * cellH, -hi.z - depth, -lo.z + depth);

    constexpr int size = 400;
    velk::test::OffscreenTarget target(size, size);
    gl::glClearColor(0, 0, 0, 1);
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    batch.begin(camera);
    for (const auto& runner : runners) batch.render(*runner);
    batch.end();
    const velk::test::Image image = target.read();

    for (int i = 0; i < 100; ++i) {
        const int x0 = (i % 10) * size / 10, y0 = (i / 10) * size / 10;
        int covered = 0;
        for (int y = y0; y < y0 + size / 10; ++y)
            for (int x = x0; x < x0 + size / 10; ++x)
                if (!image.near(x, y, {0, 0, 0, 255})) ++covered;
        EXPECT_GE(covered, 20) << "runner " << i << " (column " << i % 10 << ", row " << i / 10 << ")";
    }
}

} // namespace
