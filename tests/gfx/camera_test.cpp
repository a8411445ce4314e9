// Cameras: orientation, projections, and agreement with glm for a table of poses.
#include "velk/gfx/camera.h"

#include "support/math_checks.h"

#include <gtest/gtest.h>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/glm.hpp>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace {

using velk::test::expectNear;

using velk::gfx::camera::OrthographicCamera;
using velk::gfx::camera::PerspectiveCamera;
using velk::math::Mat4;
using velk::math::Vec3;

// All 16 elements must be NaN; a single number makes the matrix count as updated.
bool allNaN(const Mat4& m) {
    for (float v : m.m)
        if (!std::isnan(v)) return false;
    return true;
}

// Transforms the point by m and divides by w.
Vec3 project(const Mat4& m, const Vec3& p) {
    // Mat4 is column-major, so e[3], e[7], e[11] and e[15] form the bottom row that gives w. A w
    // of 0 yields infinities or NaN.
    const auto& e = m.m;
    const float w = e[3] * p.x + e[7] * p.y + e[11] * p.z + e[15];
    return {(e[0] * p.x + e[4] * p.y + e[8] * p.z + e[12]) / w,
            (e[1] * p.x + e[5] * p.y + e[9] * p.z + e[13]) / w,
            (e[2] * p.x + e[6] * p.y + e[10] * p.z + e[14]) / w};
}

// All three matrices stay NaN until update. The expected focal term f = 1 / tan(fov / 2) is
// computed from the float radian value, and m[0] is f divided by the aspect 1280/720. An m[11] of
// -1 and an m[15] of 0 mark a perspective bottom row.
TEST(PerspectiveCamera, MatricesAreNaNUntilUpdate) {
    PerspectiveCamera camera(67, 1280, 720);
    EXPECT_TRUE(allNaN(camera.projection));
    EXPECT_TRUE(allNaN(camera.view));
    EXPECT_TRUE(allNaN(camera.combined));
    camera.update();
    const float f = static_cast<float>(1.0 / std::tan(static_cast<double>(67.0f * 0.017453292f) / 2.0));
    EXPECT_FLOAT_EQ(camera.projection.m[0], f / (1280.0f / 720.0f));
    EXPECT_FLOAT_EQ(camera.projection.m[5], f);
    EXPECT_EQ(camera.projection.m[11], -1.0f);
    EXPECT_EQ(camera.projection.m[15], 0.0f);
}

// Update uses the absolute values of near and far, so the two projections match exactly.
TEST(PerspectiveCamera, NegativePlanesBehaveAsTheirAbsoluteValues) {
    PerspectiveCamera positive(60, 800, 600);
    PerspectiveCamera negative(60, 800, 600);
    positive.near = 0.5f;
    positive.far = 50.0f;
    negative.near = -0.5f;
    negative.far = -50.0f;
    positive.update();
    negative.update();
    EXPECT_EQ(positive.projection, negative.projection);
}

// From (0, 10, 5) to the origin, the direction is (0, -10, -5) / √125. Up is rebuilt perpendicular
// to it, (0, 5, -10) / √125, whose dot product with the direction is -50 + 50 = 0.
TEST(Camera, LookAtTurnsTheDirectionAndKeepsUpOrthogonal) {
    PerspectiveCamera camera;
    camera.position = {0, 10, 5};
    camera.lookAt(0, 0, 0);
    const double n = std::sqrt(125.0);
    expectNear(camera.direction, {0.0f, static_cast<float>(-10 / n), static_cast<float>(-5 / n)});
    expectNear(camera.up, {0.0f, static_cast<float>(5 / n), static_cast<float>(-10 / n)});
}

// A zero-length direction changes nothing, so the default direction and up stay.
TEST(Camera, LookAtItsOwnPositionChangesNothing) {
    PerspectiveCamera camera;
    camera.position = {1, 2, 3};
    camera.lookAt(1, 2, 3);
    EXPECT_EQ(camera.direction, Vec3(0, 0, -1));
    EXPECT_EQ(camera.up, Vec3(0, 1, 0));
}

// From the origin, looking straight up or down is parallel to up (0, 1, 0). Up is then rebuilt
// from the old direction (0, 0, -1): its negation when looking up, the old direction itself when
// looking down.
TEST(Camera, LookingStraightAlongUpRebuildsUpFromTheOldDirection) {
    PerspectiveCamera above;
    above.lookAt(0, 5, 0);
    EXPECT_EQ(above.direction, Vec3(0, 1, 0));
    expectNear(above.up, {0, 0, 1});
    PerspectiveCamera below;
    below.lookAt(0, -5, 0);
    EXPECT_EQ(below.direction, Vec3(0, -1, 0));
    expectNear(below.up, {0, 0, -1});
}

// An up vector of any length but 0 stands for its direction: looking straight along it or against
// it rebuilds up exactly as for the unit vector, and the view matrix stays a rotation.
TEST(Camera, LookingAlongAnUpOfAnyLengthRebuildsUpAsForTheUnitOne) {
    // The cases vary only the length of up, from 1e-3 to 1e3, and whether the target lies above or
    // below.
    const struct {
        Vec3 up;
        float targetY;
        Vec3 expectedUp;
    } cases[] = {
        {{0, 2, 0}, 5, {0, 0, 1}},   {{0, 0.5f, 0}, 5, {0, 0, 1}},   {{0, 1e-3f, 0}, 5, {0, 0, 1}},
        {{0, 2, 0}, -5, {0, 0, -1}}, {{0, 0.5f, 0}, -5, {0, 0, -1}}, {{0, 1e3f, 0}, -5, {0, 0, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "up y " << c.up.y << ", target y " << c.targetY);
        PerspectiveCamera camera(67.0f, 640.0f, 480.0f);
        camera.up = c.up;
        camera.lookAt(0, c.targetY, 0);
        EXPECT_EQ(camera.direction, Vec3(0, c.targetY > 0 ? 1.0f : -1.0f, 0));
        expectNear(camera.up, c.expectedUp);
        camera.update();
        // The rotation part's rows are unit vectors (none of them zero).
        for (int row = 0; row < 3; ++row) {
            // In column-major order, m[row], m[4 + row] and m[8 + row] form one row of the 3×3
            // rotation.
            const Vec3 r(camera.view.m[row], camera.view.m[4 + row], camera.view.m[8 + row]);
            EXPECT_NEAR(r.len2(), 1.0f, 1e-6f) << "row " << row;
        }
    }
}

// Directions along `up` whose normalised dot product with it rounds to a value just off ±1: the
// cross product of the two is zero, so `up` must be rebuilt from the old direction, never collapse.
class NearlyParallel : public testing::TestWithParam<Vec3> {};

// Up is the normalised parameter and the target lies 3 units along it or against it. The direction
// is therefore ±up up to rounding, and the rebuilt up must stay unit length and perpendicular to
// it.
TEST_P(NearlyParallel, KeepsUpAUnitVectorOrthogonalToTheDirection) {
    for (float sign : {1.0f, -1.0f}) {
        PerspectiveCamera camera;
        camera.up = GetParam().nor();
        const Vec3 target = GetParam() * (3.0f * sign);
        camera.lookAt(target.x, target.y, target.z);
        EXPECT_NEAR(camera.up.len2(), 1.0f, 1e-5f) << "sign " << sign;
        EXPECT_NEAR(camera.up.dot(camera.direction), 0.0f, 1e-5f) << "sign " << sign;
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, NearlyParallel,
                         testing::Values(Vec3(1, 1, 1), Vec3(1, 2, 3), Vec3(0, 1, 1), Vec3(3, -1, 2),
                                         Vec3(0.3f, 0.5f, -0.2f)));

// Turning +90° about +y takes -z to -x and leaves up alone. The second turn is about the new
// direction, so the direction stays and up (0, 1, 0) turns to (0, 0, -1). Rotation never moves the
// position, checked with zero tolerance.
TEST(Camera, RotateTurnsDirectionAndUpAboutTheAxis) {
    PerspectiveCamera camera(67.0f, 16.0f, 9.0f);
    camera.position = Vec3{1.0f, 2.0f, 3.0f};
    const float quarter = 1.5707964f;
    camera.rotate(Vec3{0.0f, 1.0f, 0.0f}, quarter); // yaw left: -z turns to -x
    expectNear(camera.direction, Vec3{-1.0f, 0.0f, 0.0f});
    expectNear(camera.up, Vec3{0.0f, 1.0f, 0.0f});
    camera.rotate(Vec3{-1.0f, 0.0f, 0.0f}, quarter); // about the direction itself: up rolls to -z
    expectNear(camera.direction, Vec3{-1.0f, 0.0f, 0.0f});
    expectNear(camera.up, Vec3{0.0f, 0.0f, -1.0f});
    expectNear(camera.position, Vec3{1.0f, 2.0f, 3.0f}, 0.0f);
}

// Near defaults to 0, so points at z 0 land at depth -1. With y down, up becomes (0, -1, 0) and
// the y ends swap.
TEST(OrthographicCamera, SetToOrthoShowsTheViewport) {
    OrthographicCamera camera;
    EXPECT_EQ(camera.near, 0.0f);
    camera.setToOrtho(800, 600, false);
    EXPECT_EQ(camera.position, Vec3(400, 300, 0));
    expectNear(project(camera.combined, {0, 0, 0}), {-1, -1, -1});
    expectNear(project(camera.combined, {800, 600, 0}), {1, 1, -1});
    camera.setToOrtho(800, 600, true);
    EXPECT_EQ(camera.up, Vec3(0, -1, 0));
    expectNear(project(camera.combined, {0, 0, 0}), {-1, 1, -1});
    expectNear(project(camera.combined, {800, 600, 0}), {1, -1, -1});
}

// Here the camera stays at the origin, so the view spans ±100 by ±50 and (100, 50) is its
// top-right corner, matching m[0] = 2/200 and m[5] = 2/100.
TEST(OrthographicCamera, ConstructorWithViewportUpdates) {
    OrthographicCamera camera(200, 100);
    EXPECT_EQ(camera.near, 0.0f);
    EXPECT_FLOAT_EQ(camera.projection.m[0], 2.0f / 200.0f);
    EXPECT_FLOAT_EQ(camera.projection.m[5], 2.0f / 100.0f);
    expectNear(project(camera.combined, {100, 50, 0}), {1, 1, -1});
}

// A pose, the point the camera turns to, and its projection settings.
struct Pose {
    Vec3 position;
    Vec3 target;
    float fieldOfView;
    float width, height, near, far;
};

class AgainstGlm : public testing::TestWithParam<Pose> {};

// glm indexes [column][row], which matches Mat4's m[column * 4 + row].
void expectMatrixNear(const Mat4& actual, const glm::mat4& expected, const char* what) {
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            const float e = expected[column][row];
            EXPECT_NEAR(actual.m[column * 4 + row], e, 1e-6f) << what << " element " << column * 4 + row;
        }
}

// The glm view is built from the camera's own direction and up after lookAt. This checks how
// update builds its matrices, not how lookAt turns the camera.
TEST_P(AgainstGlm, ViewProjectionAndCombinedMatch) {
    const Pose& pose = GetParam();
    PerspectiveCamera camera(pose.fieldOfView, pose.width, pose.height);
    camera.near = pose.near;
    camera.far = pose.far;
    camera.position = pose.position;
    camera.lookAt(pose.target.x, pose.target.y, pose.target.z);
    camera.update();

    const glm::vec3 eye(camera.position.x, camera.position.y, camera.position.z);
    const glm::vec3 direction(camera.direction.x, camera.direction.y, camera.direction.z);
    const glm::vec3 up(camera.up.x, camera.up.y, camera.up.z);
    const glm::mat4 view = glm::lookAt(eye, eye + direction, up);
    const glm::mat4 projection =
        glm::perspective(glm::radians(pose.fieldOfView), pose.width / pose.height, pose.near, pose.far);
    expectMatrixNear(camera.view, view, "view");
    expectMatrixNear(camera.projection, projection, "projection");
    expectMatrixNear(camera.combined, projection * view, "combined");
}

// The last pose looks from (0, 0, 5) at a point just off the origin, nearly straight down -z.
INSTANTIATE_TEST_SUITE_P(Poses, AgainstGlm,
                         testing::Values(Pose{{0, 0, 0}, {0, 0, -1}, 67, 1280, 720, 1, 100},
                                         Pose{{0, 10, 5}, {0, 0, 0}, 67, 1280, 720, 0.1f, 300},
                                         Pose{{3, 2, 8}, {-1, 0.5f, 0}, 45, 800, 600, 0.5f, 50},
                                         Pose{{-4, 1, -6}, {2, 1, 3}, 90, 640, 480, 1, 1000},
                                         Pose{{0.25f, -3, 2}, {0, 0, 0}, 30, 500, 1000, 0.01f, 10},
                                         Pose{{10, 10, 10}, {0, 0, 0}, 75, 1920, 1080, 2, 200},
                                         Pose{{0, 0, 5}, {0.001f, 0.002f, 0}, 60, 100, 100, 1, 20}));

// The matrices `update` makes are the bits the matrix builders make, pose after pose, while the
// projection's inputs change now and then (it is made again only then) and the owner overwrites the
// projection in between (update writes it again).
bool sameBits(const Mat4& a, const Mat4& b) { return std::memcmp(a.m.data(), b.m.data(), sizeof a.m) == 0; }

// The fixed seed makes every run draw the same 2000 poses. On a fixed schedule the test brings in
// signed zeros, a zero direction, a NaN in up, changes to the projection's inputs, and identity
// written over the projection, which update must replace.
TEST(CameraUpdate, GivesTheBitsOfTheMatrixBuilders) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(-50.0f, 50.0f);
    PerspectiveCamera perspective(67, 1280, 720);
    OrthographicCamera ortho(800, 600);
    const float zeros[] = {0.0f, -0.0f};
    for (int i = 0; i < 2000; ++i) {
        SCOPED_TRACE(i);
        for (velk::gfx::camera::Camera* camera : {static_cast<velk::gfx::camera::Camera*>(&perspective),
                                                  static_cast<velk::gfx::camera::Camera*>(&ortho)}) {
            camera->position = {any(rng), any(rng), any(rng)};
            camera->lookAt(any(rng), any(rng), any(rng));
            if (i % 7 == 0) camera->position.y = zeros[i % 2]; // signed zeros reach the translation
            if (i % 11 == 0) camera->direction = {0.0f, 0.0f, zeros[i % 2]}; // a degenerate view
            if (i % 13 == 0) camera->up = {std::nanf(""), 1.0f, 0.0f};
        }
        if (i % 5 == 0) perspective.fieldOfView = 30.0f + static_cast<float>(i % 60);
        if (i % 17 == 0) perspective.near = -perspective.near;
        if (i % 19 == 0) perspective.far = 50.0f + static_cast<float>(i % 100);
        if (i % 23 == 0) perspective.viewportWidth = 640.0f + static_cast<float>(i % 3);
        // Every fourth value of i % 4 is 0, which makes the aspect width / 0.
        if (i % 29 == 0) perspective.viewportHeight = static_cast<float>(i % 4) * 240.0f; // 0 included
        if (i % 3 == 0) perspective.projection = Mat4::identity();

        perspective.update();
        ortho.update();
        const Mat4 projection =
            Mat4::projection(std::fabs(perspective.near), std::fabs(perspective.far), perspective.fieldOfView,
                             perspective.viewportWidth / perspective.viewportHeight);
        for (velk::gfx::camera::Camera* camera : {static_cast<velk::gfx::camera::Camera*>(&perspective),
                                                  static_cast<velk::gfx::camera::Camera*>(&ortho)}) {
            // The reference view looks at position plus direction, the same target update aims at.
            const Mat4 view =
                Mat4::lookAtTarget(camera->position, camera->position + camera->direction, camera->up);
            EXPECT_TRUE(sameBits(camera->view, view));
            // Combined must equal projection × view bit for bit; the orthographic projection is
            // checked only through this product.
            EXPECT_TRUE(sameBits(camera->combined, camera->projection * view));
        }
        EXPECT_TRUE(sameBits(perspective.projection, projection));
    }
}

} // namespace
