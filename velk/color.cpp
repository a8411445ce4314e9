// Color is header-only (every operation is a few shifts, inlined where it is used); this unit pins
// down the layout the vertex data relies on.
#include "velk/color.h"

#include <cstddef>
#include <type_traits>

namespace velk::color {

static_assert(sizeof(Color) == 4 && alignof(Color) == 1);
static_assert(std::is_trivially_copyable_v<Color>);
static_assert(offsetof(Color, r) == 0 && offsetof(Color, g) == 1 && offsetof(Color, b) == 2 &&
              offsetof(Color, a) == 3);

} // namespace velk::color
