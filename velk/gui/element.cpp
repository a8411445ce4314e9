#include "velk/gui/element.h"

#include "velk/error.h"

namespace velk::gui::element {

Element::~Element() = default;

void Element::draw(gfx::batch::SpriteBatch&, float) {}

void Element::update(float) {}

Element* Element::hit(float px, float py, bool touchableOnly) {
    if (touchableOnly && touchable != Touchable::enabled) return nullptr;
    if (!isVisible()) return nullptr;
    // Written as "inside" tests so that any NaN, in the point or in the size, counts as a miss.
    if (!(px >= 0.0f && px < width && py >= 0.0f && py < height)) return nullptr;
    return this;
}

void Element::notifyChanged() {
    firstChangeHook();
    secondChangeHook();
}

bool Element::isDescendantOf(const Element* other) const {
    check(other != nullptr, "Element::isDescendantOf: the other element is null");
    // The links form a tree (setParent keeps them so), so the walk ends at a root.
    for (const Element* e = this; e != nullptr; e = e->parent_)
        if (e == other) return true;
    return false;
}

bool Element::isAscendantOf(const Element* other) const {
    check(other != nullptr, "Element::isAscendantOf: the other element is null");
    for (const Element* e = other; e != nullptr; e = e->parent_)
        if (e == this) return true;
    return false;
}

void Element::firstChangeHook() {}

void Element::secondChangeHook() {}

void Element::setParent(Element* parent) {
    for (const Element* e = parent; e != nullptr; e = e->parent_)
        check(e != this, "Element::setParent: the new parent is this element or one of its descendants, "
                         "which would make the parent links a cycle");
    parent_ = parent;
}

} // namespace velk::gui::element
