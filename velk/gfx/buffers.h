// GPU buffers (module velk.gfx.buffers): vertex and index buffers with a copy in memory, uploaded at
// the next bind after a change.
//
// Ownership: each buffer owns its OpenGL names and deletes them when it is destroyed; `dispose`
// deletes them early (the destructor then does nothing more). A moved-from buffer owns no names. A
// name is deleted only while an entry-point table is loaded (`gl::isLoaded`): in tests without GL,
// or after the engine has terminated the window library (and with it the context that held the
// names), destruction deletes nothing and never fails.
//
// Use:
//
//     auto layout = std::make_shared<const VertexAttributes>(
//         VertexAttributes{VertexAttribute::position(), VertexAttribute::normal()});
//     VertexBuffer vertices(true, 3, layout);
//     vertices.setVertices(std::vector<float>{0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1}, 0, 18);
//     vertices.dispose(); // or let the destructor delete its names
#pragma once

#include "velk/gfx/shader.h"
#include "velk/gfx/vertex_attributes.h"
#include "velk/platform/gl.h"

#include <GL/glcorearb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velk::gfx::buffers {

/// Interleaved vertex floats of one layout: a copy in memory, an OpenGL array buffer and a vertex-
/// array object. Data set while unbound reaches OpenGL at the next bind; while bound, at once. The
/// vertex-array object remembers the shader locations it was set up for, so rebinding for the same
/// program costs one glBindVertexArray. Its names are deleted with it (see the module comment).
class VertexBuffer {
public:
    /// Room for `numVertices` vertices (each float NaN until set); generates the buffer and vertex-
    /// array names and uploads nothing. The layout's vertex size must be a positive multiple of 4.
    VertexBuffer(bool isStatic, int32_t numVertices, std::shared_ptr<const VertexAttributes> attributes);
    ~VertexBuffer() { releaseNames(); }
    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;
    /// Takes over the names and the memory copy; `other` owns nothing afterwards (as if disposed).
    VertexBuffer(VertexBuffer&& other) noexcept;
    VertexBuffer& operator=(VertexBuffer&& other) noexcept;

    /// Whole vertices in the memory copy.
    int32_t getNumVertices() const noexcept;
    int32_t getNumMaxVertices() const noexcept { return getNumVertices(); }
    /// The memory copy becomes vertices[offset, offset + count) (counted in floats; a source shorter
    /// than that fails the range check). Uploaded at once while bound.
    void setVertices(std::span<const float> vertices, int32_t offset, int32_t count);
    /// Binds the vertex-array object, sets up the attribute arrays for `shader` when its locations
    /// differ from the recorded ones, and uploads changed data. `locations` is empty (locations come
    /// from the shader by alias) or holds one location per attribute in layout order. Raises
    /// `velk::Exception` when the buffer was disposed.
    void bind(shader::ShaderProgram& shader, std::span<const int32_t> locations = {}) {
        // The common case, a rebind for the program the set-up was last checked for, stays inline:
        // one glBindVertexArray.
        if (disposed_ || !locations.empty() || isDirty_ || checkedProgram_ != shader.serial() ||
            checkedCacheVersion_ != shader.attributeCacheVersion()) [[unlikely]] {
            bindSlow(shader, locations);
            return;
        }
        platform::gl::glBindVertexArray(vaoHandle_);
        isBound_ = true;
    }
    /// Unbinds the vertex-array object; the attribute arrays stay recorded in it.
    void unbind(shader::ShaderProgram& /*shader*/, std::span<const int32_t> /*locations*/ = {}) {
        platform::gl::glBindVertexArray(0);
        isBound_ = false;
    }
    /// Takes fresh OpenGL names (the old ones are not deleted: they belonged to a lost context): the
    /// next bind sets up the new vertex-array object and uploads the memory copy.
    void invalidate();
    /// Deletes the buffer and vertex-array names now; the memory copy stays. Afterwards the buffer
    /// can no longer be bound, until `invalidate` gives it new names. A second call does nothing.
    void dispose() noexcept;
    bool isDisposed() const noexcept { return disposed_; }
    /// Raises `velk::Exception` when the buffer was disposed: it can no longer be bound or drawn.
    void checkNotDisposed() const {
        if (disposed_) [[unlikely]]
            raiseDisposed();
    }

    const VertexAttributes& attributes() const noexcept { return *attributes_; }
    const std::shared_ptr<const VertexAttributes>& sharedAttributes() const noexcept { return attributes_; }
    /// `attributes().signature()`, kept here so that per-item code reads it without following the
    /// layout.
    uint32_t layoutSignature() const noexcept { return layoutSignature_; }
    uint32_t bufferHandle() const noexcept { return bufferHandle_; }
    uint32_t vaoHandle() const noexcept { return vaoHandle_; }
    bool isStatic() const noexcept { return isStatic_; }
    /// GL_STATIC_DRAW or GL_DYNAMIC_DRAW.
    int32_t usage() const noexcept { return usage_; }
    bool isDirty() const noexcept { return isDirty_; }
    bool isBound() const noexcept { return isBound_; }
    const std::vector<float>& buffer() const noexcept { return buffer_; }
    /// Per attribute, the shader location the vertex-array object was last set up with (negative:
    /// not fed); empty before the first set-up.
    const std::vector<int32_t>& cachedLocations() const noexcept { return cachedLocations_; }

private:
    [[noreturn]] static void raiseDisposed();
    void bindSlow(shader::ShaderProgram& shader, std::span<const int32_t> locations);
    void setUpAttributes(shader::ShaderProgram& shader, std::span<const int32_t> locations);
    void rememberCheck(const shader::ShaderProgram& shader, std::span<const int32_t> locations);
    void upload();
    void releaseNames() noexcept;

    std::shared_ptr<const VertexAttributes> attributes_;
    uint32_t layoutSignature_ = 0;
    uint32_t bufferHandle_ = 0;
    bool isStatic_;
    int32_t usage_;
    bool isDirty_ = false;
    bool isBound_ = false;
    uint32_t vaoHandle_ = 0;
    std::vector<float> buffer_;
    std::vector<int32_t> cachedLocations_;
    // The program (serial) and the state of its attribute cache for which cachedLocations_ was last
    // found to hold; while they are unchanged the per-attribute check is skipped. 0: none.
    uint64_t checkedProgram_ = 0;
    uint64_t checkedCacheVersion_ = 0;
    bool disposed_ = false;
};

/// 16-bit indices: a copy in memory and an OpenGL element array buffer, uploaded like the vertices.
class IndexBuffer {
public:
    /// Room for `maxIndices` zeros; a buffer made for 0 indices counts 0 for its whole life.
    IndexBuffer(bool isStatic, int32_t maxIndices);
    ~IndexBuffer() { dispose(); }
    IndexBuffer(const IndexBuffer&) = delete;
    IndexBuffer& operator=(const IndexBuffer&) = delete;
    /// Takes over the name and the memory copy; `other` owns nothing afterwards (as if disposed).
    IndexBuffer(IndexBuffer&& other) noexcept;
    IndexBuffer& operator=(IndexBuffer&& other) noexcept;

    /// The memory copy becomes indices[offset, offset + count) (range-checked). Uploaded at once
    /// while bound.
    void setIndices(std::span<const int16_t> indices, int32_t offset, int32_t count);
    /// Binds the element array buffer and uploads changed data. Raises `velk::Exception` when the
    /// buffer was disposed.
    void bind() {
        if (disposed_ || isDirty_) [[unlikely]] {
            bindSlow();
            return;
        }
        platform::gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, bufferHandle_);
        isBound_ = true;
    }
    void unbind() {
        platform::gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        isBound_ = false;
    }
    /// Takes a fresh OpenGL name (the old one is not deleted: it belonged to a lost context); the
    /// next bind uploads.
    void invalidate();
    /// 0 for a buffer made for 0 indices, else the number stored.
    int32_t getNumIndices() const noexcept { return empty_ ? 0 : static_cast<int32_t>(buffer_.size()); }
    int32_t getNumMaxIndices() const noexcept { return getNumIndices(); }
    /// Deletes the OpenGL buffer (OpenGL detaches it from the bound vertex-array object itself; no
    /// other one is touched); the memory copy stays. Afterwards the buffer can no longer be bound or
    /// drawn from, until `invalidate` gives it a new name. A second call does nothing.
    void dispose() noexcept;
    bool isDisposed() const noexcept { return disposed_; }
    /// Raises `velk::Exception` when the buffer was disposed: drawing would read indices from
    /// client memory.
    void checkNotDisposed() const {
        if (disposed_) [[unlikely]]
            raiseDisposed();
    }
    const int16_t* getBuffer() const noexcept { return buffer_.data(); }
    /// The memory copy itself. Changes made through it reach OpenGL with the next upload (after
    /// `setIndices` or `invalidate`); they do not mark the buffer changed.
    std::vector<int16_t>& getBufferRef() noexcept { return buffer_; }

    uint32_t bufferHandle() const noexcept { return bufferHandle_; }
    int32_t usage() const noexcept { return usage_; }
    bool isDirty() const noexcept { return isDirty_; }
    bool isBound() const noexcept { return isBound_; }

private:
    void bindSlow();
    void upload();
    [[noreturn]] static void raiseDisposed();

    std::vector<int16_t> buffer_;
    uint32_t bufferHandle_ = 0;
    bool isDirty_ = true;
    bool isBound_ = false;
    int32_t usage_;
    bool empty_;
    bool disposed_ = false;
};

} // namespace velk::gfx::buffers
