/*
 * Checks Color, which splits a packed 32-bit value into r, g, b and a with r in the top byte and
 * compares equal only when all four match. toFloatBits reinterprets those same 32 bits as a float.
 * The float cases include NaNs, a denormal, infinity and negative zero, whose bits must come back
 * unchanged both through bits() and as bytes stored in a float vector.
 */
#include "velk/color.h"

#include "support/math_checks.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using velk::test::bits;

using velk::color::Color;

// Widens the components to int so the array compares and prints as numbers.
std::array<int, 4> bytes(const Color& c) { return {c.r, c.g, c.b, c.a}; }

// 0x12345678 gives r 0x12, g 0x34, b 0x56, a 0x78: red is the highest byte and alpha the lowest.
TEST(Color, ComponentsFromPackedValue) {
    struct Case {
        const char* name;
        Color color;
        std::array<int, 4> rgba;
    };
    for (const Case& c : {
             Case{"default", Color(), {0, 0, 0, 0}},
             Case{"packed", Color(0x12345678u), {0x12, 0x34, 0x56, 0x78}},
             Case{"white", Color::white(), {255, 255, 255, 255}},
             Case{"black", Color::black(), {0, 0, 0, 255}},
             Case{"red", Color::red(), {255, 0, 0, 255}},
             Case{"green", Color::green(), {0, 255, 0, 255}},
             Case{"blue", Color::blue(), {0, 0, 255, 255}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytes(c.color), c.rgba);
    }
}

TEST(Color, EqualExactlyWhenAllBytesAre) {
    EXPECT_EQ(Color(0x01020304u), Color(0x01020304u));
    EXPECT_EQ(Color(), Color(0u));
    // Each value differs from 0x01020304 in one byte only, so one differing component is enough to
    // make the colours unequal.
    for (std::uint32_t other : {0x01020305u, 0x01020404u, 0x01030304u, 0x02020304u})
        EXPECT_NE(Color(0x01020304u), Color(other)) << std::hex << other;
}

TEST(Color, FloatBitsKeepThePackedPattern) {
    struct Case {
        const char* name;
        std::uint32_t rgba;
    };
    for (const Case& c : {
             Case{"green (a denormal)", 0x00FF00FFu},
             Case{"white (quiet NaN)", 0xFFFFFFFFu},
             Case{"signalling NaN", 0xFF800001u},
             Case{"positive signalling NaN", 0x7F800001u},
             Case{"quiet NaN", 0x7FC00000u},
             Case{"infinity", 0x7F800000u},
             Case{"negative zero", 0x80000000u},
             Case{"zero", 0u},
             Case{"ordinary number", 0x3F8000FFu},
         }) {
        SCOPED_TRACE(c.name);
        const Color color(c.rgba);
        const float packed = color.toFloatBits();
        EXPECT_EQ(bits(packed), c.rgba);
        // Stored into vertex data the pattern survives, little-endian: a, b, g, r.
        std::vector<float> vertices(3, 0.0f);
        vertices[1] = color.toFloatBits();
        unsigned char memory[4];
        std::memcpy(memory, &vertices[1], 4);
        EXPECT_EQ(memory[0], color.a);
        EXPECT_EQ(memory[1], color.b);
        EXPECT_EQ(memory[2], color.g);
        EXPECT_EQ(memory[3], color.r);
    }
    // Being in a static_assert, this proves at compile time that toFloatBits keeps white's
    // all-ones pattern.
    static_assert(std::bit_cast<std::uint32_t>(Color::white().toFloatBits()) == 0xFFFFFFFFu);
}

} // namespace
