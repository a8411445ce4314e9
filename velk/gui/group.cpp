#include "velk/gui/group.h"

#include "velk/error.h"

#include <algorithm>

namespace velk::gui::group {

using element::Element;
using element::Touchable;

Group::~Group() {
    for (Element* child : children_) unlink(*child);
}

void Group::unlink(Element& child) noexcept {
    child.parent_ = nullptr;
    child.setStage(nullptr);
}

template <class Visit>
void Group::walk(Visit visit) {
    Walk w{0, walks_};
    walks_ = &w;
    struct Unlink {
        Group& group;
        Walk& w;
        ~Unlink() { group.walks_ = w.outer; }
    } unlink{*this, w};
    for (; w.index < static_cast<std::ptrdiff_t>(children_.size()); ++w.index)
        visit(*children_[static_cast<std::size_t>(w.index)]);
}

void Group::eraseAt(std::vector<Element*>::iterator at) noexcept {
    const std::ptrdiff_t erased = at - children_.begin();
    children_.erase(at);
    // A walk at or past the erased place steps back one, so that it next visits the element that
    // slid into the place after its own.
    for (Walk* w = walks_; w != nullptr; w = w->outer)
        if (erased <= w->index) --w->index;
}

void Group::draw(gfx::batch::SpriteBatch& batch, float parentAlpha) {
    const float alpha = parentAlpha * (static_cast<float>(color.a) / 255.0f);
    walk([&](Element& child) {
        if (child.isVisible()) child.draw(batch, alpha);
    });
}

void Group::update(float delta) {
    walk([&](Element& child) { child.update(delta); });
}

Element* Group::hit(float px, float py, bool touchableOnly) {
    if (touchableOnly && touchable == Touchable::disabled) return nullptr;
    if (!isVisible()) return nullptr;
    for (std::size_t i = children_.size(); i-- > 0;) {
        Element* const child = children_[i];
        if (Element* const found = child->hit(px - child->x, py - child->y, touchableOnly)) return found;
    }
    return Element::hit(px, py, touchableOnly);
}

void Group::setStage(stage::Stage* stage) noexcept {
    Element::setStage(stage);
    for (Element* child : children_) child->setStage(stage);
}

void Group::addChild(Element& child) {
    check(!isDescendantOf(&child), "Group::addChild: the child is this group or one of its ancestors, "
                                   "which would make the parent links a cycle");
    if (child.parent_ != nullptr) {
        Group& from = *child.parent_;
        from.eraseAt(std::find(from.children_.begin(), from.children_.end(), &child));
    }
    children_.push_back(&child);
    child.parent_ = this;
    if (child.stage() != stage()) child.setStage(stage());
}

bool Group::removeChild(Element& child) {
    const auto at = std::find(children_.begin(), children_.end(), &child);
    if (at == children_.end()) return false;
    eraseAt(at);
    unlink(child);
    return true;
}

void Group::clearChildren() {
    while (!children_.empty()) {
        Element& child = *children_.back();
        eraseAt(children_.end() - 1);
        unlink(child);
    }
}

std::int32_t Group::indexOf(const Element& child) const noexcept {
    const auto at = std::find(children_.begin(), children_.end(), &child);
    return at == children_.end() ? -1 : static_cast<std::int32_t>(at - children_.begin());
}

} // namespace velk::gui::group
