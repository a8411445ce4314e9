// User-interface elements (module velk.gui.element).
//
// An `Element` is a rectangle of the retained user-interface tree: a position in its parent's
// coordinates, a size in its own, a link to the group that contains it and one to its stage, drawing
// and update hooks, a hit test and ancestry tests. Derived classes fill in the hooks; a `Group`
// (velk/gui/group.h) contains other elements and walks them.
//
// Rules:
// - Coordinates have their origin at the bottom left and y upward, as the sprite batch draws. An
//   element's (x, y) is where its own origin lies in its parent's coordinates; scale, rotation and
//   origin are not applied by the walks. An element whose position or size is not set yet (NaN) is hit
//   nowhere.
// - The rectangle is half-open: (0, 0) belongs to the element, (width, height) does not.
// - The tree links are not owning, and they never dangle: a group puts itself in an element's parent
//   link when the element is added (`Group::addChild`) and clears it when the element is removed or
//   the group is destroyed; an element that is destroyed leaves its group first. Elements may live
//   anywhere (on the stack, in a `std::unique_ptr`, as members) and be destroyed in any order.
// - The parent links always form a tree: adding a group to itself or to one of its descendants fails
//   an assertion, so the ancestry walks always end.
// - The stage link follows the tree: an element in a tree under a stage's root names that stage, one
//   taken out of it names none.
//
//     group::Group root;
//     Element child;
//     root.addChild(child);
//     child.x = 4;  child.y = 2;
//     child.width = 10;  child.height = 5;
//     child.isDescendantOf(&root);   // true
//     child.hit(2, 3, true);         // &child (own coordinates)
//     child.toRootCoordinates({0, 0}); // (4, 2) when root sits at (0, 0)
#pragma once

#include "velk/color.h"
#include "velk/math.h"

#include <cstdint>
#include <limits>

namespace velk::gfx::batch {
class SpriteBatch;
}
namespace velk::gui::stage {
class Stage;
}
namespace velk::gui::group {
class Group;
}

namespace velk::gui::element {

/// Whether an element takes part in touch hit tests.
enum class Touchable : std::int32_t {
    enabled = 0,      ///< it can be hit
    disabled = 1,     ///< neither it nor what it contains can be hit
    childrenOnly = 2, ///< it cannot be hit itself; what it contains can
};

class Element {
public:
    Element() = default;
    /// Leaves the group that contains it, if any.
    virtual ~Element();
    // An element has identity: the links of other elements point at it.
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    /// The drawing hook, called by the containing group's `draw` while the batch is between `begin`
    /// and `end`, with the alpha the parents multiply into this element's. Draws nothing. An element
    /// finds where to draw with `toRootCoordinates`.
    virtual void draw(gfx::batch::SpriteBatch& batch, float parentAlpha);
    /// The update hook, given the time step in seconds; does nothing.
    virtual void update(float delta);
    /// The element under (x, y), given in this element's coordinates, or null. With `touchable`, an
    /// element whose `touchable` is not `enabled` is never hit; an invisible element is never hit.
    virtual Element* hit(float x, float y, bool touchable);
    /// Runs `firstChangeHook`, then `secondChangeHook`.
    virtual void notifyChanged();
    virtual stage::Stage* stage() const noexcept { return stage_; }
    /// Names the stage the element belongs to. A group passes it on to everything it contains; the
    /// groups call this as elements join or leave a stage's tree.
    virtual void setStage(stage::Stage* stage) noexcept { stage_ = stage; }
    /// True when `other` is this element or one of its ancestors. `other` must not be null.
    virtual bool isDescendantOf(const Element* other) const;
    /// True when this element is `other` or one of `other`'s ancestors. `other` must not be null.
    virtual bool isAscendantOf(const Element* other) const;
    virtual void firstChangeHook();
    virtual void secondChangeHook();
    /// Whether the element is shown; hidden elements are neither drawn nor hit.
    virtual bool isVisible() const noexcept { return visible; }

    /// The group that contains this element; null for a root.
    group::Group* parent() const noexcept { return parent_; }
    /// Takes the element out of its group (`Group::removeChild`); false when it has none.
    bool remove();
    /// `point`, given in this element's coordinates, in those of the root of its tree: the positions
    /// of the element and of each ancestor below the root are added (the root's own position is not,
    /// so for an element on a stage the answer is in stage coordinates).
    math::Vec2 toRootCoordinates(math::Vec2 point) const noexcept;
    /// The inverse of `toRootCoordinates`: `point`, given in the root's coordinates, in this element's.
    math::Vec2 rootToLocalCoordinates(math::Vec2 point) const noexcept;

    float x = std::numeric_limits<float>::quiet_NaN(); ///< own origin in the parent's coordinates
    float y = std::numeric_limits<float>::quiet_NaN();
    float width = std::numeric_limits<float>::quiet_NaN();
    float height = std::numeric_limits<float>::quiet_NaN();
    float originX = std::numeric_limits<float>::quiet_NaN();
    float originY = std::numeric_limits<float>::quiet_NaN();
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float rotation = std::numeric_limits<float>::quiet_NaN();
    color::Color color = color::Color::white(); ///< its alpha multiplies into what a group draws
    bool visible = true;
    Touchable touchable = Touchable::enabled;

private:
    friend class group::Group; // keeps the parent link in step with its child list
    stage::Stage* stage_ = nullptr;
    group::Group* parent_ = nullptr;
};

} // namespace velk::gui::element
