// Shader programs against the recording GL table: logs, name caches, source prefixes, uniform lookups.
#include "velk/error.h"
#include "velk/gfx/shader.h"

#include "gfx/fake_program.h"
#include "support/message_of.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using velk::gfx::shader::ShaderProgram;
using velk::test::FakeProgram;
using velk::test::messageOf;
using velk::test::RecordingGl;

// Restores this thread's program settings when a test changes them.
struct SettingsGuard {
    std::string vertex = velk::gfx::shader::prependVertexCode;
    std::string fragment = velk::gfx::shader::prependFragmentCode;
    bool pedantic = velk::gfx::shader::pedantic;
    ~SettingsGuard() {
        velk::gfx::shader::prependVertexCode = vertex;
        velk::gfx::shader::prependFragmentCode = fragment;
        velk::gfx::shader::pedantic = pedantic;
    }
};

// Answers like a driver: the log length counts the terminator, the written length does not.
void answerLog(GLsizei bufSize, GLsizei* length, GLchar* out, const std::string& text) {
    // n is capped at bufSize - 1 so the terminator fits. For example, "oops!" with bufSize 6 gives
    // n = 5, and out[5] becomes '\0'. bufSize must be at least 1.
    const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(bufSize - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    *length = static_cast<GLsizei>(n);
}

// Compile and link outcomes of one construction: shaders 1 (vertex) and 2 (fragment), program 3.
struct Outcome {
    const char* name;
    bool vertexCompiles;
    bool fragmentCompiles;
    bool links;
    // The exact log expected: headers only for failed stages, or the program log alone after a
    // link failure.
    std::string expectedLog;
    /// What a failure deletes at once: nothing of it is of any use.
    std::vector<std::string> deletedAtConstruction;
};

class CompileLog : public testing::TestWithParam<Outcome> {};

// One case per outcome. Each case checks the log, which handles are left, which GL calls were
// skipped, and the deletions made at construction and then on disposal.
TEST_P(CompileLog, HasTheHeadersOfTheFailedStages) {
    const Outcome& outcome = GetParam();
    RecordingGl gl;
    const std::string vertexLog = "0:3(1): error: vertex trouble\n";
    const std::string fragmentLog = "0:7(2): error: fragment trouble\n";
    const std::string programLog = "error: linking trouble\n";
    // Shader names come out in creation order, so 1 is the vertex stage and 2 the fragment stage.
    gl.on().glGetShaderiv = [&](GLuint shader, GLenum pname, GLint* out) {
        const bool compiles = shader == 1 ? outcome.vertexCompiles : outcome.fragmentCompiles;
        if (pname == GL_COMPILE_STATUS)
            *out = compiles ? 1 : 0;
        else if (pname == GL_INFO_LOG_LENGTH)
            *out = static_cast<GLint>((shader == 1 ? vertexLog : fragmentLog).size() + 1);
    };
    gl.on().glGetShaderInfoLog = [&](GLuint shader, GLsizei bufSize, GLsizei* length, GLchar* out) {
        answerLog(bufSize, length, out, shader == 1 ? vertexLog : fragmentLog);
    };
    gl.on().glGetProgramiv = [&](GLuint, GLenum pname, GLint* out) {
        if (pname == GL_LINK_STATUS)
            *out = outcome.links ? 1 : 0;
        else if (pname == GL_INFO_LOG_LENGTH)
            *out = static_cast<GLint>(programLog.size() + 1);
        else
            *out = 0;
    };
    gl.on().glGetProgramInfoLog = [&](GLuint, GLsizei bufSize, GLsizei* length, GLchar* out) {
        answerLog(bufSize, length, out, programLog);
    };

    ShaderProgram program("vertex source", "fragment source");
    EXPECT_EQ(program.log(), outcome.expectedLog);
    EXPECT_EQ(program.log().find('\0'), std::string::npos);
    const bool compiled = outcome.vertexCompiles && outcome.fragmentCompiles && outcome.links;
    EXPECT_EQ(program.isCompiled(), compiled);
    // After any compile failure no program object is created, and program() reads 0.
    if (!outcome.vertexCompiles || !outcome.fragmentCompiles) {
        EXPECT_EQ(program.program(), 0);
        EXPECT_THAT(gl.callsStartingWith("glCreateProgram"), ElementsAre());
    } else if (!outcome.links) {
        EXPECT_EQ(program.program(), -1);
    }
    // A program that did not link never asks for its active attributes or uniforms.
    if (!compiled) {
        EXPECT_THAT(gl.callsStartingWith("glGetActive"), ElementsAre());
    }
    // Order matters here: after a single compile failure, the failed stage's shader is deleted
    // first. After a link failure the program goes before both shaders.
    EXPECT_EQ(gl.callsStartingWith("glDelete"), outcome.deletedAtConstruction);

    // Disposed, every name is 0; what a failure deleted is not deleted again, what lived goes now.
    program.dispose();
    EXPECT_EQ(program.program(), 0);
    EXPECT_EQ(program.vertexShaderHandle(), 0);
    EXPECT_EQ(program.fragmentShaderHandle(), 0);
    EXPECT_FALSE(program.isCompiled());
    std::vector<std::string> deleted = outcome.deletedAtConstruction;
    // A compiled program deletes nothing at construction, so disposal deletes the program and then
    // both shaders.
    if (compiled) deleted = {"glDeleteProgram(3)", "glDeleteShader(1)", "glDeleteShader(2)"};
    EXPECT_EQ(gl.callsStartingWith("glDelete"), deleted);
    // A second dispose must issue no further deletes.
    program.dispose();
    EXPECT_EQ(gl.callsStartingWith("glDelete"), deleted);
}

// The vertex header has no colon and the fragment header does. When both fail, the vertex log
// comes first.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CompileLog,
    testing::Values(Outcome{"AllWell", true, true, true, "", {}},
                    Outcome{"VertexFails",
                            false,
                            true,
                            true,
                            "Vertex shader\n0:3(1): error: vertex trouble\n",
                            {"glDeleteShader(1)", "glDeleteShader(2)"}},
                    Outcome{"FragmentFails",
                            true,
                            false,
                            true,
                            "Fragment shader:\n0:7(2): error: fragment trouble\n",
                            {"glDeleteShader(2)", "glDeleteShader(1)"}},
                    Outcome{"BothFail",
                            false,
                            false,
                            true,
                            "Vertex shader\n0:3(1): error: vertex trouble\n"
                            "Fragment shader:\n0:7(2): error: fragment trouble\n",
                            {"glDeleteShader(1)", "glDeleteShader(2)"}},
                    Outcome{"LinkFails",
                            true,
                            true,
                            false,
                            "error: linking trouble\n",
                            {"glDeleteProgram(3)", "glDeleteShader(1)", "glDeleteShader(2)"}}),
    [](const testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

// This is the full call sequence. Each shader is created, sourced, compiled and checked in turn.
// Then the program is created, both shaders are attached, and it is linked. After that come the
// attribute count and maximum name length, then each name and its location, and the same for
// uniforms. The name buffer sizes come from the maximum length, which counts the terminator: 11
// for "a_position" and 4 for "u_m". No info log is read when everything succeeds.
TEST(ShaderProgram, ConstructionCompilesLinksThenReadsAttributesAndUniforms) {
    RecordingGl gl;
    FakeProgram fake{{{"a_position", 4}}, {{"u_m", 2}}};
    fake.install(gl);
    ShaderProgram program("vertex", "fragment");
    EXPECT_THAT(
        gl.calls(),
        ElementsAre("glCreateShader(0x8B31)", "glShaderSource(1, 1, ptr, ptr)", "glCompileShader(1)",
                    "glGetShaderiv(1, 0x8B81, ptr)", "glCreateShader(0x8B30)",
                    "glShaderSource(2, 1, ptr, ptr)", "glCompileShader(2)", "glGetShaderiv(2, 0x8B81, ptr)",
                    "glCreateProgram()", "glAttachShader(3, 1)", "glAttachShader(3, 2)", "glLinkProgram(3)",
                    "glGetProgramiv(3, 0x8B82, ptr)", "glGetProgramiv(3, 0x8B89, ptr)",
                    "glGetProgramiv(3, 0x8B8A, ptr)", "glGetActiveAttrib(3, 0, 11, ptr, ptr, ptr, ptr)",
                    "glGetAttribLocation(3, \"a_position\")", "glGetProgramiv(3, 0x8B86, ptr)",
                    "glGetProgramiv(3, 0x8B87, ptr)", "glGetActiveUniform(3, 0, 4, ptr, ptr, ptr, ptr)",
                    "glGetUniformLocation(3, \"u_m\")"));
    // Names follow creation order: the vertex shader is 1, the fragment shader 2 and the program
    // 3.
    EXPECT_EQ(program.program(), 3);
    EXPECT_EQ(program.vertexShaderHandle(), 1);
    EXPECT_EQ(program.fragmentShaderHandle(), 2);
}

// The vertex shader compiles and the fragment shader fails. Only the failed shader's log length
// and log are read. The reported length of 6 is "oops!" plus its terminator, so the full text is
// asked for.
TEST(ShaderProgram, ACompileFailureReadsTheLogOfThatShader) {
    RecordingGl gl;
    gl.on().glGetShaderiv = [](GLuint shader, GLenum pname, GLint* out) {
        *out = pname == GL_COMPILE_STATUS ? (shader == 1 ? 1 : 0) : 6;
    };
    gl.on().glGetShaderInfoLog = [](GLuint, GLsizei bufSize, GLsizei* length, GLchar* out) {
        answerLog(bufSize, length, out, "oops!");
    };
    ShaderProgram program("vertex", "fragment");
    EXPECT_THAT(gl.callsStartingWith("glGetShader"),
                ElementsAre("glGetShaderiv(1, 0x8B81, ptr)", "glGetShaderiv(2, 0x8B81, ptr)",
                            "glGetShaderiv(2, 0x8B84, ptr)", "glGetShaderInfoLog(2, 6, ptr, ptr)"));
    EXPECT_EQ(program.log(), "Fragment shader:\noops!");
}

// Disabling by name goes through the cached location 4. The index-based calls pass their arguments
// straight to GL, with normalize true sent as 1.
TEST(ShaderProgram, DisablingANamedAttributeUsesItsLocation) {
    RecordingGl gl;
    FakeProgram fake{{{"a_position", 4}}, {}};
    auto program = fake.build(gl);
    program->disableVertexAttribute("a_position");
    program->enableVertexAttribute(2);
    program->setVertexAttribute(2, 4, GL_UNSIGNED_BYTE, true, 24, 12);
    EXPECT_THAT(gl.calls(), ElementsAre("glDisableVertexAttribArray(4)", "glEnableVertexAttribArray(2)",
                                        "glVertexAttribPointer(2, 4, 0x1401, 1, 24, 12)"));
}

// When GL hands out no shader object, nothing compiles, the log stays empty and both shader
// handles read -1. Disposal zeroes them without deleting anything.
TEST(ShaderProgram, NoShaderObjectMeansNotCompiledWithAnEmptyLog) {
    RecordingGl gl;
    gl.on().glCreateShader = [](GLenum) { return GLuint{0}; };
    ShaderProgram program("v", "f");
    EXPECT_FALSE(program.isCompiled());
    EXPECT_EQ(program.log(), "");
    EXPECT_EQ(program.vertexShaderHandle(), -1);
    EXPECT_EQ(program.fragmentShaderHandle(), -1);
    program.dispose();
    EXPECT_EQ(program.vertexShaderHandle(), 0);
    EXPECT_EQ(program.fragmentShaderHandle(), 0);
    EXPECT_EQ(program.program(), 0);
    EXPECT_THAT(gl.callsStartingWith("glDelete"), ElementsAre());
}

TEST(ShaderProgram, EmptySourcesFailAnAssertion) {
    RecordingGl gl;
    // An empty source for either stage is rejected before any GL work.
    EXPECT_THROW(ShaderProgram("", "f"), velk::AssertError);
    EXPECT_THROW(ShaderProgram("v", ""), velk::AssertError);
}

// The names are 102 and 205 characters long. The array uniform keeps its "[0]" suffix and is found
// by that full name at location 9.
TEST(ShaderProgram, LongActiveNamesAreKeptWhole) {
    RecordingGl gl;
    const std::string attribute = "a_" + std::string(100, 'p');
    const std::string uniform = "u_" + std::string(200, 'q') + "[0]";
    FakeProgram fake{{{"a_position", 0}, {attribute, 5}}, {{uniform, 9}}};
    auto program = fake.build(gl);
    EXPECT_THAT(program->attributeNames(), ElementsAre("a_position", attribute));
    EXPECT_THAT(program->uniformNames(), ElementsAre(uniform));
    EXPECT_EQ(program->getAttributeLocation(attribute), 5);
    gl.clear();
    program->setUniformi(uniform, 2);
    EXPECT_THAT(gl.calls(), ElementsAre("glUniform1i(9, 2)"));
}

// getAttributeLocation only reads the cache and never asks GL. fetchAttributeLocation asks GL on a
// cache miss and stores the answer, so a second fetch of the same name makes no call.
TEST(ShaderProgram, AttributeLookups) {
    RecordingGl gl;
    FakeProgram fake{{{"a_position", 0}}, {}};
    auto program = fake.build(gl);
    EXPECT_EQ(program->getAttributeLocation("a_position"), 0);
    EXPECT_EQ(program->getAttributeLocation("a_normal"), -1);
    EXPECT_TRUE(gl.calls().empty());             // never asks GL
    fake.attributes.emplace_back("a_normal", 4); // GL knows it, the cache does not yet
    EXPECT_EQ(program->getAttributeLocation("a_normal"), -1);
    EXPECT_EQ(program->fetchAttributeLocation("a_normal"), 4);
    EXPECT_EQ(program->fetchAttributeLocation("a_normal"), 4);
    EXPECT_EQ(program->getAttributeLocation("a_normal"), 4);
    // The first disable asks GL and caches the miss, and the second is answered from the cache.
    // That is why only one lookup of a_missing appears.
    program->disableVertexAttribute("a_missing");
    program->disableVertexAttribute("a_missing");
    EXPECT_THAT(gl.calls(),
                ElementsAre("glGetAttribLocation(3, \"a_normal\")", "glGetAttribLocation(3, \"a_missing\")"));
}

// Each program gets its own non-zero serial. The cache version changes only when a fetch adds a
// new entry: a get miss and a fetch hit leave it as it was.
TEST(ShaderProgram, SerialAndAttributeCacheVersion) {
    RecordingGl gl;
    FakeProgram fake{{{"a_position", 0}}, {}};
    auto first = fake.build(gl);
    auto second = fake.build(gl);
    EXPECT_NE(first->serial(), 0u);
    EXPECT_NE(first->serial(), second->serial());
    const auto version = first->attributeCacheVersion();
    first->getAttributeLocation("a_normal");
    first->fetchAttributeLocation("a_position");
    EXPECT_EQ(first->attributeCacheVersion(), version);
    first->fetchAttributeLocation("a_normal");
    EXPECT_NE(first->attributeCacheVersion(), version);
}

// A uniform miss is not cached under this setting. Each attempt asks GL again and raises the same
// message.
TEST(ShaderProgram, PedanticMissRaisesEveryTime) {
    SettingsGuard guard;
    RecordingGl gl;
    FakeProgram fake{{}, {{"u_known", 2}}};
    auto program = fake.build(gl);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(messageOf<velk::Exception>([&] { program->setUniformi("u_missing", 1); }),
                  "no uniform with name 'u_missing' in shader");
    }
    EXPECT_THAT(gl.calls(), ElementsAre("glGetUniformLocation(3, \"u_missing\")",
                                        "glGetUniformLocation(3, \"u_missing\")"));
}

// A lookup made with pedantic off caches -1. Later setters then use -1 without asking GL, even
// once pedantic is on, and GL ignores uniform location -1.
TEST(ShaderProgram, ANonPedanticMissIsCachedAsMinusOne) {
    SettingsGuard guard;
    RecordingGl gl;
    FakeProgram fake;
    auto program = fake.build(gl);
    EXPECT_EQ(program->fetchUniformLocation("u_gone", false), -1);
    velk::gfx::shader::pedantic = true;
    program->setUniformi("u_gone", 5);
    program->setUniformf("u_gone", 1, 2, 3, 4);
    EXPECT_THAT(gl.calls(), ElementsAre("glGetUniformLocation(3, \"u_gone\")", "glUniform1i(-1, 5)",
                                        "glUniform4f(-1, 1, 2, 3, 4)"));
}

TEST(ShaderProgram, UniformSettersSendTheirValues) {
    RecordingGl gl;
    FakeProgram fake{{}, {{"u_m", 1}, {"u_v", 2}, {"u_bones", 3}}};
    auto program = fake.build(gl);
    const velk::math::Mat4 m = velk::math::Mat4::identity();
    std::vector<velk::math::Mat4> bones(3, m);
    program->bind();
    program->setUniformMatrix("u_m", m);
    // The transpose flag is passed through as 1.
    program->setUniformMatrix("u_m", m, true);
    program->setUniformMatrix4fv("u_bones", bones);
    // An empty matrix list sends a count of 0 and a null pointer.
    program->setUniformMatrix4fv("u_bones", {});
    program->setUniformfVec4("u_v", velk::math::Vec4(1, 2, 3, 4));
    // setUniformiAt takes a location directly, with no name lookup.
    program->setUniformiAt(7, 1);
    program->end();
    EXPECT_THAT(gl.calls(),
                ElementsAre("glUseProgram(3)", "glUniformMatrix4fv(1, 1, 0, ptr)",
                            "glUniformMatrix4fv(1, 1, 1, ptr)", "glUniformMatrix4fv(3, 3, 0, ptr)",
                            "glUniformMatrix4fv(3, 0, 0, null)", "glUniform4f(2, 1, 2, 3, 4)",
                            "glUniform1i(7, 1)", "glUseProgram(0)"));
}

struct PrefixCase {
    const char* name;
    std::string source;
    std::string expected;
};

class SourcePrefix : public testing::TestWithParam<PrefixCase> {};

// The same source is given to both stages of first and to the vertex stage of second. Either way
// the vertex text must come out the same. second's fragment has no version line, so its prefix
// goes at the very front. The prefix setting itself is left unchanged.
TEST_P(SourcePrefix, GoesAfterTheVersionLine) {
    SettingsGuard guard;
    RecordingGl gl;
    FakeProgram fake;
    fake.install(gl);
    velk::gfx::shader::prependVertexCode = "#define A 1\n";
    velk::gfx::shader::prependFragmentCode = "#define B 2\n";
    ShaderProgram first(GetParam().source, GetParam().source);
    ShaderProgram second(GetParam().source, "void main() {}\n");
    EXPECT_EQ(first.vertexShaderSource(), GetParam().expected);
    EXPECT_EQ(second.vertexShaderSource(), GetParam().expected);
    EXPECT_EQ(second.fragmentShaderSource(), "#define B 2\nvoid main() {}\n");
    EXPECT_EQ(velk::gfx::shader::prependVertexCode, "#define A 1\n");
}

// The cases cover indentation and CRLF (kept, with the prefix after "\r\n") and a version line
// with no newline (one is added before the prefix). A #version inside an unclosed comment does not
// count as a version line.
INSTANTIATE_TEST_SUITE_P(
    Sources, SourcePrefix,
    testing::Values(PrefixCase{"NoVersion", "void main() {}\n", "#define A 1\nvoid main() {}\n"},
                    PrefixCase{"Version", "#version 330\nvoid main() {}\n",
                               "#version 330\n#define A 1\nvoid main() {}\n"},
                    PrefixCase{"IndentedVersion", "\n  #version 330 core\r\nvoid main() {}\n",
                               "\n  #version 330 core\r\n#define A 1\nvoid main() {}\n"},
                    PrefixCase{"VersionOnly", "#version 330", "#version 330\n#define A 1\n"},
                    // Comments may stand before the version line; the directive is still the first.
                    PrefixCase{"CommentsBeforeVersion",
                               "// a shader\n/* of\n   velk */ #version 330\nvoid main() {}\n",
                               "// a shader\n/* of\n   velk */ #version 330\n#define A 1\nvoid main() {}\n"},
                    PrefixCase{"SpaceAfterHash", "# version 330\nvoid main() {}\n",
                               "# version 330\n#define A 1\nvoid main() {}\n"},
                    // No directive after the comment: the prefix goes first.
                    PrefixCase{"CommentOnly", "// no version\nvoid main() {}\n",
                               "#define A 1\n// no version\nvoid main() {}\n"},
                    PrefixCase{"UnclosedComment", "/* #version 330\n", "#define A 1\n/* #version 330\n"}),
    [](const testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.name); });

// With the prefixes as this thread already has them, both sources come back byte for byte as
// given.
TEST(ShaderProgram, NoPrefixLeavesTheSourceAsGiven) {
    RecordingGl gl;
    FakeProgram fake;
    fake.install(gl);
    ShaderProgram program("#version 330\nvoid main() {}\n", "f");
    EXPECT_EQ(program.vertexShaderSource(), "#version 330\nvoid main() {}\n");
    EXPECT_EQ(program.fragmentShaderSource(), "f");
}

} // namespace
