#include "velk/gfx/batch.h"

#include "velk/core.h"
#include "velk/error.h"
#include "velk/gfx/buffers.h"
#include "velk/gfx/shader.h"
#include "velk/gfx/texture.h"
#include "velk/gfx/vertex_attributes.h"
#include "velk/graphics.h"
#include "velk/platform/gl.h"

#include <algorithm>
#include <string>
#include <utility>

namespace velk::gfx::batch {

namespace gl = velk::platform::gl;
using buffers::Usage;
using buffers::VertexAttribute;
using buffers::VertexAttributes;

namespace {

const graphics::Graphics& currentGraphics() {
    const auto& graphics = core::Core::graphics();
    check(graphics != nullptr,
          "SpriteBatch needs the graphics object in Core's graphics slot for its projection; this thread "
          "has none");
    return *graphics;
}

// Checked before any member is built, so a batch that cannot be made fails before OpenGL is touched.
std::int32_t checkedSize(std::int32_t size) {
    check(size <= SpriteBatch::maxSize, "spritebatch too big");
    if (size < 1) [[unlikely]]
        raiseAssert("spritebatch size must be at least 1, got " + std::to_string(size));
    currentGraphics();
    return size;
}

} // namespace

SpriteBatch::SpriteBatch(std::int32_t size, std::shared_ptr<shader::ShaderProgram> defaultShader)
    : mesh_(false, checkedSize(size) * 4, size * 6,
            VertexAttributes{VertexAttribute(Usage::Position, 2, "a_position", 0),
                             VertexAttribute(Usage::ColorPacked, 4, "a_color", 0),
                             VertexAttribute(Usage::TexCoords, 2, "a_texCoord0", 0)}),
      vertices_(static_cast<std::size_t>(size + 1) * spriteSize, 0.0f), capacity_(size * spriteSize),
      next_(vertices_.data()), lastSpriteStart_(next_ + (capacity_ - spriteSize)) {
    groupColor();
    const graphics::Graphics& graphics = currentGraphics();
    projectionMatrix_ = math::Mat4::ortho2D(0.0f, 0.0f, static_cast<float>(graphics.width()),
                                            static_cast<float>(graphics.height()));

    std::vector<std::int16_t> indices(static_cast<std::size_t>(size) * 6);
    for (std::int32_t j = 0; j < size; ++j) {
        const auto v = static_cast<std::int16_t>(4 * j);
        std::int16_t* out = indices.data() + static_cast<std::size_t>(j) * 6;
        out[0] = v;
        out[1] = static_cast<std::int16_t>(v + 1);
        out[2] = static_cast<std::int16_t>(v + 2);
        out[3] = static_cast<std::int16_t>(v + 2);
        out[4] = static_cast<std::int16_t>(v + 3);
        out[5] = v;
    }
    mesh_.setIndices(indices);

    if (defaultShader) {
        shader_ = std::move(defaultShader);
    } else {
        shader_ = std::make_shared<shader::ShaderProgram>(defaultVertexShader, defaultFragmentShader);
        check(shader_->isCompiled(), shader_->log());
    }
}

void SpriteBatch::setProjectionMatrix(const math::Mat4& projection) {
    check(!drawing_, "must call end");
    projectionMatrix_ = projection;
}

void SpriteBatch::setTransformMatrix(const math::Mat4& transform) {
    check(!drawing_, "must call end");
    transformMatrix_ = transform;
}

void SpriteBatch::setCustomShader(std::shared_ptr<shader::ShaderProgram> program) {
    check(!drawing_, "must call end");
    customShader_ = std::move(program);
}

void SpriteBatch::setBlendFunctionSeparate(std::int32_t srcColor, std::int32_t dstColor,
                                           std::int32_t srcAlpha, std::int32_t dstAlpha) noexcept {
    blendSrcFunc_ = srcColor;
    blendDstFunc_ = dstColor;
    blendSrcFuncAlpha_ = srcAlpha;
    blendDstFuncAlpha_ = dstAlpha;
}

namespace {

/// Where the batch's uniforms are in a program; -1 for one the program does not have.
struct UniformLocations {
    std::int32_t projection, transform, texture;
};

UniformLocations locateUniforms(shader::ShaderProgram& program) {
    // Looked up leniently whatever the thread's pedantic setting: a compiler drops the uniforms a
    // program does not read (one that never samples the texture has no "u_texture"), and such a
    // program is valid. A uniform that is not there is simply not set.
    return {program.fetchUniformLocation("u_proj", false), program.fetchUniformLocation("u_trans", false),
            program.fetchUniformLocation("u_texture", false)};
}

void sendUniforms(const UniformLocations& at, const math::Mat4& projection, const math::Mat4& transform) {
    if (at.projection != -1) gl::glUniformMatrix4fv(at.projection, 1, GL_FALSE, projection.data());
    if (at.transform != -1) gl::glUniformMatrix4fv(at.transform, 1, GL_FALSE, transform.data());
    if (at.texture != -1) gl::glUniform1i(at.texture, 0);
}

} // namespace

void SpriteBatch::begin() {
    check(!drawing_, "must call end");
    shader::ShaderProgram& p = program();
    // Everything that can fail comes before the first change of OpenGL state, so a run that cannot
    // start leaves depth writes and the current program as they were.
    const UniformLocations uniforms = locateUniforms(p);
    renderCalls_ = 0;
    gl::glDepthMask(GL_FALSE);
    p.bind();
    sendUniforms(uniforms, projectionMatrix_, transformMatrix_);
    drawing_ = true;
}

void SpriteBatch::setupMatrices() {
    sendUniforms(locateUniforms(program()), projectionMatrix_, transformMatrix_);
}

void SpriteBatch::end() {
    check(drawing_, "must call begin");
    // The run ends even when its last flush raises (a texture disposed after its sprites were queued).
    struct Close {
        SpriteBatch& batch;
        ~Close() {
            batch.lastTexture_ = nullptr;
            batch.drawing_ = false;
            gl::glDepthMask(GL_TRUE);
            if (batch.isBlendingEnabled()) gl::glDisable(GL_BLEND);
            batch.program().end();
        }
    } close{*this};
    if (next_ != vertices_.data()) flush();
}

void SpriteBatch::flush() {
    const auto idx = static_cast<std::int32_t>(next_ - vertices_.data()); // floats in use
    if (idx == 0) return;
    // The store is emptied whatever happens: sprites this flush cannot draw (their texture disposed
    // after they were queued, an upload that fails) are dropped, so the batch can go on, and none
    // is left for a later flush that may have no texture to draw them with.
    struct Empty {
        SpriteBatch& batch;
        ~Empty() { batch.next_ = batch.vertices_.data(); }
    } empty{*this};
    check(lastTexture_ != nullptr, "SpriteBatch: sprites queued without a texture");
    const std::int32_t sprites = idx / spriteSize;
    const std::int32_t count = sprites * 6;

    lastTexture_->checkNotDisposed();
    // The program samples unit 0; whatever unit was active before, the texture goes there.
    lastTexture_->bindUnit(0);
    if (blendingDisabled_) {
        gl::glDisable(GL_BLEND);
    } else {
        gl::glEnable(GL_BLEND);
        if (blendSrcFunc_ != -1)
            gl::glBlendFuncSeparate(static_cast<GLenum>(blendSrcFunc_), static_cast<GLenum>(blendDstFunc_),
                                    static_cast<GLenum>(blendSrcFuncAlpha_),
                                    static_cast<GLenum>(blendDstFuncAlpha_));
    }
    shader::ShaderProgram& p = program();
    mesh_.bind(p);
    // Exactly the floats in use go to the vertex buffer, straight from the store: the mesh's own
    // memory copy of the vertices is never filled, so it never uploads anything itself.
    gl::glBindBuffer(GL_ARRAY_BUFFER, mesh_.vertices().bufferHandle());
    gl::glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx) * static_cast<GLsizeiptr>(sizeof(float)),
                     vertices_.data(), GL_DYNAMIC_DRAW);
    mesh_.renderRange(p, GL_TRIANGLES, 0, count, false);
    // Counted once drawn: a flush that raised before drew nothing.
    ++renderCalls_;
    ++totalRenderCalls_;
    maxSpritesInBatch_ = std::max(maxSpritesInBatch_, sprites);
    mesh_.unbind(p);
}

void SpriteBatch::switchTexture(const texture::GLTexture& texture) {
    check(drawing_, "must call begin");
    texture.checkNotDisposed(); // before anything is queued for it
    flush();
    lastTexture_ = &texture;
}

float* SpriteBatch::queueWritten(const texture::GLTexture& texture) {
    check(drawing_, "must call begin");
    texture.checkNotDisposed(); // before anything is flushed or queued for it
    const float* const written = next_;
    if (&texture != lastTexture_)
        switchTexture(texture); // flushes the sprites before this one
    else
        flush(); // the store is full, or a partial sprite left fewer than 20 floats free
    // The flush emptied the store; the sprite, written after what it drew, moves to the start.
    float* const start = vertices_.data();
    if (written != start) std::copy_n(written, spriteSize, start);
    next_ = start + spriteSize;
    return next_;
}

void SpriteBatch::drawVertices(const texture::GLTexture& texture, std::span<const float> spriteVertices,
                               std::int32_t offset, std::int32_t count) {
    check(drawing_, "must call begin");
    if (offset < 0 || count < 0 ||
        static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > spriteVertices.size())
        [[unlikely]]
        raiseRange(std::to_string(static_cast<std::int64_t>(offset) + count - 1), spriteVertices.size());
    texture.checkNotDisposed(); // the current texture too: nothing is queued for a disposed one

    const std::int32_t capacity = capacity_;
    std::int32_t room = capacity;
    if (&texture != lastTexture_) {
        switchTexture(texture);
    } else {
        room = capacity - static_cast<std::int32_t>(next_ - vertices_.data());
        if (room == 0) {
            flush();
            room = capacity;
        }
    }
    // Plain copies keep every bit, NaN patterns of packed colours included.
    std::int32_t n = std::min(room, count);
    next_ = std::copy_n(spriteVertices.begin() + offset, n, next_);
    count -= n;
    while (count > 0) {
        offset += n;
        flush();
        n = std::min(capacity, count);
        next_ = std::copy_n(spriteVertices.begin() + offset, n, vertices_.data());
        count -= n;
    }
}

} // namespace velk::gfx::batch
