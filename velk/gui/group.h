// Groups of user-interface elements (module velk.gui.group).
//
// A `Group` is an element that contains others, in order. It walks them: `draw` draws the visible
// ones first to last (later ones over earlier ones), `update` updates all of them first to last, and
// `hit` looks for the topmost element under a point, last child first, each child before the group
// itself.
//
// Rules:
// - A group does not own its children; it only keeps the links right (see velk/gui/element.h). An
//   element belongs to at most one group: adding it elsewhere moves it.
// - A child's (x, y) is its position in the group's coordinates; `hit` hands each child the point in
//   the child's own coordinates.
// - A group's own rectangle (width, height) does not clip its children. With a size it is hit where
//   no child is; with a NaN size (the default) only its children can be hit.
// - Hooks may add, remove or destroy children while a group walks them, and the walk stays safe: an
//   element taken out before its turn is not visited, every other element that was there is visited
//   once, and one added (or moved to the end) during a `draw` or `update` walk is visited in it too
//   (`hit` does not look at one added during its walk).
// - Hooks may also destroy the walking group itself or any of its ancestors, as a dialog's close
//   button does: the walk of a group destroyed under it stops at once without touching the group, and
//   a destroyed group's `hit` answers null (whatever its children found may be gone with it). The walks
//   of the groups still alive go on: a parent goes on with its next child, a group that outlives its
//   destroyed parent finishes its own walk. Code of a derived group that runs after the base class's
//   walk returns must not touch the group either when a hook may have destroyed it.
//
//     Group panel;
//     panel.x = 100;  panel.y = 50;
//     Button ok, cancel;               // classes derived from Element
//     panel.addChild(ok);
//     panel.addChild(cancel);          // drawn after ok, hit before it
//     panel.removeChild(ok);
#pragma once

#include "velk/gui/element.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::gui::group {

class Group : public element::Element {
public:
    Group() = default;
    /// Clears the parent and stage links of every child still contained.
    ~Group() override;

    /// Draws each visible child in order with `parentAlpha` times this group's colour alpha.
    void draw(gfx::batch::SpriteBatch& batch, float parentAlpha) override;
    /// Updates every child in order.
    void update(float delta) override;
    /// The topmost element under (x, y), given in this group's coordinates: the children from last to
    /// first (each given the point less its position), then the group's own rectangle. With
    /// `touchable`, a `disabled` group hides everything it contains and a `childrenOnly` one only
    /// itself. An invisible group is missed with all it contains.
    element::Element* hit(float x, float y, bool touchable) override;
    /// Names the stage for this group and everything it contains.
    void setStage(stage::Stage* stage) noexcept override;

    /// Appends `child`, taking it out of the group that contained it (or moving it to the end when it
    /// is already here), and gives it this group's stage. Adding this group itself or one of its
    /// ancestors would close a cycle and fails an assertion; the tree is then unchanged.
    void addChild(element::Element& child);
    /// Takes `child` out, keeping the order of the others, and clears its parent and stage links;
    /// false (and nothing changes) when it is not a child of this group.
    bool removeChild(element::Element& child);
    /// Takes every child out, as `removeChild` does.
    void clearChildren();
    /// Position of `child` among the children, or -1.
    std::int32_t indexOf(const element::Element& child) const noexcept;
    /// The children in drawing order (the last is on top).
    const std::vector<element::Element*>& children() const noexcept { return children_; }

private:
    /// The place of one walk over the children; walks nest when a hook walks the group again. The
    /// record lives on the walking call's stack, so it outlives the group when a hook destroys that.
    struct Walk {
        std::ptrdiff_t index;
        Walk* outer;
        bool backward;          ///< last child first
        bool destroyed = false; ///< the group went away during the walk
    };
    /// Calls `visit` for each child, first to last (last to first when `backward`), keeping its place
    /// when the children change meanwhile, until `visit` answers true. Answers false when the group
    /// was destroyed during the walk: the caller must then return without touching it.
    template <class Visit>
    bool walk(bool backward, Visit visit);
    /// Erases the child at `at`, keeping every running walk on the element it was at.
    void eraseAt(std::vector<element::Element*>::iterator at) noexcept;
    /// Clears the links of a child that has left this group.
    static void unlink(element::Element& child) noexcept;

    std::vector<element::Element*> children_;
    Walk* walks_ = nullptr; ///< the innermost running walk
};

} // namespace velk::gui::group
