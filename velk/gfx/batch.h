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
//   a disposed texture raises "texture was disposed" and queues nothing; a texture disposed after its
//   sprites were queued raises at the flush, which drops them (`end` still ends the run).
// - `end` restores depth writes, switches blending off (when the batch blends) and leaves no program
//   current; the blend function and the texture bound on unit 0 stay.
//
//     velk::gfx::batch::SpriteBatch batch(1000);
//     batch.begin();
//     batch.draw(*texture, 10, 20, 64, 64);
//     batch.end();
#pragma once

#include "velk/color.h"
#include "velk/gfx/mesh.h"
#include "velk/math.h"

#include <GL/glcorearb.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velk::gfx::texture {
class GLTexture;
}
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
    /// Draws what is queued now, with one draw call. Allowed in and outside a run.
    virtual void flush();
    /// Queues one sprite covering the whole texture from (x, y) to (x + width, y + height); the
    /// texture's first row is shown at the top (y + height).
    virtual void draw(const texture::GLTexture& texture, float x, float y, float width, float height) {
        // Every case but "room for one more sprite of the current texture" goes out of line. There is
        // a current texture only while drawing, so this also catches a draw outside a run.
        // The write position stays in a register: the out-of-line path answers the new one.
        float* v = next_;
        if (&texture != lastTexture_ || v > lastSpriteStart_) [[unlikely]]
            v = prepareDraw(texture);
        // The colour's bytes go to memory as r, g, b, a: the order in which the vertex input reads
        // its four normalised components.
        const float c = std::bit_cast<float>(color_);
        const float x2 = x + width;
        const float y2 = y + height;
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
        next_ = v + spriteSize;
    }
    /// Queues `count` floats of ready-made sprite vertices (20 per sprite in the batch's layout) from
    /// spriteVertices[offset]; a range outside `spriteVertices` fails the range check. Copied bit for
    /// bit; a store that fills up is flushed and refilled from its start.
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
    void setColor(color::Color color) noexcept { color_ = color; }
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
    // Before a sprite of `texture` is written: fails outside a run, switches to `texture` or makes
    // room for one sprite. Answers where the sprite goes.
    float* prepareDraw(const texture::GLTexture& texture);
    shader::ShaderProgram& program() const noexcept { return customShader_ ? *customShader_ : *shader_; }

    mesh::Mesh mesh_;
    std::vector<float> vertices_;
    std::int32_t capacity_;  // floats of vertices_
    float* next_;            // where the next float goes: vertices_.data() + the floats in use
    float* lastSpriteStart_; // the last place at which a whole sprite still fits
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
    std::int32_t renderCalls_ = 0;
    std::int32_t totalRenderCalls_ = 0;
    std::int32_t maxSpritesInBatch_ = 0;
};

} // namespace velk::gfx::batch
