// velk_first: the smallest program that draws a model. A knight stands in the middle of the window;
// hold Left or Right to turn him, press Escape to quit.
//
// This is the program the README walks through: copy it to start your own.
#include "velk/velk.h"

#include <memory>

using namespace velk;

class FirstProgram : public core::IApp {
public:
    void create() override {
        // The window and its OpenGL context exist from here on: load models and textures here, never
        // in a constructor or in main.
        auto model = std::make_shared<gfx::model::Model>();
        model->load(gfx::modelloader::loadModelData(VELK_EXAMPLE_DATA "/knight.g3dj"));
        knight_ = std::make_shared<gfx::model::ModelInstance>(model);

        // The renderable batch draws model instances with the default shader built into velk.
        batch_ = std::make_unique<gfx::rendering::RenderableBatch>(
            std::make_shared<gfx::shader::DefaultShaderProvider>());

        camera_.position = math::Vec3(0.0f, 1.5f, 4.0f);
        camera_.lookAt(0.0f, 1.0f, 0.0f);
    }

    void update(float delta) override {
        const input::Input& in = *core::Core::input();
        if (in.isKeyPressed(input::Keys::left)) angle_ -= 2.0f * delta; // held down now
        if (in.isKeyPressed(input::Keys::right)) angle_ += 2.0f * delta;
        if (in.isKeyJustPressed(input::Keys::escape)) core::Core::graphics()->requestClose();
        knight_->transform.set(math::Vec3(0.0f, 0.0f, 0.0f), math::Quat::fromAxisRad(0.0f, 1.0f, 0.0f, angle_));
    }

    void render(float) override {
        platform::gl::glClearColor(0.2f, 0.25f, 0.3f, 1.0f);
        platform::gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (camera_.viewportWidth < 1.0f || camera_.viewportHeight < 1.0f) return; // minimised
        camera_.update();
        batch_->begin(camera_);
        batch_->render(*knight_);
        batch_->end();
    }

    void resize(std::int32_t width, std::int32_t height) override {
        camera_.viewportWidth = float(width);
        camera_.viewportHeight = float(height);
    }

    void dispose() override {}

private:
    std::shared_ptr<gfx::model::ModelInstance> knight_;
    std::unique_ptr<gfx::rendering::RenderableBatch> batch_;
    gfx::camera::PerspectiveCamera camera_;
    float angle_ = 0.0f;
};

int main() {
    // runGuarded catches every error, writes it to standard error and answers exit status 1: a mistake
    // such as a missing file as its message alone, an assertion with its report and call trace.
    return runGuarded([] {
        engine::Configuration config;
        config.title = "velk_first";
        engine::Engine(std::make_shared<FirstProgram>(), config).run();
        return 0;
    });
}
