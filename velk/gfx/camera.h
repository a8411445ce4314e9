// Cameras (module velk.gfx.camera): where the viewer stands and looks, the clipping planes and the
// viewport, turned by `update` into the projection, view and combined matrices the shaders use.
//
// `update` costs about what building the matrices by hand costs: the perspective projection is
// recomputed only when its inputs (near, far, field of view, aspect) change bit for bit, and the view
// is built without a round trip through memory; the results are the same bits as building them with
// `Mat4::projection`, `Mat4::lookAtTarget` and the product.
//
// Use:
//
//     PerspectiveCamera view(67.0f, 1280.0f, 720.0f); // vertical field of view in degrees, viewport
//     view.position = math::Vec3(0.0f, 1.5f, 4.0f);
//     view.lookAt(0.0f, 1.0f, 0.0f);
//     view.update(); // projection, view and combined, as the shaders take them
#pragma once

#include "velk/math.h"

#include <array>
#include <cstdint>

namespace velk::gfx::camera {

/// Common state and orientation of the cameras. The fields are public: owners set them and then
/// call `update`; the matrices keep their values (NaN before the first `update`) until then.
class Camera {
public:
    virtual ~Camera() = default;

    /// Recomputes `projection`, `view` and `combined` (= projection × view). The flag has no effect.
    virtual void update(bool updateFrustum = true) = 0;

    /// Turns the camera toward the point (x, y, z). Nothing changes when the point is the position.
    /// When the new direction is (nearly) parallel to `up` (of any length but 0), `up` is rebuilt from
    /// the old direction so that it stays well defined. Afterwards `up` is a unit vector orthogonal to
    /// the direction. The matrices are not recomputed.
    void lookAt(float x, float y, float z);
    /// Makes `up` orthogonal to `direction`.
    void normalizeUp();
    /// Turns `direction` and `up` by `radians` about `axis` (the position stays).
    void rotate(const math::Vec3& axis, float radians);

    math::Vec3 position{0.0f, 0.0f, 0.0f};
    math::Vec3 direction{0.0f, 0.0f, -1.0f};
    math::Vec3 up{0.0f, 1.0f, 0.0f};
    math::Mat4 projection;
    math::Mat4 view;
    math::Mat4 combined;
    float near = 1.0f;
    float far = 100.0f;
    float viewportWidth = 0.0f;
    float viewportHeight = 0.0f;

protected:
    Camera() = default;
    Camera(const Camera&) = default;
    Camera& operator=(const Camera&) = default;

    /// `view` = lookAtTarget(position, position + direction, up), the same bits, in registers.
    void updateView() noexcept;
};

/// A camera with a perspective projection of vertical field of view `fieldOfView` (degrees).
class PerspectiveCamera final : public Camera {
public:
    PerspectiveCamera() = default;
    /// Stores the three values; the matrices stay NaN until `update`.
    PerspectiveCamera(float fieldOfView, float viewportWidth, float viewportHeight);

    /// The absolute values of `near` and `far` are used.
    void update(bool updateFrustum = true) override;

    float fieldOfView = 67.0f;

private:
    // The projection of the last update and the bits of |near|, |far|, fieldOfView and aspect it was
    // made from; `projectionMade_` is false until the first update.
    math::Mat4 madeProjection_;
    std::array<std::uint32_t, 4> projectionInputs_{};
    bool projectionMade_ = false;
};

/// A camera with an orthographic projection of `zoom` world units per viewport unit.
class OrthographicCamera final : public Camera {
public:
    /// Sets `near` to 0.
    OrthographicCamera();
    /// Stores the viewport, sets `near` to 0 and updates.
    OrthographicCamera(float viewportWidth, float viewportHeight);

    void update(bool updateFrustum = true) override;
    /// Places the camera over the viewport with (0, 0) in a corner: y grows upward, or downward when
    /// `yDown`. Updates.
    void setToOrtho(float viewportWidth, float viewportHeight, bool yDown);

    float zoom = 1.0f;
};

} // namespace velk::gfx::camera
