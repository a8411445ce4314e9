/*
 * Loads two models and gives each its own instance, runs a looping animation on the character's
 * instance only, and draws both through one batch whose shader provider is built from two source
 * files. `create` sets every member the other methods use, so it has to run before `update`,
 * `render` or `resize`. `update` advances the shared angle and the animation, `render` poses both
 * instances from that angle and draws them between `begin` and `end`, and `resize` changes only
 * the viewport, which the next `render` applies through `camera_->update`.
 */
#include "my_game.h"

#include "velk/error.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/shader_provider.h"
#include "velk/graphics.h"
#include "velk/math.h"
#include "velk/platform/file.h"
#include "velk/platform/gl.h"

#include <cmath>

namespace sample {

namespace gl = velk::platform::gl;
using velk::math::Quat;
using velk::math::Vec3;

namespace {

// Multiplied by the frame's delta in `update`: a 0.016 s frame turns both models by 0.032 rad.
constexpr float kTurnSpeed = 2.0f; // radians per second
// The two models stand 4 units apart on the x axis, on either side of the origin the camera looks
// at.
const Vec3 kCharacterAt{-2.0f, 0.0f, 0.0f};
const Vec3 kKnightAt{2.0f, 0.0f, 0.0f};

// Each call gives a fresh `Model` with its own data, so the two instances made in `create` share
// nothing.
std::shared_ptr<velk::gfx::model::Model> loadModel(const char* path) {
    auto model = std::make_shared<velk::gfx::model::Model>();
    model->load(velk::gfx::modelloader::loadModelData(path));
    return model;
}

} // namespace

void MyGame::create() {
    const auto& graphics = velk::core::Core::graphics();
    camera_ = std::make_shared<velk::gfx::camera::PerspectiveCamera>(67.0f, float(graphics->width()),
                                                                     float(graphics->height()));
    camera_->near = 1.0f;
    camera_->far = 100.0f;
    camera_->position = Vec3(0.0f, 10.0f, 5.0f);
    camera_->lookAt(0.0f, 0.0f, 0.0f);
    camera_->update(true);

    // The knight is loaded (and later drawn) first.
    knightModel_ = loadModel("data/knight.g3dj");
    knightInstance_ = std::make_shared<velk::gfx::model::ModelInstance>(knightModel_);
    characterModel_ = loadModel("data/character_male_0.g3dj");
    characterInstance_ = std::make_shared<velk::gfx::model::ModelInstance>(characterModel_);

    // Only the character gets a controller, so the knight turns but never animates.
    animationController_ = std::make_shared<velk::gfx::animation::AnimationController>(characterInstance_);
    animationController_->animateById("run_1h", 0.0f, -1.0f, -1, 1.0f, 0.0f);

    std::string vertexShader = velk::platform::readUtf8File("data/default.vert");
    std::string fragmentShader = velk::platform::readUtf8File("data/default.frag");
    batch_ = std::make_shared<velk::gfx::rendering::RenderableBatch>(
        std::make_shared<velk::gfx::shader::DefaultShaderProvider>(std::move(vertexShader),
                                                                   std::move(fragmentShader)));
}

void MyGame::update(float delta) {
    // Kept in [0, 2π): an angle that only grew would lose precision until the turn froze.
    angle_ = std::fmod(angle_ + delta * kTurnSpeed, velk::math::kTwoPi);
    // `std::fmod` keeps the sign of its first argument, so a negative delta would leave a negative
    // angle; adding 2π brings it back into [0, 2π).
    if (angle_ < 0.0f) angle_ += velk::math::kTwoPi;
    animationController_->update(delta);
}

void MyGame::render(float) {
    // Cleared before the colour is set: the first frame clears to the context's black.
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl::glClearColor(0.2f, 0.3f, 0.3f, 1.0f);
    // Recomputed every frame so that a viewport changed by `resize` takes effect here.
    camera_->update(true);
    gl::glEnable(GL_DEPTH_TEST);

    batch_->begin(*camera_);
    // One rotation about the y axis, applied to both instances, so they always face the same way.
    const Quat turn = Quat::fromAxisRad(0.0f, 1.0f, 0.0f, angle_);
    characterInstance_->transform.set(kCharacterAt, turn);
    knightInstance_->transform.set(kKnightAt, turn);
    batch_->render(*knightInstance_);
    batch_->render(*characterInstance_);
    batch_->end();
}

// Only the stored viewport changes here; the camera's matrices follow at the next `render`.
void MyGame::resize(std::int32_t width, std::int32_t height) {
    camera_->viewportWidth = float(width);
    camera_->viewportHeight = float(height);
}

// Nothing to release by hand: the shared pointers free the models, instances and batch.
void MyGame::dispose() {}

} // namespace sample
