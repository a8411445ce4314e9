// The exported-style test models (tests/gfx/data/exported) drawn for real with the sample's default
// shader and read back: coloured parts without and with a texture, a half-transparent pane over an
// opaque wall, and a floor whose texture coordinates run from -8 to 8. Expected colours are worked out
// here from the files' numbers and the shader's one light.
#include "velk/gfx/camera.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/file.h"
#include "velk/platform/gl.h"

#include "support/gl_context.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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

constexpr int kSize = 128;

/// What the default shader's light gives a surface facing +z: the ambient floor 0.4 plus 0.6 times
/// the cosine toward its light (0.3714, 0.7428, 0.5571).
constexpr double kLitFacingViewer = 0.4 + 0.6 * 0.5571;

using Rgb = std::array<double, 3>; // 0 to 255

Rgb times(const Rgb& a, const Rgb& b) { return {a[0] * b[0] / 255, a[1] * b[1] / 255, a[2] * b[2] / 255}; }
Rgb scaled(const Rgb& a, double f) { return {a[0] * f, a[1] * f, a[2] * f}; }
Rgb plus(const Rgb& a, const Rgb& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
/// A file colour (0 to 1) as the 8-bit colour the material holds.
Rgb fileColour(double r, double g, double b) {
    return {std::round(r * 255), std::round(g * 255), std::round(b * 255)};
}


/// An expected picture: black, with rectangles in clip coordinates whose edges lie on pixel edges.
struct Expected {
    std::vector<Rgb> pixels = std::vector<Rgb>(kSize * kSize, Rgb{0, 0, 0});

    Expected& rect(double x0, double y0, double x1, double y1, const Rgb& colour) {
        const auto pixel = [](double c) { return static_cast<int>(std::lround(kSize / 2.0 * (1 + c))); };
        for (int y = pixel(y0); y < pixel(y1); ++y)
            for (int x = pixel(x0); x < pixel(x1); ++x)
                pixels[static_cast<std::size_t>(y * kSize + x)] = colour;
        return *this;
    }

    /// Pixels of `image` whose red, green or blue is off by more than 5.
    std::size_t countDifferent(const velk::test::Image& image) const {
        std::size_t count = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            for (std::size_t c = 0; c < 3; ++c)
                if (std::fabs(image.rgba[i * 4 + c] - pixels[i][c]) > 5) {
                    ++count;
                    break;
                }
        return count;
    }
};

class ExportedModelsGl : public velk::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        camera.combined = Mat4::identity(); // world = clip space
    }

    velk::test::Image draw(const std::string& file) {
        auto model = std::make_shared<Model>();
        model->load(ml::loadModelData(VELK_SOURCE_DIR "/tests/gfx/data/exported/" + file));
        ModelInstance instance(model);
        velk::test::OffscreenTarget target(kSize, kSize);
        gl::glClearColor(0, 0, 0, 1);
        gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        batch.begin(camera);
        batch.render(instance);
        batch.end();
        return target.read();
    }

    velk::gfx::camera::OrthographicCamera camera;
    RenderableBatch batch{std::make_shared<DefaultShaderProvider>(
        velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.vert"),
        velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.frag"))};
};

TEST_F(ExportedModelsGl, ColouredTexturedAndHalfTransparentPartsLookAsTheirMaterialsSay) {
    const velk::test::Image image = draw("materials.g3dj");

    const double lit = kLitFacingViewer;
    const Rgb paint = scaled(fileColour(0.2, 0.6, 1), lit);
    const Rgb tint = fileColour(1, 0.5, 0.25);
    const Rgb tintedLeft = scaled(times(Rgb{255, 255, 255}, tint), lit); // texel 0 of tint.png
    const Rgb tintedRight = scaled(times(Rgb{128, 64, 255}, tint), lit); // texel 1
    const Rgb wall = scaled(fileColour(1, 0, 0), lit);
    const Rgb glass = scaled(fileColour(0, 0, 1), lit);
    // Opacity 0.5: half the pane's colour over half of what is behind it.
    const Rgb glassOverWall = plus(scaled(glass, 0.5), scaled(wall, 0.5));
    const Rgb glassOverBlack = scaled(glass, 0.5);

    Expected expected;
    expected.rect(-0.875, 0.125, -0.125, 0.875, paint)
        .rect(0.125, 0.125, 0.5, 0.875, tintedLeft)
        .rect(0.5, 0.125, 0.875, 0.875, tintedRight)
        .rect(-0.875, -0.875, -0.125, -0.125, wall)
        .rect(-0.5, -0.75, 0.5, -0.25, glassOverBlack)
        .rect(-0.5, -0.75, -0.125, -0.25, glassOverWall);
    const std::size_t different = expected.countDifferent(image);
    EXPECT_LE(different, kSize * kSize / 1000u);
    if (different > kSize * kSize / 1000u) velk::test::keepFrame(image, "exported_materials_actual");
}

/// Lengths of the runs of equal colour along a line of pixels.
std::vector<int> runs(const velk::test::Image& image, int x0, int y0, int dx, int dy) {
    std::vector<int> lengths;
    std::array<std::uint8_t, 4> previous{};
    for (int x = x0, y = y0; x < image.width && y < image.height; x += dx, y += dy) {
        const auto pixel = image.at(x, y);
        if (lengths.empty() || pixel != previous) lengths.push_back(0);
        ++lengths.back();
        previous = pixel;
    }
    return lengths;
}

TEST_F(ExportedModelsGl, TheTiledFloorRepeatsItsCheckerSixteenTimesEachWay) {
    const velk::test::Image image = draw("tiled_floor.g3dj");
    // Texture coordinates run from -8 to 8 over 128 pixels: 16 repeats of a checker of two texels,
    // so 32 cells of 4 pixels along every row and column (clamping would give one or two long runs).
    const std::vector<int> cells(32, 4);
    bool same = true;
    for (int line : {1, 64, 126}) {
        SCOPED_TRACE(line);
        const auto row = runs(image, 0, line, 1, 0), column = runs(image, line, 0, 0, 1);
        EXPECT_EQ(row, cells);
        EXPECT_EQ(column, cells);
        same = same && row == cells && column == cells;
    }
    // The two cell colours: white lit, and black.
    const Rgb lit = scaled(Rgb{255, 255, 255}, kLitFacingViewer);
    const auto a = image.at(1, 1), b = image.at(5, 1);
    const auto bright = a[0] > b[0] ? a : b, dark = a[0] > b[0] ? b : a;
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(bright[c], lit[c], 5.0) << c;
        EXPECT_NEAR(dark[c], 0.0, 5.0) << c;
    }
    if (!same) velk::test::keepFrame(image, "exported_tiled_floor_actual");
}

} // namespace
