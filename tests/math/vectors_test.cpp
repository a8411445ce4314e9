/*
 * Exercises the vector types and the bounding box from the math header. It covers their starting
 * values, exact equality and the hashing that must agree with it, and zero tests. It also covers
 * normalisation, including vectors whose float squared length leaves the float range, along with
 * length, products, transformation by a 4x4 matrix and rotation about an axis. Most tests are case
 * tables checked bit for bit with expectSameBits, or within rounding by expectNear and
 * EXPECT_FLOAT_EQ. Operations that return a new vector are also checked to leave their operand
 * untouched.
 */
#include "velk/math.h"

#include "support/math_checks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <unordered_set>

namespace {

using velk::test::bits;
using velk::test::expectNear;
using velk::test::expectSameBits;

using velk::math::BoundingBox;
using velk::math::Mat4;
using velk::math::Vec2;
using velk::math::Vec3;
using velk::math::Vec4;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();


TEST(Vec, StartingValues) {
    expectSameBits(Vec3(), Vec3(0, 0, 0));
    EXPECT_EQ(bits(Vec2().x), 0u);
    EXPECT_EQ(bits(Vec2().y), 0u);
    // All four of the box's vectors start at exact zero, as the loop below checks bit by bit.
    const BoundingBox box;
    for (const Vec3* v : {&box.min, &box.max, &box.center, &box.dimensions})
        expectSameBits(*v, Vec3(0, 0, 0));
    // A Vec4 has no meaningful start value: every component is the quiet NaN 0x7FE00000.
    const Vec4 v;
    for (float c : {v.x(), v.y(), v.z(), v.w()}) EXPECT_EQ(bits(c), 0x7FE00000u);
}

TEST(Vec, Vec4SettersStoreAndReturnTheValue) {
    Vec4 v;
    EXPECT_EQ(v.setY(5.0f), 5.0f);
    EXPECT_EQ(v.y(), 5.0f);
    EXPECT_TRUE(std::isnan(v.x()));
    // Each setter returns the value it stored, so the three calls sum to 1 + 2 + 3 = 6; their
    // order is irrelevant as each writes a different component.
    EXPECT_EQ(v.setX(1.0f) + v.setZ(2.0f) + v.setW(3.0f), 6.0f);
    EXPECT_EQ(v, Vec4(1, 5, 2, 3));
}

TEST(Vec, ExactEquality) {
    struct Case {
        Vec3 a, b;
        bool equal;
    };
    // Equality is exact with no tolerance: a difference of one unit in the last place (3 against
    // 3.0000002) is unequal, while -0 equals +0, infinity equals itself and NaN never does.
    for (const Case& c : {
             Case{{1, 2, 3}, {1, 2, 3}, true},
             Case{{0.0f, -0.0f, 0.0f}, {-0.0f, 0.0f, 0.0f}, true},
             Case{{1, 2, 3}, {1, 2, 3.0000002f}, false},
             Case{{nan, 0, 0}, {nan, 0, 0}, false},
             Case{{0, 0, nan}, {1, 0, nan}, false},
             Case{{inf, 0, 0}, {inf, 0, 0}, true},
         }) {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << "," << c.a.z);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
    const Vec3 withNan(nan, 0, 0);
    EXPECT_FALSE(withNan == withNan);
    EXPECT_TRUE(Vec2(-0.0f, 1) == Vec2(0.0f, 1));
    EXPECT_FALSE(Vec2(nan, 1) == Vec2(nan, 1));
    BoundingBox a, b;
    b.dimensions.z = -0.0f;
    // Box equality follows the component rule, so a -0 dimension still compares equal and a NaN in
    // the center makes the box unequal to itself.
    EXPECT_TRUE(a == b);
    b.center.y = nan;
    EXPECT_FALSE(b == b);
}

TEST(Vec, EqualValuesHashAlike) {
    // Since == treats -0 and +0 as equal, their hashes must match, or equal keys would land in
    // different buckets of an unordered container.
    EXPECT_EQ(std::hash<Vec3>{}(Vec3(-0.0f, 1, -0.0f)), std::hash<Vec3>{}(Vec3(0.0f, 1, 0.0f)));
    EXPECT_EQ(std::hash<Vec2>{}(Vec2(-0.0f, 2)), std::hash<Vec2>{}(Vec2(0.0f, 2)));
    BoundingBox negativeZero;
    negativeZero.max.x = -0.0f;
    EXPECT_EQ(std::hash<BoundingBox>{}(negativeZero), std::hash<BoundingBox>{}(BoundingBox()));
    std::unordered_set<Vec3> set{{1, 2, 3}, {0, 0, 0}, {3, 2, 1}};
    EXPECT_EQ(set.count(Vec3(-0.0f, -0.0f, -0.0f)), 1u);
    EXPECT_EQ(set.count(Vec3(1, 2, 3)), 1u);
    // Component order counts: (2, 1, 3) is not (1, 2, 3).
    EXPECT_EQ(set.count(Vec3(2, 1, 3)), 0u);
}

TEST(Vec, IsZero) {
    struct Case {
        Vec3 v;
        bool zero;
    };
    // Zero means exactly zero: the smallest denormal, 1e-45, is not zero, and NaN is not either.
    for (const Case& c : {Case{{0, 0, 0}, true}, Case{{-0.0f, 0, -0.0f}, true}, Case{{nan, 0, 0}, false},
                          Case{{0, 0, 1e-45f}, false}}) {
        SCOPED_TRACE(testing::Message() << c.v.x << "," << c.v.y << "," << c.v.z);
        EXPECT_EQ(c.v.isZero(), c.zero);
    }
}

TEST(Vec, Normalise) {
    struct Case {
        Vec3 v;
        Vec3 expected;
    };
    // Zero and exactly-unit vectors come back bit for bit (including the sign of -0).
    for (const Case& c :
         {Case{{0, 0, 0}, {0, 0, 0}}, Case{{-0.0f, 0, 0}, {-0.0f, 0, 0}}, Case{{1, 0, 0}, {1, 0, 0}},
          Case{{0, -1, 0}, {0, -1, 0}}, Case{{0, 0, -1}, {0, 0, -1}}}) {
        SCOPED_TRACE(testing::Message() << c.v.x << "," << c.v.y << "," << c.v.z);
        expectSameBits(c.v.nor(), c.expected);
    }
    const Vec3 v(3, 4, 0);
    const Vec3 n = v.nor();
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.y, 0.8f);
    EXPECT_EQ(n.z, 0.0f);
    expectSameBits(v, Vec3(3, 4, 0)); // nor leaves the vector alone
    // One NaN component makes all three results NaN.
    const Vec3 broken = Vec3(nan, 1, 0).nor();
    EXPECT_TRUE(std::isnan(broken.x) && std::isnan(broken.y) && std::isnan(broken.z));
    const Vec3 infinite = Vec3(inf, 1, 0).nor();
    // An infinite component is not scaled back to 1; x comes out NaN.
    EXPECT_TRUE(std::isnan(infinite.x));
}

TEST(Vec, NormaliseVectorsWhoseFloatSquaredLengthLeavesTheRange) {
    struct Case {
        Vec3 v;
        Vec3 expected;
    };
    // Each vector's float squared length leaves the range: 1e20 squared is 1e40, past the float
    // maximum near 3.4e38, while 1e-45 squared rounds to 0. Even so, each must still give its unit
    // direction, not a zero or NaN.
    for (const Case& c :
         {Case{{1e20f, 0, 0}, {1, 0, 0}}, Case{{3e20f, -4e20f, 0}, {0.6f, -0.8f, 0}},
          Case{{0, 3e-25f, 4e-25f}, {0, 0.6f, 0.8f}}, Case{{0, 0, -1e-45f}, {0, 0, -1}},
          Case{{2e-20f, 0, 0}, {1, 0, 0}}, Case{{1e38f, 1e38f, 0}, {0.70710677f, 0.70710677f, 0}}}) {
        SCOPED_TRACE(testing::Message() << c.v.x << "," << c.v.y << "," << c.v.z);
        const Vec3 n = c.v.nor();
        EXPECT_FLOAT_EQ(n.x, c.expected.x);
        EXPECT_FLOAT_EQ(n.y, c.expected.y);
        EXPECT_FLOAT_EQ(n.z, c.expected.z);
    }
}

TEST(Vec, LengthUsesExtendedPrecision) {
    struct Case {
        float x, y, z, expected;
    };
    // (-2, 3, 6) sums squares to 4 + 9 + 36 = 49, giving 7; the last two cases pass only because
    // the squares are not held as float.
    for (const Case& c : {Case{3, 4, 0, 5}, Case{0, 0, 0, 0}, Case{-2, 3, 6, 7},
                          // the float squares would overflow (or underflow) here
                          Case{3e20f, 4e20f, 0, 5e20f}, Case{3e-25f, 0, 4e-25f, 5e-25f}}) {
        SCOPED_TRACE(c.expected);
        EXPECT_FLOAT_EQ(Vec3::len(c.x, c.y, c.z), c.expected);
    }
}

TEST(Vec, Products) {
    expectSameBits(Vec3::unitX().crs(Vec3::unitY()), Vec3::unitZ());
    expectSameBits(Vec3::unitY().crs(Vec3::unitX()), Vec3(0, 0, -1));
    expectSameBits(Vec3::unitZ().crs(Vec3::unitX()), Vec3::unitY());
    // Dot is 4 - 10 + 18 = 12, and len2 of (1, 2, 3) is 1 + 4 + 9 = 14.
    EXPECT_EQ(Vec3(1, 2, 3).dot(Vec3(4, -5, 6)), 12.0f);
    EXPECT_EQ(Vec3(1, 2, 3).len2(), 14.0f);
    expectSameBits(Vec3(1, 2, 3) - Vec3(3, 2, 1), Vec3(-2, 0, 2));
    expectSameBits(Vec3(1, 2, 3) + Vec3(3, 2, 1), Vec3(4, 4, 4));
    expectSameBits(Vec3(1, 2, 3) * 2.0f, Vec3(2, 4, 6));
    // At 0.25 each component moves a quarter of the way: 0 + 0.25 * 4 = 1, 10 + 2.5 = 12.5, -4 + 2
    // = -2.
    expectSameBits(Vec3::lerp(Vec3(0, 10, -4), Vec3(4, 20, 4), 0.25f), Vec3(1, 12.5f, -2));
    expectSameBits(Vec3::lerp(Vec3(1, 2, 3), Vec3(5, 6, 7), 1.0f), Vec3(5, 6, 7));
}

TEST(Vec, TransformByMatrixIncludesTranslation) {
    Mat4 m = Mat4::identity();
    m.m[12] = 10;
    m.m[13] = 20;
    m.m[14] = 30;
    m.m[3] = m.m[7] = m.m[11] = 99; // the bottom row is not used
    // Translation is read from m[12], m[13] and m[14], so (1, 2, 3) becomes exactly (11, 22, 33).
    expectSameBits(Vec3(1, 2, 3).mul(m), Vec3(11, 22, 33));
    // The rotation angle here is in degrees: 90 about z takes x to y.
    expectNear(Vec3(1, 0, 0).mul(Mat4::rotation(Vec3::unitZ(), 90)), Vec3(0, 1, 0));
}

TEST(Vec, RotateAboutAxis) {
    constexpr float quarter = std::numbers::pi_v<float> / 2;
    struct Case {
        const char* name;
        Vec3 v, axis;
        float radians;
        Vec3 expected;
    };
    for (const Case& c : {
             // The cases show the axis is normalised, a zero axis leaves the vector as it was, and
             // a third turn about (1, 1, 1) cycles x to y.
             Case{"x to y about z", {1, 0, 0}, {0, 0, 1}, quarter, {0, 1, 0}},
             Case{"axis length ignored", {1, 0, 0}, {0, 0, 5}, quarter, {0, 1, 0}},
             Case{"y to z about x", {0, 2, 0}, {1, 0, 0}, quarter, {0, 0, 2}},
             Case{"negative angle", {1, 0, 0}, {0, 1, 0}, -quarter, {0, 0, 1}},
             Case{"on the axis", {0, 0, 3}, {0, 0, 1}, 1.0f, {0, 0, 3}},
             Case{"half turn", {1, 2, 0}, {0, 0, 1}, 2 * quarter, {-1, -2, 0}},
             Case{"full turn", {1, 2, 3}, {1, 1, 1}, 4 * quarter, {1, 2, 3}},
             Case{"zero axis", {1, 2, 3}, {0, 0, 0}, 1.0f, {1, 2, 3}},
             Case{"third turn about diagonal", {1, 0, 0}, {1, 1, 1}, 4 * quarter / 3, {0, 1, 0}},
         }) {
        SCOPED_TRACE(c.name);
        const Vec3 before = c.v;
        expectNear(c.v.rotate(c.axis, c.radians), c.expected, 2e-6f);
        // rotate returns a new vector; the one it was called on keeps its bits.
        expectSameBits(c.v, before);
    }
}

} // namespace
