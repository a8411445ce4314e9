// Value-type math of the engine: vectors, quaternions, column-major 4x4 matrices.
//
// Everything is single-precision IEEE arithmetic, evaluated in exactly the order written in the
// comments (the build never contracts into FMA and never reassociates), so every machine computes
// the same bits. Nothing here reports errors except `Mat4::inv` of a singular matrix: NaN and
// infinity simply propagate.
//
// Equality of every math value is exact, component by component: +0 equals -0, and a NaN component
// makes two values unequal (even a value compared with itself). The hashes agree with that
// equality.
//
// Angle units: `Quat::fromAxisRad`, `Vec3::rotate` take radians; `Mat4::rotate`, `Mat4::rotation`
// and `Mat4::projection` take degrees (converted with `kDegreesToRadians`).
//
// Use:
//
//     const Mat4 world = Mat4::translation(2.0f, 0.0f, 0.0f) * Mat4::scale(0.5f, 0.5f, 0.5f); // scale first
//     const Quat turn = Quat::fromAxisRad(0.0f, 1.0f, 0.0f, kTwoPi / 4.0f);
//     const Vec3 ahead = Vec3(0.0f, 0.0f, 1.0f).rotate(Vec3(0.0f, 1.0f, 0.0f), kTwoPi / 4.0f);
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace velk::math {

struct Mat4;

/// Quiet NaN (bits 0x7FE00000): the starting value of floats that have no given start value.
inline constexpr float kNaN = std::bit_cast<float>(std::uint32_t{0x7FE00000});
/// Degrees to radians, single precision (bits 0x3C8EFA35).
inline constexpr float kDegreesToRadians = 0.017453292f;
/// A full turn, single precision (bits 0x40C90FDB).
inline constexpr float kTwoPi = 6.2831855f;
/// Tolerance of `isEqual` (bits 0x358637BD).
inline constexpr float kFloatTolerance = 0.000001f;

static_assert(std::bit_cast<std::uint32_t>(kDegreesToRadians) == 0x3C8EFA35u);
static_assert(std::bit_cast<std::uint32_t>(kTwoPi) == 0x40C90FDBu);
static_assert(std::bit_cast<std::uint32_t>(kFloatTolerance) == 0x358637BDu);

/// True when |b - a| <= 0.000001 (false for a NaN difference).
inline bool isEqual(float a, float b) noexcept { return std::fabs(b - a) <= kFloatTolerance; }

namespace detail {
/// Square root of a float taken at higher precision and rounded once to float. Rounding the double
/// root to float always gives the correctly rounded float root, so the float instruction is used.
inline float sqrtRounded(float v) noexcept { return std::sqrt(v); }
} // namespace detail

// ---------------------------------------------------------------------------------------------------

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vec2() noexcept = default;
    constexpr Vec2(float x_, float y_) noexcept : x(x_), y(y_) {}

    friend constexpr bool operator==(const Vec2&, const Vec2&) = default;
};

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vec3() noexcept = default;
    constexpr Vec3(float x_, float y_, float z_) noexcept : x(x_), y(y_), z(z_) {}

    static constexpr Vec3 unitX() noexcept { return {1.0f, 0.0f, 0.0f}; }
    static constexpr Vec3 unitY() noexcept { return {0.0f, 1.0f, 0.0f}; }
    static constexpr Vec3 unitZ() noexcept { return {0.0f, 0.0f, 1.0f}; }
    static constexpr Vec3 zero() noexcept { return {0.0f, 0.0f, 0.0f}; }

    /// (x*x + y*y) + z*z.
    constexpr float len2() const noexcept { return (x * x + y * y) + z * z; }

    /// Length of (x, y, z): squares and sum in double, one rounding to float at the end.
    static float len(float x, float y, float z) noexcept;

    /// The normalised vector. A zero vector and a vector of squared length exactly 1 come back
    /// unchanged; otherwise each component is multiplied by 1 / sqrt(len2). When the float squared
    /// length of a finite, nonzero vector underflows or overflows (components beyond about 1e-19 or
    /// 1e19), the length is taken in double instead, so the result still has unit length.
    Vec3 nor() const noexcept {
        const float l2 = len2();
        if (l2 == 1.0f) return *this;
        if (l2 >= 0x1p-126f && l2 <= 0x1.fffffep127f) [[likely]] {
            const float inv = 1.0f / detail::sqrtRounded(l2);
            return {x * inv, y * inv, z * inv};
        }
        return norOutOfRange();
    }

    /// (x*b.x + y*b.y) + z*b.z.
    constexpr float dot(const Vec3& b) const noexcept { return (x * b.x + y * b.y) + z * b.z; }

    /// Cross product this x b.
    constexpr Vec3 crs(const Vec3& b) const noexcept {
        return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x};
    }

    /// True when every component compares equal to 0 (-0 counts, NaN does not).
    constexpr bool isZero() const noexcept { return x == 0.0f && y == 0.0f && z == 0.0f; }

    /// The point (x, y, z, 1) transformed by m; the bottom row of m is ignored (no division by w).
    Vec3 mul(const Mat4& m) const noexcept;

    /// Per component (b - a) * t + a.
    static constexpr Vec3 lerp(const Vec3& a, const Vec3& b, float t) noexcept {
        return {(b.x - a.x) * t + a.x, (b.y - a.y) * t + a.y, (b.z - a.z) * t + a.z};
    }

    /// This vector rotated by `radians` about `axis` (any length; a zero axis leaves the vector as
    /// it is), by the unit quaternion `Quat::fromAxisRadVec(axis, radians)`. Does not change this
    /// vector.
    Vec3 rotate(const Vec3& axis, float radians) const noexcept;

    constexpr Vec3 operator-(const Vec3& b) const noexcept { return {x - b.x, y - b.y, z - b.z}; }
    constexpr Vec3 operator+(const Vec3& b) const noexcept { return {x + b.x, y + b.y, z + b.z}; }
    constexpr Vec3 operator*(float s) const noexcept { return {x * s, y * s, z * s}; }

    friend constexpr bool operator==(const Vec3&, const Vec3&) = default;

private:
    Vec3 norOutOfRange() const noexcept;
};

/// Four floats, all NaN until set; read and written through its accessors.
class Vec4 {
public:
    constexpr Vec4() noexcept = default;
    constexpr Vec4(float x, float y, float z, float w) noexcept : x_(x), y_(y), z_(z), w_(w) {}

    constexpr float x() const noexcept { return x_; }
    constexpr float y() const noexcept { return y_; }
    constexpr float z() const noexcept { return z_; }
    constexpr float w() const noexcept { return w_; }
    /// Store v and return the stored value.
    constexpr float setX(float v) noexcept { return x_ = v; }
    constexpr float setY(float v) noexcept { return y_ = v; }
    constexpr float setZ(float v) noexcept { return z_ = v; }
    constexpr float setW(float v) noexcept { return w_ = v; }

    friend constexpr bool operator==(const Vec4&, const Vec4&) = default;

private:
    float x_ = kNaN;
    float y_ = kNaN;
    float z_ = kNaN;
    float w_ = kNaN;
};

/// Axis-aligned box record: corners, centre and size. Only equality and hashing.
struct BoundingBox {
    Vec3 min;
    Vec3 max;
    Vec3 center;
    Vec3 dimensions;

    friend constexpr bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

// ---------------------------------------------------------------------------------------------------

/// Rotation quaternion: (x, y, z) the vector part, w the scalar part. The default (0, 0, 0, 0) is
/// not a rotation; the identity is `Quat::identity()`.
struct Quat {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr Quat() noexcept = default;
    constexpr Quat(float x_, float y_, float z_, float w_) noexcept : x(x_), y(y_), z(z_), w(w_) {}

    static constexpr Quat identity() noexcept { return {0.0f, 0.0f, 0.0f, 1.0f}; }

    /// ((x*x + y*y) + z*z) + w*w.
    constexpr float len2() const noexcept { return ((x * x + y * y) + z * z) + w * w; }

    /// Normalises in place and returns this quaternion. Leaves it as it is when the squared length
    /// is zero or within 0.000001 of 1; otherwise divides every component by the length.
    Quat& nor() noexcept {
        const float l2 = len2();
        if (l2 == 0.0f || isEqual(l2, 1.0f)) return *this;
        const float l = detail::sqrtRounded(l2);
        w /= l;
        x /= l;
        y /= l;
        z /= l;
        return *this;
    }

    /// Unit quaternion rotating by `radians` about the axis (x, y, z) of any length; a zero axis
    /// gives the identity. The angle is reduced to [0, 2pi] first.
    static Quat fromAxisRad(float x, float y, float z, float radians) noexcept;
    static Quat fromAxisRadVec(const Vec3& axis, float radians) noexcept {
        return fromAxisRad(axis.x, axis.y, axis.z, radians);
    }

    /// Spherical interpolation from `start` (alpha 0) to `end` (alpha 1) along the shorter arc;
    /// nearly equal rotations blend linearly. The result is not normalised.
    static Quat slerp(const Quat& start, const Quat& end, float alpha) noexcept;

    friend constexpr bool operator==(const Quat&, const Quat&) = default;
};

// ---------------------------------------------------------------------------------------------------

namespace detail {
// Four floats in one SSE/NEON register (GCC and Clang vector extension); plain per-lane IEEE
// arithmetic, so results are those of the scalar expressions lane by lane.
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));

inline F4 load4(const float* p) noexcept {
    F4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, F4 v) noexcept { __builtin_memcpy(p, &v, sizeof v); }
inline F4 splat(float s) noexcept { return F4{s, s, s, s}; }
/// Lanes of one vector rearranged. Done on the integer view, which gives the compiler a
/// three-operand shuffle (no register copies); the bits are only moved.
template <int I0, int I1, int I2, int I3>
inline F4 shuffle(F4 v) noexcept {
    const I4 i = std::bit_cast<I4>(v);
    return std::bit_cast<F4>(__builtin_shufflevector(i, i, I0, I1, I2, I3));
}
} // namespace detail

/// 4x4 single-precision matrix, column-major as OpenGL expects: element index = column * 4 + row,
/// translation in m[12..14]. All elements start as NaN. Products are `this * other` with column
/// vectors, so (A * B) * v applies B first.
struct alignas(16) Mat4 {
    std::array<float, 16> m;

    Mat4() noexcept { m.fill(kNaN); }
    /// Elements in storage order (column by column).
    constexpr Mat4(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8,
                   float m9, float m10, float m11, float m12, float m13, float m14, float m15) noexcept
        : m{m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15} {}

    float* data() noexcept { return m.data(); }
    const float* data() const noexcept { return m.data(); }

    static constexpr Mat4 identity() noexcept { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

    /// Makes this the identity and returns it.
    Mat4& idt() noexcept {
        *this = identity();
        return *this;
    }

    /// this * other: element (c, r) = ((a[r]*b[4c] + a[4+r]*b[4c+1]) + a[8+r]*b[4c+2]) +
    /// a[12+r]*b[4c+3].
    Mat4 operator*(const Mat4& other) const noexcept;

    /// The inverse of m (adjugate times 1 / determinant). Raises `velk::Exception`
    /// "non-invertible matrix" when the determinant is exactly +0 or -0; a NaN or infinite
    /// determinant gives a NaN/infinite result instead.
    static Mat4 inv(const Mat4& m);

    /// Determinant of the upper-left 3x3 block.
    float det3x3() const noexcept {
        return m[0] * m[5] * m[10] + m[4] * m[9] * m[2] + m[8] * m[1] * m[6] - m[0] * m[9] * m[6] -
               m[4] * m[1] * m[10] - m[8] * m[5] * m[2];
    }

    /// In place: this = R * this, R the rotation by `degrees` about the axis (x, y, z) as given
    /// (not normalised); each entry of R is clamped to [-1, 1]. Rotates the translation column too.
    void rotate(float degrees, float x, float y, float z) noexcept;

    /// In place: rotation matrix of the (unnormalised) quaternion q with translation t.
    void setTranslationRotation(float tx, float ty, float tz, float qx, float qy, float qz,
                                float qw) noexcept {
        const float X = qx * 2.0f, Y = qy * 2.0f, Z = qz * 2.0f;
        // clang-format off
        m = {1.0f - (qy * Y + qz * Z), qx * Y + qw * Z, qx * Z - qw * Y, 0.0f,
             qx * Y - qw * Z, 1.0f - (qx * X + qz * Z), qy * Z + qw * X, 0.0f,
             qx * Z + qw * Y, qy * Z - qw * X, 1.0f - (qx * X + qy * Y), 0.0f,
             tx, ty, tz, 1.0f};
        // clang-format on
    }
    void set(const Vec3& t, const Quat& q) noexcept {
        setTranslationRotation(t.x, t.y, t.z, q.x, q.y, q.z, q.w);
    }

    /// In place: T * R * S (scale first, then rotation, then translation).
    void setTranslationRotationScale(float tx, float ty, float tz, float qx, float qy, float qz, float qw,
                                     float sx, float sy, float sz) noexcept {
        const float X = qx * 2.0f, Y = qy * 2.0f, Z = qz * 2.0f;
        // clang-format off
        m = {(1.0f - (qy * Y + qz * Z)) * sx, (qx * Y + qw * Z) * sx, (qx * Z - qw * Y) * sx, 0.0f,
             (qx * Y - qw * Z) * sy, (1.0f - (qx * X + qz * Z)) * sy, (qy * Z + qw * X) * sy, 0.0f,
             (qx * Z + qw * Y) * sz, (qy * Z - qw * X) * sz, (1.0f - (qx * X + qy * Y)) * sz, 0.0f,
             tx, ty, tz, 1.0f};
        // clang-format on
    }

    static constexpr Mat4 translation(float x, float y, float z) noexcept {
        return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    }
    static constexpr Mat4 scale(float x, float y, float z) noexcept {
        return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
    }

    /// Rotation by `degrees` about `axis` (any length; normalised here, so unlike `rotate` nothing
    /// is clamped). An angle of +-0 or a zero axis gives the identity.
    static Mat4 rotation(const Vec3& axis, float degrees) noexcept;

    /// Orthographic projection of the box [left, right] x [bottom, top] x [-near, -far].
    static Mat4 ortho(float left, float right, float bottom, float top, float near, float far) noexcept;
    /// ortho(x, x + width, y, y + height, 0, 1).
    static Mat4 ortho2D(float x, float y, float width, float height) noexcept {
        return ortho(x, x + width, y, y + height, 0.0f, 1.0f);
    }
    /// Perspective projection; `fovy` is the vertical field of view in degrees, `aspect`
    /// width/height.
    static Mat4 projection(float near, float far, float fovy, float aspect) noexcept;
    /// View rotation whose rows are x, y and -z, z the normalised direction.
    static Mat4 lookAt(const Vec3& direction, const Vec3& up) noexcept;
    /// lookAt(target - position, up) * translation(-position).
    static Mat4 lookAtTarget(const Vec3& position, const Vec3& target, const Vec3& up) noexcept;

    friend bool operator==(const Mat4&, const Mat4&) = default;

private:
    Mat4(detail::F4 c0, detail::F4 c1, detail::F4 c2, detail::F4 c3) noexcept;
};

// ---------------------------------------------------------------------------------------------------
// Inline bodies that need the complete types.

inline Vec3 Vec3::mul(const Mat4& mat) const noexcept {
    const auto& m = mat.m;
    return {((x * m[0] + y * m[4]) + z * m[8]) + m[12], ((x * m[1] + y * m[5]) + z * m[9]) + m[13],
            ((x * m[2] + y * m[6]) + z * m[10]) + m[14]};
}

inline Mat4::Mat4(detail::F4 c0, detail::F4 c1, detail::F4 c2, detail::F4 c3) noexcept {
    detail::store4(&m[0], c0);
    detail::store4(&m[4], c1);
    detail::store4(&m[8], c2);
    detail::store4(&m[12], c3);
}

inline Mat4 Mat4::operator*(const Mat4& other) const noexcept {
    using namespace detail;
    const F4 a0 = load4(&m[0]), a1 = load4(&m[4]), a2 = load4(&m[8]), a3 = load4(&m[12]);
    auto column = [&](int c) {
        const F4 b = load4(&other.m[4 * c]);
        return ((a0 * shuffle<0, 0, 0, 0>(b) + a1 * shuffle<1, 1, 1, 1>(b)) + a2 * shuffle<2, 2, 2, 2>(b)) +
               a3 * shuffle<3, 3, 3, 3>(b);
    };
    return Mat4(column(0), column(1), column(2), column(3));
}

std::size_t hashValue(const Vec2& v) noexcept;
std::size_t hashValue(const Vec3& v) noexcept;
std::size_t hashValue(const Quat& q) noexcept;
std::size_t hashValue(const BoundingBox& b) noexcept;

} // namespace velk::math

template <>
struct std::hash<velk::math::Vec2> {
    std::size_t operator()(const velk::math::Vec2& v) const noexcept { return velk::math::hashValue(v); }
};
template <>
struct std::hash<velk::math::Vec3> {
    std::size_t operator()(const velk::math::Vec3& v) const noexcept { return velk::math::hashValue(v); }
};
template <>
struct std::hash<velk::math::Quat> {
    std::size_t operator()(const velk::math::Quat& q) const noexcept { return velk::math::hashValue(q); }
};
template <>
struct std::hash<velk::math::BoundingBox> {
    std::size_t operator()(const velk::math::BoundingBox& b) const noexcept {
        return velk::math::hashValue(b);
    }
};
