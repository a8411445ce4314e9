// The entry-point table without a display: failing stubs, installation, the loader's answers and the
// recording table's text form.
#include "velk/platform/gl.h"

#include "support/message_of.h"
#include "support/recording_gl.h"
#include "velk/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace gl = velk::platform::gl;
using testing::ElementsAre;

namespace {

using velk::test::messageOf;

// Before any table is loaded (no context yet) the error says where GL work belongs; an entry point a
// loaded table lacks is named as missing.
TEST(GlTable, AnEntryPointWithoutFunctionFailsNamingIt) {
    // A table whose entry points fail as not loaded; installing it acts as a loaded table that
    // lacks glClear.
    const gl::Table lacking = gl::Table::missing();
    struct Case {
        const char* name;
        const gl::Table* installed;
        std::string message;
    };
    const Case cases[] = {
        {"nothing loaded", nullptr,
         "No OpenGL context is current yet (glClear was called before the engine made its window): load "
         "models and create GL resources in the application's create(), which the engine calls once the "
         "context exists"},
        {"loaded without it", &lacking, "OpenGL entry point not loaded: glClear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // install returns the table it replaced, which is put back after each case; installing
        // nullptr gives the message for calls made before any context exists.
        const gl::Table* previous = gl::install(c.installed);
        EXPECT_EQ(messageOf<velk::AssertError>([&] { gl::glClear(GL_COLOR_BUFFER_BIT); }), c.message);
        gl::install(previous);
    }
}

TEST(GlTable, ResultNames) {
    EXPECT_STREQ(gl::toString(gl::LoadResult::noLibrary), "noLibrary");
    EXPECT_STREQ(gl::toString(gl::LoadResult::badLibrary), "badLibrary");
    EXPECT_STREQ(gl::toString(gl::LoadResult::noContext), "noContext");
    EXPECT_STREQ(gl::toString(gl::LoadResult::gl11), "gl11");
    EXPECT_STREQ(gl::toString(gl::LoadResult::gl33), "gl33");
    EXPECT_STREQ(gl::toString(gl::LoadResult::gl46), "gl46");
}

// A fake driver: answers a GL_VERSION text and resolves every name except the ones listed.
struct FakeDriver {
    // Static, because load is handed a plain function that can carry no object; each case sets
    // these before calling load.
    static inline const char* version = nullptr;
    static inline std::string missing;
    // A null version stands for a driver with no current context.
    static const GLubyte* APIENTRY getString(GLenum name) {
        return name == GL_VERSION ? reinterpret_cast<const GLubyte*>(version) : nullptr;
    }
    static void APIENTRY anything() {}
    static gl::Proc lookup(const char* name) {
        // Listed names resolve to null; glGetString gets the real answer and every other name gets
        // an empty function, so only presence is tested.
        if (missing == name) return nullptr;
        if (std::strcmp(name, "glGetString") == 0) return reinterpret_cast<gl::Proc>(&getString);
        return &anything;
    }
};

TEST(GlTable, LoaderLevels) {
    struct Case {
        const char* version;
        std::string missing;
        gl::LoadResult expected;
    };
    // The level is the lower of what the version text claims and what the resolved entry points
    // allow: a 4.6 driver lacking glGenVertexArrays loads only as 2.1. Text that cannot be read as
    // a version counts as a bad library, and ES text is read for its number.
    const Case cases[] = {
        {"4.5 (Core Profile) Mesa 22.3.6", "", gl::LoadResult::gl33}, // capped at 3.3
        {"3.3.0 NVIDIA 535.00", "", gl::LoadResult::gl33},
        {"3.1 Mesa", "", gl::LoadResult::gl31},
        {"2.1", "", gl::LoadResult::gl21},
        {"OpenGL ES 3.0", "", gl::LoadResult::gl30},
        {"4.6", "glVertexAttribDivisor", gl::LoadResult::gl32}, // a 3.3 entry point missing
        {"4.6", "glGenVertexArrays", gl::LoadResult::gl21},     // a 3.0 entry point missing
        {"4.6", "glGetString", gl::LoadResult::badLibrary},
        {"4.6", "glCullFace", gl::LoadResult::badLibrary}, // 1.0 incomplete
        {nullptr, "", gl::LoadResult::noContext},
        {"garbage", "", gl::LoadResult::badLibrary},
    };
    // load makes its table current, so the table in place before is saved and installed again at
    // the end.
    const gl::Table* before = &gl::current();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version ? c.version : "null") + " missing " + c.missing);
        FakeDriver::version = c.version;
        FakeDriver::missing = c.missing;
        EXPECT_EQ(gl::load(&FakeDriver::lookup), c.expected);
    }
    // With no lookup function there is no library to query.
    EXPECT_EQ(gl::load(nullptr), gl::LoadResult::noLibrary);

    // After a 3.2 load, 3.3 entry points stay failing stubs.
    FakeDriver::version = "3.2";
    FakeDriver::missing = "";
    ASSERT_EQ(gl::load(&FakeDriver::lookup), gl::LoadResult::gl32);
    EXPECT_NO_THROW(gl::glClear(0));
    // The 3.2 load resolved glClear to the empty function, but the 3.3 entry point
    // glVertexAttribDivisor stays a failing stub.
    EXPECT_THROW(gl::glVertexAttribDivisor(0, 1), velk::AssertError);
    gl::install(before);
}

// Owners of GL names ask `isLoaded` before deleting; `unload` (called before the window library is
// terminated) forgets the loaded entry points and makes current again what was current before `load`.
TEST(GlTable, UnloadForgetsTheLoadedEntryPoints) {
    FakeDriver::version = "3.3";
    FakeDriver::missing = "";
    for (const bool underATestTable : {false, true}) {
        SCOPED_TRACE(underATestTable ? "under a test table" : "nothing installed");
        const gl::Table testTable = gl::Table::missing(); // stubs too, but another table
        const gl::Table* outer = gl::install(underATestTable ? &testTable : nullptr);
        const gl::Table* beforeLoad = &gl::current();
        // isLoaded takes a pointer to a table member and answers for the current table; a test
        // table of stubs counts as not loaded.
        EXPECT_FALSE(gl::isLoaded(&gl::Table::glDeleteBuffers));
        ASSERT_EQ(gl::load(&FakeDriver::lookup), gl::LoadResult::gl33);
        EXPECT_TRUE(gl::isLoaded(&gl::Table::glDeleteBuffers));
        EXPECT_TRUE(gl::isLoaded(&gl::Table::glVertexAttribDivisor));

        gl::unload();
        EXPECT_EQ(&gl::current(), beforeLoad);
        EXPECT_FALSE(gl::isLoaded(&gl::Table::glDeleteBuffers));
        EXPECT_THROW(gl::glClear(0), velk::AssertError);
        // unload is idempotent: a second call leaves the table that was current before load.
        gl::unload(); // a second time changes nothing
        EXPECT_EQ(&gl::current(), beforeLoad);
        gl::install(outer);
    }
}

TEST(RecordingGl, RecordsCallsAndHandsOutIds) {
    velk::test::RecordingGl recorder;
    GLuint buffers[2] = {};
    gl::glGenBuffers(2, buffers);
    gl::glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    gl::glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(12));
    gl::glUniform1f(-1, 0.5f);
    recorder.on().glGetUniformLocation = [](GLuint, const GLchar* name) {
        // The override answers 4 for any six-character name; the call is still recorded.
        return std::strlen(name) == 6 ? 4 : -1;
    };
    EXPECT_EQ(gl::glGetUniformLocation(7, "u_proj"), 4);
    // Names come from one counter shared by all kinds: buffers took 1 and 2, so the program gets
    // 3.
    EXPECT_EQ(gl::glCreateProgram(), 3u);
    EXPECT_THAT(recorder.calls(),
                ElementsAre("glGenBuffers(2, ptr)", "glBindBuffer(0x8892, 2)",
                            "glVertexAttribPointer(3, 2, 0x1406, 0, 24, 12)", "glUniform1f(-1, 0.5)",
                            "glGetUniformLocation(7, \"u_proj\")", "glCreateProgram()"));
    EXPECT_EQ(buffers[0], 1u);
    EXPECT_EQ(buffers[1], 2u);
    EXPECT_THAT(recorder.callsStartingWith("glUniform"), ElementsAre("glUniform1f(-1, 0.5)"));
}

TEST(RecordingGl, RestoresPreviousTable) {
    const gl::Table* before = &gl::current();
    {
        velk::test::RecordingGl outer;
        {
            velk::test::RecordingGl inner;
            // Only the innermost recorder sees the call; after it is destroyed, the outer one is
            // current again.
            gl::glFlush();
            EXPECT_EQ(inner.calls().size(), 1u);
        }
        gl::glFinish();
        EXPECT_THAT(outer.calls(), ElementsAre("glFinish()"));
    }
    // Leaving both scopes puts back the table that was current before either recorder.
    EXPECT_EQ(&gl::current(), before);
}

} // namespace
