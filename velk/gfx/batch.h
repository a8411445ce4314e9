// Sprite batch (module velk.gfx.batch).
//
// `SpriteBatch` draws textured, tinted rectangles in 2D. It queues the vertices of many sprites in
// one preallocated store and sends them to OpenGL in as few draw calls as it can: one call per run of
// consecutive sprites with the same texture, or per full store. The index pattern (two triangles per
// sprite) is uploaded once at construction; a flush uploads only the floats in use.
//
// Rules:
// - Construct it on the thread whose OpenGL context is current, after the engine has published the
//   graphics object in `Core` (the default projection is one unit per window unit, origin at the
//   bottom left, y upward).
// - Draw in runs: `begin`, any number of `draw` / `drawVertices`, `end`. Settings that reach the
//   program at `begin` (projection, transform, shader) change only between runs.
// - The batch does not own textures: a texture handed to `draw` must stay alive until the batch has
//   flushed it (at the latest at `end`). Identity, not content, decides a texture switch. Drawing with
//   a disposed texture, the current one included, raises "texture was disposed" and queues nothing; a
//   texture disposed after its sprites were queued raises at the flush, which drops them (`end` still
//   ends the run). A flush that raises, for whatever reason, leaves the store empty; the counters
//   count only the flushes that drew.
// - `end` restores depth writes, switches blending off (when the batch blends) and leaves no program
//   current; the blend function and the texture bound on unit 0 stay.
//
//     SpriteBatch sprites(1000);
//     sprites.begin();
//     sprites.draw(*texture, 10, 20, 64, 64);
//     sprites.end();
#pragma once

#include "velk/color.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/texture.h"
#include "velk/math.h"

#include <GL/glcorearb.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velk::gfx::shader {
class ShaderProgram;
}

namespace velk::gfx::batch {

/// The built-in vertex program the batch compiles when it is given none. Per thread.
inline thread_local std::string defaultVertexShader = "\n"
                                                      "#version 330\n"
                                                      "\n"
                                                      "in vec4 a_position;\n"
                                                      "in vec4 a_color;\n"
                                                      "in vec2 a_texCoord0;\n"
                                                      "\n"
                                                      "uniform mat4 u_proj;\n"
                                                      "uniform mat4 u_trans;\n"
                                                      "\n"
                                                      "out vec4 v_color;\n"
                                                      "out vec2 v_texCoords;\n"
                                                      "\n"
                                                      "void main() {\n"
                                                      "    v_color = a_color;\n"
                                                      "    v_color.a = v_color.a * (255.0/254.0);\n"
                                                      "    v_texCoords = a_texCoord0;\n"
                                                      "    gl_Position = u_proj * u_trans * a_position;\n"
                                                      "}\n";

/// The built-in fragment program. Per thread.
inline thread_local std::string defaultFragmentShader =
    "\n"
    "#version 330\n"
    "\n"
    "in vec4 v_color;\n"
    "in vec2 v_texCoords;\n"
    "\n"
    "uniform sampler2D u_texture;\n"
    "\n"
    "out vec4 f_color;\n"
    "\n"
    "void main() {\n"
    "        f_color = v_color * texture(u_texture, v_texCoords);\n"
    "}\n";

class SpriteBatch {
public:
    /// Floats per sprite: four vertices of x, y, packed colour, u, v.
    static constexpr std::int32_t spriteSize = 20;
    /// The most sprites one store may hold (the largest index, 32759, fits 16 bits).
    static constexpr std::int32_t maxSize = 8190;

    /// A store for `size` sprites (1 to `maxSize`; outside that an assertion fails: "spritebatch too
    /// big" above). Draws with `defaultShader`, or with the built-in program when it is null (an
    /// assertion carrying the program's log fails when that does not compile). Needs the graphics
    /// object in `Core`'s slot for the default projection.
    explicit SpriteBatch(std::int32_t size, std::shared_ptr<shader::ShaderProgram> defaultShader = nullptr);
    virtual ~SpriteBatch() = default;
    SpriteBatch(const SpriteBatch&) = delete;
    SpriteBatch& operator=(const SpriteBatch&) = delete;

    /// Replaces the projection; the program receives it at the next `begin`. Only between runs.
    virtual void setProjectionMatrix(const math::Mat4& projection);
    /// Starts a run: depth writes off, the program bound with the matrices and texture unit 0.
    virtual void begin();
    /// Draws what is queued and ends the run (see the header comment for the state left behind).
    virtual void end();
    /// Draws what is queued now, with one draw call. Allowed in and outside a run. The store is empty
    /// afterwards even when the flush raises: sprites it could not draw are dropped, never left queued
    /// for a later flush.
    virtual void flush();
    /// Queues one sprite covering the whole texture from (x, y) to (x + width, y + height); the
    /// texture's first row is shown at the top (y + height).
    virtual void draw(const texture::GLTexture& texture, float x, float y, float width, float height) {
        // The sprite is written first, at the write position (the store keeps one sprite of room
        // past its end for this), and queued by moving that position on. Only then is it checked:
        // every case but "a sprite of the current texture that fits" goes out of line, where the
        // sprite is moved to the start of the store after a flush, or left unqueued on an error.
        // So nothing the sprite needs is alive across that call, and the new write position comes
        // back from it: a caller's loop keeps that position in a register instead of reading it
        // back from memory after every sprite. There is a current texture only while drawing, so
        // this also catches a draw outside a run; and the current texture may have been disposed
        // since the last sprite. The tests are joined without branches between them (the texture's
        // flag is ORed into the test of its address): a branch of its own for the flag would cost
        // the loop some tenth of its speed.
        float* const v = next_;
        writeSprite(v, x, y, x + width, y + height);
        float* after = v + spriteSize;
        const bool otherTexture = &texture != lastTexture_;
        const bool disposed = texture.isDisposed();
        const bool full = v > lastSpriteStart_;
        if (otherTexture | disposed | full) [[unlikely]]
            after = queueWritten(texture);
        next_ = after;
    }
    /// Queues `count` floats of ready-made sprite vertices (20 per sprite in the batch's layout) from
    /// spriteVertices[offset]; a range outside `spriteVertices` fails the range check, a disposed
    /// texture raises (nothing is queued either way). Copied bit for bit; a store that fills up is
    /// flushed and refilled from its start.
    virtual void drawVertices(const texture::GLTexture& texture, std::span<const float> spriteVertices,
                              std::int32_t offset, std::int32_t count);
    virtual bool isBlendingEnabled() const noexcept { return !blendingDisabled_; }

    /// Sends "u_proj", "u_trans" and "u_texture" (unit 0) to the bound program. A uniform the program
    /// does not have (a compiler drops the ones a program does not read) is not set; that is no error.
    void setupMatrices();
    /// Flushes what is queued and makes `texture` the texture of the sprites that follow. Only in a
    /// run.
    void switchTexture(const texture::GLTexture& texture);

    /// The model transform sent as "u_trans" at `begin`. Only between runs.
    void setTransformMatrix(const math::Mat4& transform);
    /// A program used instead of the batch's own (null: back to it). Only between runs.
    void setCustomShader(std::shared_ptr<shader::ShaderProgram> program);
    /// The tint of the sprites that `draw` queues from now on.
    void setColor(color::Color color) noexcept {
        color_ = color;
        groupColor();
    }
    /// Whether flushes draw with blending off; takes effect at the next flush.
    void setBlendingDisabled(bool disabled) noexcept { blendingDisabled_ = disabled; }
    /// Blend factors (GL_SRC_ALPHA and the like) for colour and alpha; a colour source factor of -1
    /// leaves OpenGL's blend function as it is. Takes effect at the next flush.
    void setBlendFunctionSeparate(std::int32_t srcColor, std::int32_t dstColor, std::int32_t srcAlpha,
                                  std::int32_t dstAlpha) noexcept;

    const math::Mat4& projectionMatrix() const noexcept { return projectionMatrix_; }
    const math::Mat4& transformMatrix() const noexcept { return transformMatrix_; }
    color::Color color() const noexcept { return color_; }
    std::int32_t blendSrcFunc() const noexcept { return blendSrcFunc_; }
    std::int32_t blendDstFunc() const noexcept { return blendDstFunc_; }
    std::int32_t blendSrcFuncAlpha() const noexcept { return blendSrcFuncAlpha_; }
    std::int32_t blendDstFuncAlpha() const noexcept { return blendDstFuncAlpha_; }
    bool isDrawing() const noexcept { return drawing_; }
    /// The batch's own program (built-in or given at construction).
    const std::shared_ptr<shader::ShaderProgram>& shader() const noexcept { return shader_; }
    const std::shared_ptr<shader::ShaderProgram>& customShader() const noexcept { return customShader_; }
    const mesh::Mesh& mesh() const noexcept { return mesh_; }
    /// Sprites one store holds.
    std::int32_t size() const noexcept { return capacity_ / spriteSize; }

    /// Flushes that drew something since the last `begin`.
    std::int32_t renderCalls() const noexcept { return renderCalls_; }
    /// Flushes that drew something since construction.
    std::int32_t totalRenderCalls() const noexcept { return totalRenderCalls_; }
    /// The most sprites one flush has drawn.
    std::int32_t maxSpritesInBatch() const noexcept { return maxSpritesInBatch_; }

private:
    // The 20 floats of a sprite from (x, y) to (x2, y2) at `v`, four vertices of x, y, colour, u, v:
    //     (x, y, c, 0, 1)  (x, y2, c, 0, 0)  (x2, y2, c, 1, 0)  (x2, y, c, 1, 1)
    // The floats are only moved, never computed with, so every bit arrives (the colour's NaN
    // patterns included). `v` needs no alignment.
    void writeSprite(float* v, float x, float y, float x2, float y2) const noexcept {
#if defined(__SSE2__)
        // Five 16-byte stores, each one or two shuffles of the corners with a colour group, where the
        // plain listing below takes twelve stores (of paired floats) or more.
        //     p = x  y2 x2 y                    corners
        //     a = x  y  c  0                    p0 p3 | g0
        //     b = 1  x  y2 c                    from g1 interleaved with p: 1 x c y2
        //     m = 0  0  x2 y2                   zero | p2 p1
        //     d = c  1  0  x2                   g2 | m0 m2
        //     e = y  c  1  1                    a1 a2 | ones
        const float* const g = colorGroups_;
        const __m128 p = _mm_setr_ps(x, y2, x2, y);
        const __m128 a = _mm_shuffle_ps(p, _mm_load_ps(g), _MM_SHUFFLE(1, 0, 3, 0));
        const __m128 b = _mm_unpacklo_ps(_mm_load_ps(g + 4), p);
        const __m128 m = _mm_shuffle_ps(_mm_setzero_ps(), p, _MM_SHUFFLE(1, 2, 0, 0));
        _mm_storeu_ps(v, a);
        _mm_storeu_ps(v + 4, _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 1, 0)));
        _mm_storeu_ps(v + 8, m);
        _mm_storeu_ps(v + 12, _mm_shuffle_ps(_mm_load_ps(g + 8), m, _MM_SHUFFLE(2, 0, 1, 0)));
        _mm_storeu_ps(v + 16, _mm_shuffle_ps(a, _mm_set1_ps(1.0f), _MM_SHUFFLE(3, 2, 2, 1)));
#else
        const float c = colorGroups_[0];
        v[0] = x;
        v[1] = y;
        v[2] = c;
        v[3] = 0.0f;
        v[4] = 1.0f;
        v[5] = x;
        v[6] = y2;
        v[7] = c;
        v[8] = 0.0f;
        v[9] = 0.0f;
        v[10] = x2;
        v[11] = y2;
        v[12] = c;
        v[13] = 1.0f;
        v[14] = 0.0f;
        v[15] = x2;
        v[16] = y;
        v[17] = c;
        v[18] = 1.0f;
        v[19] = 1.0f;
#endif
    }
    // Fills `colorGroups_` from `color_`.
    void groupColor() noexcept {
        // The colour's bytes go to memory as r, g, b, a: the order in which the vertex input reads
        // its four normalised components.
        const float c = std::bit_cast<float>(color_);
        const float groups[12] = {c, 0.0f, 0.0f, 0.0f, 1.0f, c, 0.0f, 0.0f, c, 1.0f, 0.0f, 0.0f};
        std::copy_n(groups, 12, colorGroups_);
    }

    // A sprite of `texture` was written at `next_` and does not simply join the queue: fails
    // outside a run or for a disposed texture (the sprite is not queued), else flushes what is
    // queued (switching to `texture`, or making room) and queues the sprite at the start of the store.
    // Answers the write position after the sprite.
    float* queueWritten(const texture::GLTexture& texture);
    shader::ShaderProgram& program() const noexcept { return customShader_ ? *customShader_ : *shader_; }

    mesh::Mesh mesh_;
    std::vector<float> vertices_; // the store: capacity_ floats, then room to write one more sprite
    std::int32_t capacity_;       // floats of the store that are queued and drawn
    float* next_;                 // where the next float goes: vertices_.data() + the floats in use
    float* lastSpriteStart_;      // the last place at which a whole sprite still fits
    const texture::GLTexture* lastTexture_ = nullptr; // set only while drawing
    bool drawing_ = false;
    math::Mat4 transformMatrix_ = math::Mat4::identity();
    math::Mat4 projectionMatrix_ = math::Mat4::identity();
    bool blendingDisabled_ = false;
    std::int32_t blendSrcFunc_ = GL_SRC_ALPHA;
    std::int32_t blendDstFunc_ = GL_ONE_MINUS_SRC_ALPHA;
    std::int32_t blendSrcFuncAlpha_ = GL_SRC_ALPHA;
    std::int32_t blendDstFuncAlpha_ = GL_ONE_MINUS_SRC_ALPHA;
    std::shared_ptr<shader::ShaderProgram> shader_;
    std::shared_ptr<shader::ShaderProgram> customShader_;
    color::Color color_ = color::Color::white();
    // The colour as `draw` writes it, in three groups of four floats: (c, 0, 0, 0), then (1, c, 0, 0)
    // and (c, 1, 0, 0), the colour beside the texture coordinate it neighbours in the vertex layout.
    alignas(16) float colorGroups_[12];
    std::int32_t renderCalls_ = 0;
    std::int32_t totalRenderCalls_ = 0;
    std::int32_t maxSpritesInBatch_ = 0;
};

} // namespace velk::gfx::batch
