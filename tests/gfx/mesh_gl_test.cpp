// Drawing on a real context: a textured quad through Mesh, ShaderProgram and Texture2D, read back.
#include "velk/color.h"
#include "velk/error.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/shader.h"
#include "velk/gfx/texture.h"

#include "support/gl_context.h"
#include "support/message_of.h"

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using velk::test::messageOf;

namespace gl = velk::platform::gl;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::mesh::Mesh;
using velk::gfx::shader::ShaderProgram;
using velk::gfx::texture::Image;
using velk::gfx::texture::Texture2D;
using velk::gfx::texture::TextureFilter;
using Rgba = std::array<std::uint8_t, 4>;

const char* const vertexSource = R"(#version 330 core
in vec3 a_position;
in vec2 a_texCoord0;
out vec2 v_texCoord;
void main() {
    v_texCoord = a_texCoord0;
    gl_Position = vec4(a_position, 1.0);
}
)";

const char* const fragmentSource = R"(#version 330 core
in vec2 v_texCoord;
uniform sampler2D u_texture;
out vec4 f_color;
void main() { f_color = texture(u_texture, v_texCoord); }
)";

constexpr Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
constexpr Rgba clearColour{0, 0, 0, 0};

// A quad from (left, bottom) to (right, top) in clip space whose texture row t = 0 is at the top edge,
// so a picture whose first row is its top shows upright.
std::vector<float> quad(float left, float bottom, float right, float top) {
    return {left, bottom, 0, 0, 1, right, bottom, 0, 1, 1, right, top, 0, 1, 0, left, top, 0, 0, 0};
}

class MeshGl : public velk::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        program = std::make_unique<ShaderProgram>(vertexSource, fragmentSource);
        ASSERT_TRUE(program->isCompiled()) << program->log();
        mesh = std::make_shared<Mesh>(
            true, 4, 6, VertexAttributes{VertexAttribute::position(), VertexAttribute::texCoords(0)});
        mesh->setVertices(quad(-1, -1, 1, 1));
        mesh->setIndices(std::vector<int16_t>{0, 1, 2, 2, 3, 0});
    }

    void clear() {
        gl::glClearColor(0, 0, 0, 0);
        gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    void draw(const Texture2D& texture) {
        program->bind();
        program->setUniformi("u_texture", 0);
        gl::glActiveTexture(GL_TEXTURE0);
        texture.bind();
        mesh->render(*program, GL_TRIANGLES);
        program->end();
    }

    std::unique_ptr<ShaderProgram> program;
    std::shared_ptr<Mesh> mesh;
};

TEST_F(MeshGl, ATexturedQuadShowsTheFirstImageRowAtTheTop) {
    // 2 x 2 picture, rows from the top: red green / blue white.
    const std::string path = testing::TempDir() + "velk_mesh_gl_quad.png";
    const std::vector<std::uint8_t> pixels{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    ASSERT_NE(stbi_write_png(path.c_str(), 2, 2, 3, pixels.data(), 2 * 3), 0);
    const auto texture = Texture2D::load(path);

    velk::test::OffscreenTarget target(64, 64);
    clear();
    draw(*texture);
    const velk::test::Image image = target.read(); // row 0 is the bottom of the frame
    for (const auto& [x, y, expected] : {std::tuple{8, 56, red}, std::tuple{56, 56, green},
                                         std::tuple{8, 8, blue}, std::tuple{56, 8, white}}) {
        EXPECT_TRUE(image.near(x, y, expected)) << "pixel " << x << "," << y;
    }
    // Each quadrant is one texel with nearest filtering: every pixel of it has the texel's colour.
    velk::test::Image expected{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const Rgba& c = y >= 32 ? (x < 32 ? red : green) : (x < 32 ? blue : white);
            std::copy(c.begin(), c.end(), expected.rgba.begin() + (y * 64 + x) * 4);
        }
    EXPECT_LE(image.countDifferent(expected), 64u * 64u / 1000u);
}

TEST_F(MeshGl, VerticesSetWhileBoundReachTheMeshsBuffer) {
    auto texture = std::make_shared<Texture2D>(GL_TEXTURE_2D);
    texture->upload(std::make_shared<Image>(1, 1, std::vector<std::uint8_t>{255, 255, 255, 255}));
    velk::test::OffscreenTarget target(64, 64);
    clear();
    program->bind();
    program->setUniformi("u_texture", 0);
    gl::glActiveTexture(GL_TEXTURE0);
    texture->bind();
    mesh->bind(*program);
    // Another buffer takes the array-buffer binding; the mesh's upload must not land in it.
    GLuint other = 0;
    gl::glGenBuffers(1, &other);
    gl::glBindBuffer(GL_ARRAY_BUFFER, other);
    mesh->setVertices(quad(-1, -1, 0, 1)); // the left half only
    mesh->renderRange(*program, GL_TRIANGLES, 0, 6, false);
    mesh->unbind(*program);
    program->end();
    gl::glDeleteBuffers(1, &other);
    const velk::test::Image image = target.read();
    EXPECT_TRUE(image.near(16, 32, white));
    EXPECT_TRUE(image.near(48, 32, clearColour));
}

TEST_F(MeshGl, DisposingOneMeshsIndicesLeavesTheBoundMeshDrawing) {
    auto texture = std::make_shared<Texture2D>(GL_TEXTURE_2D);
    texture->upload(std::make_shared<Image>(1, 1, std::vector<std::uint8_t>{255, 255, 255, 255}));
    const VertexAttributes layout{VertexAttribute::position(), VertexAttribute::texCoords(0)};
    auto first = std::make_shared<Mesh>(true, 4, 6, layout);
    first->setVertices(quad(-1, -1, 0, 1)); // the left half
    first->setIndices(std::vector<int16_t>{0, 1, 2, 2, 3, 0});
    mesh->setVertices(quad(0, -1, 1, 1)); // the second mesh: the right half

    velk::test::OffscreenTarget target(64, 64);
    clear();
    program->bind();
    program->setUniformi("u_texture", 0);
    gl::glActiveTexture(GL_TEXTURE0);
    texture->bind();
    first->render(*program, GL_TRIANGLES); // both vertex arrays now hold their index buffers
    clear();
    mesh->bind(*program);
    first->indices().dispose();
    mesh->renderRange(*program, GL_TRIANGLES, 0, 6, false); // still bound: draws from its own indices
    mesh->unbind(*program);
    EXPECT_EQ(messageOf<velk::Exception>([&] { first->render(*program, GL_TRIANGLES); }),
              "index buffer used after dispose");
    program->end();

    const velk::test::Image image = target.read();
    EXPECT_TRUE(image.near(48, 32, white));
    EXPECT_TRUE(image.near(16, 32, clearColour));
}

TEST_F(MeshGl, AMipmapFilterSamplesMadeLevels) {
    // A 64 x 64 picture of one colour drawn 8 x 8: the minification reads the upper levels, which
    // must exist for the texture to be complete (an incomplete texture samples black).
    const Rgba colour{200, 120, 40, 255};
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 64 * 64; ++i) pixels.insert(pixels.end(), colour.begin(), colour.end());
    for (const bool filterFirst : {true, false}) {
        auto texture = std::make_shared<Texture2D>(GL_TEXTURE_2D);
        if (filterFirst) texture->setFilter(TextureFilter::MipMap, TextureFilter::Linear);
        texture->upload(std::make_shared<Image>(64, 64, pixels));
        if (!filterFirst) texture->setFilter(TextureFilter::LinearMipMapNearest, TextureFilter::Linear);

        mesh->setVertices(quad(-1, -1, -0.75f, -0.75f)); // 8 x 8 pixels in the corner
        velk::test::OffscreenTarget target(64, 64);
        clear();
        draw(*texture);
        const velk::test::Image image = target.read();
        EXPECT_TRUE(image.near(4, 4, colour))
            << (filterFirst ? "filter before upload" : "filter after upload");
        EXPECT_TRUE(image.near(40, 40, clearColour));
    }
}

TEST_F(MeshGl, PackedColoursArriveAsFourNormalisedBytesInMemoryOrder) {
    // Position and packed colour; the colour float carries the bits of green, 0x00FF00FF, which sit
    // in memory as the bytes 255, 0, 255, 0 and reach the shader as (1, 0, 1, 0).
    const char* const colourVertex = R"(#version 330 core
in vec3 a_position;
in vec4 a_color;
out vec4 v_color;
void main() {
    v_color = a_color;
    gl_Position = vec4(a_position, 1.0);
}
)";
    const char* const colourFragment = R"(#version 330 core
in vec4 v_color;
out vec4 f_color;
void main() { f_color = v_color; }
)";
    ShaderProgram colourProgram(colourVertex, colourFragment);
    ASSERT_TRUE(colourProgram.isCompiled()) << colourProgram.log();
    Mesh coloured(true, 4, 6, VertexAttributes{VertexAttribute::position(), VertexAttribute::colorPacked()});
    const float green = velk::color::Color::green().toFloatBits();
    coloured.setVertices(
        std::vector<float>{-1, -1, 0, green, 1, -1, 0, green, 1, 1, 0, green, -1, 1, 0, green});
    coloured.setIndices(std::vector<int16_t>{0, 1, 2, 2, 3, 0});

    velk::test::OffscreenTarget target(16, 16);
    clear();
    colourProgram.bind();
    coloured.render(colourProgram, GL_TRIANGLES);
    colourProgram.end();
    EXPECT_TRUE(target.read().near(8, 8, {255, 0, 255, 0}));
}

} // namespace
