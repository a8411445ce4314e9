// The render pipeline on a real context: the default shader sources compile for every layout the
// model reader can make, and renderables drawn through RenderableBatch and DefaultShaderProvider are
// read back.
#include "velk/error.h"
#include "velk/gfx/batch.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/default_shader.h"
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader.h"
#include "velk/gfx/shader_provider.h"
#include "velk/gfx/texture.h"
#include "velk/platform/file.h"

#include "gfx/sized_graphics.h"
#include "support/gl_context.h"
#include "support/message_of.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::material::Material;
using velk::gfx::material::TextureAttribute;
using velk::gfx::mesh::Mesh;
using velk::gfx::renderable::Renderable;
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


std::shared_ptr<Mesh> texturedQuadMesh() {
    auto mesh = std::make_shared<Mesh>(
        true, 4, 6, VertexAttributes{VertexAttribute::position(), VertexAttribute::texCoords(0)});
    // Counter-clockwise, texture row t = 0 at the top edge.
    mesh->setVertices(std::vector<float>{-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, 1, 1, 0, 1, 0, -1, 1, 0, 0, 0});
    mesh->setIndices(std::vector<std::int16_t>{0, 1, 2, 2, 3, 0});
    return mesh;
}

// Fills `rgba` (row 0 at the bottom) with the 2 x 2 test picture stretched over 64 x 64: red green
// on top, blue white below.
velk::test::Image expectedPicture() {
    velk::test::Image expected{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const Rgba& c = y >= 32 ? (x < 32 ? red : green) : (x < 32 ? blue : white);
            std::copy(c.begin(), c.end(), expected.rgba.begin() + (y * 64 + x) * 4);
        }
    return expected;
}

std::shared_ptr<Texture2D> picture() {
    return texture(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
}

// The textured quad filling the view, its material showing `picture()`.
Renderable pictureQuad() {
    auto material = std::make_shared<Material>("quad");
    material->set(TextureAttribute::createDiffuse(picture()));
    Renderable quad;
    quad.meshPart.set("quad", texturedQuadMesh(), 0, 6, GL_TRIANGLES);
    quad.material = material;
    quad.worldTransform = Mat4::identity();
    return quad;
}

class RenderingGl : public velk::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        camera.combined = Mat4::identity(); // world = clip space
    }

    velk::test::Image drawOnce(RenderableBatch& batch, const std::vector<const Renderable*>& renderables) {
        velk::test::OffscreenTarget target(64, 64);
        gl::glClearColor(0, 0, 0, 1);
        gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        batch.begin(camera);
        for (const Renderable* r : renderables) batch.render(*r);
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
            EXPECT_EQ(velk::test::messageOf<velk::FatalError>([&] {
                          provider->getShader({&r.meshPart.mesh->vertexAttributes(), r.material->mask(), 0,
                                               static_cast<std::uint32_t>(r.bones.size())});
                      }),
                      velk::test::kNothingRaised);
        }
}

TEST_F(RenderingGl, ACompileErrorNamesTheLineOfTheConfiguredSource) {
    // Line 3 of the configured vertex text is wrong; the generated definitions come in front of it.
    DefaultShaderProvider provider("in vec3 a_position;\nvoid main() {\n    gl_Position = undeclared;\n}\n",
                                   std::string(DefaultShader::defaultFragmentShader()));
    Renderable r;
    r.meshPart.set(
        "part",
        std::make_shared<Mesh>(true, 3, 0,
                               VertexAttributes({VertexAttribute::position(), VertexAttribute::normal()})),
        0, 3, GL_TRIANGLES);
    r.material = std::make_shared<Material>("plain");
    const std::string message = velk::test::messageOf<velk::AssertError>([&] { provider.getShader(r); });
    EXPECT_THAT(message, testing::ContainsRegex("0:3[(:]"));
    EXPECT_THAT(message, testing::HasSubstr("undeclared"));
}

TEST_F(RenderingGl, ATexturedQuadShowsItsTexelsWhereTheyBelong) {
    Renderable quad = pictureQuad();
    RenderableBatch batch(defaultProvider());

    const velk::test::Image image = drawOnce(batch, {&quad});

    EXPECT_LE(image.countDifferent(expectedPicture()), 64u * 64u / 1000u);
    if (HasFailure()) velk::test::keepFrame(image, "rendering_gl_textured_quad");
}

TEST_F(RenderingGl, ATexturedQuadAfterOneInATexturedEnvironmentStillShowsItsTexels) {
    // The first quad's environment carries a diffuse texture, its material none: the code it gets has
    // no texture, and that shader must not be reused for the textured quad drawn next.
    auto environment = std::make_shared<velk::gfx::material::Environment>();
    environment->set(TextureAttribute::createDiffuse(texture(1, 1, {255, 255, 255, 255})));
    auto plain = std::make_shared<Material>("plain");
    auto textured = std::make_shared<Material>("textured");
    textured->set(TextureAttribute::createDiffuse(picture()));
    Renderable first, quad;
    first.meshPart.set("first", texturedQuadMesh(), 0, 6, GL_TRIANGLES);
    first.material = plain;
    first.environment = environment;
    first.worldTransform = Mat4::scale(0.01f, 0.01f, 1.0f); // a speck in the middle
    quad.meshPart.set("quad", texturedQuadMesh(), 0, 6, GL_TRIANGLES);
    quad.material = textured;
    quad.worldTransform = Mat4::identity();
    RenderableBatch batch(defaultProvider());

    drawOnce(batch, {&first});
    const velk::test::Image image = drawOnce(batch, {&quad});

    EXPECT_LE(image.countDifferent(expectedPicture()), 64u * 64u / 1000u);
    if (HasFailure()) velk::test::keepFrame(image, "rendering_gl_textured_after_environment");
}

TEST_F(RenderingGl, AMeshDrawnThroughTheBatchStillDrawsOnItsOwn) {
    // The batch draws a mesh it was handed without changing how the mesh binds itself: a direct
    // draw afterwards binds around the draw as before.
    Renderable quad = pictureQuad();
    auto provider = defaultProvider();
    RenderableBatch batch(provider);
    drawOnce(batch, {&quad});

    velk::test::OffscreenTarget target(64, 64);
    gl::glClearColor(0, 0, 0, 1);
    gl::glClear(GL_COLOR_BUFFER_BIT);
    auto& shader = dynamic_cast<velk::gfx::shader::DefaultShader&>(
        provider->getShader({&quad.meshPart.mesh->vertexAttributes(), quad.material->mask(), 0, 0}));
    shader.program()->bind();
    shader.program()->setUniformMatrix("u_projViewTrans", Mat4::identity());
    shader.program()->setUniformMatrix("u_worldTrans", Mat4::identity());
    gl::glActiveTexture(GL_TEXTURE0);
    quad.material->get<TextureAttribute>(TextureAttribute::Diffuse)->descriptor.texture->bind();
    shader.program()->setUniformi("u_diffuseTexture", 0);
    shader.program()->setUniformf("u_diffuseUVTransform", 0.0f, 0.0f, 1.0f, 1.0f);
    quad.meshPart.mesh->render(*shader.program(), GL_TRIANGLES);
    shader.program()->end();
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const velk::test::Image image = target.read();
    EXPECT_LE(image.countDifferent(expectedPicture()), 64u * 64u / 1000u);
    if (HasFailure()) velk::test::keepFrame(image, "rendering_gl_direct_after_batch");
}

TEST_F(RenderingGl, AFrameThatFailsWhileDrawingLeavesTheNextSpritePassDrawing) {
    // The quad's mesh is disposed between render and end: drawing it raises once the shader bracket
    // has turned culling and the depth test on and bound its program. The sprites drawn next must
    // still show (with culling left on, their quads would be culled away).
    velk::test::PublishedGraphics graphics{64, 64};
    Renderable quad = pictureQuad();
    RenderableBatch batch(defaultProvider());

    velk::test::OffscreenTarget target(64, 64);
    gl::glClearColor(0, 0, 0, 1);
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    batch.begin(camera);
    batch.render(quad);
    quad.meshPart.mesh->dispose();
    EXPECT_THROW(batch.end(), velk::Exception);

    auto whiteTexture = texture(1, 1, {255, 255, 255, 255});
    velk::gfx::batch::SpriteBatch sprites(16);
    sprites.begin();
    sprites.draw(*whiteTexture, 16, 16, 32, 32);
    sprites.end();
    const velk::test::Image image = target.read();
    EXPECT_TRUE(image.near(32, 32, white)) << "the sprite was not drawn";
    EXPECT_TRUE(image.near(8, 8, black));
    if (HasFailure()) velk::test::keepFrame(image, "rendering_gl_sprites_after_failed_frame");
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
    Renderable strip;
    strip.meshPart.set("strip", mesh, 0, 12, GL_TRIANGLES);
    strip.material = material;
    strip.bones = bones;
    strip.worldTransform = Mat4::identity();
    RenderableBatch batch(defaultProvider());

    const velk::test::Image image = drawOnce(batch, {&strip});

    // Clip (x, y) -> pixel (32 + 32x, 32 + 32y).
    EXPECT_TRUE(image.near(32, 12, white)) << "lower segment stays";
    EXPECT_TRUE(image.near(16, 32, white)) << "upper segment points left";
    EXPECT_TRUE(image.near(32, 52, black)) << "nothing left above the joint";
    EXPECT_TRUE(image.near(48, 32, black));
    if (HasFailure()) velk::test::keepFrame(image, "rendering_gl_bent_strip");
}

// ---------------------------------------------------------------------------------------------
// See-through parts

// A flat square of side 2 in the z = 0 plane, facing +z; placed by its renderable's world transform.
std::shared_ptr<Mesh> squareMesh() {
    auto mesh = std::make_shared<Mesh>(true, 4, 6, VertexAttributes{VertexAttribute::position()});
    mesh->setVertices(std::vector<float>{-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0});
    mesh->setIndices(std::vector<std::int16_t>{0, 1, 2, 2, 3, 0});
    return mesh;
}

// A square of colour `rgba` at `world`; half see-through when `opacity` is below 1.
Renderable square(std::uint32_t rgba, Mat4 world, float opacity = 1.0f) {
    auto material = std::make_shared<Material>("square");
    material->set(velk::gfx::material::ColorAttribute::createDiffuse(velk::color::Color(rgba)));
    if (opacity < 1.0f) material->set(std::make_shared<velk::gfx::material::BlendingAttribute>(opacity));
    Renderable r;
    r.meshPart.set("square", squareMesh(), 0, 6, GL_TRIANGLES);
    r.material = material;
    r.worldTransform = world;
    return r;
}

// A 2 x 2 orthographic view along the z axis from z = 5 (looking down -z) or from z = -5 (looking
// up +z, so world x grows to the left of the picture).
velk::gfx::camera::OrthographicCamera cameraOnZ(float z) {
    velk::gfx::camera::OrthographicCamera camera(2.0f, 2.0f);
    camera.position = {0.0f, 0.0f, z};
    camera.direction = {0.0f, 0.0f, z > 0.0f ? -1.0f : 1.0f};
    camera.update();
    return camera;
}

// Glass seen from both sides: no face culling.
std::shared_ptr<DefaultShaderProvider> doubleSidedProvider() {
    DefaultShader::Config config(velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.vert"),
                                 velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.frag"));
    config.defaultCullFace = 0;
    return std::make_shared<DefaultShaderProvider>(config);
}

// Whether pixel (x, y) shows the colour `rgb` (within 5/255 per channel); alpha is not looked at, as
// blending also mixes the framebuffer's alpha.
testing::AssertionResult shows(const velk::test::Image& image, int x, int y, Rgba rgb) {
    const Rgba pixel = image.at(x, y);
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(pixel[c]) - int(rgb[c])) > 5)
            return testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") is " << int(pixel[0]) << " " << int(pixel[1]) << " "
                   << int(pixel[2]) << ", expected " << int(rgb[0]) << " " << int(rgb[1]) << " "
                   << int(rgb[2]);
    return testing::AssertionSuccess();
}

velk::test::Image drawSeen(RenderableBatch& batch, const velk::gfx::camera::Camera& camera,
                           const std::vector<const Renderable*>& renderables) {
    velk::test::OffscreenTarget target(64, 64);
    gl::glClearColor(0, 0, 0, 1);
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    batch.begin(camera);
    for (const Renderable* r : renderables) batch.render(*r);
    batch.end();
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return target.read();
}

TEST_F(RenderingGl, AHalfSeeThroughPaneDrawnBeforeTheWallBehindItShowsTheWall) {
    // A blue pane (half opacity) covering the middle, one unit in front of a red wall filling the
    // view; the pane arrives first.
    const Renderable pane = square(0x0000FFFFu, Mat4::scale(0.5f, 0.5f, 1.0f), 0.5f);
    const Renderable wall = square(0xFF0000FFu, Mat4::translation(0.0f, 0.0f, -1.0f));
    RenderableBatch batch(defaultProvider());

    const velk::test::Image image = drawSeen(batch, cameraOnZ(5.0f), {&pane, &wall});

    EXPECT_TRUE(shows(image, 32, 32, {128, 0, 128, 255})) << "the wall shows through the pane";
    EXPECT_TRUE(shows(image, 4, 4, red)) << "the wall around the pane";
    if (HasFailure()) velk::test::keepFrame(image, "rendering_gl_pane_before_wall");
}

TEST_F(RenderingGl, TwoOverlappingPanesBlendNearestLastSeenFromEitherSide) {
    // A red pane at z = -0.5 reaching from x = -0.75 to 0.25 and a blue one at z = 0.5 from x = -0.25
    // to 0.75, both half see-through, always arriving red first. Where they overlap (the middle of
    // the picture) the nearer one is laid over the farther: 0.5 near + 0.25 far on black.
    const Renderable redPane =
        square(0xFF0000FFu, Mat4::translation(-0.25f, 0.0f, -0.5f) * Mat4::scale(0.5f, 0.5f, 1.0f), 0.5f);
    const Renderable bluePane =
        square(0x0000FFFFu, Mat4::translation(0.25f, 0.0f, 0.5f) * Mat4::scale(0.5f, 0.5f, 1.0f), 0.5f);
    RenderableBatch batch(doubleSidedProvider());
    struct Case {
        const char* name;
        float cameraZ;
        Rgba middle;  // the overlap
        int redOnlyX; // a column where only the red pane is seen
    };
    const Case cases[] = {{"from the front, blue nearer", 5.0f, {64, 0, 128, 255}, 16},
                          {"from the back, red nearer", -5.0f, {128, 0, 64, 255}, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const velk::test::Image image = drawSeen(batch, cameraOnZ(c.cameraZ), {&redPane, &bluePane});
        EXPECT_TRUE(shows(image, 32, 32, c.middle));
        EXPECT_TRUE(shows(image, c.redOnlyX, 32, {128, 0, 0, 255}));
        if (HasFailure())
            velk::test::keepFrame(image,
                                  std::string("rendering_gl_panes_") + (c.cameraZ > 0 ? "front" : "back"));
    }
}

// A shader of the test's own for flat squares: the material's diffuse colour, its opacity as alpha.
// Like a shader written for opaque things it turns the depth test and depth writes on when its
// bracket begins; it blends an item whose material says so.
class FlatShader : public velk::gfx::shader::IShader {
public:
    FlatShader()
        : program_("#version 330\n"
                   "in vec3 a_position;\n"
                   "uniform mat4 u_projViewWorld;\n"
                   "void main() { gl_Position = u_projViewWorld * vec4(a_position, 1.0); }\n",
                   "#version 330\n"
                   "uniform vec4 u_color;\n"
                   "out vec4 f_color;\n"
                   "void main() { f_color = u_color; }\n") {
        if (!program_.isCompiled()) throw std::runtime_error(program_.log());
    }
    void init() override {}
    std::int32_t compareTo(const IShader*) const override { return 0; }
    bool canRender(const velk::gfx::shader::ShaderKey&) const override { return true; }
    void begin(const velk::gfx::camera::Camera& camera, velk::gfx::rendering::RenderContext& context) override {
        camera_ = &camera;
        context_ = &context;
        program_.bind();
        context.setDepthTest(GL_LESS, 0.0f, 1.0f);
        context.setDepthMask(true);
    }
    void render(std::span<const velk::gfx::renderable::DrawItem> items, std::span<const Mat4>) override {
        using velk::gfx::material::BlendingAttribute;
        using velk::gfx::material::ColorAttribute;
        for (const auto& item : items) {
            const auto* color = item.material->get<ColorAttribute>(ColorAttribute::Diffuse);
            const auto* blending = item.material->get<BlendingAttribute>(BlendingAttribute::Type);
            const bool blended = blending != nullptr && blending->blended;
            context_->setBlending(blended, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            program_.setUniformMatrix("u_projViewWorld", camera_->combined * item.worldTransform);
            program_.setUniformf("u_color", color->color.r / 255.0f, color->color.g / 255.0f,
                                 color->color.b / 255.0f, blended ? blending->opacity : 1.0f);
            item.mesh->bind(program_);
            item.mesh->renderRange(program_, item.primitiveType, item.offset, item.size, false);
            item.mesh->unbind(program_);
        }
    }
    void end() override { program_.end(); }

private:
    velk::gfx::shader::ShaderProgram program_;
    const velk::gfx::camera::Camera* camera_ = nullptr;
    velk::gfx::rendering::RenderContext* context_ = nullptr;
};

class FlatProvider : public velk::gfx::shader::IShaderProvider {
public:
    velk::gfx::shader::IShader& getShader(const velk::gfx::shader::ShaderKey&) override { return shader; }
    FlatShader shader;
};

// See-through squares write no depth under any shader: a blue pane in front, drawn and flushed first,
// does not hide the half see-through red pane behind it that the frame draws after it.
TEST_F(RenderingGl, APaneUnderAShaderOfItsOwnHidesNothingDrawnAfterIt) {
    const Renderable bluePane = square(0x0000FFFFu, Mat4::identity(), 0.5f);
    const Renderable redPane = square(0xFF0000FFu, Mat4::translation(0.0f, 0.0f, -1.0f), 0.5f);
    RenderableBatch batch(std::make_shared<FlatProvider>());
    const auto camera = cameraOnZ(5.0f);
    velk::test::OffscreenTarget target(64, 64);
    gl::glClearColor(0, 0, 0, 1);
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    batch.begin(camera);
    batch.render(bluePane);
    batch.flush();
    batch.render(redPane);
    batch.end();
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const velk::test::Image image = target.read();

    EXPECT_TRUE(shows(image, 32, 32, {128, 0, 64, 255})) << "the red pane laid over the blue one";
    if (HasFailure()) velk::test::keepFrame(image, "rendering_gl_pane_own_shader");
}

} // namespace
