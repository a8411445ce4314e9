#include "velk/gui/group.h"

namespace velk::gui::group {

Group::~Group() = default;

} // namespace velk::gui::group
