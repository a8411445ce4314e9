// velk_input: a figure walked around with the keys, the camera following it.
//
//   arrow keys or W A S D   walk (the figure turns to face where it goes)
//   Escape                  quit
//
// The figure runs its animation while it walks and holds still when it stops. A field of knights
// stands around so that you can see it move.
#include "velk/velk.h"

#include <cmath>
#include <memory>
#include <vector>

using namespace velk;
using input::Keys;
using math::Vec3;

class Walker : public core::IApp {
public:
    void create() override {
        // Models are loaded in create(): their meshes and textures need the OpenGL context.
        auto figure = load(VELK_EXAMPLE_DATA "/character_male_0.g3dj");
        figure_ = std::make_shared<gfx::model::ModelInstance>(figure);
        run_ = std::make_shared<gfx::animation::AnimationController>(figure_);
        run_->setAnimationById("run_1h", 0.0f, -1.0f, -1, 1.0f);

        auto knight = load(VELK_EXAMPLE_DATA "/knight.g3dj");
        for (int row = -3; row <= 3; ++row) {
            for (int column = -3; column <= 3; ++column) {
                if (row == 0 && column == 0) continue; // the figure starts there
                auto& instance = knights_.emplace_back(std::make_unique<gfx::model::ModelInstance>(knight));
                instance->transform = math::Mat4::translation(column * 6.0f, 0.0f, row * 6.0f);
            }
        }

        batch_ = std::make_unique<gfx::rendering::RenderableBatch>(
            std::make_shared<gfx::shader::DefaultShaderProvider>()); // the built-in default shader
        camera_.near = 0.5f;
        camera_.far = 200.0f;
    }

    void update(float delta) override {
        const input::Input& in = *core::Core::input();
        if (in.isKeyJustPressed(Keys::escape)) core::Core::graphics()->requestClose();

        // The direction the held keys point to, on the ground (x to the right, z toward the viewer).
        Vec3 step;
        if (in.isKeyPressed(Keys::left) || in.isKeyPressed(Keys::a)) step.x -= 1.0f;
        if (in.isKeyPressed(Keys::right) || in.isKeyPressed(Keys::d)) step.x += 1.0f;
        if (in.isKeyPressed(Keys::up) || in.isKeyPressed(Keys::w)) step.z -= 1.0f;
        if (in.isKeyPressed(Keys::down) || in.isKeyPressed(Keys::s)) step.z += 1.0f;

        if (step.len2() > 0.0f) {
            step = step.nor();
            position_ = position_ + step * (kSpeed * delta);
            heading_ = std::atan2(step.x, step.z); // the figure faces +z when it is not turned
            run_->update(delta);                   // the run plays only while walking
        }
        figure_->transform.set(position_, math::Quat::fromAxisRad(0.0f, 1.0f, 0.0f, heading_));
    }

    void render(float) override {
        platform::gl::glClearColor(0.45f, 0.6f, 0.8f, 1.0f);
        platform::gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (camera_.viewportWidth < 1.0f || camera_.viewportHeight < 1.0f) return; // minimised

        // The camera follows from behind and above, always looking at the figure.
        camera_.position = position_ + Vec3(0.0f, 4.0f, 7.0f);
        camera_.lookAt(position_.x, position_.y + 1.0f, position_.z);
        camera_.update();

        batch_->begin(camera_);
        batch_->render(*figure_);
        for (const auto& knight : knights_) batch_->render(*knight);
        batch_->end();
    }

    void resize(std::int32_t width, std::int32_t height) override {
        camera_.viewportWidth = float(width);
        camera_.viewportHeight = float(height);
    }

    void dispose() override {}

    const Vec3& position() const noexcept { return position_; }

private:
    static constexpr float kSpeed = 4.0f; // units per second

    static std::shared_ptr<gfx::model::Model> load(const char* path) {
        auto model = std::make_shared<gfx::model::Model>();
        model->load(gfx::modelloader::loadModelData(path));
        return model;
    }

    std::shared_ptr<gfx::model::ModelInstance> figure_;
    std::shared_ptr<gfx::animation::AnimationController> run_;
    std::vector<std::unique_ptr<gfx::model::ModelInstance>> knights_;
    std::unique_ptr<gfx::rendering::RenderableBatch> batch_;
    gfx::camera::PerspectiveCamera camera_;
    Vec3 position_;
    float heading_ = 0.0f;
};

int main() {
    // runGuarded reports any error on standard error and answers 1: a mistake as its message alone,
    // a fault of the program with its kind, place and call trace.
    return runGuarded([] {
        engine::Configuration config;
        config.title = "velk_input";
        engine::Engine(std::make_shared<Walker>(), config).run();
        return 0;
    });
}
