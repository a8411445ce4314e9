// velk_view: shows a model file, framed by its bounds.
//
//     velk_view FILE.g3dj
//
//   drag with the left mouse button   orbit around the model
//   Left / Right                      previous / next animation of the model
//   Escape                            quit
//
// The name of the animation and the frame time are drawn in the corner with a sprite batch. A file
// that is missing or broken ends the program with the model reader's error and exit status 1.
#include "bitmap_font.h"
#include "velk/velk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using namespace velk;
using input::Buttons;
using input::Keys;
using math::Vec3;

class Viewer : public core::IApp {
public:
    explicit Viewer(gfx::modelloader::ModelData data) : data_(std::move(data)) {}

    void create() override {
        // The OpenGL context exists from here on: meshes and textures go to the GPU now.
        model_ = std::make_shared<gfx::model::Model>();
        model_->load(data_);
        instance_ = std::make_shared<gfx::model::ModelInstance>(model_);
        animation_ = std::make_shared<gfx::animation::AnimationController>(instance_);
        play(0);

        // Frame the model: the camera looks at the centre of its box from far enough away to see it all.
        const math::BoundingBox box = model_->calculateBoundingBox();
        const bool empty = !(box.min.x <= box.max.x);
        target_ = empty ? Vec3() : box.center;
        const float radius = empty ? 1.0f : std::max(0.5f * std::sqrt(box.dimensions.len2()), 0.001f);
        distance_ = 1.2f * radius / std::tan(0.5f * camera_.fieldOfView * math::kTwoPi / 360.0f);
        camera_.near = distance_ * 0.01f;
        camera_.far = distance_ * 10.0f;

        // The 3D batch draws with shaders made from the project's two default sources; the sprite
        // batch draws the text in window units.
        batch_ = std::make_unique<gfx::rendering::RenderableBatch>(
            std::make_shared<gfx::shader::DefaultShaderProvider>()); // the built-in default shader
        sprites_ = std::make_unique<gfx::batch::SpriteBatch>(256);
        font_ = std::make_unique<examples::BitmapFont>();
    }

    void update(float delta) override {
        const input::Input& in = *core::Core::input();
        if (in.isButtonPressed(Buttons::left)) { // orbit: 0.01 radians per pixel dragged
            yaw_ -= 0.01f * float(in.deltaX());
            pitch_ = std::clamp(pitch_ + 0.01f * float(in.deltaY()), -1.5f, 1.5f);
        }
        if (in.isKeyJustPressed(Keys::right)) play(current_ + 1);
        if (in.isKeyJustPressed(Keys::left)) play(current_ - 1);
        if (in.isKeyJustPressed(Keys::escape)) core::Core::graphics()->requestClose();
        animation_->update(delta);
        frameTime_ += 0.1f * (delta - frameTime_); // smoothed, so the number can be read
    }

    void render(float) override {
        platform::gl::glClearColor(0.25f, 0.25f, 0.3f, 1.0f);
        platform::gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (camera_.viewportWidth < 1.0f || camera_.viewportHeight < 1.0f) return; // minimised

        // The camera sits on a sphere around the target, at the yaw and pitch the mouse chose.
        camera_.position = target_ + Vec3(std::cos(pitch_) * std::sin(yaw_), std::sin(pitch_),
                                          std::cos(pitch_) * std::cos(yaw_)) *
                                         distance_;
        camera_.up = Vec3(0.0f, 1.0f, 0.0f);
        camera_.lookAt(target_.x, target_.y, target_.z);
        camera_.update();
        batch_->begin(camera_);
        batch_->render(*instance_);
        batch_->end();

        char status[160];
        std::snprintf(status, sizeof status, "animation: %s\nframe: %.1f ms", label_.c_str(),
                      frameTime_ * 1000.0f);
        sprites_->begin();
        font_->draw(*sprites_, status, 10.0f, camera_.viewportHeight - 10.0f);
        sprites_->end();
    }

    void resize(std::int32_t width, std::int32_t height) override {
        camera_.viewportWidth = float(width);
        camera_.viewportHeight = float(height);
        sprites_->setProjectionMatrix(math::Mat4::ortho2D(0.0f, 0.0f, float(width), float(height)));
    }

    void dispose() override {}

private:
    // Plays animation `index` (wrapping around) in an endless loop, and names it for the status line.
    void play(int index) {
        const int count = int(instance_->animations.size());
        if (count == 0) return;
        current_ = (index % count + count) % count;
        const std::string& id = instance_->animations[std::size_t(current_)]->id;
        animation_->setAnimationById(id, 0.0f, -1.0f, -1, 1.0f);
        label_ = id + " (" + std::to_string(current_ + 1) + "/" + std::to_string(count) + ")";
    }

    gfx::modelloader::ModelData data_;
    std::shared_ptr<gfx::model::Model> model_;
    std::shared_ptr<gfx::model::ModelInstance> instance_;
    std::shared_ptr<gfx::animation::AnimationController> animation_;
    gfx::camera::PerspectiveCamera camera_;
    std::unique_ptr<gfx::rendering::RenderableBatch> batch_;
    std::unique_ptr<gfx::batch::SpriteBatch> sprites_;
    std::unique_ptr<examples::BitmapFont> font_;
    Vec3 target_;
    float distance_ = 1.0f, yaw_ = 0.5f, pitch_ = 0.3f, frameTime_ = 0.0f;
    int current_ = 0;
    std::string label_ = "none"; // the animation playing, as the status line shows it
};

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velk_view FILE.g3dj\n");
        return 2;
    }
    // runGuarded reports any error (kind, message, where) on standard error and answers 1.
    return runGuarded([&] {
        // Reading the file needs no window: a missing or broken file is reported before one opens.
        auto viewer = std::make_shared<Viewer>(gfx::modelloader::loadModelData(argv[1]));
        engine::Configuration config;
        config.title = std::string("velk_view: ") + argv[1];
        engine::Engine(viewer, config).run();
        return 0;
    });
}
