#include "velk/gui/element.h"

#include "velk/error.h"
#include "velk/gui/group.h"

namespace velk::gui::element {

Element::~Element() {
    if (parent_ != nullptr) parent_->removeChild(*this);
}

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
    // The links form a tree (Group::addChild keeps them so), so the walk ends at a root.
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

bool Element::remove() { return parent_ != nullptr && parent_->removeChild(*this); }

math::Vec2 Element::toRootCoordinates(math::Vec2 point) const noexcept {
    for (const Element* e = this; e->parent_ != nullptr; e = e->parent_) {
        point.x += e->x;
        point.y += e->y;
    }
    return point;
}

math::Vec2 Element::rootToLocalCoordinates(math::Vec2 point) const noexcept {
    const math::Vec2 origin = toRootCoordinates({0.0f, 0.0f});
    return {point.x - origin.x, point.y - origin.y};
}

} // namespace velk::gui::element
