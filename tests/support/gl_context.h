// Real OpenGL for tests: one hidden window with a 3.3 core context per test process (under Xvfb
// with Mesa's software renderer in CI), current on the main thread with the entry-point table loaded.
//
//     class MeshDraw : public velk::test::GlTest {};
//     TEST_F(MeshDraw, DrawsQuad) {
//         velk::test::OffscreenTarget target(64, 64);   // bound framebuffer + viewport
//         ... draw ...
//         velk::test::Image image = target.read();
//         EXPECT_TRUE(image.near(10, 10, {255, 0, 0, 255}));
//     }
//
// After every test the fixture asks OpenGL for its errors (glGetError until GL_NO_ERROR) and fails
// the test naming them; a test that provokes an error on purpose says so with `expectGlError`.
#pragma once

#include "velk/platform/gl.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::test {

/// The shared hidden window and its context.
class GlContext {
public:
    /// Creates the window and context on first use and makes the context current. Raises a
    /// velk::Exception with the reason when no context can be made (no display, no library).
    static GlContext& shared();

    /// The GLFW window handle (GLFWwindow*), for tests that need the window itself.
    void* window() const noexcept { return window_; }
    /// What the entry-point loader answered ("gl33" on a working context).
    const std::string& loadResult() const noexcept { return loadResult_; }

private:
    GlContext();
    void* window_ = nullptr;
    std::string loadResult_;
};

/// RGBA8 pixels as read back from OpenGL: row 0 is the bottom row (window coordinates).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    std::array<std::uint8_t, 4> at(int x, int y) const;
    /// True when every channel of pixel (x, y) is within `tolerance` of `expected`.
    bool near(int x, int y, std::array<std::uint8_t, 4> expected, int tolerance = 5) const;
    /// Pixels with some channel off by more than `tolerance` from `expected`'s pixel at the same place.
    std::size_t countDifferent(const Image& expected, int tolerance = 5) const;
};

/// A framebuffer object with an RGBA8 colour and a 24-bit depth attachment, bound (with the viewport
/// set to its size) for its lifetime; the default framebuffer is bound again afterwards.
class OffscreenTarget {
public:
    OffscreenTarget(int width, int height);
    ~OffscreenTarget();
    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;

    Image read() const;

private:
    int width_, height_;
    GLuint framebuffer_ = 0, colour_ = 0, depth_ = 0;
};

/// The `width` x `height` pixels at the origin of the framebuffer bound for reading, from its read
/// buffer as it stands.
Image readPixels(int width, int height);
/// The back buffer of the default framebuffer (the frame about to be shown), `width` x `height`.
Image readBackBuffer(int width, int height);
/// Writes `image` to `path` as a PNG the right way up (an image's row 0 is its bottom row); false when
/// it cannot be written.
bool writePng(const Image& image, const std::string& path);
/// Writes `image` as <build>/<name>.png for a person to look at, and fails the test saying where.
void keepFrame(const Image& image, const std::string& name);

/// The errors OpenGL recorded since they were last taken (glGetError until GL_NO_ERROR), oldest first.
/// Needs a current context whose entry points are loaded.
std::vector<GLenum> takeGlErrors();
/// "GL_INVALID_OPERATION" and the like; the number in hexadecimal for a code OpenGL does not define.
std::string glErrorName(GLenum error);
/// Fails the current test for each error OpenGL recorded since they were last taken, saying `when`
/// (and in which frame, when `frame` is not negative). Allocates nothing when there is no error, so
/// that per-frame checks keep the frames of allocation tests free of allocations.
void expectNoGlErrors(const char* when, std::int64_t frame = -1);

/// States that the GL calls since the errors were last taken raised `error`, and only it: takes the
/// errors and fails the current test when they are anything else.
void expectGlError(GLenum error);

/// Fixture for GL tests: makes the shared context current before each test and fails a test that
/// leaves OpenGL errors behind.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    bool contextReady_ = false;
};

} // namespace velk::test
