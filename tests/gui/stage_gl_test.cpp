// A stage drawn through a real sprite batch and read back: later elements cover earlier ones, hidden
// ones are left out, and at every pixel the element drawn on top is the one the stage's hit test finds.
#include "velk/guid.h"

#include "velk/color.h"
#include "velk/gfx/batch.h"
#include "velk/gfx/texture.h"

#include "gfx/sized_graphics.h"
#include "support/gl_context.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::color::Color;
using velk::gui::element::Element;
using velk::gui::group::Group;
using velk::gui::stage::Stage;
using Rgba = std::array<std::uint8_t, 4>;

constexpr int kWidth = 128, kHeight = 64;
constexpr Rgba kBackground{0, 0, 0, 255};

// A flat rectangle in its own colour, drawn with a white texture at its place on the stage.
struct Panel : Element {
    Panel(const velk::gfx::texture::GLTexture& texture, Rgba rgba) : texture(texture), rgba(rgba) {}
    void draw(velk::gfx::batch::SpriteBatch& batch, float parentAlpha) override {
        const velk::math::Vec2 at = toRootCoordinates({0, 0});
        Color tint;
        tint.r = rgba[0];
        tint.g = rgba[1];
        tint.b = rgba[2];
        tint.a = static_cast<std::uint8_t>(static_cast<float>(rgba[3]) * parentAlpha + 0.5f);
        batch.setColor(tint);
        batch.draw(texture, at.x, at.y, width, height);
    }
    const velk::gfx::texture::GLTexture& texture;
    Rgba rgba;
};

void place(Element& e, float x, float y, float width, float height) {
    e.x = x;
    e.y = y;
    e.width = width;
    e.height = height;
}

class StageGl : public velk::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        white = std::make_shared<velk::gfx::texture::Texture2D>(GL_TEXTURE_2D);
        white->upload(
            std::make_shared<velk::gfx::texture::Image>(1, 1, std::vector<std::uint8_t>{255, 255, 255, 255}));
        batch = std::make_unique<velk::gfx::batch::SpriteBatch>(8);
    }
    velk::test::PublishedGraphics graphics{kWidth, kHeight};
    std::shared_ptr<velk::gfx::texture::Texture2D> white;
    std::unique_ptr<velk::gfx::batch::SpriteBatch> batch;
};

TEST_F(StageGl, WhatIsDrawnOnTopIsWhatIsHit) {
    // Left panel at (4, 4) with a size of its own: A, then B over A's top right corner. Right panel at
    // (70, 4) with no size: C, and D hidden.
    Group left, right;
    place(left, 4, 4, 60, 56);
    place(right, 70, 4, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN());
    Panel a(*white, {255, 0, 0, 255}), b(*white, {0, 255, 0, 255}), c(*white, {0, 0, 255, 255}),
        d(*white, {255, 255, 255, 255});
    place(a, 4, 4, 20, 16);   // stage [8, 28) x [8, 24)
    place(b, 14, 10, 20, 16); // stage [18, 38) x [14, 30)
    place(c, 0, 0, 16, 16);   // stage [70, 86) x [4, 20)
    place(d, 24, 0, 16, 16);  // stage [94, 110) x [4, 20), hidden
    d.visible = false;
    Stage stage;
    stage.addElement(left);
    stage.addElement(right);
    left.addChild(a);
    left.addChild(b);
    right.addChild(c);
    right.addChild(d);

    velk::test::OffscreenTarget target(kWidth, kHeight);
    gl::glClearColor(0, 0, 0, 1);
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    stage.draw(*batch);
    const velk::test::Image image = target.read();

    EXPECT_TRUE(image.near(10, 10, a.rgba));       // A alone
    EXPECT_TRUE(image.near(20, 16, b.rgba));       // where B covers A
    EXPECT_TRUE(image.near(27, 23, b.rgba));       // A's last pixel, under B
    EXPECT_TRUE(image.near(100, 10, kBackground)); // hidden D
    EXPECT_TRUE(image.near(78, 12, c.rgba));

    // Every pixel: the colour of the element hit at its centre (background for none and for the
    // panels, which draw nothing themselves).
    const std::map<const Element*, Rgba> colours{{&a, a.rgba}, {&b, b.rgba}, {&c, c.rgba}, {&d, d.rgba}};
    velk::test::Image expected{kWidth, kHeight, std::vector<std::uint8_t>(kWidth * kHeight * 4)};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Element* hit = stage.hit(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, true);
            const auto found = colours.find(hit);
            const Rgba c = found == colours.end() ? kBackground : found->second;
            std::copy(c.begin(), c.end(), expected.rgba.begin() + (y * kWidth + x) * 4);
        }
    EXPECT_LE(image.countDifferent(expected), kWidth * kHeight / 1000u);
}

} // namespace
