// velk_crowd: a thousand animated runners, 32 by 32 on the ground, each at its own step and pace,
// seen from above as the camera circles them. The number of runners and the frame time are written
// in the corner.
//
//   Space    stop or start the camera
//   Escape   quit
//
// velk_crowd [--fixed-step SECONDS]: with a fixed step every frame advances by that much time.
//
// Why a crowd and not a thousand model instances: an instance with its animation controller is a
// whole scene object (its own node tree, bone maps and animation records), and a thousand of them no
// longer fit in the caches. A `ModelCrowd` keeps one copy of the skeleton and, for each member, only
// what its frame needs (play state, node and bone matrices, world transform) in flat arrays shared by
// all members. One `update` poses every runner, and the renderable batch draws them all in one call.
// Use instances for a few characters you change one by one, a crowd for many copies of one model that
// only play animations.
#include "bitmap_font.h"
#include "options.h"
#include "velk/velk.h"

#include <cmath>
#include <cstdio>
#include <memory>

using namespace velk;
using input::Keys;
using math::Vec3;

constexpr int kSide = 32;           // runners on each side of the square
constexpr float kSpacing = 1.5f;    // metres between neighbours
constexpr float kOrbitSpeed = 0.1f; // radians per second

class CrowdProgram : public core::IApp {
public:
    void create() override {
        // The OpenGL context exists from here on: the model's meshes and texture go to the GPU now.
        auto runner = std::make_shared<gfx::model::Model>();
        runner->load(gfx::modelloader::loadModelData(VELK_EXAMPLE_DATA "/character_male_0.g3dj"));

        // One crowd of the runner model; each member gets a place on the grid, centred on the origin,
        // and plays "run_1h" in an endless loop. A phase and a pace of its own keep neighbours out
        // of step: a crowd whose members all move alike looks like one figure copied.
        crowd_ = std::make_unique<gfx::model::ModelCrowd>(runner);
        crowd_->reserve(kSide * kSide); // room for every member at once, not grown one by one
        for (int row = 0; row < kSide; ++row) {
            for (int column = 0; column < kSide; ++column) {
                const float x = (float(column) - 0.5f * (kSide - 1)) * kSpacing;
                const float z = (float(row) - 0.5f * (kSide - 1)) * kSpacing;
                const std::size_t m = crowd_->add(math::Mat4::translation(x, 0.0f, z));
                const float chance = float((m * 7919) % 101) / 100.0f; // 0..1, spread without a pattern
                crowd_->animate(m, "run_1h", 0.0f, -1.0f, -1, 0.85f + 0.3f * chance); // 85% to 115% pace
                crowd_->update(m, 1.2f * chance); // its own phase: up to one loop of the 1.2 s run
            }
        }

        // The 3D batch draws with the built-in default shader; the sprite batch draws the text.
        batch_ = std::make_unique<gfx::rendering::RenderableBatch>(
            std::make_shared<gfx::shader::DefaultShaderProvider>());
        sprites_ = std::make_unique<gfx::batch::SpriteBatch>(256);
        font_ = std::make_unique<examples::BitmapFont>();
        camera_.fieldOfView = 40.0f; // narrow: less stretching of the runners at the edges
        camera_.near = 1.0f;
        camera_.far = 200.0f;
    }

    void update(float delta) override {
        const input::Input& in = *core::Core::input();
        if (in.isKeyJustPressed(Keys::escape)) core::Core::graphics()->requestClose();
        if (in.isKeyJustPressed(Keys::space)) orbiting_ = !orbiting_;
        if (orbiting_) angle_ += kOrbitSpeed * delta;

        crowd_->update(delta); // every runner advances, is posed and gets its bone matrices
        frameTime_ += 0.1f * (delta - frameTime_); // smoothed, so the number can be read
    }

    void render(float) override {
        // The clear colour is the ground: seen from above, the runners stand on it.
        platform::gl::glClearColor(0.3f, 0.35f, 0.3f, 1.0f);
        platform::gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (camera_.viewportWidth < 1.0f || camera_.viewportHeight < 1.0f) return; // minimised

        // The camera circles the middle of the crowd, high up and looking down at about 40 degrees.
        camera_.position = Vec3(60.0f * std::sin(angle_), 34.0f, 60.0f * std::cos(angle_));
        camera_.up = Vec3(0.0f, 1.0f, 0.0f);
        camera_.lookAt(0.0f, 0.0f, 0.0f);
        camera_.update();
        batch_->begin(camera_);
        batch_->render(*crowd_); // every member's parts, with its own bone matrices
        batch_->end();

        char status[96];
        std::snprintf(status, sizeof status, "runners: %zu\nframe: %.1f ms", crowd_->size(),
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
    // A crowd is neither copied nor moved (its members point into it): it is held by pointer.
    std::unique_ptr<gfx::model::ModelCrowd> crowd_;
    std::unique_ptr<gfx::rendering::RenderableBatch> batch_;
    std::unique_ptr<gfx::batch::SpriteBatch> sprites_;
    std::unique_ptr<examples::BitmapFont> font_;
    gfx::camera::PerspectiveCamera camera_;
    float angle_ = 0.0f, frameTime_ = 0.0f;
    bool orbiting_ = true;
};

int main(int argc, char** argv) {
    // runGuarded reports any error on standard error and answers 1: a mistake as its message alone,
    // a fault of the program with its kind, place and call trace.
    return runGuarded([&] {
        const examples::Options options = examples::parseOptions(argc, argv);
        if (!options.arguments.empty())
            throw Exception("velk_crowd takes no file, only --fixed-step SECONDS: '" + options.arguments[0] +
                            "'");
        engine::Configuration config;
        config.title = "velk_crowd";
        config.fixedTimeStep = options.fixedTimeStep;
        engine::Engine(std::make_shared<CrowdProgram>(), config).run();
        return 0;
    });
}
