#include "velk/gui/group.h"

#include "velk/error.h"

#include <algorithm>

namespace velk::gui::group {

using element::Element;
using element::Touchable;

Group::~Group() {
    // The walks still running over this group are told before anything is unlinked, so each stops
    // as soon as the hook that destroyed the group returns.
    for (Walk* w = walks_; w != nullptr; w = w->outer) w->destroyed = true;
    for (Element* child : children_) unlink(*child);
}

void Group::unlink(Element& child) noexcept {
    child.parent_ = nullptr;
    child.setStage(nullptr);
}

// The walk's record lives on this call's stack and is linked into the group while the walk runs; the
// guard below takes it out again whenever the group still exists, which the compiler cannot see.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
template <class Visit>
bool Group::walk(bool backward, Visit visit) {
    const auto first = backward ? static_cast<std::ptrdiff_t>(children_.size()) - 1 : std::ptrdiff_t{0};
    Walk w{first, walks_, backward};
    walks_ = &w;
    struct Unlink {
        Group& group;
        Walk& w;
        ~Unlink() {
            if (!w.destroyed) group.walks_ = w.outer;
        }
    } unlink{*this, w};
    const std::ptrdiff_t step = backward ? -1 : 1;
    while (w.index >= 0 && w.index < static_cast<std::ptrdiff_t>(children_.size())) {
        const bool done = visit(*children_[static_cast<std::size_t>(w.index)]);
        if (w.destroyed) return false;
        if (done) break;
        w.index += step;
    }
    return true;
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

void Group::eraseAt(std::vector<Element*>::iterator at) noexcept {
    const std::ptrdiff_t erased = at - children_.begin();
    children_.erase(at);
    // Every running walk stays on the element it was at: the places after the erased one slide down
    // by one. A forward walk at the erased place steps back too, so that it next visits the element
    // that slid into it; a backward walk there next visits the element before it, which kept its place.
    for (Walk* w = walks_; w != nullptr; w = w->outer)
        if (erased < w->index || (erased == w->index && !w->backward)) --w->index;
}

void Group::draw(gfx::batch::SpriteBatch& batch, float parentAlpha) {
    const float alpha = parentAlpha * (static_cast<float>(color.a) / 255.0f);
    walk(false, [&](Element& child) {
        if (child.isVisible()) child.draw(batch, alpha);
        return false;
    });
}

void Group::update(float delta) {
    walk(false, [&](Element& child) {
        child.update(delta);
        return false;
    });
}

Element* Group::hit(float px, float py, bool touchableOnly) {
    if (touchableOnly && touchable == Touchable::disabled) return nullptr;
    if (!isVisible()) return nullptr;
    Element* found = nullptr;
    const bool alive = walk(true, [&](Element& child) {
        found = child.hit(px - child.x, py - child.y, touchableOnly);
        return found != nullptr;
    });
    if (!alive) return nullptr;
    return found != nullptr ? found : Element::hit(px, py, touchableOnly);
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
