#include "velk/math.h"

#include "velk/error.h"

namespace velk::math {
namespace {

using detail::F4;
using detail::load4;
using detail::shuffle;
using detail::splat;
using detail::sqrtRounded;

// Sine and cosine of a float, computed in double and rounded once to float.
float sinRounded(float v) noexcept { return static_cast<float>(std::sin(static_cast<double>(v))); }
float cosRounded(float v) noexcept { return static_cast<float>(std::cos(static_cast<double>(v))); }

float clampUnit(float v) noexcept {
    // Written with comparisons so that NaN passes through unchanged.
    return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
}

std::size_t combine(std::size_t seed, float v) noexcept {
    // -0 and +0 are equal, so they must hash alike: adding +0 turns -0 into +0.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v + 0.0f);
    return (seed ^ bits) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull;
}

// One column of the adjugate. The column holds the cofactors of one row of the source matrix: lane
// k is the cofactor of the element in source column k. P, Q and S are the other three source rows
// in ascending order, each as a vector indexed by source column.
//
// Every lane is a signed sum of six triple products taken from rows P, Q, S in that order, with the
// three source columns other than k labelled (a, b, c) so that "abc" is a term of positive sign:
//     ((((abc + bca) + cab) - cba) - acb) - bac,   each triple evaluated as (P[.] * Q[.]) * S[.]
// Labels per lane (source columns): even cofactor columns (rows 0 and 2) use (1,2,3) (2,0,3)
// (0,1,3) (1,0,2); odd ones (rows 1 and 3) swap a and b. For the first column, lane 1 subtracts acb
// before cba. The six signed term vectors are handed out for the determinant.
template <bool Odd, bool FirstColumn>
inline F4 adjugateColumn(F4 P, F4 Q, F4 S, F4 (&terms)[6]) noexcept {
    auto la = [](F4 v) { return Odd ? shuffle<2, 0, 1, 0>(v) : shuffle<1, 2, 0, 1>(v); };
    auto lb = [](F4 v) { return Odd ? shuffle<1, 2, 0, 1>(v) : shuffle<2, 0, 1, 0>(v); };
    auto lc = [](F4 v) { return shuffle<3, 3, 3, 2>(v); };
    const F4 Pa = la(P), Pb = lb(P), Pc = lc(P);
    const F4 Qa = la(Q), Qb = lb(Q), Qc = lc(Q);
    const F4 Sa = la(S), Sb = lb(S), Sc = lc(S);

    const F4 abc = (Pa * Qb) * Sc;
    const F4 bca = (Pb * Qc) * Sa;
    const F4 cab = (Pc * Qa) * Sb;
    const F4 cba = (Pc * Qb) * Sa;
    const F4 acb = (Pa * Qc) * Sb;
    const F4 bac = (Pb * Qa) * Sc;
    F4 fourth = cba, fifth = acb;
    if constexpr (FirstColumn) {
        fourth = __builtin_shufflevector(cba, acb, 0, 5, 2, 3);
        fifth = __builtin_shufflevector(acb, cba, 0, 5, 2, 3);
    }
    terms[0] = abc;
    terms[1] = bca;
    terms[2] = cab;
    terms[3] = fourth;
    terms[4] = fifth;
    terms[5] = bac;
    return ((((abc + bca) + cab) - fourth) - fifth) - bac;
}

} // namespace

float Vec3::len(float x, float y, float z) noexcept {
    const double dx = x, dy = y, dz = z;
    return static_cast<float>(std::sqrt((dx * dx + dy * dy) + dz * dz));
}

Vec3 Vec3::norOutOfRange() const noexcept {
    if (isZero()) return *this; // a zero vector normalises to itself, -0 components included
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z))) {
        // NaN and infinity propagate through the ordinary arithmetic.
        const float inv = 1.0f / sqrtRounded(len2());
        return {x * inv, y * inv, z * inv};
    }
    const double dx = x, dy = y, dz = z;
    const double length = std::sqrt((dx * dx + dy * dy) + dz * dz);
    return {static_cast<float>(dx / length), static_cast<float>(dy / length),
            static_cast<float>(dz / length)};
}

Vec3 Vec3::rotate(const Vec3& axis, float radians) const noexcept {
    // v' = v + w*t + u x t with t = 2 (u x v), u the vector part and w the scalar part of the unit
    // quaternion of the rotation.
    const Quat q = Quat::fromAxisRadVec(axis, radians);
    const Vec3 u(q.x, q.y, q.z);
    const Vec3 t = u.crs(*this) * 2.0f;
    return (*this + t * q.w) + u.crs(t);
}

Quat Quat::fromAxisRad(float x, float y, float z, float radians) noexcept {
    const float d = Vec3::len(x, y, z);
    if (d == 0.0f) return identity();
    const float inv = 1.0f / d;
    // Reduce to [0, 2pi]; a negative angle becomes 2pi minus the reduced magnitude. The remainder
    // of two floats is exact, so computing it in double changes nothing but documents the intent.
    const double turn = kTwoPi;
    float angle;
    if (radians < 0.0f)
        angle = kTwoPi - static_cast<float>(std::fmod(-static_cast<double>(radians), turn));
    else
        angle = static_cast<float>(std::fmod(static_cast<double>(radians), turn));
    const float half = angle / 2.0f;
    const float s = sinRounded(half);
    const float c = cosRounded(half);
    Quat q((inv * x) * s, (inv * y) * s, (inv * z) * s, c);
    q.nor();
    return q;
}

Quat Quat::slerp(const Quat& start, const Quat& end, float alpha) noexcept {
    float d = ((start.x * end.x + start.y * end.y) + start.z * end.z) + start.w * end.w;
    const bool negate = d < 0.0f;
    if (negate) d = -d;
    float w0, w1;
    if (d > 0.999999f) {
        w0 = 1.0f - alpha;
        w1 = alpha;
    } else {
        const float theta = static_cast<float>(std::acos(static_cast<double>(d)));
        const float k = 1.0f / sinRounded(theta);
        w0 = sinRounded((1.0f - alpha) * theta) * k;
        w1 = sinRounded(alpha * theta) * k;
    }
    if (negate) w1 = -w1;
    return {start.x * w0 + end.x * w1, start.y * w0 + end.y * w1, start.z * w0 + end.z * w1,
            start.w * w0 + end.w * w1};
}
static_assert(std::bit_cast<std::uint32_t>(0.999999f) == 0x3F7FFFEFu);

Mat4 Mat4::inv(const Mat4& src) {
    const float* m = src.m.data();
    const F4 c0 = load4(m), c1 = load4(m + 4), c2 = load4(m + 8), c3 = load4(m + 12);
    // Rows of the source, each indexed by column.
    const F4 t0 = __builtin_shufflevector(c0, c1, 0, 4, 1, 5);
    const F4 t1 = __builtin_shufflevector(c2, c3, 0, 4, 1, 5);
    const F4 t2 = __builtin_shufflevector(c0, c1, 2, 6, 3, 7);
    const F4 t3 = __builtin_shufflevector(c2, c3, 2, 6, 3, 7);
    const F4 r0 = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    const F4 r1 = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    const F4 r2 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    const F4 r3 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);

    F4 terms[6], unused[6];
    const F4 a0 = adjugateColumn<false, true>(r1, r2, r3, terms);
    const F4 a1 = adjugateColumn<true, false>(r0, r2, r3, unused);
    const F4 a2 = adjugateColumn<false, false>(r0, r1, r3, unused);
    const F4 a3 = adjugateColumn<true, false>(r0, r1, r2, unused);

    // The determinant as the sum of its 24 signed four-element products (row 0 times the triple
    // products of its cofactors), never factored into partial sums of cofactors.
    const F4 d =
        ((((terms[0] * r0 + terms[1] * r0) + terms[2] * r0) - terms[3] * r0) - terms[4] * r0) - terms[5] * r0;
    const float det = ((d[0] + d[1]) + d[2]) + d[3];
    if (det == 0.0f) throw Exception("non-invertible matrix");
    const F4 k = splat(1.0f / det);

    return Mat4(a0 * k, a1 * k, a2 * k, a3 * k);
}

void Mat4::rotate(float degrees, float x, float y, float z) noexcept {
    const float a = degrees * kDegreesToRadians;
    const float c = cosRounded(a);
    const float s = sinRounded(a);
    const float t = 1.0f - c;
    const float R[3][3] = {
        {clampUnit(x * x * t + c), clampUnit(x * y * t - z * s), clampUnit(x * z * t + y * s)},
        {clampUnit(x * y * t + z * s), clampUnit(y * y * t + c), clampUnit(y * z * t - x * s)},
        {clampUnit(x * z * t - y * s), clampUnit(y * z * t + x * s), clampUnit(z * z * t + c)},
    };
    for (int j = 0; j < 4; ++j) {
        float* col = &m[4 * j];
        const float v0 = col[0], v1 = col[1], v2 = col[2];
        for (int i = 0; i < 3; ++i) col[i] = (R[i][0] * v0 + R[i][1] * v1) + R[i][2] * v2;
    }
}

Mat4 Mat4::rotation(const Vec3& axis, float degrees) noexcept {
    Mat4 r = identity();
    if (degrees == 0.0f) return r;
    const Quat q = Quat::fromAxisRadVec(axis, degrees * kDegreesToRadians);
    r.setTranslationRotation(0.0f, 0.0f, 0.0f, q.x, q.y, q.z, q.w);
    return r;
}

Mat4 Mat4::ortho(float left, float right, float bottom, float top, float near, float far) noexcept {
    Mat4 r = identity();
    r.m[0] = 2.0f / (right - left);
    r.m[5] = 2.0f / (top - bottom);
    r.m[10] = -2.0f / (far - near);
    r.m[12] = -(right + left) / (right - left);
    r.m[13] = -(top + bottom) / (top - bottom);
    r.m[14] = -(far + near) / (far - near);
    return r;
}

Mat4 Mat4::projection(float near, float far, float fovy, float aspect) noexcept {
    const float a = fovy * kDegreesToRadians;
    const float fd = static_cast<float>(1.0 / std::tan(static_cast<double>(a) / 2.0));
    Mat4 r(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    r.m[0] = fd / aspect;
    r.m[5] = fd;
    r.m[10] = (far + near) / (near - far);
    r.m[11] = -1.0f;
    r.m[14] = ((far * 2.0f) * near) / (near - far);
    return r;
}

Mat4 Mat4::lookAt(const Vec3& direction, const Vec3& up) noexcept {
    const Vec3 z = direction.nor();
    const Vec3 x = z.crs(up).nor();
    const Vec3 y = x.crs(z).nor();
    // clang-format off
    return {x.x, y.x, -z.x, 0.0f,
            x.y, y.y, -z.y, 0.0f,
            x.z, y.z, -z.z, 0.0f,
            0.0f, 0.0f, 0.0f, 1.0f};
    // clang-format on
}

Mat4 Mat4::lookAtTarget(const Vec3& position, const Vec3& target, const Vec3& up) noexcept {
    return lookAt(target - position, up) * translation(-position.x, -position.y, -position.z);
}

std::size_t hashValue(const Vec2& v) noexcept { return combine(combine(0, v.x), v.y); }
std::size_t hashValue(const Vec3& v) noexcept { return combine(combine(combine(0, v.x), v.y), v.z); }
std::size_t hashValue(const Quat& q) noexcept {
    return combine(combine(combine(combine(0, q.x), q.y), q.z), q.w);
}
std::size_t hashValue(const BoundingBox& b) noexcept {
    std::size_t h = 0;
    for (const Vec3* v : {&b.min, &b.max, &b.center, &b.dimensions})
        h = combine(combine(combine(h, v->x), v->y), v->z);
    return h;
}

} // namespace velk::math
