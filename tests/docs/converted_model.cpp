// The README's "Bringing your own models" code, compiled with the use blocks (tests/docs/use_blocks.cmake):
// a converted model drawn from an application.
#include "velk/velk.h"

#include <memory>

namespace {

class ConvertedModel : public velk::core::IApp {
public:
    void create() override {
        // In create(): load, make an instance, play its first animation for ever.
        auto model = std::make_shared<velk::gfx::model::Model>();
        model->load(velk::gfx::modelloader::loadModelData("data/robot.g3dj"));
        robot_ = std::make_shared<velk::gfx::model::ModelInstance>(model);
        controller_ = std::make_shared<velk::gfx::animation::AnimationController>(robot_);
        controller_->animateById("Armature|ArmatureAction", 0.0f, -1.0f, -1, 1.0f, 0.0f);

        // In update(delta): controller_->update(delta);
        // In render(): batch_->begin(*camera_); batch_->render(*robot_); batch_->end();
    }
    void update(float delta) override { controller_->update(delta); }
    void render(float) override {
        batch_->begin(*camera_);
        batch_->render(*robot_);
        batch_->end();
    }
    void resize(std::int32_t, std::int32_t) override {}
    void dispose() override {}

private:
    std::shared_ptr<velk::gfx::model::ModelInstance> robot_;
    std::shared_ptr<velk::gfx::animation::AnimationController> controller_;
    std::shared_ptr<velk::gfx::rendering::RenderableBatch> batch_;
    std::shared_ptr<velk::gfx::camera::PerspectiveCamera> camera_;
};

} // namespace

std::shared_ptr<velk::core::IApp> makeConvertedModelApp() { return std::make_shared<ConvertedModel>(); }
