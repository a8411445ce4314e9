// Vertex and index buffers against the recording GL table: exact call sequences.
#include "velk/error.h"
#include "velk/gfx/buffers.h"
#include "velk/gfx/shader.h"

#include "gfx/fake_program.h"
#include "support/message_of.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using testing::ElementsAre;
using velk::gfx::buffers::IndexBuffer;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::buffers::VertexBuffer;
using velk::test::FakeProgram;
using velk::test::messageOf;
using velk::test::RecordingGl;

// Position (12 bytes), packed colour (4), texture coordinates (8): 24 bytes, 6 floats per vertex.
std::shared_ptr<const VertexAttributes> layout() {
    return std::make_shared<const VertexAttributes>(VertexAttributes{
        VertexAttribute::position(), VertexAttribute::colorPacked(), VertexAttribute::texCoords(0)});
}

// Each test starts from a recording GL table, a program whose attribute names sit at locations 0,
// 1 and 2, and a static buffer for two vertices. The members must stay in this order, because the
// program and the buffer issue GL calls as they are built and the recording table has to exist
// first.
class VertexBufferCalls : public testing::Test {
protected:
    RecordingGl gl;
    // These names and locations match the three attributes of `layout()`, so binding by name finds
    // locations 0, 1 and 2.
    FakeProgram fake{{{"a_position", 0}, {"a_color", 1}, {"a_texCoord0", 2}}, {}};
    std::unique_ptr<velk::gfx::shader::ShaderProgram> program = fake.build(gl);
    // `true` makes the usage 0x88E4, which every upload below passes to glBufferData. Two vertices
    // of 6 floats give a store of 12 floats.
    VertexBuffer buffer{true, 2, layout()}; // buffer name 4, vertex array 5 (program took 1 to 3)
    // Twelve floats are two whole vertices, so uploading them sends 12 × 4 = 48 bytes.
    std::vector<float> twoVertices = std::vector<float>(12, 0.5f);

    // Clearing drops the name-generation calls of construction, so each test sees only the calls
    // it makes itself.
    void SetUp() override { gl.clear(); }
};

// Vertices are counted as floats divided by 6 floats per vertex: 60 / 6 = 10. Setting more than
// the capacity of 2 also raises the maximum to 10.
TEST_F(VertexBufferCalls, CountsWholeVertices) {
    EXPECT_EQ(buffer.getNumVertices(), 2);
    std::vector<float> sixty(60, 1.0f);
    buffer.setVertices(sixty, 0, 60);
    EXPECT_EQ(buffer.getNumVertices(), 10);
    EXPECT_EQ(buffer.getNumMaxVertices(), 10);
}

// Unbound, setVertices only marks the data dirty. The bind then binds the vertex array and the
// buffer, enables and points each attribute with stride 24 at offsets 0, 12 and 16, binds the
// buffer again and uploads the 48 bytes, which clears the dirty flag.
TEST_F(VertexBufferCalls, UploadsLazilyAfterTheAttributeSetUp) {
    buffer.setVertices(twoVertices, 0, 12);
    EXPECT_TRUE(gl.calls().empty());
    buffer.bind(*program);
    EXPECT_THAT(gl.calls(),
                ElementsAre("glBindVertexArray(5)", "glBindBuffer(0x8892, 4)", "glEnableVertexAttribArray(0)",
                            "glVertexAttribPointer(0, 3, 0x1406, 0, 24, 0)", "glEnableVertexAttribArray(1)",
                            "glVertexAttribPointer(1, 4, 0x1401, 1, 24, 12)", "glEnableVertexAttribArray(2)",
                            "glVertexAttribPointer(2, 2, 0x1406, 0, 24, 16)", "glBindBuffer(0x8892, 4)",
                            "glBufferData(0x8892, 48, ptr, 0x88E4)"));
    EXPECT_FALSE(buffer.isDirty());
}

// The vertex array keeps the attribute set-up, and the locations match the cache, so a second bind
// for the same program needs nothing but the vertex array bind.
TEST_F(VertexBufferCalls, RebindingForTheSameProgramOnlyBindsTheVertexArray) {
    buffer.setVertices(twoVertices, 0, 12);
    buffer.bind(*program);
    buffer.unbind(*program);
    gl.clear();
    buffer.bind(*program);
    EXPECT_THAT(gl.calls(), ElementsAre("glBindVertexArray(5)"));
}

// While the buffer is bound, setVertices uploads at once. It binds name 4 first because the
// array-buffer binding was moved to 99; without that bind the 48 bytes would land in buffer 99.
// The upload leaves the attribute set-up alone, so the next bind is again only the vertex array.
TEST_F(VertexBufferCalls, UploadWhileBoundBindsItsOwnBufferFirst) {
    buffer.bind(*program);
    velk::platform::gl::glBindBuffer(GL_ARRAY_BUFFER, 99); // someone else's buffer
    gl.clear();
    buffer.setVertices(twoVertices, 0, 12);
    EXPECT_THAT(gl.calls(), ElementsAre("glBindBuffer(0x8892, 4)", "glBufferData(0x8892, 48, ptr, 0x88E4)"));
    EXPECT_FALSE(buffer.isDirty());
    gl.clear();
    buffer.bind(*program);
    EXPECT_THAT(gl.calls(), ElementsAre("glBindVertexArray(5)"));
}

// The second program puts position at 3 and has no texture coordinates. The bind disables every
// location enabled before (0, 1 and 2), then enables and points only the attributes it finds,
// skipping the -1. No upload follows, because no vertices were ever set.
TEST_F(VertexBufferCalls, ASecondProgramMovesTheAttributeArrays) {
    buffer.bind(*program);
    FakeProgram other{{{"a_position", 3}, {"a_color", 1}}, {}};
    auto second = other.build(gl);
    buffer.bind(*second);
    EXPECT_THAT(gl.calls(),
                ElementsAre("glBindVertexArray(5)", "glBindBuffer(0x8892, 4)",
                            "glDisableVertexAttribArray(0)", "glDisableVertexAttribArray(1)",
                            "glDisableVertexAttribArray(2)", "glEnableVertexAttribArray(3)",
                            "glVertexAttribPointer(3, 3, 0x1406, 0, 24, 0)", "glEnableVertexAttribArray(1)",
                            "glVertexAttribPointer(1, 4, 0x1401, 1, 24, 12)"));
    // The cache holds one location per attribute, in layout order, with -1 for a name the program
    // lacks.
    EXPECT_THAT(buffer.cachedLocations(), ElementsAre(3, 1, -1));
}

// A -1 in the cache is looked up again at every bind. When the lookup now gives 2, the locations
// differ from the cache, so all enabled arrays are disabled and the whole set-up is redone.
TEST_F(VertexBufferCalls, ANameTheProgramLearnsLaterIsSetUpAtTheNextBind) {
    FakeProgram partial{{{"a_position", 0}, {"a_color", 1}}, {}};
    auto program = partial.build(gl);
    buffer.bind(*program);
    buffer.bind(*program);
    EXPECT_THAT(buffer.cachedLocations(), ElementsAre(0, 1, -1));
    partial.attributes.emplace_back("a_texCoord0", 2);
    EXPECT_EQ(program->fetchAttributeLocation("a_texCoord0"), 2);
    gl.clear();
    buffer.bind(*program);
    EXPECT_THAT(gl.calls(),
                ElementsAre("glBindVertexArray(5)", "glBindBuffer(0x8892, 4)",
                            "glDisableVertexAttribArray(0)", "glDisableVertexAttribArray(1)",
                            "glEnableVertexAttribArray(0)", "glVertexAttribPointer(0, 3, 0x1406, 0, 24, 0)",
                            "glEnableVertexAttribArray(1)", "glVertexAttribPointer(1, 4, 0x1401, 1, 24, 12)",
                            "glEnableVertexAttribArray(2)",
                            "glVertexAttribPointer(2, 2, 0x1406, 0, 24, 16)"));
}

// The set-up is kept when the locations match the cache, not only when the program is the same
// one. The twin's identical locations therefore cost one vertex array bind each time.
TEST_F(VertexBufferCalls, AnotherProgramWithTheSameLocationsKeepsTheSetUp) {
    buffer.bind(*program);
    auto twin = fake.build(gl);
    buffer.bind(*twin);
    buffer.bind(*program);
    EXPECT_THAT(gl.calls(), ElementsAre("glBindVertexArray(5)", "glBindVertexArray(5)"));
}

// With locations given, -1 skips the colour attribute and nothing is disabled, because nothing was
// enabled before. The same vector a second time matches the cache.
TEST_F(VertexBufferCalls, ExplicitLocationsAreUsedAsGiven) {
    const std::vector<int32_t> locations{7, -1, 2};
    buffer.bind(*program, locations);
    EXPECT_THAT(gl.calls(),
                ElementsAre("glBindVertexArray(5)", "glBindBuffer(0x8892, 4)", "glEnableVertexAttribArray(7)",
                            "glVertexAttribPointer(7, 3, 0x1406, 0, 24, 0)", "glEnableVertexAttribArray(2)",
                            "glVertexAttribPointer(2, 2, 0x1406, 0, 24, 16)"));
    gl.clear();
    buffer.bind(*program, locations);
    EXPECT_THAT(gl.calls(), ElementsAre("glBindVertexArray(5)"));
    // Given locations say nothing of the program's own: binding by name checks them again.
    gl.clear();
    buffer.bind(*program);
    EXPECT_THAT(gl.callsStartingWith("glVertexAttribPointer"),
                ElementsAre("glVertexAttribPointer(0, 3, 0x1406, 0, 24, 0)",
                            "glVertexAttribPointer(1, 4, 0x1401, 1, 24, 12)",
                            "glVertexAttribPointer(2, 2, 0x1406, 0, 24, 16)"));
    // Two locations for three attributes are too few, and the bind throws RangeError.
    const std::vector<int32_t> tooFew{7, -1};
    EXPECT_THROW(buffer.bind(*program, tooFew), velk::RangeError);
}

// The earlier upload went to the old names. Invalidate takes new names (6 and 7), empties the
// cache and leaves the stored floats to be uploaded again, so the next bind repeats the full
// set-up and the 48-byte upload.
TEST_F(VertexBufferCalls, InvalidateSetsUpTheNewVertexArray) {
    buffer.setVertices(twoVertices, 0, 12);
    buffer.bind(*program);
    buffer.unbind(*program);
    buffer.invalidate(); // buffer 6, vertex array 7
    EXPECT_TRUE(buffer.cachedLocations().empty());
    gl.clear();
    buffer.bind(*program);
    EXPECT_THAT(gl.calls(),
                ElementsAre("glBindVertexArray(7)", "glBindBuffer(0x8892, 6)", "glEnableVertexAttribArray(0)",
                            "glVertexAttribPointer(0, 3, 0x1406, 0, 24, 0)", "glEnableVertexAttribArray(1)",
                            "glVertexAttribPointer(1, 4, 0x1401, 1, 24, 12)", "glEnableVertexAttribArray(2)",
                            "glVertexAttribPointer(2, 2, 0x1406, 0, 24, 16)", "glBindBuffer(0x8892, 6)",
                            "glBufferData(0x8892, 48, ptr, 0x88E4)"));
}

// Unbinding binds vertex array 0 and nothing else; attribute arrays stay enabled inside the vertex
// array.
TEST_F(VertexBufferCalls, UnbindOnlyUnbindsTheVertexArray) {
    buffer.bind(*program);
    gl.clear();
    buffer.unbind(*program);
    EXPECT_THAT(gl.calls(), ElementsAre("glBindVertexArray(0)"));
    EXPECT_FALSE(buffer.isBound());
}

// Offset 6 plus count 7 reaches 13, past the source's 12 floats, and a negative offset is refused.
// Both checks fail before any GL call is made.
TEST_F(VertexBufferCalls, ASourceShorterThanTheRangeFailsTheRangeCheck) {
    EXPECT_THROW(buffer.setVertices(twoVertices, 6, 7), velk::RangeError);
    EXPECT_THROW(buffer.setVertices(twoVertices, -1, 2), velk::RangeError);
    EXPECT_TRUE(gl.calls().empty());
}

// `false` gives GL_DYNAMIC_DRAW. Construction generates one buffer and one vertex array and
// uploads nothing. The store holds 3 × 6 = 18 floats filled with NaN, and it is not dirty.
TEST(VertexBuffer, IsMadeWithNamesAndNaNsAndUploadsNothing) {
    RecordingGl gl;
    VertexBuffer buffer{false, 3, layout()};
    EXPECT_THAT(gl.calls(), ElementsAre("glGenBuffers(1, ptr)", "glGenVertexArrays(1, ptr)"));
    EXPECT_EQ(buffer.usage(), GL_DYNAMIC_DRAW);
    EXPECT_FALSE(buffer.isDirty());
    ASSERT_EQ(buffer.buffer().size(), 18u);
    EXPECT_TRUE(std::isnan(buffer.buffer()[0]));
}

// The source may be the buffer's own store. Copying floats 6 to 11 of it to the start leaves
// exactly 6 floats, so the store shrinks to the count set.
TEST(VertexBuffer, TakesVerticesFromItsOwnStore) {
    RecordingGl gl;
    VertexBuffer buffer{true, 2, layout()};
    std::vector<float> twelve(12);
    for (int i = 0; i < 12; ++i) twelve[i] = static_cast<float>(i);
    buffer.setVertices(twelve, 0, 12);
    buffer.setVertices(buffer.buffer(), 6, 6);
    EXPECT_THAT(buffer.buffer(), ElementsAre(6, 7, 8, 9, 10, 11));
}

TEST(VertexBuffer, VertexSizeNotAMultipleOfFourFailsAnAssertion) {
    RecordingGl gl;
    // Three unsigned bytes: 3 bytes per vertex, which no whole number of floats can hold.
    auto odd = std::make_shared<const VertexAttributes>(
        VertexAttributes{VertexAttribute(1, 3, GL_UNSIGNED_BYTE, false, "a_position", 0)});
    // A vertex of 3 bytes is not a multiple of 4, and the constructor fails an assertion.
    EXPECT_THROW((VertexBuffer{true, 4, odd}), velk::AssertError);
}

// An index buffer made for 0 indices keeps counts of 0 after setIndices. The dynamic one uses
// usage 0x88E8 and uploads its 6 zero indices (12 bytes) at the first bind. Bound, setting 3
// indices uploads 6 bytes at once after binding its own name. Unbound, setting indices 1 and 2
// waits for the next bind and then sends 4 bytes.
TEST(IndexBuffer, CountsAndUploads) {
    RecordingGl gl;
    IndexBuffer none{true, 0}; // name 1
    IndexBuffer six{false, 6}; // name 2
    const std::vector<int16_t> three{0, 1, 2};
    EXPECT_EQ(none.getNumIndices(), 0);
    EXPECT_EQ(six.getNumIndices(), 6);
    none.setIndices(three, 0, 3);
    EXPECT_EQ(none.getNumIndices(), 0);
    EXPECT_EQ(none.getNumMaxIndices(), 0);
    gl.clear();
    six.bind(); // uploads the six zeros it was made with
    six.setIndices(three, 0, 3);
    EXPECT_EQ(six.getNumIndices(), 3);
    six.unbind();
    six.setIndices(three, 1, 2); // unbound: no call until the next bind
    six.bind();
    EXPECT_THAT(gl.calls(), ElementsAre("glBindBuffer(0x8893, 2)", "glBufferData(0x8893, 12, ptr, 0x88E8)",
                                        "glBindBuffer(0x8893, 2)", "glBufferData(0x8893, 6, ptr, 0x88E8)",
                                        "glBindBuffer(0x8893, 0)", "glBindBuffer(0x8893, 2)",
                                        "glBufferData(0x8893, 4, ptr, 0x88E8)"));
    EXPECT_THAT(six.getBufferRef(), ElementsAre(1, 2));
    // Offset 2 with count 2 needs 4 source indices, but only 3 exist.
    EXPECT_THROW(six.setIndices(three, 2, 2), velk::RangeError);
}

// As with vertices, the source may alias the store: indices 1 and 2 of {10, 11, 12, 13} leave {11,
// 12}.
TEST(IndexBuffer, TakesIndicesFromItsOwnStore) {
    RecordingGl gl;
    IndexBuffer buffer{true, 4};
    buffer.getBufferRef() = {10, 11, 12, 13};
    buffer.setIndices(buffer.getBufferRef(), 1, 2);
    EXPECT_THAT(buffer.getBufferRef(), ElementsAre(11, 12));
}

// Invalidate generates name 2 and marks the data dirty, so the bind uploads the 3 indices, 6
// bytes, to the new name.
TEST(IndexBuffer, InvalidateTakesANewNameAndUploadsAgain) {
    RecordingGl gl;
    IndexBuffer buffer{true, 3}; // name 1
    buffer.bind();
    buffer.unbind();
    gl.clear();
    buffer.invalidate(); // name 2
    EXPECT_TRUE(buffer.isDirty());
    buffer.bind();
    EXPECT_THAT(gl.calls(), ElementsAre("glGenBuffers(1, ptr)", "glBindBuffer(0x8893, 2)",
                                        "glBufferData(0x8893, 6, ptr, 0x88E4)"));
    EXPECT_FALSE(buffer.isDirty());
    EXPECT_TRUE(buffer.isBound());
}

// Dispose deletes only the GL buffer and sets the handle to 0. The indices and their count stay,
// and a second dispose issues no call.
TEST(IndexBuffer, DisposeDeletesOnlyTheBufferAndKeepsTheIndices) {
    RecordingGl gl;
    IndexBuffer buffer{true, 2};
    buffer.bind();
    gl.clear();
    buffer.dispose();
    buffer.dispose(); // nothing more
    // No binding: that would change the index buffer of whichever vertex array is bound.
    EXPECT_THAT(gl.calls(), ElementsAre("glDeleteBuffers(1, ptr)"));
    EXPECT_EQ(buffer.bufferHandle(), 0u);
    EXPECT_EQ(buffer.getNumIndices(), 2);
    EXPECT_TRUE(buffer.isDisposed());
    EXPECT_FALSE(buffer.isBound());
}

// A bind after dispose throws before any GL call. Invalidate gives name 2 and clears the disposed
// state, and the next bind uploads the 2 kept indices, 4 bytes.
TEST(IndexBuffer, ADisposedBufferIsNeverBoundUntilItGetsANewName) {
    RecordingGl gl;
    IndexBuffer buffer{true, 2}; // name 1
    buffer.dispose();
    gl.clear();
    EXPECT_EQ(messageOf<velk::Exception>([&] { buffer.bind(); }), "index buffer used after dispose");
    EXPECT_THAT(gl.calls(), testing::IsEmpty());
    buffer.invalidate(); // name 2, uploaded again at the next bind
    buffer.bind();
    EXPECT_THAT(gl.calls(), ElementsAre("glGenBuffers(1, ptr)", "glBindBuffer(0x8893, 2)",
                                        "glBufferData(0x8893, 4, ptr, 0x88E4)"));
    EXPECT_FALSE(buffer.isDisposed());
}

} // namespace
