// Shader programs on a real context: compile and link logs, name caches, pedantic lookups, prefixes.
#include "velk/error.h"
#include "velk/gfx/shader.h"

#include "support/gl_context.h"
#include "support/message_of.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using velk::gfx::shader::ShaderProgram;
using velk::test::messageOf;

const char* const goodVertex = R"(#version 330 core
in vec3 a_position;
in vec2 a_texCoord0;
out vec2 v_texCoord;
void main() {
    v_texCoord = a_texCoord0;
    gl_Position = vec4(a_position, 1.0);
}
)";

const char* const goodFragment = R"(#version 330 core
in vec2 v_texCoord;
uniform vec4 u_tint;
out vec4 f_color;
void main() { f_color = u_tint * vec4(v_texCoord, 1.0, 1.0); }
)";

const char* const badVertex = "#version 330 core\nvoid main() { gl_Position = undeclared; }\n";
const char* const badFragment = "#version 330 core\nout vec4 f_color;\nvoid main() { f_color = 1; }\n";
// Calls a function that no stage defines: compiles, fails to link.
const char* const unlinkableFragment =
    "#version 330 core\nout vec4 f_color;\nvec4 nowhere();\nvoid main() { f_color = nowhere(); }\n";

// Restores this thread's program settings when a test changes them.
struct SettingsGuard {
    std::string vertex = velk::gfx::shader::prependVertexCode;
    bool pedantic = velk::gfx::shader::pedantic;
    ~SettingsGuard() {
        velk::gfx::shader::prependVertexCode = vertex;
        velk::gfx::shader::pedantic = pedantic;
    }
};

class ShaderProgramGl : public velk::test::GlTest {};

// A program that compiles and links has an empty log and a positive handle. Its attribute and
// uniform names are read once into caches that later lookups answer from.
TEST_F(ShaderProgramGl, CompilesLinksAndCachesItsNames) {
    ShaderProgram program(goodVertex, goodFragment);
    // The log is streamed on failure so the driver's message shows in the test output.
    ASSERT_TRUE(program.isCompiled()) << program.log();
    EXPECT_EQ(program.log(), "");
    EXPECT_GT(program.program(), 0);
    // Both inputs are used by main(), so the linker keeps them active and both appear in the
    // cache.
    EXPECT_THAT(program.attributeNames(), testing::UnorderedElementsAre("a_position", "a_texCoord0"));
    // u_tint is the only uniform, and it stays active because it feeds f_color.
    EXPECT_THAT(program.uniformNames(), testing::ElementsAre("u_tint"));
    EXPECT_GE(program.getAttributeLocation("a_position"), 0);
    // An undeclared attribute answers -1 rather than raising.
    EXPECT_EQ(program.getAttributeLocation("a_normal"), -1);
    EXPECT_GE(program.fetchUniformLocation("u_tint"), 0);
}

// With only the vertex stage failing, the log starts with the "Vertex shader" header followed by
// the driver's own text.
TEST_F(ShaderProgramGl, AFailedVertexShaderLogsUnderItsHeader) {
    ShaderProgram program(badVertex, goodFragment);
    EXPECT_FALSE(program.isCompiled());
    // A compile failure leaves the program handle at 0, while a link failure leaves it at -1 (see
    // ALinkFailureLogIsTheProgramLogAlone).
    EXPECT_EQ(program.program(), 0);
    EXPECT_THAT(program.log(), StartsWith("Vertex shader\n"));
    // Something from the driver must follow the header, not the header alone.
    EXPECT_GT(program.log().size(), std::string("Vertex shader\n").size());
    // The fragment stage compiled, so its header, which ends in a colon unlike the vertex one,
    // must be absent.
    EXPECT_THAT(program.log(), testing::Not(HasSubstr("Fragment shader:")));
    // Driver log lengths count the terminator, and it must not leak into the string.
    EXPECT_EQ(program.log().find('\0'), std::string::npos);
    // No name cache is filled for a program that never linked.
    EXPECT_TRUE(program.attributeNames().empty());
}

// With both stages failing, both logs are kept: the vertex part comes first, then the fragment
// header with its own text.
TEST_F(ShaderProgramGl, BothFailuresReachTheLogVertexFirst) {
    ShaderProgram program(badVertex, badFragment);
    EXPECT_FALSE(program.isCompiled());
    const std::string& log = program.log();
    EXPECT_THAT(log, StartsWith("Vertex shader\n"));
    const auto fragmentHeader = log.find("Fragment shader:\n");
    ASSERT_NE(fragmentHeader, std::string::npos);
    // The fragment header must be followed by the driver's message, not end the log.
    EXPECT_GT(log.size(), fragmentHeader + std::string("Fragment shader:\n").size());
    EXPECT_EQ(log.find('\0'), std::string::npos);
}

// Both stages compile, so only the linker's log is kept, with no stage header.
TEST_F(ShaderProgramGl, ALinkFailureLogIsTheProgramLogAlone) {
    ShaderProgram program(goodVertex, unlinkableFragment);
    EXPECT_FALSE(program.isCompiled());
    EXPECT_EQ(program.program(), -1);
    EXPECT_FALSE(program.log().empty());
    EXPECT_THAT(program.log(), testing::Not(HasSubstr("Vertex shader")));
    EXPECT_THAT(program.log(), testing::Not(HasSubstr("Fragment shader:")));
    EXPECT_EQ(program.log().find('\0'), std::string::npos);
}

// Under the pedantic setting, a uniform that is not found raises on each attempt, so a pedantic
// miss is never cached. A non-pedantic miss is cached as -1, and after that even pedantic calls
// stay silent.
TEST_F(ShaderProgramGl, APedanticMissRaisesEveryTime) {
    SettingsGuard guard;
    velk::gfx::shader::pedantic = true;
    ShaderProgram program(goodVertex, goodFragment);
    ASSERT_TRUE(program.isCompiled()) << program.log();
    // The program is bound so the setters act on it.
    program.bind();
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(messageOf<velk::Exception>([&] { program.setUniformf("u_absent", 1, 2, 3, 4); }),
                  "no uniform with name 'u_absent' in shader")
            << "attempt " << attempt;
    }
    // This lookup caches u_absent as -1.
    velk::gfx::shader::pedantic = false;
    EXPECT_NO_THROW(program.setUniformf("u_absent", 1, 2, 3, 4));
    velk::gfx::shader::pedantic = true;
    EXPECT_NO_THROW(program.setUniformf("u_absent", 1, 2, 3, 4)); // cached as -1 now
    program.end();
}

// The names are 92 and 122 characters long, so reading them must use the full name length reported
// for the program.
TEST_F(ShaderProgramGl, LongNamesAreReadWhole) {
    const std::string attribute = "a_" + std::string(90, 'p');
    const std::string uniform = "u_" + std::string(120, 'q');
    const std::string vertex = "#version 330 core\nin vec3 " + attribute +
                               ";\nvoid main() { gl_Position = vec4(" + attribute + ", 1.0); }\n";
    const std::string fragment = "#version 330 core\nuniform vec4 " + uniform +
                                 ";\nout vec4 f_color;\nvoid main() { f_color = " + uniform + "; }\n";
    ShaderProgram program(vertex, fragment);
    ASSERT_TRUE(program.isCompiled()) << program.log();
    EXPECT_THAT(program.attributeNames(), testing::ElementsAre(attribute));
    EXPECT_THAT(program.uniformNames(), testing::ElementsAre(uniform));
    EXPECT_GE(program.getAttributeLocation(attribute), 0);
    program.bind();
    EXPECT_NO_THROW(program.setUniformf(uniform, 1, 1, 1, 1));
    program.end();
}

// The prefix is inserted right after the version line, because GLSL requires #version to be the
// first directive. The compile succeeds only if SCALE is then defined.
TEST_F(ShaderProgramGl, APrefixGoesAfterTheVersionLine) {
    SettingsGuard guard;
    velk::gfx::shader::prependVertexCode = "#define SCALE 0.5\n";
    const std::string vertex = "#version 330 core\nin vec3 a_position;\nvoid main() { gl_Position = "
                               "vec4(a_position * SCALE, 1.0); }\n";
    ShaderProgram program(vertex, "#version 330 core\nout vec4 f;\nvoid main() { f = vec4(1); }\n");
    EXPECT_TRUE(program.isCompiled()) << program.log();
    EXPECT_THAT(program.vertexShaderSource(), StartsWith("#version 330 core\n#define SCALE 0.5\n"));
}

// Comments may come before #version. The prefix must still go after the version line, or the
// compile fails.
TEST_F(ShaderProgramGl, APrefixGoesAfterAVersionLineBehindComments) {
    SettingsGuard guard;
    velk::gfx::shader::prependVertexCode = "#define SCALE 0.5\n";
    const std::string vertex =
        "// velk test shader\n/* two\n   lines */\n#version 330 core\nin vec3 a_position;\n"
        "void main() { gl_Position = vec4(a_position * SCALE, 1.0); }\n";
    ShaderProgram program(vertex, "#version 330 core\nout vec4 f;\nvoid main() { f = vec4(1); }\n");
    EXPECT_TRUE(program.isCompiled()) << program.log();
}

} // namespace
