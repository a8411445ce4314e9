// Text for the examples: a bitmap font that the build bakes from a font the system ships
// (tools/bake_font.cpp: an atlas picture and a glyph table), drawn with a sprite batch.
//
//     examples::BitmapFont font;                 // in create(): the atlas is a texture
//     batch.begin();
//     font.draw(batch, "Hello", 10, 700);        // top-left corner of the first line
//     batch.end();
#pragma once

#include "velk/velk.h"

#include <memory>
#include <string_view>
#include <vector>

namespace examples {

class BitmapFont {
public:
    /// Loads the baked atlas as a texture; needs the OpenGL context (construct it in `create`).
    BitmapFont();

    /// Queues `text` in the batch's colour, its first line's top-left corner at (x, y) in window units
    /// (y upward, as the sprite batch draws). A line feed starts a new line below; characters outside
    /// printable ASCII show as '?'. Only between the batch's `begin` and `end`.
    void draw(velk::gfx::batch::SpriteBatch& batch, std::string_view text, float x, float y);

    /// Distance between two lines, in window units.
    float lineHeight() const noexcept;

private:
    std::shared_ptr<velk::gfx::texture::Texture2D> atlas_;
    std::vector<float> vertices_; // reused: drawing allocates nothing once it has grown
};

} // namespace examples
