// Meshes and mesh parts against the recording GL table: what a draw sends to OpenGL.
#include "velk/error.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/shader.h"

#include "gfx/fake_program.h"
#include "support/message_of.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using testing::ElementsAre;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::mesh::Mesh;
using velk::gfx::mesh::MeshPart;
using velk::test::FakeProgram;
using velk::test::RecordingGl;

class MeshDraw : public testing::Test {
protected:
    RecordingGl gl;
    FakeProgram fake{{{"a_position", 0}}, {}};
    // The recording table logs each GL call as text. The fake program exposes a_position at
    // location 0, so attribute setup appears as index 0.
    std::unique_ptr<velk::gfx::shader::ShaderProgram> program = fake.build(gl);
    // Positions only: 3 floats per vertex. Names: vertex buffer 4, vertex array 5, index buffer 6.
    std::shared_ptr<Mesh> indexed =
        std::make_shared<Mesh>(true, 4, 6, velk::gfx::buffers::VertexAttributes{VertexAttribute::position()});
    // Vertex buffer 7, vertex array 8, index buffer 9.
    std::shared_ptr<Mesh> plain =
        std::make_shared<Mesh>(true, 4, 0, velk::gfx::buffers::VertexAttributes{VertexAttribute::position()});

    void SetUp() override {
        // 12 floats are 4 vertices of 3 floats each.
        const std::vector<float> vertices(12, 0.0f);
        indexed->setVertices(vertices);
        indexed->setIndices(std::vector<int16_t>{0, 1, 2, 2, 3, 0});
        plain->setVertices(vertices);
        // Setting data in SetUp issues GL calls; clearing the log leaves each test with only its
        // own calls.
        gl.clear();
    }
};

TEST_F(MeshDraw, CountZeroMakesNoCallAtAll) {
    // A zero count records nothing, even with binding requested and a non-zero offset.
    indexed->renderRange(*program, GL_TRIANGLES, 0, 0, true);
    plain->renderRange(*program, GL_TRIANGLES, 3, 0, true);
    EXPECT_TRUE(gl.calls().empty());
}

TEST_F(MeshDraw, AutomaticIndexedDrawBindsDrawsAndUnbinds) {
    // The data set in SetUp reaches GL inside this bind: 48 bytes of vertices (12 floats) and 12
    // bytes of indices (6 shorts), with a stride of 12 bytes for three floats. After the draw the
    // vertex array is unbound first, then the element-buffer binding is cleared.
    indexed->render(*program, GL_TRIANGLES);
    EXPECT_THAT(gl.calls(),
                ElementsAre("glBindVertexArray(5)", "glBindBuffer(0x8892, 4)", "glEnableVertexAttribArray(0)",
                            "glVertexAttribPointer(0, 3, 0x1406, 0, 12, 0)", "glBindBuffer(0x8892, 4)",
                            "glBufferData(0x8892, 48, ptr, 0x88E4)", "glBindBuffer(0x8893, 6)",
                            "glBufferData(0x8893, 12, ptr, 0x88E4)", "glDrawElements(0x0004, 6, 0x1403, 0)",
                            "glBindVertexArray(0)", "glBindBuffer(0x8893, 0)"));
}

TEST_F(MeshDraw, PlainMeshLeavesTheElementBufferAlone) {
    // A mesh made with 0 indices never touches the element-buffer binding, and its draw uses
    // glDrawArrays over all 4 vertices.
    plain->bind(*program);
    plain->unbind(*program);
    EXPECT_THAT(gl.callsStartingWith("glBindBuffer(0x8893"), ElementsAre());
    gl.clear();
    plain->render(*program, GL_POINTS);
    EXPECT_THAT(gl.callsStartingWith("glDraw"), ElementsAre("glDrawArrays(0x0000, 0, 4)"));
}

TEST_F(MeshDraw, PartsDrawTheirRange) {
    MeshPart part;
    // Offset and size count indices or vertices. The indexed draw's byte offset is 36 × 2 bytes
    // per 16-bit index = 72, while glDrawArrays takes 36 as its first vertex. With binding off,
    // only the draws are recorded.
    part.set("part", indexed, 36, 12, GL_TRIANGLES);
    part.render(*program, false);
    part.mesh = plain;
    part.render(*program, false);
    EXPECT_THAT(gl.calls(),
                ElementsAre("glDrawElements(0x0004, 12, 0x1403, 72)", "glDrawArrays(0x0004, 36, 12)"));
}

TEST_F(MeshDraw, RenderDrawsEveryIndexOrEveryVertex) {
    const std::vector<int16_t> many(300, 0);
    // render covers the whole mesh: all 300 indices, or 150 floats / 3 per vertex = 50 vertices.
    // With autoBind false only the draws appear.
    indexed->setIndices(many);
    const std::vector<float> fifty(150, 0.0f);
    plain->setVertices(fifty);
    indexed->autoBind = false;
    plain->autoBind = false;
    indexed->render(*program, GL_TRIANGLES);
    plain->render(*program, GL_LINES);
    EXPECT_THAT(gl.calls(),
                ElementsAre("glDrawElements(0x0004, 300, 0x1403, 0)", "glDrawArrays(0x0001, 0, 50)"));
}

TEST(MeshPart, SetFromSharesTheMeshAndSetResetsTheBounds) {
    RecordingGl gl;
    auto mesh =
        std::make_shared<Mesh>(true, 1, 0, velk::gfx::buffers::VertexAttributes{VertexAttribute::position()});
    MeshPart a;
    a.set("a", mesh, 1, 2, GL_LINES);
    a.center = {1.0f, 2.0f, 3.0f};
    a.radius = 4.0f;
    MeshPart b;
    // setFrom copies id, mesh, center and radius, and returns the part it was called on.
    EXPECT_EQ(&b.setFrom(a), &b);
    EXPECT_EQ(b.mesh, mesh);
    EXPECT_EQ(b.id, "a");
    EXPECT_EQ(b.center, a.center);
    EXPECT_EQ(b.radius, 4.0f);
    // set resets the bounds: center to zero, radius to -1.
    b.set("", nullptr, 0, 0, 0);
    EXPECT_EQ(b.center, velk::math::Vec3());
    EXPECT_EQ(b.radius, -1.0f);
    EXPECT_EQ(b.mesh, nullptr);
}

TEST(MeshPart, RenderWithoutAMeshFailsAnAssertion) {
    RecordingGl gl;
    FakeProgram fake;
    auto program = fake.build(gl);
    MeshPart part;
    part.size = 3;
    // A part with a size but no mesh fails an assertion when rendered.
    EXPECT_THROW(part.render(*program, true), velk::AssertError);
}

// A mesh made before the engine has a context (in an application's constructor, say) fails with an
// error that says so and where the work belongs, not with a bare missing entry point.
TEST(MeshWithoutContext, SaysThatNoContextIsCurrentAndThatLoadingBelongsInCreate) {
    // install returns the table it replaces, which is put back afterwards. With no table
    // installed, the Mesh constructor's first GL call, glGenBuffers, raises the message checked
    // below.
    const velk::platform::gl::Table* previous = velk::platform::gl::install(nullptr);
    const std::string message = velk::test::messageOf<velk::AssertError>(
        [] { Mesh mesh(true, 4, 0, velk::gfx::buffers::VertexAttributes{VertexAttribute::position()}); });
    EXPECT_THAT(message, testing::StartsWith("No OpenGL context is current yet (glGenBuffers "));
    EXPECT_THAT(message, testing::HasSubstr("in the application's create()"));
    velk::platform::gl::install(previous);
}

} // namespace
