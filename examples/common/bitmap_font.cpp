/*
 * Lays out text as textured quads taken from a baked glyph table and its atlas texture. The
 * constructor loads the atlas and checks its size against the table. Draw walks the text once,
 * moving a pen along a baseline and turning each character into four vertices in a reused buffer.
 * It then hands the whole run to the sprite batch in a single call.
 */
#include "bitmap_font.h"

#include <bit>

namespace examples {

namespace {

struct Glyph {
    int x0, y0, x1, y1;        // atlas pixels, y down
    float xoff, yoff, advance; // from the pen position on the baseline, y down
};

#include "font_glyphs.inc" // made by the build: kAtlasWidth, kAtlasHeight, kGlyphs, ...

constexpr int kGlyphCount = static_cast<int>(sizeof kGlyphs / sizeof kGlyphs[0]);

} // namespace

// Every texture coordinate in draw is computed from kAtlasWidth and kAtlasHeight, so an atlas of
// another size would sample the wrong pixels; construction fails instead.
BitmapFont::BitmapFont() : atlas_(velk::gfx::texture::Texture2D::load(VELK_EXAMPLE_FONT)) {
    velk::check(atlas_->width() == kAtlasWidth && atlas_->height() == kAtlasHeight,
                "the font atlas does not match its glyph table: rebuild the examples");
}

float BitmapFont::lineHeight() const noexcept { return kLineHeight; }

void BitmapFont::draw(velk::gfx::batch::SpriteBatch& batch, std::string_view text, float x, float y) {
    // The packed colour's bits are reinterpreted as a float, so the colour rides unchanged in the
    // vertex's float slot.
    const float colour = std::bit_cast<float>(batch.color());
    const float du = 1.0f / kAtlasWidth, dv = 1.0f / kAtlasHeight;
    // The pen starts on the first line's baseline, kAscent below the top-left corner that was
    // given.
    float penX = x, baseline = y - kAscent;
    vertices_.clear();
    for (const char c : text) {
        if (c == '\n') {
            penX = x;
            baseline -= kLineHeight;
            continue;
        }
        // Casting to unsigned char first keeps bytes above 127 positive, so they land past the
        // table and show as '?'.
        int index = static_cast<unsigned char>(c) - kFirstCharacter;
        if (index < 0 || index >= kGlyphCount) index = '?' - kFirstCharacter;
        const Glyph& g = kGlyphs[index];
        // The glyph's quad in window units (y up), in the sprite batch's vertex order.
        const float left = penX + g.xoff, right = left + float(g.x1 - g.x0);
        // Glyph offsets and sizes run y down while the window runs y up, hence the subtractions.
        const float top = baseline - g.yoff, bottom = top - float(g.y1 - g.y0);
        const float u0 = g.x0 * du, v0 = g.y0 * dv, u1 = g.x1 * du, v1 = g.y1 * dv;
        vertices_.insert(vertices_.end(), {left,  bottom, colour, u0, v1, left,  top,    colour, u0, v0,
                                           right, top,    colour, u1, v0, right, bottom, colour, u1, v1});
        penX += g.advance;
    }
    if (!vertices_.empty())
        batch.drawVertices(*atlas_, vertices_, 0, static_cast<std::int32_t>(vertices_.size()));
}

} // namespace examples
