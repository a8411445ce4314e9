// Crowds on a real context: 100 of the sample's runners in a 10 x 10 grid, each at its own phase,
// drawn through one renderable batch, as instances each with its own animation controller and as
// members of one model crowd. Every runner must show, and both crowds must give the same picture.
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_crowd.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/file.h"

#include "support/gl_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::gfx::animation::AnimationController;
using velk::gfx::model::ModelCrowd;
using velk::gfx::model::ModelInstance;
using velk::gfx::rendering::RenderableBatch;
using velk::math::Mat4;
using velk::math::Vec3;

constexpr int kRunners = 100;
constexpr int kSize = 400;
constexpr float kFrame = 1.0f / 60.0f;

/// Seconds into the run at which runner `i` starts, so neighbours stand in different poses.
float phase(int i) { return 0.037f * float(i); }

/// The runner model, a 10 x 10 grid of cells each a runner's bind-pose extent with a margin, a camera
/// that frames the grid, and a batch with the default shaders.
class CrowdGl : public velk::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        model->load(velk::gfx::modelloader::loadModelData(VELK_SOURCE_DIR "/data/character_male_0.g3dj"));

        // The runner's extent in its bind pose.
        Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                std::numeric_limits<float>::max()};
        Vec3 hi = lo * -1.0f;
        for (const auto& mesh : model->meshes) {
            const auto& floats = mesh->vertices().buffer();
            const std::size_t stride = static_cast<std::size_t>(mesh->vertexAttributes().vertexSize() / 4);
            for (std::size_t v = 0; v + stride <= floats.size(); v += stride) {
                lo = {std::min(lo.x, floats[v]), std::min(lo.y, floats[v + 1]),
                      std::min(lo.z, floats[v + 2])};
                hi = {std::max(hi.x, floats[v]), std::max(hi.y, floats[v + 1]),
                      std::max(hi.z, floats[v + 2])};
            }
        }
        cellW = (hi.x - lo.x) * 1.6f;
        cellH = (hi.y - lo.y) * 1.3f;
        const float depth = std::max(hi.z - lo.z, 1.0f) * 4.0f;
        const float left = lo.x - 0.3f * cellW + 0.5f * (cellW - (hi.x - lo.x));
        const float bottom = lo.y - 0.5f * (cellH - (hi.y - lo.y));
        camera.combined =
            Mat4::ortho(left, left + 10 * cellW, bottom, bottom + 10 * cellH, -hi.z - depth, -lo.z + depth);

        batch = std::make_unique<RenderableBatch>(std::make_shared<velk::gfx::shader::DefaultShaderProvider>(
            velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.vert"),
            velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.frag")));
    }

    /// Where runner `i` stands: column i % 10, row i / 10.
    Mat4 cell(int i) const { return Mat4::translation(float(i % 10) * cellW, float(i / 10) * cellH, 0.0f); }

    /// One frame of what `render` hands the batch, on black, read back.
    velk::test::Image draw(const std::function<void(RenderableBatch&)>& render) {
        velk::test::OffscreenTarget target(kSize, kSize);
        gl::glClearColor(0, 0, 0, 1);
        gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        batch->begin(camera);
        render(*batch);
        batch->end();
        return target.read();
    }

    /// Every runner covers some pixels of its own cell.
    static void expectEveryCellCovered(const velk::test::Image& image) {
        for (int i = 0; i < kRunners; ++i) {
            const int x0 = (i % 10) * kSize / 10, y0 = (i / 10) * kSize / 10;
            int covered = 0;
            for (int y = y0; y < y0 + kSize / 10; ++y)
                for (int x = x0; x < x0 + kSize / 10; ++x)
                    if (!image.near(x, y, {0, 0, 0, 255})) ++covered;
            EXPECT_GE(covered, 20) << "runner " << i << " (column " << i % 10 << ", row " << i / 10 << ")";
        }
    }

    /// The grid as instances, each with its own controller running at its phase.
    struct Instances {
        std::vector<std::shared_ptr<ModelInstance>> runners;
        std::vector<std::unique_ptr<AnimationController>> controllers;
    };
    Instances instances() const {
        Instances made;
        for (int i = 0; i < kRunners; ++i) {
            auto runner = std::make_shared<ModelInstance>(model);
            runner->transform = cell(i);
            auto controller = std::make_unique<AnimationController>(runner);
            controller->animateById("run_1h", 0.0f, -1.0f, -1, 1.0f, 0.0f);
            controller->update(phase(i));
            made.runners.push_back(std::move(runner));
            made.controllers.push_back(std::move(controller));
        }
        return made;
    }

    /// The grid as one model crowd, each member running at its phase.
    std::unique_ptr<ModelCrowd> crowd() const {
        auto made = std::make_unique<ModelCrowd>(model);
        for (int i = 0; i < kRunners; ++i) {
            const std::size_t m = made->add(cell(i));
            made->animate(m, "run_1h");
            made->update(m, phase(i));
        }
        return made;
    }

    std::shared_ptr<velk::gfx::model::Model> model = std::make_shared<velk::gfx::model::Model>();
    float cellW = 0, cellH = 0;
    velk::gfx::camera::OrthographicCamera camera;
    std::unique_ptr<RenderableBatch> batch;
};

TEST_F(CrowdGl, AHundredRunnersInAGridEachCoverPixelsOfTheirCell) {
    const Instances grid = instances();
    expectEveryCellCovered(draw([&](RenderableBatch& batch) {
        for (const auto& runner : grid.runners) batch.render(*runner);
    }));
}

TEST_F(CrowdGl, AHundredCrowdMembersInAGridEachCoverPixelsOfTheirCell) {
    const auto grid = crowd();
    expectEveryCellCovered(draw([&](RenderableBatch& batch) { batch.render(*grid); }));
}

TEST_F(CrowdGl, ACrowdDrawsWhatItsInstancesDrawFrameAfterFrame) {
    Instances runners = instances();
    const auto members = crowd();
    for (int frame = 0; frame < 4; ++frame) {
        if (frame > 0) {
            for (auto& controller : runners.controllers) controller->update(kFrame);
            members->update(kFrame);
        }
        const velk::test::Image expected = draw([&](RenderableBatch& batch) {
            for (const auto& runner : runners.runners) batch.render(*runner);
        });
        const velk::test::Image whole = draw([&](RenderableBatch& batch) { batch.render(*members); });
        const velk::test::Image byMember = draw([&](RenderableBatch& batch) {
            for (std::size_t i = 0; i < members->size(); ++i) batch.render(members->member(i));
        });
        EXPECT_LE(whole.countDifferent(expected), kSize * kSize / 1000u)
            << "the crowd whole, frame " << frame;
        EXPECT_LE(byMember.countDifferent(expected), kSize * kSize / 1000u)
            << "the crowd member by member, frame " << frame;
        if (HasFailure()) {
            const std::string at = "_frame_" + std::to_string(frame);
            velk::test::keepFrame(expected, "crowd_gl_instances" + at);
            velk::test::keepFrame(whole, "crowd_gl_crowd" + at);
            velk::test::keepFrame(byMember, "crowd_gl_crowd_by_member" + at);
            return;
        }
    }
}

} // namespace
