// A model's bounding box against the pixels it draws in its rest pose, read back: the sample's models,
// the test fixtures, a rig whose armature is scaled, and third-party characters and props converted
// here. Each is drawn with the default shader under two orthographic views fitted to its box (along
// -z: x and y; along -x: z and y). Every drawn pixel lies inside the projected box, and on each axis
// the box is at most 10 % larger than what is drawn.
#include "convert_support.h"

#include "velk/gfx/camera.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/file.h"
#include "velk/platform/gl.h"

#include "support/gl_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

namespace {

namespace gl = velk::platform::gl;
namespace ml = velk::gfx::modelloader;
namespace vc = velk::test::convert;
using velk::gfx::model::Model;
using velk::gfx::model::ModelInstance;
using velk::gfx::shader::DefaultShader;
using velk::gfx::shader::DefaultShaderProvider;
using velk::math::BoundingBox;
using velk::math::Mat4;
using velk::math::Vec3;

constexpr int kSize = 256;
constexpr std::array<std::uint8_t, 4> kBackground{255, 0, 255, 255};

// A rig as exported at 100 times its size: the mesh is stored in centimetres (0 to 100) and its one
// bone scales it by 0.01 under the armature, so it draws from 0 to 1. The mesh's node is moved, which
// a skinned part does not follow: its bones alone place it.
constexpr const char* kScaledArmature = R"({
  "version": [0, 1], "id": "scaled_armature",
  "meshes": [{"attributes": ["POSITION", "BLENDWEIGHT0"],
    "vertices": [0, 0, 0, 0, 1,  100, 0, 0, 0, 1,  0, 100, 0, 0, 1,  100, 100, 0, 0, 1,
                 0, 0, 100, 0, 1,  100, 0, 100, 0, 1,  0, 100, 100, 0, 1,  100, 100, 100, 0, 1],
    "parts": [{"id": "cube", "type": "TRIANGLES", "indices": [0, 2, 3, 0, 3, 1,  4, 5, 7, 4, 7, 6,
      0, 4, 6, 0, 6, 2,  1, 3, 7, 1, 7, 5,  0, 1, 5, 0, 5, 4,  2, 6, 7, 2, 7, 3]}]}],
  "materials": [{"id": "skin", "diffuse": [0.8, 0.8, 0.8]}],
  "nodes": [
    {"id": "armature", "scale": [0.01, 0.01, 0.01], "children": [{"id": "bone"}]},
    {"id": "body", "translation": [5, 0, 0], "parts": [{"meshpartid": "cube", "materialid": "skin",
      "bones": [{"node": "bone", "translation": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}]}]}
  ]
})";

struct Case {
    const char* name;
    const char* source; ///< a .g3dj under the project, a test model to convert, or "" for `text`
    const char* text = nullptr;
};


const Case kCases[] = {
    {"sample_knight", "data/knight.g3dj"},
    {"sample_character", "data/character_male_0.g3dj"},
    {"fixture_rigid_scene", "tests/gfx/data/scene/rigid.g3dj"},
    {"fixture_skinned_scene", "tests/gfx/data/scene/skinned.g3dj"},
    {"scaled_armature", "", kScaledArmature},
    {"fbx_huesitos", "FBX/huesitos.fbx"},
    {"fbx_animation_with_skeleton", "FBX/animation_with_skeleton.fbx"},
    {"gltf_simple_skin", "glTF2/simple_skin/simple_skin.gltf"},
    {"gltf_box_textured", "glTF2/BoxTextured-glTF/BoxTextured.gltf"},
    {"x_anim_test", "X/anim_test.x"},
    {"x_bcn_epileptic", "X/BCN_Epileptic.X"},
    {"collada_duck", "Collada/duck.dae"},
    {"collada_box_nested_animation", "Collada/box_nested_animation.dae"},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

/// Pixel rectangle, inclusive; empty while x0 > x1.
struct Rect {
    float x0 = kSize, y0 = kSize, x1 = -1, y1 = -1;
    bool empty() const { return x0 > x1; }
};

class ModelBounds : public velk::test::GlTest, public testing::WithParamInterface<Case> {
protected:
    std::shared_ptr<Model> load(const Case& c) {
        auto model = std::make_shared<Model>();
        if (c.text != nullptr) {
            model->load(ml::parseModelData(c.text, std::string(c.name) + ".g3dj"));
        } else if (std::string_view(c.source).ends_with(".g3dj")) {
            model->load(ml::loadModelData(VELK_SOURCE_DIR "/" + std::string(c.source)));
        } else {
            const std::string input = vc::testModel(c.source);
            if (input.empty()) return nullptr;
            // In this process: a GL test process has the driver's threads, which a forked child lacks.
            const vc::Outcome outcome = vc::convertInProcess({"--in-process", input, scratch / "model.g3dj"});
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            model->load(ml::loadModelData(scratch / "model.g3dj"));
        }
        return model;
    }

    /// Draws `instance` with the view `view` (model space to clip space) and answers the rectangle of
    /// the pixels that differ from the background.
    Rect drawnArea(ModelInstance& instance, const Mat4& view) {
        DefaultShader::Config config;
        config.vertexShader = velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.vert");
        config.fragmentShader = velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.frag");
        config.defaultCullFace = 0; // both faces: this is about where the geometry lands
        velk::gfx::rendering::RenderableBatch batch(std::make_shared<DefaultShaderProvider>(config));
        velk::gfx::camera::OrthographicCamera camera;
        camera.combined = view;
        velk::test::OffscreenTarget target(kSize, kSize);
        gl::glClearColor(1, 0, 1, 1);
        gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        batch.begin(camera);
        batch.render(instance);
        batch.end();
        const velk::test::Image image = target.read();
        Rect drawn;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (!image.near(x, y, kBackground, 2)) {
                    drawn.x0 = std::min(drawn.x0, float(x));
                    drawn.y0 = std::min(drawn.y0, float(y));
                    drawn.x1 = std::max(drawn.x1, float(x));
                    drawn.y1 = std::max(drawn.y1, float(y));
                }
        return drawn;
    }

    vc::ScratchDirectory scratch;
};

/// A view along an axis: `right` and `up` pick the box's axes (0 x, 1 y, 2 z) shown across and up the
/// frame; the box fills the middle 70 % of it on both, and the depth range is far beyond it.
Mat4 viewOf(const BoundingBox& box, int right, int up, int depthAxis) {
    const float size[3] = {box.dimensions.x, box.dimensions.y, box.dimensions.z};
    const float centre[3] = {box.center.x, box.center.y, box.center.z};
    const float largest = std::max({size[0], size[1], size[2]});
    // A flat box keeps a frame of some size on its thin axis.
    const auto half = [&](int axis) { return std::max(size[axis], 0.02f * largest) / 0.7f * 0.5f; };
    Mat4 view;
    view.m.fill(0.0f);
    // Element index = column * 4 + row: row 0 (clip x) reads axis `right`, row 1 axis `up`.
    view.m[std::size_t(right * 4 + 0)] = 1.0f / half(right);
    view.m[std::size_t(up * 4 + 1)] = 1.0f / half(up);
    view.m[std::size_t(depthAxis * 4 + 2)] = -1.0f / (100.0f * half(depthAxis));
    view.m[12] = -centre[right] / half(right);
    view.m[13] = -centre[up] / half(up);
    view.m[14] = centre[depthAxis] / (100.0f * half(depthAxis));
    view.m[15] = 1.0f;
    return view;
}

std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Models, ModelBounds, testing::ValuesIn(kCases), caseName);

TEST_P(ModelBounds, TheBoxHoldsEveryDrawnPixelAndIsNoMoreThanATenthLarger) {
    const Case& c = GetParam();
    const std::shared_ptr<Model> model = load(c);
    if (model == nullptr) GTEST_SKIP() << "test model " << c.source << " not installed (assimp-testmodels)";
    ModelInstance instance(model);
    const BoundingBox box = model->calculateBoundingBox();
    ASSERT_LE(box.min.x, box.max.x) << "empty box";
    SCOPED_TRACE(testing::Message() << "box (" << box.min.x << ", " << box.min.y << ", " << box.min.z
                                    << ") to (" << box.max.x << ", " << box.max.y << ", " << box.max.z
                                    << ")");
    const float largest = std::max({box.dimensions.x, box.dimensions.y, box.dimensions.z});
    const float size[3] = {box.dimensions.x, box.dimensions.y, box.dimensions.z};
    const char* const axisName = "xyz";
    // Along -z the frame shows x across and y up; along -x it shows z across and y up.
    const std::array<int, 3> views[] = {{0, 1, 2}, {2, 1, 0}};
    for (const auto& [right, up, depth] : views) {
        SCOPED_TRACE(testing::Message() << "view across " << axisName[right] << ", up " << axisName[up]);
        // A flat model seen edge-on draws (almost) nothing: that view has nothing to say.
        if (size[right] < 0.02f * largest) continue;
        const Mat4 view = viewOf(box, right, up, depth);
        const Rect drawn = drawnArea(instance, view);
        ASSERT_FALSE(drawn.empty()) << "nothing drawn inside the frame fitted to the box";
        // The box's pixel rectangle: 15 % of the frame to 85 % on a full axis (one pixel of slack for
        // rasterisation).
        const auto boxSpan = [&](int axis) {
            const float half = std::max(size[axis], 0.02f * largest) / 0.7f * 0.5f;
            const float extent = size[axis] / half * 0.5f * kSize;
            return std::pair{0.5f * (kSize - extent), 0.5f * (kSize + extent)};
        };
        const auto [bx0, bx1] = boxSpan(right);
        const auto [by0, by1] = boxSpan(up);
        EXPECT_GE(drawn.x0, bx0 - 1.5f) << "drawn left of the box";
        EXPECT_LE(drawn.x1, bx1 + 1.5f) << "drawn right of the box";
        EXPECT_GE(drawn.y0, by0 - 1.5f) << "drawn below the box";
        EXPECT_LE(drawn.y1, by1 + 1.5f) << "drawn above the box";
        // At most 10 % larger than the drawn pixels' extent (plus the pixel rounding).
        EXPECT_LE(bx1 - bx0, 1.1f * (drawn.x1 - drawn.x0 + 1.0f) + 2.0f)
            << "box " << bx0 << " to " << bx1 << " across, drawn " << drawn.x0 << " to " << drawn.x1;
        if (size[up] >= 0.02f * largest) {
            EXPECT_LE(by1 - by0, 1.1f * (drawn.y1 - drawn.y0 + 1.0f) + 2.0f)
                << "box " << by0 << " to " << by1 << " up, drawn " << drawn.y0 << " to " << drawn.y1;
        }
    }
}

} // namespace
