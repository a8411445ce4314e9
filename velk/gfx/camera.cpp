#include "velk/gfx/camera.h"

#include <bit>
#include <cmath>

namespace velk::gfx::camera {

using math::Mat4;
using math::Vec3;

namespace {
// A dot product of two unit vectors this close to ±1 means they are parallel as far as single
// precision can tell; a cross product of them is then too short to normalise reliably.
constexpr float parallelTolerance = 1e-6f;
} // namespace

void Camera::lookAt(float x, float y, float z) {
    const Vec3 d = (Vec3(x, y, z) - position).nor();
    if (d.isZero()) return;
    // Parallel or not is a question of directions: `up` may be of any length.
    const float s = d.dot(up.nor());
    if (std::fabs(s - 1.0f) < parallelTolerance)
        up = direction * -1.0f;
    else if (std::fabs(s + 1.0f) < parallelTolerance)
        up = direction;
    direction = d;
    normalizeUp();
}

void Camera::normalizeUp() {
    const Vec3 right = direction.crs(up).nor();
    up = right.crs(direction).nor();
}

void Camera::rotate(const math::Vec3& axis, float radians) {
    direction = direction.rotate(axis, radians);
    up = up.rotate(axis, radians);
}

void Camera::updateView() noexcept {
    // Mat4::lookAt(target - position, up) * Mat4::translation(-position), with the same operations
    // in the same order (the product's terms with 0 and 1 included: they decide NaN, infinity and
    // the sign of zero), so the bits are the same.
    using math::detail::F4;
    using math::detail::splat;
    using math::detail::store4;
    const Vec3 target = position + direction;
    const Vec3 z = (target - position).nor();
    const Vec3 x = z.crs(up).nor();
    const Vec3 y = x.crs(z).nor();
    const F4 a0{x.x, y.x, -z.x, 0.0f}, a1{x.y, y.y, -z.y, 0.0f}, a2{x.z, y.z, -z.z, 0.0f},
        a3{0.0f, 0.0f, 0.0f, 1.0f};
    const auto column = [&](float b0, float b1, float b2, float b3) {
        return ((a0 * splat(b0) + a1 * splat(b1)) + a2 * splat(b2)) + a3 * splat(b3);
    };
    store4(&view.m[0], column(1.0f, 0.0f, 0.0f, 0.0f));
    store4(&view.m[4], column(0.0f, 1.0f, 0.0f, 0.0f));
    store4(&view.m[8], column(0.0f, 0.0f, 1.0f, 0.0f));
    store4(&view.m[12], column(-position.x, -position.y, -position.z, 1.0f));
}

PerspectiveCamera::PerspectiveCamera(float fieldOfView_, float viewportWidth_, float viewportHeight_)
    : fieldOfView(fieldOfView_) {
    viewportWidth = viewportWidth_;
    viewportHeight = viewportHeight_;
}

void PerspectiveCamera::update(bool /*updateFrustum*/) {
    const float aspect = viewportWidth / viewportHeight;
    const float nearDistance = std::fabs(near), farDistance = std::fabs(far);
    const std::array<std::uint32_t, 4> inputs{
        std::bit_cast<std::uint32_t>(nearDistance), std::bit_cast<std::uint32_t>(farDistance),
        std::bit_cast<std::uint32_t>(fieldOfView), std::bit_cast<std::uint32_t>(aspect)};
    if (!projectionMade_ || inputs != projectionInputs_) [[unlikely]] {
        madeProjection_ = Mat4::projection(nearDistance, farDistance, fieldOfView, aspect);
        projectionInputs_ = inputs;
        projectionMade_ = true;
    }
    projection = madeProjection_; // also over a projection the owner wrote meanwhile
    updateView();
    combined = projection * view;
}

OrthographicCamera::OrthographicCamera() { near = 0.0f; }

OrthographicCamera::OrthographicCamera(float viewportWidth_, float viewportHeight_) {
    near = 0.0f;
    viewportWidth = viewportWidth_;
    viewportHeight = viewportHeight_;
    update(true);
}

void OrthographicCamera::update(bool /*updateFrustum*/) {
    const float halfWidth = zoom * viewportWidth / 2.0f;
    const float halfHeight = zoom * viewportHeight / 2.0f;
    projection = Mat4::ortho(-halfWidth, halfWidth, -halfHeight, halfHeight, near, far);
    updateView();
    combined = projection * view;
}

void OrthographicCamera::setToOrtho(float viewportWidth_, float viewportHeight_, bool yDown) {
    if (yDown) {
        up = Vec3(0.0f, -1.0f, 0.0f);
        direction = Vec3(0.0f, 0.0f, 1.0f);
    } else {
        up = Vec3(0.0f, 1.0f, 0.0f);
        direction = Vec3(0.0f, 0.0f, -1.0f);
    }
    position = Vec3(zoom * viewportWidth_ / 2.0f, zoom * viewportHeight_ / 2.0f, 0.0f);
    viewportWidth = viewportWidth_;
    viewportHeight = viewportHeight_;
    update(true);
}

} // namespace velk::gfx::camera
