/*
 * Forwards hit, update and draw to the root group, which sits at the origin linked to this stage,
 * and wraps drawing in one batch run.
 */
#include "velk/gui/stage.h"

#include "velk/gfx/batch.h"

namespace velk::gui::stage {

Stage::Stage() {
    root_.x = 0.0f;
    root_.y = 0.0f;
    root_.setStage(this);
}

// Taking every child out clears each element's stage link before the stage goes, so none is left
// pointing at it.
Stage::~Stage() { root_.clearChildren(); }

element::Element* Stage::hit(float px, float py, bool touchable) { return root_.hit(px, py, touchable); }

void Stage::update(float delta) { root_.update(delta); }

void Stage::draw(gfx::batch::SpriteBatch& batch) {
    batch.begin();
    try {
        root_.draw(batch, 1.0f);
    } catch (...) {
        batch.end();
        throw;
    }
    batch.end();
}

} // namespace velk::gui::stage
