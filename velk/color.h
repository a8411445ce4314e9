// Colours (module velk.color): a packed 8-bit RGBA colour, as sprite tints and material colours take it.
//
// Rules:
// - `Color(0xRRGGBBAA)` gives the bytes r, g, b, a in memory in that order; the default is
//   (0, 0, 0, 0).
// - `toFloatBits` packs the four bytes into one float bit for bit, for a vertex attribute of four
//   normalised bytes: move it only as raw bits (never through float arithmetic, which may change a
//   NaN's bits).
//
// Use:
//
//     const Color orange(0xF58231FFu);
//     const float packed = orange.toFloatBits(); // the bytes r, g, b, a as one float's bits
#pragma once

#include <bit>
#include <cstdint>

namespace velk::color {

/// Four unsigned bytes, stored in the order r, g, b, a; (0, 0, 0, 0) by default.
struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    constexpr Color() noexcept = default;
    /// From one 32-bit value with red in the most significant byte: 0xRRGGBBAA.
    constexpr explicit Color(std::uint32_t rgba) noexcept
        : r(static_cast<std::uint8_t>(rgba >> 24)), g(static_cast<std::uint8_t>(rgba >> 16)),
          b(static_cast<std::uint8_t>(rgba >> 8)), a(static_cast<std::uint8_t>(rgba)) {}

    static constexpr Color white() noexcept { return Color(0xFFFFFFFFu); }
    static constexpr Color black() noexcept { return Color(0x000000FFu); }
    static constexpr Color red() noexcept { return Color(0xFF0000FFu); }
    static constexpr Color green() noexcept { return Color(0x00FF00FFu); }
    static constexpr Color blue() noexcept { return Color(0x0000FFFFu); }

    /// The float whose bit pattern is the packed colour (r << 24 | g << 16 | b << 8 | a), for
    /// packed vertex colours. Many colours are NaN patterns (white is 0xFFFFFFFF): move the result
    /// only as raw bits (copy or store it), never through arithmetic, which may quieten or replace
    /// a NaN. Stored little-endian, the bytes in memory are a, b, g, r.
    constexpr float toFloatBits() const noexcept {
        return std::bit_cast<float>(std::uint32_t{r} << 24 | std::uint32_t{g} << 16 | std::uint32_t{b} << 8 |
                                    std::uint32_t{a});
    }

    friend constexpr bool operator==(const Color&, const Color&) = default;
};

} // namespace velk::color
