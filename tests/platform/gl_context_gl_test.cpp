// The real-GL fixture: a 3.3 core context under the virtual display, a clear read back from an
// offscreen target, and the OpenGL error check every GL test ends with.
#include "support/gl_context.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace gl = velk::platform::gl;

namespace {

class GlContextTest : public velk::test::GlTest {};

TEST_F(GlContextTest, CoreContextWithEntryPoints) {
    EXPECT_EQ(velk::test::GlContext::shared().loadResult(), "gl33");
    std::string version = reinterpret_cast<const char*>(gl::glGetString(GL_VERSION));
    EXPECT_GE(version.substr(0, 3), "3.3") << version;
    GLint profile = 0;
    gl::glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
}

TEST_F(GlContextTest, ClearReadsBack) {
    velk::test::OffscreenTarget target(8, 4);
    gl::glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    gl::glClear(GL_COLOR_BUFFER_BIT);
    gl::glEnable(GL_SCISSOR_TEST);
    gl::glScissor(0, 0, 1, 1); // bottom-left pixel only
    gl::glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    gl::glClear(GL_COLOR_BUFFER_BIT);
    gl::glDisable(GL_SCISSOR_TEST);
    velk::test::Image image = target.read();
    EXPECT_TRUE(image.near(7, 3, {255, 128, 0, 255}));
    EXPECT_TRUE(image.near(0, 0, {0, 0, 255, 255}));
    EXPECT_TRUE(image.near(1, 0, {255, 128, 0, 255}));
}

// A call OpenGL refuses is a failure of the test that made it, named by its error; a test that
// provokes one on purpose says which, and then the check after the test finds nothing left.
TEST_F(GlContextTest, ARefusedCallFailsTheTestUnlessItWasExpected) {
    gl::glEnable(GL_TEXTURE_1D); // not a capability of a core context
    EXPECT_NONFATAL_FAILURE(velk::test::expectNoGlErrors("at the end of a test"),
                            "OpenGL error GL_INVALID_ENUM at the end of a test");
    gl::glBindBuffer(GL_ARRAY_BUFFER, 12345); // a name glGenBuffers never gave
    EXPECT_NONFATAL_FAILURE(velk::test::expectGlError(GL_INVALID_ENUM),
                            "expected OpenGL error GL_INVALID_ENUM, got "
                            "GL_INVALID_OPERATION");
    EXPECT_NONFATAL_FAILURE(velk::test::expectGlError(GL_INVALID_ENUM), "got none");
    gl::glBindBuffer(GL_ARRAY_BUFFER, 12345);
    velk::test::expectGlError(GL_INVALID_OPERATION);
    EXPECT_TRUE(velk::test::takeGlErrors().empty());
}

} // namespace
