// The sprite batch on a real context: a 2 x 2 picture of four colours drawn at a known rectangle and
// read back (place, upright orientation, tint, blending) and the state the batch leaves behind.
#include "velk/color.h"
#include "velk/gfx/batch.h"
#include "velk/gfx/shader.h"
#include "velk/gfx/texture.h"

#include "gfx/sized_graphics.h"
#include "support/gl_context.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::color::Color;
using velk::gfx::batch::SpriteBatch;
using velk::gfx::texture::Image;
using velk::gfx::texture::Texture2D;
using Rgba = std::array<std::uint8_t, 4>;

constexpr int kSize = 64;
constexpr Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
// The sprite's rectangle in window units (= pixels here): x from 8 to 40, y from 16 to 40.
constexpr int kLeft = 8, kBottom = 16, kWidth = 32, kHeight = 24;

class BatchGl : public velk::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // Rows from the top of the picture: red green / blue white.
        texture = std::make_shared<Texture2D>(GL_TEXTURE_2D);
        texture->upload(std::make_shared<Image>(
            2, 2,
            std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
        batch = std::make_unique<SpriteBatch>(16);
    }

    // Clears to `background`, draws the picture over the rectangle with `tint` and reads the frame.
    velk::test::Image drawPicture(Rgba background, Color tint) {
        velk::test::OffscreenTarget target(kSize, kSize);
        gl::glClearColor(background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f,
                         background[3] / 255.0f);
        gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        batch->setColor(tint);
        batch->begin();
        batch->draw(*texture, kLeft, kBottom, kWidth, kHeight);
        batch->end();
        return target.read();
    }

    // What each pixel should be: `inside(texel)` within the rectangle, the background outside.
    template <class F>
    static velk::test::Image expected(Rgba background, F inside) {
        velk::test::Image image{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                Rgba c = background;
                if (x >= kLeft && x < kLeft + kWidth && y >= kBottom && y < kBottom + kHeight) {
                    const bool top = y >= kBottom + kHeight / 2, left = x < kLeft + kWidth / 2;
                    c = inside(top ? (left ? red : green) : (left ? blue : white));
                }
                std::copy(c.begin(), c.end(), image.rgba.begin() + (y * kSize + x) * 4);
            }
        return image;
    }

    velk::test::PublishedGraphics graphics{kSize, kSize};
    std::shared_ptr<Texture2D> texture;
    std::unique_ptr<SpriteBatch> batch;
};

TEST_F(BatchGl, ThePictureLandsUprightOnItsRectangle) {
    const Rgba background{0, 0, 0, 255};
    const velk::test::Image image = drawPicture(background, Color::white());
    // Read-back row 0 is the bottom of the frame: the picture's first row (red, green) is on top.
    for (const auto& [x, y, colour] : {std::tuple{12, 36, red}, std::tuple{36, 36, green},
                                       std::tuple{12, 20, blue}, std::tuple{36, 20, white}}) {
        EXPECT_TRUE(image.near(x, y, colour)) << "pixel " << x << "," << y;
    }
    // The edges: the first column and row are inside, the column and row at x2 and y2 outside.
    EXPECT_TRUE(image.near(kLeft, kBottom, blue));
    EXPECT_TRUE(image.near(kLeft - 1, kBottom, background));
    EXPECT_TRUE(image.near(kLeft + kWidth - 1, kBottom + kHeight - 1, green));
    EXPECT_TRUE(image.near(kLeft + kWidth, kBottom + kHeight - 1, background));
    EXPECT_TRUE(image.near(kLeft + kWidth - 1, kBottom + kHeight, background));
    EXPECT_LE(image.countDifferent(expected(background, [](Rgba c) { return c; })), kSize * kSize / 1000u);
}

TEST_F(BatchGl, ATintMultipliesEachChannel) {
    // Orange: every channel different, so any reordering of the colour bytes shows.
    const Rgba background{0, 0, 0, 255};
    const velk::test::Image image = drawPicture(background, Color(0xFF8000FFu));
    const auto tinted = [](Rgba c) {
        return Rgba{c[0], static_cast<std::uint8_t>(c[1] * 128 / 255), 0, 255};
    };
    EXPECT_TRUE(image.near(36, 20, {255, 128, 0, 255})); // white texel
    EXPECT_TRUE(image.near(36, 36, {0, 128, 0, 255}));   // green texel
    EXPECT_LE(image.countDifferent(expected(background, tinted)), kSize * kSize / 1000u);
}

TEST_F(BatchGl, TranslucentSpritesBlendOverTheBackground) {
    // Alpha 128 reaches the program as 128/254 (about 0.504); source alpha over one minus it.
    const Rgba background{0, 0, 200, 255};
    const velk::test::Image image = drawPicture(background, Color(0xFFFFFF80u));
    const float a = 128.0f / 254.0f;
    const auto blended = [&](Rgba c) {
        Rgba out;
        for (int i = 0; i < 3; ++i)
            out[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(c[static_cast<std::size_t>(i)] * a +
                                          background[static_cast<std::size_t>(i)] * (1 - a) + 0.5f);
        out[3] = static_cast<std::uint8_t>(255 * (a * a + (1 - a)) + 0.5f);
        return out;
    };
    EXPECT_TRUE(image.near(12, 36, blended(red)));
    EXPECT_TRUE(image.near(4, 4, background));
    EXPECT_LE(image.countDifferent(expected(background, blended)), kSize * kSize / 1000u);
}

TEST_F(BatchGl, EndLeavesDepthWritesOnBlendingOffAndNoProgram) {
    for (const bool queued : {false, true}) {
        velk::test::OffscreenTarget target(kSize, kSize);
        gl::glActiveTexture(GL_TEXTURE3); // the batch samples unit 0 whatever is active
        batch->begin();
        if (queued) batch->draw(*texture, 0, 0, 8, 8);
        batch->end();
        GLboolean depthWrites = GL_FALSE;
        gl::glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
        GLint program = -1;
        gl::glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(depthWrites, GL_TRUE) << (queued ? "with a sprite" : "with nothing queued");
        EXPECT_EQ(gl::glIsEnabled(GL_BLEND), GL_FALSE);
        EXPECT_EQ(program, 0);
        if (queued) {
            const velk::test::Image image = target.read();
            EXPECT_TRUE(image.near(1, 6, red));  // top left of the 8 x 8 sprite
            EXPECT_TRUE(image.near(1, 1, blue)); // bottom left
        }
        gl::glActiveTexture(GL_TEXTURE0);
    }
}

// A program that declares "u_texture" but never samples it: the compiler drops the uniform, the batch
// leaves it unset (pedantic lookups notwithstanding) and the sprites come out in their tint.
TEST_F(BatchGl, AProgramThatNeverSamplesTheTextureDrawsItsTint) {
    std::string fragment = velk::gfx::batch::defaultFragmentShader;
    const std::string sampled = "v_color * texture(u_texture, v_texCoords)";
    fragment.replace(fragment.find(sampled), sampled.size(), "v_color");
    auto flat =
        std::make_shared<velk::gfx::shader::ShaderProgram>(velk::gfx::batch::defaultVertexShader, fragment);
    ASSERT_TRUE(flat->isCompiled()) << flat->log();
    ASSERT_EQ(gl::glGetUniformLocation(static_cast<GLuint>(flat->program()), "u_texture"), -1);
    batch->setCustomShader(flat);

    const Rgba background{0, 0, 0, 255};
    const Rgba orange{255, 128, 0, 255};
    const velk::test::Image image = drawPicture(background, Color(0xFF8000FFu));
    EXPECT_LE(image.countDifferent(expected(background, [&](Rgba) { return orange; })),
              kSize * kSize / 1000u);
    GLint program = -1;
    gl::glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
}

} // namespace
