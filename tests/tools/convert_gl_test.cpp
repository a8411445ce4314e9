// Converted third-party models drawn for real: each is converted, loaded by Model::load, posed, drawn
// with the default shader under an orthographic view fitted to it, and read back. Every vertex, placed
// on the CPU by velk's own node and bone matrices, lands on a covered pixel, and nothing is drawn
// outside the model's projected bounds. A model with more bones than the default shader's array is
// split into parts that draw the same picture as the unsplit model under a larger array.
#include "convert_support.h"

#include "velk/error.h"
#include "velk/gfx/animation.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/gfx/vertex_attributes.h"
#include "velk/platform/file.h"

#include "support/gl_context.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <array>
#include <limits>

namespace {

namespace gl = velk::platform::gl;
namespace ml = velk::gfx::modelloader;
namespace vc = velk::test::convert;
using velk::gfx::model::Model;
using velk::gfx::model::ModelInstance;
using velk::gfx::shader::DefaultShader;
using velk::gfx::shader::DefaultShaderProvider;
using velk::math::Mat4;
using velk::math::Vec3;

constexpr int kSize = 128;
constexpr std::array<std::uint8_t, 4> kBackground{255, 0, 255, 255};

std::shared_ptr<Model> convertAndLoad(const std::string& input, const vc::ScratchDirectory& out,
                                      std::vector<std::string> options = {},
                                      const std::string& name = "model.g3dj") {
    // In this process: a GL test process has the driver's threads, which a forked child would lack.
    options.push_back("--in-process");
    options.push_back(input);
    options.push_back(out / name);
    const vc::Outcome outcome = vc::convertInProcess(options);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto model = std::make_shared<Model>();
    model->load(ml::loadModelData(out / name));
    return model;
}

/// Poses the instance with its first animation at `fraction` of its length (rest pose without one).
void pose(ModelInstance& instance, float fraction) {
    if (instance.animations.empty()) return;
    const auto& animation = *instance.animations[0];
    velk::gfx::animation::applyAnimation(nullptr, 1.0f, animation, fraction * animation.duration);
    instance.calculateTransforms();
}

/// Every vertex the instance draws, placed as the default vertex stage places it: through the bone
/// matrices for skinned parts, through the world transform otherwise.
std::vector<Vec3> drawnVertices(ModelInstance& instance) {
    velk::gfx::renderable::RenderableList list;
    instance.getRenderables(list);
    std::vector<Vec3> out;
    for (const auto& item : list.items()) {
        const auto& attributes = item.mesh->vertexAttributes();
        const auto& floats = item.mesh->vertices().buffer();
        const std::int16_t* indices = item.mesh->indices().getBuffer();
        const std::size_t stride = static_cast<std::size_t>(attributes.vertexSize() / 4);
        const std::span<const Mat4> bones = list.bonesOf(item);
        std::vector<int> weights;
        for (int a = 0; a < attributes.size(); ++a)
            if (attributes.get(a).usage == velk::gfx::buffers::Usage::BoneWeight)
                weights.push_back(attributes.get(a).offset / 4);
        for (int k = 0; k < item.size; ++k) {
            const float* v = &floats[static_cast<std::uint16_t>(indices[item.offset + k]) * stride];
            Mat4 matrix = item.worldTransform;
            if (!weights.empty() && !bones.empty()) {
                Mat4 skinning;
                skinning.m.fill(0.0f);
                for (const int w : weights)
                    for (std::size_t e = 0; e < 16; ++e)
                        skinning.m[e] += v[w + 1] * bones[static_cast<std::size_t>(v[w])].m[e];
                matrix = item.worldTransform * skinning;
            }
            out.push_back(Vec3{v[0], v[1], v[2]}.mul(matrix));
        }
    }
    return out;
}


class ConvertDraw : public velk::test::GlTest {
protected:
    /// An orthographic view looking down -z that fits `points` with a margin.
    void fit(const std::vector<Vec3>& points) {
        Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                std::numeric_limits<float>::max()};
        Vec3 hi = lo * -1.0f;
        for (const Vec3& p : points) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        // Each axis stretched to the frame: a long thin model still fills it.
        const float halfX = std::max(hi.x - lo.x, 1e-3f) * 0.55f,
                    halfY = std::max(hi.y - lo.y, 1e-3f) * 0.55f;
        const float cx = (lo.x + hi.x) * 0.5f, cy = (lo.y + hi.y) * 0.5f;
        const float depth = std::max(hi.z - lo.z, 1.0f);
        camera.combined =
            Mat4::ortho(cx - halfX, cx + halfX, cy - halfY, cy + halfY, -hi.z - depth, -lo.z + depth);
    }

    /// Window pixel of a point under the fitted view.
    std::pair<float, float> pixel(const Vec3& p) const {
        const Vec3 clip = p.mul(camera.combined);
        return {(clip.x + 1.0f) * 0.5f * kSize, (clip.y + 1.0f) * 0.5f * kSize};
    }

    velk::test::Image draw(ModelInstance& instance, DefaultShader::Config config) {
        config.vertexShader = velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.vert");
        config.fragmentShader = velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.frag");
        velk::gfx::rendering::RenderableBatch batch(std::make_shared<DefaultShaderProvider>(config));
        velk::test::OffscreenTarget target(kSize, kSize);
        gl::glClearColor(1, 0, 1, 1);
        gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl::glEnable(GL_DEPTH_TEST);
        batch.begin(camera);
        batch.render(instance);
        batch.end();
        return target.read();
    }

    velk::gfx::camera::OrthographicCamera camera;
};

class ConvertDrawModel : public ConvertDraw, public testing::WithParamInterface<const char*> {};

std::string caseName(const testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(TestModels, ConvertDrawModel,
                         testing::Values("FBX/animation_with_skeleton.fbx", "FBX/huesitos.fbx",
                                         "glTF2/simple_skin/simple_skin.gltf", "X/anim_test.x",
                                         "glTF2/BoxTextured-glTF/BoxTextured.gltf",
                                         "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", "OBJ/spider.obj",
                                         "Collada/duck.dae"),
                         caseName);

TEST_P(ConvertDrawModel, CoversItsVerticesAndNothingOutsideItsBounds) {
    VELK_REQUIRE_MODEL(input, GetParam());
    vc::ScratchDirectory out;
    ModelInstance instance(convertAndLoad(input, out));
    pose(instance, 0.5f);
    const std::vector<Vec3> vertices = drawnVertices(instance);
    ASSERT_FALSE(vertices.empty());
    fit(vertices);

    // Both faces drawn: this checks where the geometry lands, whichever way the source winds it.
    DefaultShader::Config config;
    config.defaultCullFace = 0;
    const velk::test::Image image = draw(instance, config);

    // Each place once: a fan's tip is a vertex of many triangles.
    std::vector<std::array<float, 3>> places;
    for (const Vec3& v : vertices) places.push_back({v.x, v.y, v.z});
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    float x0 = kSize, y0 = kSize, x1 = 0, y1 = 0;
    std::size_t hits = 0;
    for (const auto& place : places) {
        const Vec3 v{place[0], place[1], place[2]};
        const auto [x, y] = pixel(v);
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        bool covered = false;
        for (int dy = -2; dy <= 2 && !covered; ++dy)
            for (int dx = -2; dx <= 2 && !covered; ++dx) {
                const int px = std::clamp(static_cast<int>(x) + dx, 0, kSize - 1);
                const int py = std::clamp(static_cast<int>(y) + dy, 0, kSize - 1);
                covered = !image.near(px, py, kBackground, 0);
            }
        hits += covered;
    }
    // Within two pixels: triangles thinner than a pixel (legs seen edge-on) leave gaps between the
    // pixel centres they cover, and the tip of a needle-thin cone may fall between them: one place in
    // a hundred may be missed.
    EXPECT_GE(hits * 100, places.size() * 99) << hits << " of " << places.size() << " vertex places covered";

    std::size_t outside = 0, inside = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const bool within = x >= x0 - 1 && x <= x1 + 1 && y >= y0 - 1 && y <= y1 + 1;
            if (!image.near(x, y, kBackground, 0)) ++(within ? inside : outside);
        }
    EXPECT_EQ(outside, 0u);
    EXPECT_GT(inside, static_cast<std::size_t>(kSize * kSize / 50));
    if (HasFailure()) velk::test::keepFrame(image, "convert_" + caseName({GetParam(), 0}));
}

// 13 bones against the default shader's 12: the converter's parts of at most 12 bones draw the picture
// that the unsplit model (one part of 13 bones) draws with a 64-bone shader. Tolerance: 5/255 per
// channel on at most 0.1% of the pixels.
TEST_F(ConvertDraw, PartsSplitAtTheBoneLimitDrawTheUnsplitPicture) {
    VELK_REQUIRE_MODEL(input, "FBX/animation_with_skeleton.fbx");
    vc::ScratchDirectory out;
    const auto split = convertAndLoad(input, out, {}, "split.g3dj");
    const auto whole = convertAndLoad(input, out, {"--max-bones", "64"}, "whole.g3dj");
    ASSERT_GT(split->meshParts.size(), 1u);
    ASSERT_EQ(whole->meshParts.size(), 1u);

    ModelInstance splitInstance(split), wholeInstance(whole);
    pose(splitInstance, 0.5f);
    pose(wholeInstance, 0.5f);
    fit(drawnVertices(wholeInstance));

    DefaultShader::Config large;
    large.numBones = 64;
    const velk::test::Image expected = draw(wholeInstance, large);
    const velk::test::Image actual = draw(splitInstance, DefaultShader::Config());
    std::size_t covered = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) covered += !expected.near(x, y, kBackground, 0);
    EXPECT_GT(covered, static_cast<std::size_t>(kSize * kSize / 50));
    EXPECT_LE(actual.countDifferent(expected, 5), static_cast<std::size_t>(kSize * kSize / 1000));
    if (HasFailure()) velk::test::keepFrame(actual, "convert_split_bones");

    // The unsplit part is more than the default shader's array holds.
    EXPECT_THROW(draw(wholeInstance, DefaultShader::Config()), velk::Exception);
}

} // namespace
