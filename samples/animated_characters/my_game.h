// The sample application (namespace sample; the program entry is the global main): two character models side by side, turning about the
// vertical axis, the left one running a looping animation, drawn through one renderable batch with
// default shaders made from data/default.vert and data/default.frag.
//
// It reads, relative to the working directory, data/knight.g3dj and data/character_male_0.g3dj (with
// the textures they name) and the two shader sources, all in `create`. It takes no input.
//
//     velk::engine::Configuration config;
//     config.title = sample::kWindowTitle;
//     velk::engine::Engine(std::make_shared<sample::MyGame>(), config).run();
#pragma once

#include "velk/core.h"
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/rendering.h"

#include <cstdint>
#include <memory>

namespace sample {

inline constexpr const char* kWindowTitle = "velk: animated characters";

class MyGame : public velk::core::IApp {
public:
    /// Loads the models, starts the run on the character and builds the batch (inside the first frame).
    void create() override;
    /// Turns both models by 2 radians per second (the angle stays in [0, 2π)) and advances the run.
    void update(float delta) override;
    /// Clears, then draws the knight and the character.
    void render(float delta) override;
    /// The camera's viewport follows the back buffer from the next frame on.
    void resize(std::int32_t width, std::int32_t height) override;
    void dispose() override;

    /// The turning angle in radians, in [0, 2π).
    float angle() const noexcept { return angle_; }

private:
    std::shared_ptr<velk::gfx::camera::PerspectiveCamera> camera_;
    std::shared_ptr<velk::gfx::model::Model> characterModel_;
    std::shared_ptr<velk::gfx::model::Model> knightModel_;
    std::shared_ptr<velk::gfx::model::ModelInstance> characterInstance_;
    std::shared_ptr<velk::gfx::model::ModelInstance> knightInstance_;
    std::shared_ptr<velk::gfx::animation::AnimationController> animationController_;
    float angle_ = 0.0f;
    std::shared_ptr<velk::gfx::rendering::RenderableBatch> batch_;
};

} // namespace sample
