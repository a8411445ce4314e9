#include "velk/gui/stage.h"

namespace velk::gui::stage {

Stage::~Stage() = default;

} // namespace velk::gui::stage
