// The stage of the user-interface tree (module velk.gui.stage).
//
// A `Stage` holds the root group of one user-interface tree, in stage coordinates: one unit per
// window unit, origin at the bottom left, y upward (as the sprite batch projects by default). It draws
// and updates the whole tree and finds the topmost element under a point.
//
// Rules:
// - The stage does not own the elements added to it; each element is linked to the stage while it is
//   in the tree (`Element::stage`), and the links are cleared when it leaves or the stage is destroyed.
// - The root group sits at (0, 0) with no size, so `hit` answers only elements of the tree.
// - A hook may destroy the stage itself while `update`, `draw` or `hit` walks the tree (a button that
//   closes the whole screen): the root's walk stops (see velk/gui/group.h), `draw` still ends the
//   batch's run, and `hit` answers null.
//
//     velk::gui::stage::Stage stage;
//     stage.addElement(panel);           // a Group holding buttons
//     stage.update(delta);               // once per frame
//     stage.draw(batch);                 // begin, every visible element in order, end
//     Element* under = stage.hit(mouseX, mouseY, true);
#pragma once

#include "velk/gui/group.h"

namespace velk::gfx::batch {
class SpriteBatch;
}

namespace velk::gui::stage {

class Stage {
public:
    Stage();
    /// Takes every element out of the tree, clearing its stage link.
    virtual ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    /// Adds `element` on top of the root group's children (`Group::addChild`).
    void addElement(element::Element& element) { root_.addChild(element); }
    /// Takes `element` out of the root group; false when it is not one of its children.
    bool removeElement(element::Element& element) { return root_.removeChild(element); }
    /// The root group of the tree.
    group::Group& root() noexcept { return root_; }
    const group::Group& root() const noexcept { return root_; }

    /// The topmost element under (x, y) in stage coordinates, or null (see `Group::hit`).
    element::Element* hit(float x, float y, bool touchable);
    /// Updates the whole tree in order.
    void update(float delta);
    /// Draws the tree with `batch`: `begin`, the root group's `draw` with alpha 1, `end`. The batch
    /// must not be in a run already. When a drawing hook throws, the run is ended before the exception
    /// goes on.
    void draw(gfx::batch::SpriteBatch& batch);

private:
    group::Group root_;
};

} // namespace velk::gui::stage
