// Compiled with -march=haswell: the compiler may use FMA here unless velk's flags forbid contraction.
#include "velk/math.h"

velk::math::Mat4 lookAtTargetInline(const velk::math::Vec3& position, const velk::math::Vec3& target,
                                    const velk::math::Vec3& up) {
    using velk::math::Mat4;
    return Mat4::lookAt(target - position, up) * Mat4::translation(-position.x, -position.y, -position.z);
}
