/*
 * Holds the out-of-line Mesh constructors and setters, and MeshPart's set and setFrom; drawing is
 * inline in the header. The setters narrow span sizes to int32 before handing them to the buffers,
 * and render chooses an index or vertex count and passes it to renderRange.
 */
#include "velk/gfx/mesh.h"

#include "velk/error.h"
#include "velk/gfx/shader.h"
#include "velk/platform/gl.h"

#include <cstdint>
#include <utility>

namespace velk::gfx::mesh {

namespace gl = velk::platform::gl;

// Wraps the list in a shared layout so both constructors build the buffers one way.
Mesh::Mesh(bool isStatic, int32_t maxVertices, int32_t maxIndices, buffers::VertexAttributes attributes)
    : Mesh(isStatic, maxVertices, maxIndices,
           std::make_shared<const buffers::VertexAttributes>(std::move(attributes))) {}

Mesh::Mesh(bool isStatic, int32_t maxVertices, int32_t maxIndices,
           std::shared_ptr<const buffers::VertexAttributes> attributes)
    : vertices_(isStatic, maxVertices, std::move(attributes)), indices_(isStatic, maxIndices) {}

void Mesh::setVertices(std::span<const float> vertices) {
    // The span size is a size_t: without this check, a span of more than INT32_MAX floats would
    // wrap negative in the cast.
    check(vertices.size() <= static_cast<std::size_t>(INT32_MAX), "too many vertex floats");
    vertices_.setVertices(vertices, 0, static_cast<int32_t>(vertices.size()));
}

void Mesh::setVerticesRange(std::span<const float> vertices, int32_t offset, int32_t count) {
    // Unlike setVertices, offset and count reach the buffer unchecked here.
    vertices_.setVertices(vertices, offset, count);
}

void Mesh::setIndices(std::span<const int16_t> indices) {
    check(indices.size() <= static_cast<std::size_t>(INT32_MAX), "too many indices");
    indices_.setIndices(indices, 0, static_cast<int32_t>(indices.size()));
}

void Mesh::render(shader::ShaderProgram& shader, int32_t primitiveType) {
    // Tested on capacity, not content: a mesh made for 6 indices with none set yet gets count 0,
    // so renderRange makes no OpenGL call.
    const int32_t count = indices_.getNumMaxIndices() > 0 ? getNumIndices() : getNumVertices();
    renderRange(shader, primitiveType, 0, count, autoBind);
}

void MeshPart::set(std::string id_, std::shared_ptr<Mesh> mesh_, int32_t offset_, int32_t size_,
                   int32_t primitiveType_) {
    id = std::move(id_);
    mesh = std::move(mesh_);
    offset = offset_;
    size = size_;
    primitiveType = primitiveType_;
    // These are the values a default-constructed MeshPart holds.
    center = math::Vec3();
    halfExtents = math::Vec3();
    radius = -1.0f;
}

MeshPart& MeshPart::setFrom(const MeshPart& other) {
    *this = other;
    return *this;
}

} // namespace velk::gfx::mesh
