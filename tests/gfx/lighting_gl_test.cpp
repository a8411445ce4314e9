// The default shader's lighting on a real context: a white quad facing (1, 0, 1) drawn through the
// renderable batch under several world scales; its lit grey is read back. Normals go through the
// normal matrix (the inverse transpose of the world transform), so a non-uniform scale turns them
// the way it turns the surface.
#include "velk/gfx/camera.h"
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/file.h"

#include "support/gl_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::material::Material;
using velk::gfx::mesh::Mesh;
using velk::gfx::renderable::IRenderableProvider;
using velk::gfx::renderable::RenderableList;
using velk::gfx::rendering::RenderableBatch;
using velk::gfx::shader::DefaultShaderProvider;
using velk::math::Mat4;

struct ScaleCase {
    const char* name;
    float x, y, z;
    std::uint8_t grey; // 255 × (0.4 + 0.6 × max(0, n · toLight)), n the inverse-transposed normal
};

void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.name; }

class Lighting : public velk::test::GlTest, public testing::WithParamInterface<ScaleCase> {};

// The quad in the plane x + z = 0, counter-clockwise from the front, normal (1, 0, 1) / √2.
class Quad : public IRenderableProvider {
public:
    explicit Quad(const Mat4& world) : world_(world) {
        mesh_->setVertices(std::vector<float>{-0.5f, -0.5f, 0.5f,  1, 0, 1, 0.5f,  -0.5f, -0.5f, 1, 0, 1,
                                              0.5f,  0.5f,  -0.5f, 1, 0, 1, -0.5f, 0.5f,  0.5f,  1, 0, 1});
        mesh_->setIndices(std::vector<std::int16_t>{0, 1, 2, 2, 3, 0});
    }
    void getRenderables(RenderableList& renderables) override {
        velk::gfx::mesh::MeshPart part;
        part.set("quad", mesh_, 0, 6, GL_TRIANGLES);
        renderables.hold(mesh_);
        renderables.hold(material_);
        renderables.add(world_, part, material_.get());
    }

private:
    Mat4 world_;
    std::shared_ptr<Mesh> mesh_ = std::make_shared<Mesh>(
        true, 4, 6, VertexAttributes{VertexAttribute::position(), VertexAttribute::normal()});
    std::shared_ptr<Material> material_ = std::make_shared<Material>("white");
};

TEST_P(Lighting, TheNormalFollowsTheInverseTransposeOfTheWorldScale) {
    const ScaleCase& c = GetParam();
    RenderableBatch batch(std::make_shared<DefaultShaderProvider>(
        velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.vert"),
        velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.frag")));
    velk::gfx::camera::OrthographicCamera camera;
    camera.combined = Mat4::identity(); // world = clip space
    Quad quad(Mat4::scale(c.x, c.y, c.z));

    velk::test::OffscreenTarget target(64, 64);
    gl::glClearColor(0, 0, 0, 1);
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    batch.begin(camera);
    batch.render(quad);
    batch.end();
    const velk::test::Image image = target.read();

    EXPECT_TRUE(image.near(32, 32, {c.grey, c.grey, c.grey, 255}))
        << "lit grey " << int(image.at(32, 32)[0]) << ", expected " << int(c.grey);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, Lighting,
    testing::Values(ScaleCase{"Unscaled", 1, 1, 1, 203}, ScaleCase{"UniformHalf", 0.5f, 0.5f, 0.5f, 203},
                    // mat3(world) would give 198 and 178: the two swap.
                    ScaleCase{"NarrowInX", 0.25f, 1, 1, 178}, ScaleCase{"FlatInZ", 1, 1, 0.25f, 198}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

} // namespace
