// Whole frames of the engine's own drawing compared with stored pictures (support/golden.h): one row
// of the table per picture, each saying what a person sees in it. A failing row writes its frame to
// <build>/golden/; scripts/update_golden.sh stores new pictures after a change a person has approved.
#include "velk/gfx/camera.h"
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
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

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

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

// A flat square of side 2 in the z = 0 plane, facing the camera, in colour `rgba`, placed by `world`;
// half see-through when `opacity` is below 1.
velk::gfx::renderable::Renderable square(std::uint32_t rgba, const velk::math::Mat4& world,
                                         float opacity = 1.0f) {
    auto mesh = std::make_shared<velk::gfx::mesh::Mesh>(
        true, 4, 6, velk::gfx::buffers::VertexAttributes{velk::gfx::buffers::VertexAttribute::position()});
    mesh->setVertices(std::vector<float>{-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0});
    mesh->setIndices(std::vector<std::int16_t>{0, 1, 2, 2, 3, 0});
    auto material = std::make_shared<velk::gfx::material::Material>("square");
    material->set(velk::gfx::material::ColorAttribute::createDiffuse(velk::color::Color(rgba)));
    if (opacity < 1.0f) material->set(std::make_shared<velk::gfx::material::BlendingAttribute>(opacity));
    velk::gfx::renderable::Renderable r;
    r.meshPart.set("square", mesh, 0, 6, GL_TRIANGLES);
    r.material = material;
    r.worldTransform = world;
    return r;
}

// A half see-through blue pane one unit in front of an opaque red wall, overlapping its upper right
// corner, seen straight on over black. The pane is handed to the batch first: the batch must still
// draw the wall before it, and the pane without hiding what lies behind it.
Image paneOverWall() {
    using velk::math::Mat4;
    const auto pane =
        square(0x0000FFFFu, Mat4::translation(0.3f, 0.3f, 0.0f) * Mat4::scale(0.5f, 0.5f, 1.0f), 0.5f);
    const auto wall =
        square(0xFF0000FFu, Mat4::translation(-0.2f, -0.2f, -1.0f) * Mat4::scale(0.6f, 0.6f, 1.0f));
    velk::gfx::rendering::RenderableBatch batch(std::make_shared<velk::gfx::shader::DefaultShaderProvider>());
    velk::gfx::camera::OrthographicCamera camera(2.0f, 2.0f);
    camera.position = velk::math::Vec3(0.0f, 0.0f, 5.0f);
    camera.direction = velk::math::Vec3(0.0f, 0.0f, -1.0f);
    camera.update();

    velk::test::OffscreenTarget target(kWidth, kHeight);
    gl::glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    batch.begin(camera);
    batch.render(pane);
    batch.render(wall);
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
    {"pane_over_wall",
     "on black, a red square lower left and a smaller blue pane upper right overlapping its corner: "
     "purple where the two overlap (the wall seen through the glass), dark blue where the pane is "
     "over the black background; straight edges, no other colours",
     paneOverWall},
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
