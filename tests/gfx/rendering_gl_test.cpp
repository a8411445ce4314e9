// The render pipeline on a real context: the default shader sources compile for every layout the
// model reader can make, and renderables drawn through RenderableBatch and DefaultShaderProvider are
// read back.
#include "velk/error.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/gfx/texture.h"
#include "velk/platform/file.h"

#include "support/gl_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::material::Material;
using velk::gfx::material::TextureAttribute;
using velk::gfx::mesh::Mesh;
using velk::gfx::renderable::IRenderableProvider;
using velk::gfx::renderable::Renderable;
using velk::gfx::renderable::RenderableList;
using velk::gfx::renderable::RenderablePool;
using velk::gfx::rendering::RenderableBatch;
using velk::gfx::shader::DefaultShader;
using velk::gfx::shader::DefaultShaderProvider;
using velk::gfx::texture::Texture2D;
using velk::math::Mat4;
using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
constexpr Rgba black{0, 0, 0, 255};

std::shared_ptr<DefaultShaderProvider> defaultProvider() {
    return std::make_shared<DefaultShaderProvider>(
        velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.vert"),
        velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.frag"));
}

std::shared_ptr<Texture2D> texture(int width, int height, std::vector<std::uint8_t> rgba) {
    auto result = std::make_shared<Texture2D>(GL_TEXTURE_2D);
    result->upload(std::make_shared<velk::gfx::texture::Image>(width, height, std::move(rgba)));
    return result;
}

// Writes `image` (row 0 at the bottom) as a PNG next to the build, for a person to look at when a
// comparison failed.
void keepFrame(const velk::test::Image& image, const std::string& name) {
    const std::string path = VELK_BINARY_DIR "/" + name + ".png";
    const int stride = image.width * 4;
    stbi_write_png(path.c_str(), image.width, image.height, 4,
                   image.rgba.data() + static_cast<std::ptrdiff_t>(stride) * (image.height - 1), -stride);
    ADD_FAILURE() << "actual frame written to " << path;
}

// Hands the batch one pooled renderable filled by `fill` per call.
class OneRenderable : public IRenderableProvider {
public:
    explicit OneRenderable(std::function<void(Renderable&)> fill) : fill_(std::move(fill)) {}
    void getRenderables(RenderableList& renderables, RenderablePool& pool) override {
        auto r = pool.obtain();
        fill_(*r);
        renderables.push_back(std::move(r));
    }

private:
    std::function<void(Renderable&)> fill_;
};

class RenderingGl : public velk::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        camera.combined = Mat4::identity(); // world = clip space
    }

    velk::test::Image drawOnce(RenderableBatch& batch, IRenderableProvider& provider) {
        velk::test::OffscreenTarget target(64, 64);
        gl::glClearColor(0, 0, 0, 1);
        gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        batch.begin(camera);
        batch.render(provider);
        batch.end();
        return target.read();
    }

    velk::gfx::camera::OrthographicCamera camera;
};

TEST_F(RenderingGl, EveryLayoutTheModelReaderMakesCompilesAndLinksWithTheBuiltInSources) {
    auto provider = std::make_shared<DefaultShaderProvider>();
    auto diffuse = texture(1, 1, {255, 255, 255, 255});
    auto textured = std::make_shared<Material>("textured");
    textured->set(TextureAttribute::createDiffuse(diffuse));
    auto plain = std::make_shared<Material>("plain");
    const std::vector<Mat4> bones(2, Mat4::identity());

    // Bit i of `combination` switches one choice: normal, packed colour, unpacked colour, texture
    // coordinates, bones, diffuse texture; bone weight units 0 to 4 on top.
    for (int combination = 0; combination < 64; ++combination)
        for (int boneWeights = 0; boneWeights <= 4; ++boneWeights) {
            auto on = [combination](int bit) { return (combination >> bit & 1) != 0; };
            std::vector<VertexAttribute> layout{VertexAttribute::position()};
            if (on(0)) layout.push_back(VertexAttribute::normal());
            if (on(1)) layout.push_back(VertexAttribute::colorPacked());
            if (on(2)) layout.push_back(VertexAttribute::colorUnpacked());
            if (on(3)) layout.push_back(VertexAttribute::texCoords(0));
            for (int unit = 0; unit < boneWeights; ++unit)
                layout.push_back(VertexAttribute::boneWeight(unit));
            Renderable r;
            r.meshPart.set("part", std::make_shared<Mesh>(true, 3, 0, VertexAttributes(layout)), 0, 3,
                           GL_TRIANGLES);
            if (on(4)) r.bones = bones;
            r.material = on(5) ? textured : plain;
            SCOPED_TRACE(testing::Message()
                         << "combination " << combination << ", bone weights " << boneWeights);
            try {
                provider->getShader(r);
            } catch (const velk::FatalError& error) {
                ADD_FAILURE() << error.message();
            }
        }
}

TEST_F(RenderingGl, ACompileErrorNamesTheLineOfTheConfiguredSource) {
    // Line 3 of the configured vertex text is wrong; the generated definitions come in front of it.
    DefaultShaderProvider provider("in vec3 a_position;\nvoid main() {\n    gl_Position = undeclared;\n}\n",
                                   std::string(DefaultShader::defaultFragmentShader()));
    Renderable r;
    r.meshPart.set("part", std::make_shared<Mesh>(true, 3, 0, VertexAttributes({VertexAttribute::position(),
                                                                                VertexAttribute::normal()})),
                   0, 3, GL_TRIANGLES);
    r.material = std::make_shared<Material>("plain");
    try {
        provider.getShader(r);
        ADD_FAILURE() << "a source with an undeclared name compiled";
    } catch (const velk::AssertError& error) {
        EXPECT_THAT(error.message(), testing::ContainsRegex("0:3[(:]")) << error.message();
        EXPECT_THAT(error.message(), testing::HasSubstr("undeclared")) << error.message();
    }
}

TEST_F(RenderingGl, ATexturedQuadShowsItsTexelsWhereTheyBelong) {
    // 2 x 2 picture, rows from the top: red green / blue white.
    auto picture = texture(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    auto material = std::make_shared<Material>("quad");
    material->set(TextureAttribute::createDiffuse(picture));
    auto mesh = std::make_shared<Mesh>(
        true, 4, 6, VertexAttributes{VertexAttribute::position(), VertexAttribute::texCoords(0)});
    // Counter-clockwise, texture row t = 0 at the top edge.
    mesh->setVertices(std::vector<float>{-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, 1, 1, 0, 1, 0, -1, 1, 0, 0, 0});
    mesh->setIndices(std::vector<std::int16_t>{0, 1, 2, 2, 3, 0});
    OneRenderable quad([&](Renderable& r) {
        r.meshPart.set("quad", mesh, 0, 6, GL_TRIANGLES);
        r.material = material;
    });
    RenderableBatch batch(defaultProvider());

    const velk::test::Image image = drawOnce(batch, quad);

    velk::test::Image expected{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const Rgba& c = y >= 32 ? (x < 32 ? red : green) : (x < 32 ? blue : white);
            std::copy(c.begin(), c.end(), expected.rgba.begin() + (y * 64 + x) * 4);
        }
    EXPECT_LE(image.countDifferent(expected), 64u * 64u / 1000u);
    if (HasFailure()) keepFrame(image, "rendering_gl_textured_quad");
}

TEST_F(RenderingGl, ATwoBoneStripBendsWhereItsSecondBoneTurns) {
    // A vertical strip of two segments, x in [-0.1, 0.1]: the lower one (y -0.8 to 0) follows bone 0,
    // the upper one (y 0 to 0.8) bone 1. Vertex: position, then (bone index, weight).
    auto mesh = std::make_shared<Mesh>(
        true, 8, 12, VertexAttributes{VertexAttribute::position(), VertexAttribute::boneWeight(0)});
    mesh->setVertices(std::vector<float>{-0.1f, -0.8f, 0, 0, 1, 0.1f,  -0.8f, 0, 0, 1, 0.1f, 0.0f, 0, 0, 1,
                                         -0.1f, 0.0f,  0, 0, 1, -0.1f, 0.0f,  0, 1, 1, 0.1f, 0.0f, 0, 1, 1,
                                         0.1f,  0.8f,  0, 1, 1, -0.1f, 0.8f,  0, 1, 1});
    mesh->setIndices(std::vector<std::int16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4});
    // Bone 1 turns 90 degrees counter-clockwise about z at the joint (the origin).
    const std::vector<Mat4> bones{Mat4::identity(), Mat4(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)};
    auto material = std::make_shared<Material>("strip");
    OneRenderable strip([&](Renderable& r) {
        r.meshPart.set("strip", mesh, 0, 12, GL_TRIANGLES);
        r.material = material;
        r.bones = bones;
    });
    RenderableBatch batch(defaultProvider());

    const velk::test::Image image = drawOnce(batch, strip);

    // Clip (x, y) -> pixel (32 + 32x, 32 + 32y).
    EXPECT_TRUE(image.near(32, 12, white)) << "lower segment stays";
    EXPECT_TRUE(image.near(16, 32, white)) << "upper segment points left";
    EXPECT_TRUE(image.near(32, 52, black)) << "nothing left above the joint";
    EXPECT_TRUE(image.near(48, 32, black));
    if (HasFailure()) keepFrame(image, "rendering_gl_bent_strip");
}

} // namespace
