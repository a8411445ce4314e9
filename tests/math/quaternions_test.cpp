/*
 * Exercises the quaternion type from the math header: construction and the identity, exact
 * equality and hashing, the tolerance of isEqual, in-place normalisation, building from an axis
 * and an angle, and spherical interpolation. Each test runs a table of cases through the type. It
 * uses expectSameBits where the bits must match exactly and expectNear where rounding is allowed.
 * NaN inputs are checked to reach all four components rather than being hidden.
 */
#include "velk/math.h"

#include "support/math_checks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace {

using velk::test::bits;
using velk::test::expectNear;
using velk::test::expectSameBits;

using velk::math::isEqual;
using velk::math::kTwoPi;
using velk::math::Quat;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float pi = std::numbers::pi_v<float>;


// True only when every component is NaN, so a result with one NaN left among finite components
// fails the check.
bool allNan(const Quat& q) {
    return std::isnan(q.x) && std::isnan(q.y) && std::isnan(q.z) && std::isnan(q.w);
}

TEST(Quat, DefaultIsNotTheIdentity) {
    // The default constructor gives all zeros, which is not the identity (0, 0, 0, 1).
    expectSameBits(Quat(), Quat(0, 0, 0, 0));
    expectSameBits(Quat::identity(), Quat(0, 0, 0, 1));
    EXPECT_TRUE(Quat(0, -0.0f, 0, 1) == Quat::identity());
    const Quat broken(0, 0, nan, 1);
    EXPECT_FALSE(broken == broken);
    // Equality compares values, so -0 equals +0 while NaN is unequal even to itself; the hash must
    // agree, so a -0 component hashes like +0.
    EXPECT_EQ(std::hash<Quat>{}(Quat(-0.0f, 0, 0, 1)), std::hash<Quat>{}(Quat::identity()));
}

TEST(Quat, IsEqualTolerance) {
    struct Case {
        float a, b;
        bool equal;
    };
    // The cases show an absolute margin near 1e-6, the same in both argument orders: 0 against
    // 9.9999997e-7 passes, 0 against 1.0000001e-6 fails, and a NaN on either side never compares
    // equal.
    for (const Case& c : {Case{1, 1.000001f, true}, Case{1.000001f, 1, true}, Case{1, 1.00001f, false},
                          Case{0, 9.9999997e-7f, true}, Case{0, 1.0000001e-6f, false}, Case{nan, 1, false},
                          Case{1, nan, false}, Case{-0.0f, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(isEqual(c.a, c.b), c.equal);
    }
}

TEST(Quat, NormaliseInPlace) {
    struct Case {
        Quat q, expected;
    };
    // A zero quaternion comes back unchanged instead of being divided by zero, and one already
    // close enough to unit length keeps its bits; (0, -3, 0, 4) has length 5 and becomes (0, -0.6,
    // 0, 0.8).
    for (const Case& c :
         {Case{{0, 0, 0, 0}, {0, 0, 0, 0}}, Case{{0, 0, 0, 2}, {0, 0, 0, 1}},
          Case{{0, 0, 0, 1.0000004f}, {0, 0, 0, 1.0000004f}}, // within tolerance
          Case{{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}}, Case{{0, -3, 0, 4}, {0, -0.6f, 0, 0.8f}}}) {
        Quat q = c.q;
        // nor works in place and returns a reference to the same object, so the address must be
        // that of q.
        Quat& same = q.nor();
        EXPECT_EQ(&same, &q);
        expectSameBits(q, c.expected);
    }
    Quat broken(nan, 0, 0, 1);
    EXPECT_TRUE(allNan(broken.nor()));
}

TEST(Quat, FromAxisAngle) {
    expectSameBits(Quat::fromAxisRad(0, 0, 0, 1.5f), Quat::identity());
    // A zero axis yields the identity before the angle is used, so even a NaN angle gives it; with
    // a real axis, a NaN angle spreads to every component instead.
    expectSameBits(Quat::fromAxisRad(0, 0, 0, nan), Quat::identity());
    // The axis length is ignored: (0, 2, 0) at pi/2 gives sin(pi/4) = 0.70710677 on y and
    // cos(pi/4) on w.
    expectNear(Quat::fromAxisRad(0, 2, 0, pi / 2), Quat(0, 0.70710677f, 0, 0.70710677f), 1e-7f);
    expectNear(Quat::fromAxisRad(3, 0, 0, pi), Quat(1, 0, 0, 0), 1e-7f);
    expectSameBits(Quat::fromAxisRadVec({0, 2, 0}, 0.5f), Quat::fromAxisRad(0, 2, 0, 0.5f));
    const Quat q = Quat::fromAxisRad(1, 2, 3, 0.7f);
    EXPECT_NEAR(q.len2(), 1.0f, 1e-6f);
    EXPECT_TRUE(allNan(Quat::fromAxisRad(0, 1, 0, nan)));
    EXPECT_TRUE(allNan(Quat::fromAxisRad(nan, 1, 0, 1)));
}

TEST(Quat, AngleIsReducedToOneTurn) {
    struct Case {
        const char* name;
        float radians, equivalent;
    };
    for (const Case& c : {
             // Angles are brought into one turn starting at zero, so -1 behaves as 2pi - 1; with
             // half angles that gives w = cos(pi - 0.5) = -cos(0.5), the negated quaternion, which
             // would fail the comparison if -1 were used as it stands.
             Case{"one turn and one radian", kTwoPi + 1.0f, 1.0f},
             Case{"minus one radian", -1.0f, kTwoPi - 1.0f},
             Case{"three turns and a half", 3 * kTwoPi + pi, pi},
             Case{"minus two turns and a quarter", -2 * kTwoPi - pi / 2, 3 * pi / 2},
         }) {
        SCOPED_TRACE(c.name);
        expectNear(Quat::fromAxisRad(0, 1, 0, c.radians), Quat::fromAxisRad(0, 1, 0, c.equivalent), 2e-6f);
    }
    // Minus one full turn reduces to 2pi itself: the negated identity (the same rotation), with the
    // float sine of pi left on the axis.
    const Quat q = Quat::fromAxisRad(0, 1, 0, -6.2831855f);
    EXPECT_EQ(q.w, -1.0f);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_NEAR(q.y, -8.742278e-8f, 1e-14f);
}

TEST(Quat, Slerp) {
    const Quat q = Quat::fromAxisRad(1, 2, 3, 1.2f);
    const Quat r = Quat::fromAxisRad(-2, 0, 1, 2.5f);
    struct Case {
        const char* name;
        Quat start, end;
        float alpha;
        Quat expected;
    };
    // Against the identity, a 5 rad turn about z has w = cos(2.5) < 0, so the end is negated,
    // which is a turn of 5 - 2pi; half of it has the half angle (2.5 - pi) / 2. Likewise (0, 0, 0,
    // -1) flips to the identity itself.
    for (const Case& c : {
             Case{"same rotation", q, q, 0.3f, q},
             Case{"start", Quat::identity(), q, 0.0f, Quat::identity()},
             Case{"end", Quat::identity(), q, 1.0f, q},
             Case{"quarter of the arc", Quat::identity(), Quat::fromAxisRad(0, 1, 0, 2.0f), 0.25f,
                  Quat::fromAxisRad(0, 1, 0, 0.5f)},
             Case{"opposite sign of the same rotation", {0, 0, 0, 1}, {0, 0, 0, -1}, 0.5f, {0, 0, 0, 1}},
             Case{"negative dot takes the short way", Quat::identity(), Quat::fromAxisRad(0, 0, 1, 5.0f),
                  0.5f, Quat(0, 0, std::sin((2.5f - pi) / 2), std::cos((2.5f - pi) / 2))},
         }) {
        SCOPED_TRACE(c.name);
        expectNear(Quat::slerp(c.start, c.end, c.alpha), c.expected, 2e-6f);
    }
    // Blending towards -end is the same arithmetic as blending towards end with the weight negated.
    for (float alpha : {0.0f, 0.3f, 0.9f}) {
        const Quat negated(-r.x, -r.y, -r.z, -r.w);
        expectSameBits(Quat::slerp(q, negated, alpha), Quat::slerp(q, r, alpha));
    }
    // A NaN in the start spreads to all four result components.
    EXPECT_TRUE(allNan(Quat::slerp(Quat(nan, 0, 0, 1), q, 0.5f)));
}

TEST(Quat, SlerpOfNearlyEqualRotationsIsLinear) {
    // Dot products above 0.99999899 use the weights 1 - alpha and alpha; below, the sine weights.
    struct Case {
        float angle;
        bool linear;
    };
    for (const Case& c : {Case{0.0f, true}, Case{0.002f, true}, Case{0.0027f, true}, Case{0.003f, false},
                          Case{0.01f, false}}) {
        SCOPED_TRACE(c.angle);
        const Quat start = Quat::identity();
        const Quat end = Quat::fromAxisRad(0, 0, 1, c.angle);
        // At 0.0027 rad the dot is cos(0.00135), about 0.99999909, above the threshold; at 0.003
        // it is cos(0.0015), about 0.99999888, below it.
        const float d = ((start.x * end.x + start.y * end.y) + start.z * end.z) + start.w * end.w;
        ASSERT_EQ(d > 0.999999f, c.linear);
        const float alpha = 0.3f;
        const Quat result = Quat::slerp(start, end, alpha);
        const float w0 = 1.0f - alpha;
        // The linear blend matches bit for bit only in the linear branch, which shows that no
        // renormalising step follows the weighted sum there.
        const Quat linear(start.x * w0 + end.x * alpha, start.y * w0 + end.y * alpha,
                          start.z * w0 + end.z * alpha, start.w * w0 + end.w * alpha);
        if (c.linear) expectSameBits(result, linear);
        // Both branches must still land within 1e-6 of the rotation by alpha times the angle.
        expectNear(result, Quat::fromAxisRad(0, 0, 1, c.angle * alpha), 1e-6f);
        // The negated end goes the same way.
        expectSameBits(Quat::slerp(start, Quat(-end.x, -end.y, -end.z, -end.w), alpha), result);
    }
}

} // namespace
