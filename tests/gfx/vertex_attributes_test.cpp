/*
 * Checks the vertex attribute descriptions and the layouts built from them. Each factory fixes
 * usage bits, component count, GL type, normalisation, shader alias and unit, and the key and byte
 * size are derived from those fields. A layout copies its attributes and gives them offsets in
 * list order, so its vertex size is the sum of their sizes. It looks attributes up by exact usage
 * and builds a usage mask, optionally with the attribute count in the high 32 bits. Its signature
 * stays equal across equal layouts built separately and changes with any attribute field or with
 * their order.
 */
#include "velk/gfx/vertex_attributes.h"

#include "support/message_of.h"
#include "velk/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

namespace {

using velk::gfx::buffers::Usage;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::test::messageOf;

// Every fresh attribute has offset 0 until a layout places it. Each key in the table equals
// usageIndex*256 plus unit. For example, usage 16 has its lowest set bit at 4, so texCoords(1)
// gets 4*256+1 = 1025. A unit of 256 adds nothing, leaving 1024.
TEST(VertexAttribute, Factories) {
    struct Case {
        VertexAttribute attribute;
        int usage, components, type;
        bool normalized;
        const char* alias;
        int unit, key, bytes;
    };
    const Case cases[] = {
        {VertexAttribute::position(), 1, 3, GL_FLOAT, false, "a_position", 0, 0, 12},
        {VertexAttribute::colorUnpacked(), 2, 4, GL_FLOAT, false, "a_color", 0, 256, 16},
        {VertexAttribute::colorPacked(), 4, 4, GL_UNSIGNED_BYTE, true, "a_color", 0, 512, 4},
        {VertexAttribute::normal(), 8, 3, GL_FLOAT, false, "a_normal", 0, 768, 12},
        {VertexAttribute::texCoords(0), 16, 2, GL_FLOAT, false, "a_texCoord0", 0, 1024, 8},
        {VertexAttribute::texCoords(1), 16, 2, GL_FLOAT, false, "a_texCoord1", 1, 1025, 8},
        {VertexAttribute::texCoords(256), 16, 2, GL_FLOAT, false, "a_texCoord256", 256, 1024, 8},
        {VertexAttribute::boneWeight(12), 64, 2, GL_FLOAT, false, "a_boneWeight12", 12, 1536 + 12, 8},
        {VertexAttribute::tangent(), 128, 3, GL_FLOAT, false, "a_tangent", 0, 1792, 12},
        {VertexAttribute::binormal(), 256, 3, GL_FLOAT, false, "a_binormal", 0, 2048, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias);
        const VertexAttribute& a = c.attribute;
        EXPECT_EQ(a.usage, c.usage);
        EXPECT_EQ(a.numComponents, c.components);
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.normalized, c.normalized);
        EXPECT_EQ(a.alias, c.alias);
        EXPECT_EQ(a.unit, c.unit);
        EXPECT_EQ(a.offset, 0);
        EXPECT_EQ(a.getKey(), c.key);
        // Byte size is component count times type size: three floats give 12, and four unsigned
        // bytes give 4.
        EXPECT_EQ(a.getSizeInBytes(), c.bytes);
    }
}

// Three components give 12 bytes for floats, 3 for byte types and 6 for short types. The refused
// types still construct fine; they raise only once the size is asked for.
TEST(VertexAttribute, ComponentSizesAndUnsupportedTypes) {
    struct Case {
        int type;
        int bytes; // -1: "Type not supported"
    };
    for (Case c : {Case{GL_FLOAT, 12}, Case{GL_BYTE, 3}, Case{GL_UNSIGNED_BYTE, 3}, Case{GL_SHORT, 6},
                   Case{GL_UNSIGNED_SHORT, 6}, Case{GL_INT, -1}, Case{GL_UNSIGNED_INT, -1},
                   Case{GL_DOUBLE, -1}, Case{0, -1}}) {
        SCOPED_TRACE(c.type);
        VertexAttribute a(Usage::Position, 3, c.type, false, "a_position", 0);
        if (c.bytes >= 0) {
            EXPECT_EQ(a.getSizeInBytes(), c.bytes);
        } else {
            EXPECT_EQ(messageOf<velk::Exception>([&] { a.getSizeInBytes(); }), "Type not supported");
        }
    }
}

TEST(VertexAttribute, UsageIndexIsLowestSetBit) {
    // usageIndex is the position of the lowest set bit, counted from 0. Usage 0 has no set bit and
    // yields 32.
    EXPECT_EQ(VertexAttribute(0, 1, "x", 0).usageIndex, 32);
    // 6 is binary 110, so its lowest set bit is bit 1.
    EXPECT_EQ(VertexAttribute(6, 1, "x", 0).usageIndex, 1);
    // INT32_MIN has only bit 31 set, and -1 has bit 0 set.
    EXPECT_EQ(VertexAttribute(INT32_MIN, 1, "x", 0).usageIndex, 31);
    EXPECT_EQ(VertexAttribute(-1, 1, "x", 0).usageIndex, 0);
    // Only usage exactly 4 is a packed colour.
    EXPECT_EQ(VertexAttribute(4 | 1, 4, "x", 0).type, GL_FLOAT);
}

TEST(VertexAttributes, OffsetsSizeAndMask) {
    // Position takes 12 bytes, packed colour 4 and texture coordinates 8. That gives offsets 0, 12
    // and 16 and a vertex size of 24.
    VertexAttributes layout{VertexAttribute::position(), VertexAttribute::colorPacked(),
                            VertexAttribute::texCoords(0)};
    ASSERT_EQ(layout.size(), 3);
    EXPECT_EQ(layout.get(0).offset, 0);
    EXPECT_EQ(layout.get(1).offset, 12);
    EXPECT_EQ(layout.get(2).offset, 16);
    EXPECT_EQ(layout.vertexSize(), 24);
    // getOffset answers the byte offset divided by four, so 16 becomes 4. An absent usage answers
    // 0, or the given default from getOffsetOr.
    EXPECT_EQ(layout.getOffset(Usage::TexCoords), 4);
    EXPECT_EQ(layout.getOffset(Usage::Normal), 0);
    EXPECT_EQ(layout.getOffsetOr(Usage::Normal, -1), -1);
    // The mask ORs the usages 1|4|16 = 21, and the packed form adds the count 3 at bit 32.
    EXPECT_EQ(layout.getMask(), 21u);
    EXPECT_EQ(layout.getMaskWithSizePacked(), 21u | (uint64_t{3} << 32));
    // Usage comparisons are exact, not bit tests.
    EXPECT_EQ(layout.findByUsage(Usage::Position | Usage::TexCoords), nullptr);
    // get checks the index against both ends.
    EXPECT_THROW(layout.get(3), velk::RangeError);
    EXPECT_THROW(layout.get(-1), velk::RangeError);
}

TEST(VertexAttributes, FindByUsageAnswersTheFirst) {
    // When two attributes share one usage, lookup finds the first. The second keeps its own unit,
    // its key 1025, its alias and offset 8, which comes after the first's 8 bytes.
    VertexAttributes layout{VertexAttribute::texCoords(0), VertexAttribute::texCoords(1)};
    const VertexAttribute* found = layout.findByUsage(Usage::TexCoords);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &layout.get(0));
    EXPECT_EQ(layout.get(1).getKey(), 1025);
    EXPECT_EQ(layout.get(1).alias, "a_texCoord1");
    EXPECT_EQ(layout.get(1).offset, 8);
}

TEST(VertexAttributes, ColourSizes) {
    // A packed colour takes four bytes per vertex, while unpacked colour takes four floats.
    EXPECT_EQ(VertexAttributes{VertexAttribute::colorPacked()}.vertexSize(), 4);
    EXPECT_EQ(VertexAttributes{VertexAttribute::colorUnpacked()}.vertexSize(), 16);
}

TEST(VertexAttributes, ConstructionFailures) {
    // An empty list is a contract failure.
    EXPECT_THROW(VertexAttributes(std::vector<VertexAttribute>{}), velk::AssertError);
    // An unsupported type makes the layout's constructor throw the size message, because placing
    // the attributes asks each one for its size.
    EXPECT_EQ(messageOf<velk::Exception>([&] {
                  VertexAttributes layout{VertexAttribute::position(),
                                          VertexAttribute(Usage::Normal, 3, GL_INT, false, "a_normal", 0)};
              }),
              "Type not supported");
}

// One attribute object placed in two layouts at different positions: each layout keeps its own copy,
// so each has the right offset and the caller's object is untouched.
TEST(VertexAttributes, SharedAttributeKeepsItsOffsetPerLayout) {
    const VertexAttribute normal = VertexAttribute::normal();
    VertexAttributes first{normal, VertexAttribute::position()};
    VertexAttributes second{VertexAttribute::position(), VertexAttribute::colorUnpacked(), normal};
    EXPECT_EQ(first.get(0).offset, 0);
    // In the second layout, position (12) plus unpacked colour (16) puts the normal at byte 28,
    // which getOffset reports as 28/4 = 7.
    EXPECT_EQ(second.get(2).offset, 28);
    EXPECT_EQ(first.getOffset(Usage::Normal), 0);
    EXPECT_EQ(second.getOffset(Usage::Normal), 7);
    // The caller's attribute keeps offset 0 because each layout placed its own copy.
    EXPECT_EQ(normal.offset, 0);
}

// A negative usage contributes only its own 32 bits: the count in the high word stays readable.
TEST(VertexAttributes, NegativeUsageLeavesHighWordToTheCount) {
    // As a 32-bit pattern, usage -2 has every bit set except bit 0. ORed with position's 1, it
    // fills the low word. The count 2 still reads cleanly from the high word, so the negative
    // value does not spill into it.
    VertexAttributes layout{VertexAttribute(-2, 1, GL_FLOAT, false, "a_odd", 0), VertexAttribute::position()};
    EXPECT_EQ(layout.getMask(), 0xFFFFFFFFu);
    EXPECT_EQ(layout.getMaskWithSizePacked() >> 32, 2u);
    EXPECT_EQ(static_cast<uint32_t>(layout.getMaskWithSizePacked()), 0xFFFFFFFFu);
}

TEST(VertexAttributes, ZeroMaskLayout) {
    // Usage 0 contributes no bit, so the mask is 0 while the packed form still carries the count
    // 1.
    VertexAttributes layout{VertexAttribute(0, 1, GL_FLOAT, false, "a_none", 0)};
    EXPECT_EQ(layout.getMask(), 0u);
    // The second call must give the same answer as the first.
    EXPECT_EQ(layout.getMask(), 0u);
    EXPECT_EQ(layout.getMaskWithSizePacked(), uint64_t{1} << 32);
}

// The signature stands for what a layout says: layouts built apart (even on other threads) with the
// same attributes share it, and any difference in an attribute, or in their order, gives another.
TEST(VertexAttributes, TheSignatureFollowsWhatTheLayoutSays) {
    const auto position = VertexAttribute::position();
    const auto uv = VertexAttribute::texCoords(0);
    const VertexAttributes base{position, uv};
    // The signature of this layout is nonzero.
    EXPECT_NE(base.signature(), 0u);
    // A layout rebuilt from the same attributes and a copy both match, so in these cases the
    // signature does not depend on which object computed it.
    EXPECT_EQ(VertexAttributes({position, uv}).signature(), base.signature());
    EXPECT_EQ(VertexAttributes(base).signature(), base.signature());
    std::uint32_t onAnotherThread = 0;
    // join finishes before the value is read, so the other thread's write is seen here.
    std::thread([&] { onAnotherThread = VertexAttributes({position, uv}).signature(); }).join();
    EXPECT_EQ(onAnotherThread, base.signature());

    struct Case {
        const char* name;
        VertexAttributes layout;
    };
    // Each row differs from the base in one respect only.
    const Case others[] = {
        {"order", {uv, position}},
        {"another unit", {position, VertexAttribute::texCoords(1)}},
        {"another alias", {position, VertexAttribute(Usage::TexCoords, 2, "a_uv", 0)}},
        {"another component count", {position, VertexAttribute(Usage::TexCoords, 3, "a_texCoord0", 0)}},
        {"another type", {position, VertexAttribute(Usage::TexCoords, 2, GL_SHORT, false, "a_texCoord0", 0)}},
        {"normalised", {position, VertexAttribute(Usage::TexCoords, 2, GL_SHORT, true, "a_texCoord0", 0)}},
        {"one more attribute", {position, uv, VertexAttribute::normal()}},
        {"one fewer", {position}},
    };
    for (const Case& c : others) EXPECT_NE(c.layout.signature(), base.signature()) << c.name;
    // No two of the altered layouts share a signature either.
    for (const Case& a : others)
        for (const Case& b : others)
            if (&a != &b) {
                EXPECT_NE(a.layout.signature(), b.layout.signature()) << a.name << " / " << b.name;
            }
}

} // namespace
