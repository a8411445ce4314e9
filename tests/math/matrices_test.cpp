/*
 * Tests the column-major 4x4 float matrix Mat4 from velk::math: construction, exact equality,
 * products, inversion, in-place rotation, and the builders for rotation,
 * translation-rotation-scale, projection and view matrices. Most expectations are bit-exact, so
 * they pin down the order of floating-point operations as well as the results. Random cases use
 * fixed Mersenne Twister seeds, so every run sees the same matrices. Inversion is checked against
 * a double-precision Gauss-Jordan reference written here, and points are pushed through matrices
 * with Vec3::mul to show which operand of a product applies first.
 */
#include "velk/math.h"

#include "support/math_checks.h"

#include "support/message_of.h"
#include "velk/error.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

using velk::test::bits;
using velk::test::messageOf;

using velk::math::Mat4;
using velk::math::Quat;
using velk::math::Vec3;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The float cosine of 90 degrees converted with the single-precision factor.
const float cos90 = static_cast<float>(std::cos(static_cast<double>(90.0f * 0.017453292f)));

// A default Mat4 is all NaN (see StartsAsNan), so a zero matrix must pass all sixteen values
// explicitly.
Mat4 zeros() { return Mat4(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

// Indices address m directly in column-major order, and every element not listed stays 0, not
// identity, so expected matrices must list their 1s too.
Mat4 withElements(std::initializer_list<std::pair<int, float>> elements) {
    Mat4 r = zeros();
    for (auto [i, v] : elements) r.m[i] = v;
    return r;
}

void expectEqual(const Mat4& actual, const Mat4& expected) {
    // Exact float comparison: -0 and +0 count as equal, but any NaN element fails.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(actual.m[i], expected.m[i]) << "element " << i;
}

void expectNear(const Mat4& actual, const Mat4& expected, float tolerance) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

Mat4 randomMatrix(std::mt19937& rng) {
    std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
    Mat4 r;
    // Every element is overwritten, so the NaN start of the default constructor never leaks out;
    // values lie in [-4, 4).
    for (float& v : r.m) v = dist(rng);
    return r;
}

// Inverse by Gauss-Jordan elimination in double, as an independent reference.
std::array<double, 16> referenceInverse(const Mat4& m) {
    // Each row holds one matrix row followed by an identity row, forming the augmented block [M |
    // I].
    double a[4][8] = {};
    for (int r = 0; r < 4; ++r) {
        // Transposes from column-major storage into row-major rows.
        for (int c = 0; c < 4; ++c) a[r][c] = m.m[c * 4 + r];
        a[r][4 + r] = 1;
    }
    for (int c = 0; c < 4; ++c) {
        // Partial pivoting picks the row with the largest magnitude in column c, to limit rounding
        // growth.
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        // Eliminates column c from every other row, above as well as below, so the left block ends
        // up diagonal.
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
        }
    }
    std::array<double, 16> out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[c * 4 + r] = a[r][4 + c] / a[r][r];
    return out;
}

TEST(Mat4, StartsAsNan) {
    const Mat4 m;
    // Each element must carry this exact NaN bit pattern, not just any NaN.
    for (float v : m.m) EXPECT_EQ(bits(v), 0x7FE00000u);
    // NaN compares unequal to itself, which shows that == compares elements as floats.
    EXPECT_FALSE(m == m);
    // The object must sit on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&m) % 16, 0u);
}

TEST(Mat4, ExactEquality) {
    Mat4 a = Mat4::identity();
    // -0.0f equals the identity's 0 under float comparison.
    a.m[4] = -0.0f;
    EXPECT_TRUE(a == Mat4::identity());
    // A denormal differs from 0, so equality has no tolerance.
    a.m[4] = 1e-45f;
    EXPECT_FALSE(a == Mat4::identity());
}

TEST(Mat4, ProductWithIdentity) {
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {
        const Mat4 m = randomMatrix(rng);
        // Multiplying by 1 and adding zeros is exact, so even the random products must match bit
        // for bit.
        expectEqual(Mat4::identity() * m, m);
        expectEqual(m * Mat4::identity(), m);
    }
}

TEST(Mat4, ProductAppliesTheRightOperandFirst) {
    const Vec3 p(1, 1, 1);
    // For p = (1,1,1), T*S scales first, giving (2,2,2), then adds (1,2,3), giving (3,4,5). S*T
    // translates to (2,3,4) and then scales to (4,6,8).
    EXPECT_EQ(p.mul(Mat4::translation(1, 2, 3) * Mat4::scale(2, 2, 2)), Vec3(3, 4, 5));
    EXPECT_EQ(p.mul(Mat4::scale(2, 2, 2) * Mat4::translation(1, 2, 3)), Vec3(4, 6, 8));
}

TEST(Mat4, ProductSumsInColumnOrder) {
    // 1 + 2^-24 - 1 depends on the order of the sums: ((a0*b0 + a1*b1) + a2*b2) + a3*b3.
    const float big = 1.0f, small = 0x1p-24f;
    Mat4 a = zeros(), b = zeros();
    a.m[0] = big;   // a[0]  (column 0, row 0)
    a.m[4] = small; // a[4]  (column 1, row 0)
    a.m[8] = small; // a[8]  (column 2, row 0)
    a.m[12] = -big; // a[12] (column 3, row 0)
    // Column 0 of b is all ones, so (a*b).m[0] is row 0 of a summed in order. Summing the two
    // smalls first would give 2^-23, which survives as a nonzero result.
    b.m[0] = b.m[1] = b.m[2] = b.m[3] = 1.0f;
    // (1 + 2^-24) rounds to 1, + 2^-24 rounds to 1 again, - 1 = 0.
    EXPECT_EQ(bits((a * b).m[0]), 0u);
}

TEST(Mat4, InverseMatchesReference) {
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i) {
        const Mat4 m = randomMatrix(rng);
        const auto ref = referenceInverse(m);
        double scale = 0;
        // The scale is the largest magnitude in the reference inverse, which serves as both the
        // skip test and a relative tolerance.
        for (double v : ref) scale = std::max(scale, std::fabs(v));
        if (scale > 50) continue; // badly conditioned; float results legitimately drift
        const Mat4 inv = Mat4::inv(m);
        for (int e = 0; e < 16; ++e)
            EXPECT_NEAR(inv.m[e], ref[e], 1e-4 * scale) << "matrix " << i << " element " << e;
    }
}

TEST(Mat4, InverseFirstElementsFollowTheirCofactorFormulas) {
    // Elements 0 and 1 of the inverse are these six-term cofactor sums times one common 1/det.
    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i) {
        const Mat4 mat = randomMatrix(rng);
        const auto& m = mat.m;
        const float c0 = m[5] * m[10] * m[15] + m[9] * m[14] * m[7] + m[13] * m[6] * m[11] -
                         m[13] * m[10] * m[7] - m[5] * m[14] * m[11] - m[9] * m[6] * m[15];
        const float c1 = m[9] * m[2] * m[15] + m[1] * m[14] * m[11] + m[13] * m[10] * m[3] -
                         m[9] * m[14] * m[3] - m[13] * m[2] * m[11] - m[1] * m[10] * m[15];
        const Mat4 inv = Mat4::inv(mat);
        // k starts as an estimate of the common reciprocal determinant.
        float k = inv.m[0] / c0;
        bool found = false;
        // The loop body is empty: it only moves k eight ulps toward zero, so the search window
        // starts below the estimate.
        for (int step = 0; step < 8 && !found; ++step, k = std::nextafter(k, 0.0f)) {}
        // It then tries sixteen consecutive floats moving away from zero (inf*k carries k's sign).
        // This covers offsets -8 to +7 and requires one k that reproduces both elements exactly,
        // which shows the inverse multiplies each cofactor by a shared reciprocal.
        for (int step = 0; step < 16 && !found; ++step, k = std::nextafter(k, inf * k))
            found = c0 * k == inv.m[0] && c1 * k == inv.m[1];
        EXPECT_TRUE(found) << "matrix " << i;
    }
}

TEST(Mat4, InverseOfSimpleMatrices) {
    expectEqual(Mat4::inv(Mat4::translation(1, 2, 3)), Mat4::translation(-1, -2, -3));
    // The reciprocals of powers of two are exact, so exact equality holds.
    expectEqual(Mat4::inv(Mat4::scale(2, 4, 0.5f)), Mat4::scale(0.5f, 0.25f, 2));
    expectEqual(Mat4::inv(Mat4::identity()), Mat4::identity());
    Mat4 trs;
    // The quaternion (0, 0.6, 0, 0.8) has unit length, since 0.36 + 0.64 = 1.
    trs.setTranslationRotationScale(1, 2, 3, 0, 0.6f, 0, 0.8f, 2, 2, 2);
    expectNear(Mat4::inv(trs) * trs, Mat4::identity(), 1e-6f);
}

TEST(Mat4, InverseRaisesOnlyForAnExactlyZeroDeterminant) {
    struct Case {
        const char* name;
        Mat4 m;
        bool raises;
    };
    const Case cases[] = {
        {"all zero", zeros(), true},
        {"two equal columns", Mat4(1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 0, 0, 0, 1, 1), true},
        {"zero scale", Mat4::scale(1, 0, 1), true},
        {"negative zero scale", Mat4::scale(-0.0f, 1, 1), true},
        {"determinant underflows to zero", Mat4::scale(1e-20f, 1e-20f, 1e-20f), true},
        {"tiny determinant", Mat4::scale(1e-10f, 1, 1), false},
        {"all NaN", Mat4(), false},
        {"infinite translation", Mat4::translation(inf, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.raises) {
            // Compares the message text as well as the exception type.
            EXPECT_EQ(messageOf<velk::Exception>([&] { (void)Mat4::inv(c.m); }), "non-invertible matrix");
        } else {
            EXPECT_NO_THROW((void)Mat4::inv(c.m));
        }
    }
    // The tiny determinant still inverts exactly: 1/1e-10 gives 1e10f.
    EXPECT_EQ(Mat4::inv(Mat4::scale(1e-10f, 1, 1)).m[0], 1e10f);
    for (float v : Mat4::inv(Mat4()).m) EXPECT_TRUE(std::isnan(v));
}

TEST(Mat4, Determinant3x3) {
    EXPECT_EQ(Mat4::identity().det3x3(), 1.0f);
    EXPECT_EQ(Mat4::scale(2, 3, 4).det3x3(), 24.0f);
    // Only the upper-left block counts.
    EXPECT_EQ(Mat4(1, 2, 0, 9, 3, 4, 0, 9, 0, 0, 1, 9, 9, 9, 9, 9).det3x3(), -2.0f);
}

TEST(Mat4, IdtResetsInPlace) {
    Mat4 m;
    // Returns a reference to the same object for chaining, and overwrites the NaN start.
    Mat4& same = m.idt();
    EXPECT_EQ(&same, &m);
    expectEqual(m, Mat4::identity());
}

TEST(Mat4, RotateInPlace) {
    struct Case {
        const char* name;
        Mat4 start;
        float degrees, x, y, z;
        Mat4 expected;
    };
    const Case cases[] = {
        {"quarter turn about z", Mat4::identity(), 90, 0, 0, 1,
         withElements({{0, cos90}, {1, 1}, {4, -1}, {5, cos90}, {10, 0.99999994f}, {15, 1}})},
        {"unnormalised axis clamps each entry", Mat4::identity(), 90, 0, 0, 2,
         withElements({{0, cos90}, {1, 1}, {4, -1}, {5, cos90}, {10, 1}, {15, 1}})},
        {"translation column moves too", Mat4::translation(1, 0, 0), 90, 0, 0, 1,
         withElements(
             {{0, cos90}, {1, 1}, {4, -1}, {5, cos90}, {10, 0.99999994f}, {12, cos90}, {13, 1}, {15, 1}})},
        {"bottom row is kept", Mat4(1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 8), 0, 1, 0, 0,
         Mat4(1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mat4 m = c.start;
        m.rotate(c.degrees, c.x, c.y, c.z);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(bits(m.m[i] + 0.0f), bits(c.expected.m[i] + 0.0f)) << "element " << i;
    }
    // Pins cos90 itself, so the expected tables above rest on a known value.
    EXPECT_EQ(bits(cos90), bits(-4.371139e-8f));
    // The rotation is applied on the left: this = R * this.
    Mat4 scaled = Mat4::scale(2, 1, 1);
    scaled.rotate(90, 0, 0, 1);
    // The scale applies first: (1,0,0) becomes (2,0,0) and then rotates to (0,2,0). Applying the
    // rotation first would give y = 1.
    EXPECT_NEAR(Vec3(1, 0, 0).mul(scaled).y, 2.0f, 1e-6f);
}

TEST(Mat4, RotationBuilder) {
    // A zero angle gives the identity whatever the axis.
    for (const Vec3& axis : {Vec3(0, 0, 1), Vec3(0, 0, 0), Vec3(nan, 1, 0), Vec3(3, -2, 7)})
        for (float zero : {0.0f, -0.0f}) expectEqual(Mat4::rotation(axis, zero), Mat4::identity());
    struct Case {
        const char* name;
        Vec3 axis;
        float degrees;
        Vec3 point, expected;
    };
    for (const Case& c : {
             Case{"quarter turn about z", {0, 0, 1}, 90, {1, 0, 0}, {0, 1, 0}},
             Case{"axis length ignored", {0, 0, 4}, 90, {1, 0, 0}, {0, 1, 0}},
             Case{"about x", {1, 0, 0}, -90, {0, 0, 3}, {0, 3, 0}},
             Case{"full turn", {1, 2, 3}, 360, {1, 2, 3}, {1, 2, 3}},
             Case{"zero axis", {0, 0, 0}, 45, {1, 2, 3}, {1, 2, 3}},
         }) {
        SCOPED_TRACE(c.name);
        const Vec3 p = c.point.mul(Mat4::rotation(c.axis, c.degrees));
        EXPECT_NEAR(p.x, c.expected.x, 2e-6f);
        EXPECT_NEAR(p.y, c.expected.y, 2e-6f);
        EXPECT_NEAR(p.z, c.expected.z, 2e-6f);
        // Same rotation as the vector's own, which takes radians.
        const Vec3 q = c.point.rotate(c.axis, c.degrees * 0.017453292f);
        EXPECT_NEAR(p.x, q.x, 2e-6f);
        EXPECT_NEAR(p.y, q.y, 2e-6f);
        EXPECT_NEAR(p.z, q.z, 2e-6f);
    }
}

TEST(Mat4, TranslationRotationScale) {
    Mat4 m;
    m.setTranslationRotationScale(5, 6, 7, 0, 0, 0, 1, 2, 3, 4);
    // The quaternion (0,0,0,1) is no rotation, so the scale lands on the diagonal and the
    // translation in elements 12 to 14.
    expectEqual(m, withElements({{0, 2}, {5, 3}, {10, 4}, {12, 5}, {13, 6}, {14, 7}, {15, 1}}));

    // T * R * S: scale first, then rotation, then translation.
    const Quat q = Quat::fromAxisRad(1, 2, 3, 0.8f);
    const Vec3 t(1, -2, 3), s(2, 0.5f, -3);
    m.setTranslationRotationScale(t.x, t.y, t.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z);
    Mat4 r;
    // Builds the rotation alone, with zero translation, for the reference product.
    r.set(Vec3(), q);
    expectEqual(m, Mat4::translation(t.x, t.y, t.z) * r * Mat4::scale(s.x, s.y, s.z));
    const Vec3 p(0.5f, 4, -1);
    const Vec3 moved = p.mul(m);
    // An independent path: scale each component, rotate by the axis in radians, then add t.
    const Vec3 expected = Vec3(p.x * s.x, p.y * s.y, p.z * s.z).rotate({1, 2, 3}, 0.8f) + t;
    EXPECT_NEAR(moved.x, expected.x, 1e-5f);
    EXPECT_NEAR(moved.y, expected.y, 1e-5f);
    EXPECT_NEAR(moved.z, expected.z, 1e-5f);

    // Without scale it is the translation-rotation matrix.
    Mat4 tr, trs;
    tr.setTranslationRotation(t.x, t.y, t.z, q.x, q.y, q.z, q.w);
    trs.setTranslationRotationScale(t.x, t.y, t.z, q.x, q.y, q.z, q.w, 1, 1, 1);
    expectEqual(tr, trs);
    Mat4 viaSet;
    viaSet.set(t, q);
    expectEqual(viaSet, tr);
}

TEST(Mat4, Projections) {
    const Mat4 p = Mat4::projection(1, 100, 67, 16.0f / 9.0f);
    // 1/tan(67/2 degrees) = 1.5108, and dividing by the 16/9 aspect gives m[0] = 0.8498.
    EXPECT_FLOAT_EQ(p.m[5], 1.5108353f);
    EXPECT_FLOAT_EQ(p.m[0], 0.84984487f);
    // (100+1)/(1-100) = -1.0202 and 2*100*1/(1-100) = -2.0202.
    EXPECT_FLOAT_EQ(p.m[10], -1.020202f);
    EXPECT_FLOAT_EQ(p.m[14], -2.020202f);
    EXPECT_EQ(p.m[11], -1.0f);
    EXPECT_EQ(p.m[15], 0.0f);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13}) EXPECT_EQ(p.m[i], 0.0f) << "element " << i;

    const Mat4 o = Mat4::ortho2D(0, 0, 1280, 720);
    // 2/1280 and 2/720 map the window size onto a width of 2.
    EXPECT_FLOAT_EQ(o.m[0], 0.0015625f);
    EXPECT_FLOAT_EQ(o.m[5], 0.0027777778f);
    EXPECT_EQ(o.m[10], -2.0f);
    EXPECT_EQ(o.m[12], -1.0f);
    EXPECT_EQ(o.m[13], -1.0f);
    EXPECT_EQ(o.m[14], -1.0f);
    EXPECT_EQ(o.m[15], 1.0f);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 11}) EXPECT_EQ(o.m[i], 0.0f) << "element " << i;
    // The window corners land on the clip-space corners.
    EXPECT_EQ(Vec3(1280, 720, 0).mul(o), Vec3(1, 1, -1));
}

TEST(Mat4, LookAt) {
    expectEqual(Mat4::lookAt({0, 0, -1}, {0, 1, 0}), Mat4::identity());
    // The lengths of the direction and up vectors do not matter.
    expectEqual(Mat4::lookAt({0, 0, -7}, {0, 3, 0}), Mat4::identity());
    // Looking along +x: x maps onto -z (in front of the camera).
    const Mat4 side = Mat4::lookAt({1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(Vec3(5, 0, 0).mul(side), Vec3(0, 0, -5));
    const Mat4 view = Mat4::lookAtTarget({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
    // An eye at z=5 looking at the origin only shifts the world by -5 in z.
    expectEqual(view, Mat4::translation(0, 0, -5));
    const Vec3 eye(3, 4, 5), target(-1, 2, 0);
    // The target lands on the view axis (x = 0), and the eye maps to the origin.
    EXPECT_NEAR(target.mul(Mat4::lookAtTarget(eye, target, {0, 1, 0})).x, 0.0f, 1e-6f);
    EXPECT_NEAR(eye.mul(Mat4::lookAtTarget(eye, target, {0, 1, 0})).len2(), 0.0f, 1e-10f);
}

} // namespace
