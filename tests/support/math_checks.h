// Checks on math values shared by the tests: exact bit patterns and per-component tolerances.
#pragma once

#include "velk/math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace velk::test {

// Compares storage, not value: -0.0f and 0.0f differ, and two NaNs match only when their payloads
// do.
inline std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Fails per component, so the message names which of x, y, z differs.
inline void expectSameBits(const math::Vec3& actual, const math::Vec3& expected) {
    EXPECT_EQ(bits(actual.x), bits(expected.x));
    EXPECT_EQ(bits(actual.y), bits(expected.y));
    EXPECT_EQ(bits(actual.z), bits(expected.z));
}

inline void expectSameBits(const math::Quat& actual, const math::Quat& expected) {
    EXPECT_EQ(bits(actual.x), bits(expected.x));
    EXPECT_EQ(bits(actual.y), bits(expected.y));
    EXPECT_EQ(bits(actual.z), bits(expected.z));
    EXPECT_EQ(bits(actual.w), bits(expected.w));
}

// The tolerance is absolute and does not scale with magnitude, so large components may need a
// larger one.
inline void expectNear(const math::Vec3& actual, const math::Vec3& expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Components are compared one by one, so q and -q fail although they describe the same rotation.
inline void expectNear(const math::Quat& actual, const math::Quat& expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

} // namespace velk::test
