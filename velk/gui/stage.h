// The stage of the user-interface tree (module velk.gui.stage).
//
// A `Stage` is what elements name as their stage (`Element::setStage`); it holds nothing yet.
//
//     velk::gui::stage::Stage stage;
//     element.setStage(&stage);
#pragma once

namespace velk::gui::stage {

class Stage {
public:
    Stage() = default;
    virtual ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
};

} // namespace velk::gui::stage
