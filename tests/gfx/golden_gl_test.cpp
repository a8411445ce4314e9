// Whole frames of the engine's own drawing compared with stored pictures (support/golden.h): one row
// of the table per picture, each saying what a person sees in it. A failing row writes its frame to
// <build>/golden/; scripts/update_golden.sh stores new pictures after a change a person has approved.
#include "velk/gfx/camera.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/math.h"
#include "velk/platform/gl.h"

#include "support/gl_context.h"
#include "support/golden.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

namespace gl = velk::platform::gl;
using velk::test::Image;

constexpr int kWidth = 160;
constexpr int kHeight = 160;

std::shared_ptr<velk::gfx::model::Model> loadModel(const std::string& path) {
    auto model = std::make_shared<velk::gfx::model::Model>();
    model->load(velk::gfx::modelloader::loadModelData(path));
    return model;
}

// The sample's knight, textured, turned a little, drawn by the renderable batch with the built-in
// default shader over a dark blue-grey clear colour.
Image knightLit() {
    velk::gfx::model::ModelInstance knight(loadModel(VELK_SOURCE_DIR "/data/knight.g3dj"));
    knight.transform.set(velk::math::Vec3(0.0f, 0.0f, 0.0f),
                         velk::math::Quat::fromAxisRad(0.0f, 1.0f, 0.0f, 0.6f));
    velk::gfx::rendering::RenderableBatch batch(std::make_shared<velk::gfx::shader::DefaultShaderProvider>());
    velk::gfx::camera::PerspectiveCamera camera(67.0f, float(kWidth), float(kHeight));
    camera.near = 0.1f;
    camera.far = 50.0f;
    camera.position = velk::math::Vec3(0.0f, 1.4f, 2.5f);
    camera.lookAt(0.0f, 1.05f, 0.0f);
    camera.update();

    velk::test::OffscreenTarget target(kWidth, kHeight);
    gl::glClearColor(0.2f, 0.25f, 0.3f, 1.0f);
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    batch.begin(camera);
    batch.render(knight);
    batch.end();
    return target.read();
}

struct GoldenScene {
    const char* name;      // the stored picture: tests/gfx/golden/<name>.png
    const char* looksLike; // what a person sees in it
    Image (*draw)();
};

void PrintTo(const GoldenScene& scene, std::ostream* out) { *out << scene.name; }

const GoldenScene kScenes[] = {
    {"knight_lit",
     "the knight standing upright in the middle, red plume at the top, feet near the bottom edge, "
     "turned a little; grey armour with blue cloth and a gold sword hilt, the faces toward the upper "
     "front right brighter than the others but none black; a plain blue-grey background",
     knightLit},
};

class Golden : public velk::test::GlTest, public testing::WithParamInterface<GoldenScene> {};

TEST_P(Golden, TheFrameMatchesTheStoredPicture) {
    const GoldenScene& scene = GetParam();
    SCOPED_TRACE(std::string("a person sees: ") + scene.looksLike);
    velk::test::expectGolden(scene.draw(), scene.name);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Golden, testing::ValuesIn(kScenes),
                         [](const testing::TestParamInfo<GoldenScene>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
