// User-interface elements (module velk.gui.element).
//
// An `Element` is a rectangle of the retained user-interface tree: a size in its own coordinates, a
// link to the element that contains it and one to its stage, drawing and update hooks, a hit test
// and ancestry tests. Derived classes fill in the hooks.
//
// Rules:
// - Links are not owning. The parent of an element must outlive the link to it, and the stage
//   likewise; whoever owns the elements keeps the tree together.
// - The parent links always form a tree: `setParent` refuses a parent that would close a cycle, so
//   the ancestry walks always end.
// - The rectangle is half-open: (0, 0) belongs to the element, (width, height) does not. A size that
//   is not set yet (NaN) is hit nowhere.
//
//     Element root, child;
//     child.setParent(&root);
//     child.width = 10;
//     child.height = 5;
//     child.isDescendantOf(&root);   // true
//     child.hit(2, 3, true);         // &child
#pragma once

#include "velk/color.h"

#include <cstdint>
#include <limits>

namespace velk::gfx::batch {
class SpriteBatch;
}
namespace velk::gui::stage {
class Stage;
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
    virtual ~Element();
    // An element has identity: the links of other elements point at it.
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    /// The drawing hook; draws nothing.
    virtual void draw(gfx::batch::SpriteBatch& batch, float parentAlpha);
    /// The update hook, given the time step in seconds; does nothing.
    virtual void update(float delta);
    /// The element under (x, y), given in this element's coordinates, or null. With `touchable`, an
    /// element whose `touchable` is not `enabled` is never hit; an invisible element is never hit.
    virtual Element* hit(float x, float y, bool touchable);
    /// Runs `firstChangeHook`, then `secondChangeHook`.
    virtual void notifyChanged();
    virtual stage::Stage* stage() const noexcept { return stage_; }
    virtual void setStage(stage::Stage* stage) noexcept { stage_ = stage; }
    /// True when `other` is this element or one of its ancestors. `other` must not be null.
    virtual bool isDescendantOf(const Element* other) const;
    /// True when this element is `other` or one of `other`'s ancestors. `other` must not be null.
    virtual bool isAscendantOf(const Element* other) const;
    virtual void firstChangeHook();
    virtual void secondChangeHook();
    /// Whether the element is shown; hidden elements are not hit.
    virtual bool isVisible() const noexcept { return visible; }

    /// The element that contains this one; null for a root.
    Element* parent() const noexcept { return parent_; }
    /// Makes `parent` (null: none) the container of this element. A parent that is this element or
    /// one of its descendants would close a cycle and fails an assertion; the links stay as they were.
    void setParent(Element* parent);

    float x = std::numeric_limits<float>::quiet_NaN();
    float y = std::numeric_limits<float>::quiet_NaN();
    float width = std::numeric_limits<float>::quiet_NaN();
    float height = std::numeric_limits<float>::quiet_NaN();
    float originX = std::numeric_limits<float>::quiet_NaN();
    float originY = std::numeric_limits<float>::quiet_NaN();
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float rotation = std::numeric_limits<float>::quiet_NaN();
    color::Color color = color::Color::white();
    bool visible = true;
    Touchable touchable = Touchable::enabled;

private:
    stage::Stage* stage_ = nullptr;
    Element* parent_ = nullptr;
};

} // namespace velk::gui::element
