// What a draw item views stays valid until the batch ends, whatever the scene does in between: the
// runner's instance (or a crowd of runners) is drawn through the batch, then edited or dropped before
// `end`, and the bone matrices uploaded at `end` are the ones it had when it was handed over (run
// under AddressSanitizer, a view into freed memory fails loudly).
#include "velk/gfx/camera.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_crowd.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/node.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"

#include "gfx/fake_program.h"
#include "support/recording_gl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using velk::gfx::model::Model;
using velk::gfx::model::ModelInstance;
using velk::math::Mat4;

struct Edit {
    const char* name;
    std::function<void(std::shared_ptr<ModelInstance>&, std::shared_ptr<Model>&)> edit;
};

// A batch over the recording GL whose program has the default shader's matrix uniforms; it keeps
// the first bone matrices `end` uploads.
struct BoneUploadBatch {
    velk::test::RecordingGl gl;
    velk::test::FakeProgram program;
    std::vector<float> uploaded;
    velk::gfx::rendering::RenderableBatch batch{
        std::make_shared<velk::gfx::shader::DefaultShaderProvider>("vertex", "fragment")};
    velk::gfx::camera::OrthographicCamera camera{100, 100};

    BoneUploadBatch() {
        program.uniforms = {{"u_projViewTrans", 1}, {"u_worldTrans", 2}, {"u_bones", 3}};
        program.install(gl);
        gl.on().glUniformMatrix4fv = [this](GLint location, GLsizei count, GLboolean, const GLfloat* values) {
            if (location == 3 && uploaded.empty()) uploaded.assign(values, values + 16 * count);
        };
    }
};

class SceneEditBeforeEnd : public testing::TestWithParam<Edit> {};

TEST_P(SceneEditBeforeEnd, LeavesTheHandedOverItemsIntact) {
    BoneUploadBatch frame;
    auto model = std::make_shared<Model>();
    model->load(velk::gfx::modelloader::loadModelData(VELK_SOURCE_DIR "/data/character_male_0.g3dj"));
    auto instance = std::make_shared<ModelInstance>(model);
    instance->nodes[0]->translation.x = 3.0f; // bones that differ from the bind pose
    instance->calculateTransforms();
    std::vector<float> expected; // the first skinned part's bones
    std::function<void(const velk::gfx::node::Node&)> collect = [&](const velk::gfx::node::Node& node) {
        for (const auto& part : node.parts)
            if (!part->bones.empty() && expected.empty())
                for (const Mat4& bone : part->bones)
                    expected.insert(expected.end(), bone.m.begin(), bone.m.end());
        for (const auto& child : node.children()) collect(*child);
    };
    for (const auto& root : instance->nodes) collect(*root);
    ASSERT_FALSE(expected.empty()) << "the runner has a skinned part";

    frame.batch.begin(frame.camera);
    frame.batch.render(*instance);
    GetParam().edit(instance, model);
    frame.batch.end();

    ASSERT_GE(frame.uploaded.size(), 16u);
    EXPECT_EQ(std::vector<float>(frame.uploaded.begin(), frame.uploaded.begin() + 16),
              std::vector<float>(expected.begin(), expected.begin() + 16));
}

// A model crowd's items, too: destroying the crowd (and the last other owner of its model) between
// `render` and `end` leaves the draws intact.
TEST(ModelCrowdBeforeEnd, ItsItemsOutliveItUntilTheBatchEnds) {
    BoneUploadBatch frame;
    auto model = std::make_shared<Model>();
    model->load(velk::gfx::modelloader::loadModelData(VELK_SOURCE_DIR "/data/character_male_0.g3dj"));
    auto crowd = std::make_unique<velk::gfx::model::ModelCrowd>(std::move(model));
    const std::size_t m = crowd->add();
    crowd->animate(m, "run_1h");
    crowd->update(0.3f);
    const Mat4 first = crowd->bones(m)[0];

    frame.batch.begin(frame.camera);
    frame.batch.render(*crowd);
    crowd.reset();
    frame.batch.end();
    ASSERT_GE(frame.uploaded.size(), 16u);
    EXPECT_EQ(std::vector<float>(frame.uploaded.begin(), frame.uploaded.begin() + 16),
              std::vector<float>(first.m.begin(), first.m.end()));
}

std::shared_ptr<velk::gfx::node::Node>
firstSkinned(const std::vector<std::shared_ptr<velk::gfx::node::Node>>& nodes) {
    for (const auto& node : nodes) {
        for (const auto& part : node->parts)
            if (!part->bones.empty()) return node;
        if (auto found = firstSkinned(node->children())) return found;
    }
    return nullptr;
}

INSTANTIATE_TEST_SUITE_P(Edits, SceneEditBeforeEnd,
                         testing::Values(Edit{"ClearTheNodes",
                                              [](auto& instance, auto&) { instance->nodes.clear(); }},
                                         Edit{"ReplaceTheSkinnedPart",
                                              [](auto& instance, auto&) {
                                                  auto node = firstSkinned(instance->nodes);
                                                  node->parts[0] =
                                                      std::make_shared<velk::gfx::node::NodePart>();
                                              }},
                                         Edit{"SetARootFromAnotherNode",
                                              [](auto& instance, auto&) {
                                                  instance->nodes[0]->set(velk::gfx::node::Node("other"));
                                              }},
                                         Edit{"GrowTheBoneList",
                                              [](auto& instance, auto&) {
                                                  auto node = firstSkinned(instance->nodes);
                                                  node->parts[0]->bones.resize(1000, Mat4::identity());
                                              }},
                                         Edit{"DropTheInstanceAndTheModel",
                                              [](auto& instance, auto& model) {
                                                  instance.reset();
                                                  model.reset();
                                              }}),
                         [](const testing::TestParamInfo<Edit>& info) { return info.param.name; });

} // namespace
