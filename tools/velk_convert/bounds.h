// The size of a written model: the box around what it draws in its rest pose, worked out from the
// `.g3dj` records as velk places the vertices (a skinned part through its bones' rest transforms and
// bind poses, weighted; any other part through its node's transform).
#pragma once

#include "g3dj.h"

#include <array>
#include <optional>

namespace velk::convert {

struct Bounds {
    std::array<double, 3> min{}, max{};

    /// Width, height and depth (x, y and z extents).
    std::array<double, 3> size() const { return {max[0] - min[0], max[1] - min[1], max[2] - min[2]}; }
};

/// The box around every vertex the model's parts draw in the rest pose; none when it draws nothing.
std::optional<Bounds> restBounds(const g3dj::Model& model);

} // namespace velk::convert
