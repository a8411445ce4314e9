// velk_input: a figure walked around with the keys, the camera following it.
//
//   arrow keys or W A S D   walk (the figure turns to face where it goes)
//   the top-right button    click it to pause, again to go on
//   Escape                  quit
//
// The figure runs its animation while it walks and holds still when it stops. A field of knights
// stands around so that you can see it move. The pause button is an element of a user-interface stage.
#include "velk/velk.h"

#include <cmath>
#include <memory>
#include <vector>

using namespace velk;
using input::Keys;
using math::Vec3;

// velk's elements draw nothing themselves: a button draws its sprite where the stage puts it.
class Button : public gui::element::Element {
public:
    void draw(gfx::batch::SpriteBatch& batch, float parentAlpha) override {
        const math::Vec2 corner = toRootCoordinates({0.0f, 0.0f}); // its lower left, in stage units
        color::Color tint = color;
        tint.a = std::uint8_t(float(tint.a) * parentAlpha);
        batch.setColor(tint);
        batch.draw(*face, corner.x, corner.y, width, height);
    }
    std::shared_ptr<gfx::texture::Texture2D> face;
};

class Walker : public core::IApp {
public:
    void create() override {
        // Models are loaded in create(): their meshes and textures need the OpenGL context.
        auto figure = load(VELK_EXAMPLE_DATA "/character_male_0.g3dj");
        figure_ = std::make_shared<gfx::model::ModelInstance>(figure);
        run_ = std::make_shared<gfx::animation::AnimationController>(figure_);
        run_->setAnimationById("run_1h", 0.0f, -1.0f, -1, 1.0f);

        auto knight = load(VELK_EXAMPLE_DATA "/knight.g3dj");
        for (int row = -3; row <= 3; ++row)
            for (int column = -3; column <= 3; ++column) {
                if (row == 0 && column == 0) continue; // the figure starts there
                auto& instance = knights_.emplace_back(std::make_unique<gfx::model::ModelInstance>(knight));
                instance->transform = math::Mat4::translation(column * 6.0f, 0.0f, row * 6.0f);
            }

        batch_ = std::make_unique<gfx::rendering::RenderableBatch>(
            std::make_shared<gfx::shader::DefaultShaderProvider>()); // the built-in default shader
        camera_.near = 0.5f;
        camera_.far = 200.0f;
        // The pause button: a square sprite of one white texel, tinted by the button's colour.
        pause_.face = std::make_shared<gfx::texture::Texture2D>(GL_TEXTURE_2D);
        pause_.face->upload(std::make_shared<gfx::texture::Image>(1, 1, std::vector<std::uint8_t>(4, 255)));
        pause_.width = pause_.height = 48.0f;
        stage_.addElement(pause_);
        sprites_ = std::make_unique<gfx::batch::SpriteBatch>(10);
    }

    void update(float delta) override {
        const input::Input& in = *core::Core::input();
        if (in.isKeyJustPressed(Keys::escape)) core::Core::graphics()->requestClose();
        // A click, however short, is seen by justTouched() in the frame after it (isButtonPressed tells
        // only a button held now). The cursor's y counts from the top, the stage's from the bottom.
        if (in.justTouched()) {
            const float stageY = float(core::Core::graphics()->height() - 1 - in.mouseY());
            if (stage_.hit(float(in.mouseX()), stageY, true) == &pause_) paused_ = !paused_;
        }
        pause_.color = color::Color(paused_ ? 0xFF9020FFu : 0xE0E0E0FFu); // orange while paused
        if (paused_) return;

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
        stage_.draw(*sprites_);
    }

    void resize(std::int32_t width, std::int32_t height) override {
        camera_.viewportWidth = float(width);
        camera_.viewportHeight = float(height);
        // The stage in window units (those of the cursor), the button in the top-right corner.
        const float w = float(core::Core::graphics()->width()), h = float(core::Core::graphics()->height());
        if (w >= 1.0f && h >= 1.0f) sprites_->setProjectionMatrix(math::Mat4::ortho2D(0.0f, 0.0f, w, h));
        pause_.x = w - 58.0f;
        pause_.y = h - 58.0f;
    }

    void dispose() override {}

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
    gui::stage::Stage stage_;
    Button pause_;
    std::unique_ptr<gfx::batch::SpriteBatch> sprites_;
    bool paused_ = false;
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
