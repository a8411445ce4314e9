// Meshes and mesh parts (module velk.gfx.mesh).
//
// A `Mesh` is one vertex layout with a vertex buffer and a 16-bit index buffer, drawn with a shader
// program as indexed or plain primitives. A `MeshPart` names a range of a shared mesh; every 3D draw
// goes through one.
//
// A mesh owns its buffers, and with them their OpenGL names: they are deleted when the mesh is
// destroyed (meshes are shared, so when the last `shared_ptr` to it goes), or earlier by `dispose`.
// Drawing a disposed mesh raises. The draw path (bind, draw a range, unbind) is inline: once a mesh
// is set up for a program it costs the OpenGL calls and a few tests.
//
// Use:
//
//     auto quad = std::make_shared<Mesh>(true, 4, 6,
//                                        buffers::VertexAttributes{buffers::VertexAttribute::position()});
//     quad->setVertices(std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
//     quad->setIndices(std::vector<std::int16_t>{0, 1, 2, 2, 3, 0});
//     MeshPart whole;
//     whole.set("quad", quad, 0, 6, GL_TRIANGLES); // what a renderable draws
#pragma once

#include "velk/error.h"
#include "velk/gfx/buffers.h"
#include "velk/gfx/shader.h"
#include "velk/math.h"
#include "velk/platform/gl.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velk::gfx::mesh {

class Mesh {
public:
    /// Builds the layout from `attributes` (an empty list fails its assertion), then the buffers.
    Mesh(bool isStatic, int32_t maxVertices, int32_t maxIndices, buffers::VertexAttributes attributes);
    /// The same with a ready layout, which the mesh then shares.
    Mesh(bool isStatic, int32_t maxVertices, int32_t maxIndices,
         std::shared_ptr<const buffers::VertexAttributes> attributes);
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    /// Takes over the buffers; `other` owns no OpenGL names afterwards (as if disposed).
    Mesh(Mesh&&) noexcept = default;
    Mesh& operator=(Mesh&&) noexcept = default;

    /// Binds the vertices for `shader` and, when there are indices, the index buffer.
    void bind(shader::ShaderProgram& shader, std::span<const int32_t> locations = {}) {
        vertices_.bind(shader, locations);
        if (indices_.getNumIndices() > 0) indices_.bind();
    }
    void unbind(shader::ShaderProgram& shader, std::span<const int32_t> locations = {}) {
        vertices_.unbind(shader, locations);
        if (indices_.getNumIndices() > 0) indices_.unbind();
    }
    /// All of `vertices` (floats).
    void setVertices(std::span<const float> vertices);
    /// vertices[offset, offset + count), in floats.
    void setVerticesRange(std::span<const float> vertices, int32_t offset, int32_t count);
    void setIndices(std::span<const int16_t> indices);
    /// Draws every index (or every vertex when the mesh was made for 0 indices), binding around the
    /// draw when `autoBind`.
    void render(shader::ShaderProgram& shader, int32_t primitiveType);
    /// Draws `count` indices from index `offset` (or vertices, when the mesh was made for 0 indices).
    /// A count of 0 makes no OpenGL call. The range is handed to OpenGL unchecked. With `bindAround`
    /// false the caller has bound the mesh. Raises `velk::Exception` for a disposed mesh.
    void renderRange(shader::ShaderProgram& shader, int32_t primitiveType, int32_t offset, int32_t count,
                     bool bindAround) {
        if (count == 0) return;
        const bool indexed = indices_.getNumIndices() > 0;
        // Checked whether or not the mesh is bound here: a disposed index buffer would have OpenGL
        // read the indices from client memory.
        vertices_.checkNotDisposed();
        if (indexed) indices_.checkNotDisposed();
        if (bindAround) bind(shader);
        const auto mode = static_cast<GLenum>(primitiveType);
        if (indexed) {
            const auto byteOffset =
                static_cast<std::uintptr_t>(static_cast<uint32_t>(offset)) * sizeof(int16_t);
            platform::gl::glDrawElements(mode, count, GL_UNSIGNED_SHORT,
                                         reinterpret_cast<const void*>(byteOffset));
        } else {
            platform::gl::glDrawArrays(mode, offset, count);
        }
        if (bindAround) unbind(shader);
    }
    /// Deletes the OpenGL names of both buffers now (the memory copies stay); the mesh can no longer
    /// be drawn. The destructor does it otherwise.
    void dispose() noexcept {
        vertices_.dispose();
        indices_.dispose();
    }

    int32_t getNumIndices() const noexcept { return indices_.getNumIndices(); }
    int32_t getNumVertices() const noexcept { return vertices_.getNumVertices(); }
    int32_t getMaxVertices() const noexcept { return vertices_.getNumMaxVertices(); }
    int32_t getMaxIndices() const noexcept { return indices_.getNumMaxIndices(); }
    const buffers::VertexAttributes& vertexAttributes() const noexcept { return vertices_.attributes(); }
    /// `vertexAttributes().signature()`, read without following the layout.
    uint32_t layoutSignature() const noexcept { return vertices_.layoutSignature(); }

    buffers::VertexBuffer& vertices() noexcept { return vertices_; }
    buffers::IndexBuffer& indices() noexcept { return indices_; }

    /// Whether `render` binds and unbinds the mesh around its draw.
    bool autoBind = true;

private:
    buffers::VertexBuffer vertices_;
    buffers::IndexBuffer indices_;
};

/// A named range of a mesh: primitive mode, first index (or vertex) and count.
class MeshPart {
public:
    MeshPart() = default;
    MeshPart(const MeshPart&) = default;
    MeshPart& operator=(const MeshPart&) = default;

    /// Does nothing.
    void update() {}
    /// Stores the five values and resets `center`, `halfExtents` and `radius`.
    void set(std::string id, std::shared_ptr<Mesh> mesh, int32_t offset, int32_t size, int32_t primitiveType);
    /// Copies every field of `other` (the mesh by reference); returns this part.
    MeshPart& setFrom(const MeshPart& other);
    /// Draws the range of `mesh`, which must be set.
    void render(shader::ShaderProgram& shader, bool autoBind) {
        check(mesh != nullptr, "object shouldn't be null");
        mesh->renderRange(shader, primitiveType, offset, size, autoBind);
    }

    std::string id;
    int32_t primitiveType = 0;
    int32_t offset = 0;
    int32_t size = 0;
    std::shared_ptr<Mesh> mesh;
    math::Vec3 center;
    math::Vec3 halfExtents;
    float radius = -1.0f;
};

} // namespace velk::gfx::mesh
