#include "velk/gfx/mesh.h"

#include "velk/error.h"
#include "velk/gfx/shader.h"
#include "velk/platform/gl.h"

#include <cstdint>
#include <utility>

namespace velk::gfx::mesh {

namespace gl = velk::platform::gl;

Mesh::Mesh(bool isStatic, int32_t maxVertices, int32_t maxIndices, buffers::VertexAttributes attributes)
    : Mesh(isStatic, maxVertices, maxIndices,
           std::make_shared<const buffers::VertexAttributes>(std::move(attributes))) {}

Mesh::Mesh(bool isStatic, int32_t maxVertices, int32_t maxIndices,
           std::shared_ptr<const buffers::VertexAttributes> attributes)
    : vertices_(isStatic, maxVertices, std::move(attributes)), indices_(isStatic, maxIndices) {}

void Mesh::bind(shader::ShaderProgram& shader, std::span<const int32_t> locations) {
    vertices_.bind(shader, locations);
    if (indices_.getNumIndices() > 0) indices_.bind();
}

void Mesh::unbind(shader::ShaderProgram& shader, std::span<const int32_t> locations) {
    vertices_.unbind(shader, locations);
    if (indices_.getNumIndices() > 0) indices_.unbind();
}

void Mesh::setVertices(std::span<const float> vertices) {
    check(vertices.size() <= static_cast<std::size_t>(INT32_MAX), "too many vertex floats");
    vertices_.setVertices(vertices, 0, static_cast<int32_t>(vertices.size()));
}

void Mesh::setVerticesRange(std::span<const float> vertices, int32_t offset, int32_t count) {
    vertices_.setVertices(vertices, offset, count);
}

void Mesh::setIndices(std::span<const int16_t> indices) {
    check(indices.size() <= static_cast<std::size_t>(INT32_MAX), "too many indices");
    indices_.setIndices(indices, 0, static_cast<int32_t>(indices.size()));
}

void Mesh::render(shader::ShaderProgram& shader, int32_t primitiveType) {
    const int32_t count = indices_.getNumMaxIndices() > 0 ? getNumIndices() : getNumVertices();
    renderRange(shader, primitiveType, 0, count, autoBind);
}

void Mesh::renderRange(shader::ShaderProgram& shader, int32_t primitiveType, int32_t offset, int32_t count,
                       bool bindAround) {
    if (count == 0) return;
    // Checked whether or not the mesh is bound here: a disposed index buffer would have OpenGL read
    // the indices from client memory.
    if (indices_.getNumIndices() > 0) indices_.checkNotDisposed();
    if (bindAround) bind(shader);
    const auto mode = static_cast<GLenum>(primitiveType);
    if (indices_.getNumIndices() > 0) {
        const auto byteOffset = static_cast<std::uintptr_t>(static_cast<uint32_t>(offset)) * sizeof(int16_t);
        gl::glDrawElements(mode, count, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(byteOffset));
    } else {
        gl::glDrawArrays(mode, offset, count);
    }
    if (bindAround) unbind(shader);
}

void MeshPart::set(std::string id_, std::shared_ptr<Mesh> mesh_, int32_t offset_, int32_t size_,
                   int32_t primitiveType_) {
    id = std::move(id_);
    mesh = std::move(mesh_);
    offset = offset_;
    size = size_;
    primitiveType = primitiveType_;
    center = math::Vec3();
    halfExtents = math::Vec3();
    radius = -1.0f;
}

MeshPart& MeshPart::setFrom(const MeshPart& other) {
    *this = other;
    return *this;
}

void MeshPart::render(shader::ShaderProgram& shader, bool autoBind) {
    check(mesh != nullptr, "object shouldn't be null");
    mesh->renderRange(shader, primitiveType, offset, size, autoBind);
}

} // namespace velk::gfx::mesh
