#include "velk/gfx/camera.h"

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
    const float s = d.dot(up);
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

PerspectiveCamera::PerspectiveCamera(float fieldOfView_, float viewportWidth_, float viewportHeight_)
    : fieldOfView(fieldOfView_) {
    viewportWidth = viewportWidth_;
    viewportHeight = viewportHeight_;
}

void PerspectiveCamera::update(bool /*updateFrustum*/) {
    const float aspect = viewportWidth / viewportHeight;
    projection = Mat4::projection(std::fabs(near), std::fabs(far), fieldOfView, aspect);
    view = Mat4::lookAtTarget(position, position + direction, up);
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
    view = Mat4::lookAtTarget(position, position + direction, up);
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
