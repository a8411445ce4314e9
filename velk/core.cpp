#include "velk/core.h"

#include <utility>

namespace velk::core {

void Core::Slots::clear() noexcept {
    // Each service leaves its slot before it is dropped, so a destructor that reads the slots finds
    // only services that are still whole. The application goes with graphics; the logger goes last.
    { const auto dropped = std::move(graphics); }
    { const auto dropped = std::move(input); }
    { const auto dropped = std::move(audio); }
    { const auto dropped = std::move(logger); }
}

void Core::release() noexcept { slots().clear(); }

} // namespace velk::core
