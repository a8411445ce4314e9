// Whole frames judged against stored pictures.
//
// A golden picture is a PNG under tests/gfx/golden/, written by this code from a frame a person has
// looked at and found right. A frame matches it when it has the same size and at most 0.1 % of its
// pixels differ from it by more than 5/255 in some channel: room for rounding in the rasteriser, none
// for a missing light, a flipped texture or a figure out of place.
//
//     const velk::test::Image frame = target.read();
//     velk::test::expectGolden(frame, "knight_lit");   // tests/gfx/golden/knight_lit.png
//
// When a frame does not match, the test fails and the frame is written to <build>/golden/<name>.png,
// with <name>.diff.png beside it (differing pixels in red over a dimmed golden) for a person to look at.
//
// A change of picture is a reviewed commit: scripts/update_golden.sh runs the golden tests with
// VELK_UPDATE_GOLDEN=1, which writes each frame over its stored picture instead of comparing; then
// look at the pictures `git diff` shows and commit them with the change that explains them.
#pragma once

#include "support/gl_context.h"

#include <cstddef>
#include <string>

namespace velk::test {

/// Largest difference per channel that still counts as the same (of 255).
inline constexpr int kGoldenChannelTolerance = 5;
/// Most pixels, in thousandths of the frame, that may differ by more than that.
inline constexpr std::size_t kGoldenPixelsOffPerThousand = 1;

/// The stored picture `name` (tests/gfx/golden/<name>.png) as an image with row 0 at the bottom, or an
/// empty image when there is none.
Image loadGolden(const std::string& name);

/// Fails the current test unless `frame` matches the stored picture `name` within the tolerance above,
/// writing the frame beside the build when it does not. With VELK_UPDATE_GOLDEN set, stores `frame` as
/// the picture instead.
void expectGolden(const Image& frame, const std::string& name);

} // namespace velk::test
