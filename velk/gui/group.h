// Groups of user-interface elements (module velk.gui.group).
//
// A `Group` is an element meant to contain others; it behaves exactly as an `Element` for now.
//
//     velk::gui::group::Group panel;
//     button.setParent(&panel);
#pragma once

#include "velk/gui/element.h"

namespace velk::gui::group {

class Group : public element::Element {
public:
    Group() = default;
    ~Group() override;
};

} // namespace velk::gui::group
