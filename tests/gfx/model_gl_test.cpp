// Models and instances drawn for real: model files load into a Model and two ModelInstances, which
// draw through the renderable batch with the default shader; the frame is read back.
#include "velk/gfx/camera.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/file.h"

#include "support/gl_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
namespace ml = velk::gfx::modelloader;
using velk::gfx::model::Model;
using velk::gfx::model::ModelInstance;
using velk::gfx::rendering::RenderableBatch;
using velk::gfx::shader::DefaultShaderProvider;
using velk::math::Mat4;
using velk::math::Vec3;
using Rgba = std::array<std::uint8_t, 4>;

constexpr int kSize = 64;
constexpr Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, black{0, 0, 0, 255};

// Builds a fresh Model from the file's loaded data and shares it, so that both instances in a test
// draw from one Model.
std::shared_ptr<Model> loadModel(const std::string& path) {
    auto model = std::make_shared<Model>();
    model->load(ml::loadModelData(path));
    return model;
}

std::string testModel(const char* name) {
    // VELK_SOURCE_DIR is a string literal, so it joins the directory text at compile time before
    // the model's file name is appended.
    return std::string(VELK_SOURCE_DIR "/tests/gfx/data/scene/") + name;
}

/// A black picture with rectangles given in clip coordinates (pixel = 32 + 32 x, row 0 at the bottom).
struct Expected {
    // The pixel bytes start as all zero, including alpha, so the constructor fills every pixel
    // with opaque black to match the cleared frame.
    velk::test::Image image{kSize, kSize, std::vector<std::uint8_t>(kSize* kSize * 4)};
    Expected() {
        for (std::size_t i = 0; i < image.rgba.size(); i += 4)
            std::copy(black.begin(), black.end(), image.rgba.begin() + i);
    }
    // Fills the half-open pixel range [pixel(x0), pixel(x1)) × [pixel(y0), pixel(y1)). For
    // example, x from -0.75 to -0.25 gives columns 8 to 23, and y from -0.75 to -0.25 gives rows 8
    // to 23. It returns itself so that calls can be chained.
    Expected& rect(float x0, float y0, float x1, float y1, const Rgba& colour) {
        // The cast truncates toward zero. For c in [-1, 1] the result is never negative, so this
        // is a floor and c = 1 maps to 64, one past the last pixel.
        auto pixel = [](float c) { return static_cast<int>(32.0f + 32.0f * c); };
        for (int y = pixel(y0); y < pixel(y1); ++y)
            for (int x = pixel(x0); x < pixel(x1); ++x)
                std::copy(colour.begin(), colour.end(), image.rgba.begin() + (y * kSize + x) * 4);
        return *this;
    }
};

class ModelGl : public velk::test::GlTest {
protected:
    // Clears colour and depth, then draws each instance between begin and end with the fixture's
    // camera. The frame is read back before the offscreen target goes out of scope.
    velk::test::Image draw(std::initializer_list<ModelInstance*> instances) {
        velk::test::OffscreenTarget target(kSize, kSize);
        gl::glClearColor(0, 0, 0, 1);
        gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        batch.begin(camera);
        for (ModelInstance* instance : instances) batch.render(*instance);
        batch.end();
        return target.read();
    }

    void SetUp() override {
        GlTest::SetUp();
        // With an identity combined matrix, instance coordinates are clip coordinates, which lets
        // Expected name its rectangles directly in them.
        camera.combined = Mat4::identity(); // world = clip space
    }

    velk::gfx::camera::OrthographicCamera camera;
    // One batch per fixture, with its default shader built from the vertex and fragment sources in
    // the source tree.
    RenderableBatch batch{std::make_shared<DefaultShaderProvider>(
        velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.vert"),
        velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.frag"))};
};

TEST_F(ModelGl, RigidInstancesDrawEveryNodeWhereTheTreePutsIt) {
    const auto model = loadModel(testModel("rigid.g3dj"));
    ModelInstance lower(model), upper(model);
    lower.transform = Mat4::translation(0, -0.5f, 0);
    upper.transform = Mat4::translation(0, 0.5f, 0);

    const velk::test::Image image = draw({&lower, &upper});

    Expected expected;
    // Each instance should show a red square left of centre and a blue one right of it, each 0.5
    // wide and centred on the instance's y. For y = 0.5, rows pixel(0.25) = 40 to pixel(0.75) = 48
    // are filled.
    for (float y : {-0.5f, 0.5f})
        expected.rect(-0.75f, y - 0.25f, -0.25f, y + 0.25f, red)
            .rect(0.25f, y - 0.25f, 0.75f, y + 0.25f, blue);
    // Allows 4096 / 1000 = 4 differing pixels (integer division) for rasterisation at the
    // rectangle edges.
    EXPECT_LE(image.countDifferent(expected.image), kSize * kSize / 1000u);
}

TEST_F(ModelGl, SkinnedInstancesFollowTheirOwnBones) {
    const auto model = loadModel(testModel("skinned.g3dj"));
    ModelInstance rest(model), stretched(model);
    rest.transform = Mat4::translation(-0.5f, 0, 0);
    stretched.transform = Mat4::translation(0.5f, 0, 0);
    // The tip bone moves up by 0.5: the strip's upper edge follows it, in this instance only.
    velk::gfx::node::getNode(stretched.nodes, "tip", true, false)->translation = {0, 1.0f, 0};
    // Recomputes the instance's global transforms and bone matrices after the tip edit. Without
    // this the draw would still use the rest pose.
    stretched.calculateTransforms();

    const velk::test::Image image = draw({&rest, &stretched});

    Expected expected;
    // Both strips start at y = -0.5. The resting one ends at 0, while the stretched one reaches
    // 0.5, and only in the right-hand instance.
    expected.rect(-0.75f, -0.5f, -0.25f, 0.0f, green).rect(0.25f, -0.5f, 0.75f, 0.5f, green);
    EXPECT_LE(image.countDifferent(expected.image), kSize * kSize / 1000u);
}

// The sample's model files: both load, and two instances side by side each cover part of the frame.
TEST_F(ModelGl, SampleModelsDrawTwoInstancesEach) {
    // Every .g3dj file in the data directory is loaded and checked in turn. SCOPED_TRACE names the
    // file in any failure.
    for (const auto& entry : std::filesystem::directory_iterator(VELK_SOURCE_DIR "/data")) {
        if (entry.path().extension() != ".g3dj") continue;
        SCOPED_TRACE(entry.path().string());
        const auto model = loadModel(entry.path().string());
        ModelInstance left(model), right(model);

        // Fit an orthographic view around the rest-pose vertices placed by their nodes.
        velk::gfx::renderable::RenderableList list;
        // The instance is still unposed with an identity transform, so the renderables' world
        // transforms place the rest-pose vertices.
        left.getRenderables(list);
        ASSERT_FALSE(list.empty());
        Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                std::numeric_limits<float>::max()};
        // hi starts at -max, so the first vertex sets both bounds.
        Vec3 hi = lo * -1.0f;
        for (const auto& r : list.items()) {
            auto& mesh = *r.mesh;
            const auto& floats = mesh.vertices().buffer();
            // vertexSize is in bytes, so dividing by 4 gives floats per vertex. The first three
            // floats of each vertex are taken as its position.
            const std::size_t stride = static_cast<std::size_t>(mesh.vertexAttributes().vertexSize() / 4);
            // A trailing run shorter than one vertex is skipped rather than read past the buffer.
            for (std::size_t v = 0; v + stride <= floats.size(); v += stride) {
                const Vec3 p = Vec3{floats[v], floats[v + 1], floats[v + 2]}.mul(r.worldTransform);
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            }
        }
        const float width = hi.x - lo.x;
        // The right instance starts 1.25 widths to the right, leaving a gap of a quarter width
        // between the two.
        right.transform = Mat4::translation(width * 1.25f, 0, 0);
        // Depth is at least 1, so a flat model still gets a non-empty near-to-far range.
        const float depth = std::max(hi.z - lo.z, 1.0f);
        // The view spans lo.x - 0.1w to hi.x + 1.35w, 2.45 widths in all. The left instance lands
        // at about pixels 3 to 29 and the right at about 35 to 61, so each sits in its own half.
        // The z bounds are negated, with a margin of depth on each side.
        camera.combined =
            Mat4::ortho(lo.x - 0.1f * width, hi.x + 1.35f * width, lo.y, hi.y, -hi.z - depth, -lo.z + depth);

        const velk::test::Image image = draw({&left, &right});

        std::size_t covered[2] = {0, 0};
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (!image.near(x, y, black)) ++covered[x < kSize / 2 ? 0 : 1];
        // Each half must have more than 4096 / 20 = 204 non-black pixels.
        EXPECT_GT(covered[0], kSize * kSize / 20u) << "left instance";
        EXPECT_GT(covered[1], kSize * kSize / 20u) << "right instance";
    }
}

} // namespace
