/*
 * Implements the vertex and index buffers declared in the header. Each keeps its data in a memory
 * copy, marks it dirty on every change and sends it to OpenGL with glBufferData: at the next bind,
 * or at once while it is already bound. A vertex buffer also owns a vertex-array object.
 * setUpAttributes records the shader locations that object was set up with, and a later bind
 * reuses them while the program's serial and attribute-cache version are unchanged. dispose
 * deletes the names and makes bind raise until invalidate generates new ones and marks the data
 * dirty. Moves hand the names over and leave the source marked disposed.
 */
#include "velk/gfx/buffers.h"

#include "velk/error.h"
#include "velk/gfx/shader.h"
#include "velk/platform/gl.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <utility>

namespace velk::gfx::buffers {

namespace {

namespace gl = velk::platform::gl;

// Fails the range check unless [offset, offset + count) lies inside a source of `size` elements.
void checkSourceRange(int32_t offset, int32_t count, std::size_t size) {
    // Both values are widened to size_t before the addition, so two large int32 values cannot
    // overflow it. The message names the last index asked for, computed in 64 bits. Example:
    // offset 4, count 3 and size 6 give 7 > 6, and "6" is reported. A count of 0 with offset equal
    // to size passes, because it is an empty range at the end.
    if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > size)
        [[unlikely]]
        raiseRange(std::to_string(static_cast<int64_t>(offset) + count - 1), size);
}

// The usage hint passed to every glBufferData of the buffer; it is fixed at construction.
int32_t usageHint(bool isStatic) { return isStatic ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW; }

// Generates one name per call; neither this nor generateVertexArray below binds or uploads
// anything.
GLuint generateBuffer() {
    GLuint name = 0;
    gl::glGenBuffers(1, &name);
    return name;
}

GLuint generateVertexArray() {
    GLuint name = 0;
    gl::glGenVertexArrays(1, &name);
    return name;
}

// Deletes `name` when there is one and a table to delete it with; `name` is 0 afterwards.
void deleteBuffer(uint32_t& name) noexcept {
    // Without a loaded entry-point table nothing is deleted, but the name is still zeroed, so
    // later calls for the same name do nothing.
    if (name != 0 && gl::isLoaded(&gl::Table::glDeleteBuffers)) gl::glDeleteBuffers(1, &name);
    name = 0;
}

void deleteVertexArray(uint32_t& name) noexcept {
    if (name != 0 && gl::isLoaded(&gl::Table::glDeleteVertexArrays)) gl::glDeleteVertexArrays(1, &name);
    name = 0;
}

// `to` becomes a copy of `from`, which may be a range of `to` itself (getBufferRef hands it out).
template <class T>
void assignFrom(std::vector<T>& to, std::span<const T> from) {
    // std::less gives a total order even over pointers into unrelated arrays, where a plain <
    // would not. This makes the containment test well defined.
    const std::less<const T*> before;
    // Only a source that starts inside `to`'s storage needs the temporary copy. assign from its
    // own elements could read storage that it overwrites or frees while reallocating.
    const bool inside = !to.empty() && !from.empty() && !before(from.data(), to.data()) &&
                        before(from.data(), to.data() + to.size());
    if (inside)
        to = std::vector<T>(from.begin(), from.end());
    else
        to.assign(from.begin(), from.end());
}

template <class T>
GLsizeiptr byteSize(const std::vector<T>& v) {
    // Size in bytes for glBufferData; for example, 18 floats give 72 bytes.
    return static_cast<GLsizeiptr>(v.size() * sizeof(T));
}

} // namespace

VertexBuffer::VertexBuffer(bool isStatic, int32_t numVertices,
                           std::shared_ptr<const VertexAttributes> attributes)
    : attributes_(std::move(attributes)), isStatic_(isStatic), usage_(usageHint(isStatic)) {
    check(attributes_ != nullptr, "object shouldn't be null");
    layoutSignature_ = attributes_->signature();
    const int32_t vertexSize = attributes_->vertexSize();
    // The memory copy is counted in floats, so a vertex must span whole floats. Example: position
    // plus normal gives 24 bytes, 6 floats per vertex, and 3 vertices need 18 floats.
    check(vertexSize > 0 && vertexSize % 4 == 0, "vertex size must be a positive multiple of 4 bytes");
    check(numVertices >= 0, "vertex count must not be negative");
    buffer_.assign(static_cast<std::size_t>(numVertices) * static_cast<std::size_t>(vertexSize / 4),
                   std::numeric_limits<float>::quiet_NaN());
    // isDirty_ keeps its default false here, so a bind before any setVertices uploads nothing.
    bufferHandle_ = generateBuffer();
    vaoHandle_ = generateVertexArray();
}

int32_t VertexBuffer::getNumVertices() const noexcept {
    // Integer division drops a partial vertex: 20 floats at 6 per vertex count as 3 vertices.
    return static_cast<int32_t>(buffer_.size() / static_cast<std::size_t>(attributes_->vertexSize() / 4));
}

void VertexBuffer::setVertices(std::span<const float> vertices, int32_t offset, int32_t count) {
    // The whole memory copy is replaced by the sub-range, so its size becomes `count` floats.
    // Example: offset 6 and count 12 on 18 floats leave 2 vertices of 6 floats.
    checkSourceRange(offset, count, vertices.size());
    // The flag is set before the copy, so the buffer stays marked changed even if the copy throws.
    isDirty_ = true;
    assignFrom(buffer_, vertices.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count)));
    // While bound, no later bind would send the data, so it goes now.
    if (isBound_) upload();
}

void VertexBuffer::upload() {
    // glBufferData acts on the buffer bound to the target, so this buffer is bound first.
    gl::glBindBuffer(GL_ARRAY_BUFFER, bufferHandle_);
    gl::glBufferData(GL_ARRAY_BUFFER, byteSize(buffer_), buffer_.data(), static_cast<GLenum>(usage_));
    isDirty_ = false;
}

// The layout pointer is shared, not taken. The names are exchanged for 0, so the source's
// destructor deletes nothing, and the source counts as disposed.
VertexBuffer::VertexBuffer(VertexBuffer&& other) noexcept
    : attributes_(other.attributes_), layoutSignature_(other.layoutSignature_),
      bufferHandle_(std::exchange(other.bufferHandle_, 0)), isStatic_(other.isStatic_), usage_(other.usage_),
      isDirty_(other.isDirty_), isBound_(std::exchange(other.isBound_, false)),
      vaoHandle_(std::exchange(other.vaoHandle_, 0)), buffer_(std::move(other.buffer_)),
      cachedLocations_(std::move(other.cachedLocations_)),
      checkedProgram_(std::exchange(other.checkedProgram_, 0)),
      checkedCacheVersion_(other.checkedCacheVersion_), disposed_(std::exchange(other.disposed_, true)) {
    // A moved-from vector has an unspecified state; clearing it gives the source no recorded
    // set-up.
    other.cachedLocations_.clear();
}

VertexBuffer& VertexBuffer::operator=(VertexBuffer&& other) noexcept {
    if (this != &other) {
        // The names this object owns now are deleted before it takes over the other's; otherwise
        // they would stay allocated with nothing referring to them.
        releaseNames();
        attributes_ = other.attributes_;
        layoutSignature_ = other.layoutSignature_;
        bufferHandle_ = std::exchange(other.bufferHandle_, 0);
        isStatic_ = other.isStatic_;
        usage_ = other.usage_;
        isDirty_ = other.isDirty_;
        isBound_ = std::exchange(other.isBound_, false);
        vaoHandle_ = std::exchange(other.vaoHandle_, 0);
        buffer_ = std::move(other.buffer_);
        cachedLocations_ = std::move(other.cachedLocations_);
        other.cachedLocations_.clear();
        checkedProgram_ = std::exchange(other.checkedProgram_, 0);
        checkedCacheVersion_ = other.checkedCacheVersion_;
        disposed_ = std::exchange(other.disposed_, true);
    }
    return *this;
}

void VertexBuffer::releaseNames() noexcept {
    deleteVertexArray(vaoHandle_);
    deleteBuffer(bufferHandle_);
}

void VertexBuffer::dispose() noexcept {
    // A second call returns here, so names taken over or generated since are not touched twice.
    if (disposed_) return;
    releaseNames();
    isBound_ = false;
    isDirty_ = true; // new names from invalidate get the vertices again
    // The recorded locations belonged to the deleted vertex-array object.
    cachedLocations_.clear();
    checkedProgram_ = 0;
    disposed_ = true;
}

void VertexBuffer::raiseDisposed() { throw Exception("vertex buffer used after dispose"); }

void VertexBuffer::bindSlow(shader::ShaderProgram& shader, std::span<const int32_t> locations) {
    checkNotDisposed();
    // The vertex-array object must be bound before the attribute set-up, because that set-up is
    // recorded into whichever object is bound.
    gl::glBindVertexArray(vaoHandle_);
    setUpAttributes(shader, locations);
    if (isDirty_) upload();
    isBound_ = true;
}

void VertexBuffer::setUpAttributes(shader::ShaderProgram& shader, std::span<const int32_t> locations) {
    const VertexAttributes& layout = *attributes_;
    const auto n = static_cast<std::size_t>(layout.size());

    // `holds` starts as "there is a record"; the checks below may clear it.
    bool holds = !cachedLocations_.empty();
    if (holds) {
        if (locations.empty()) {
            // The program's answers cannot have changed since they last matched.
            if (checkedProgram_ == shader.serial() && checkedCacheVersion_ == shader.attributeCacheVersion())
                return;
            // The program is asked again per attribute, in layout order, and compared with the
            // record; the first difference forces a new set-up.
            std::size_t i = 0;
            for (const VertexAttribute& attribute : layout) {
                if (shader.getAttributeLocation(attribute.alias) != cachedLocations_[i++]) {
                    holds = false;
                    break;
                }
            }
        } else {
            // Caller locations are compared element by element; a different length also fails.
            holds = std::ranges::equal(locations, cachedLocations_);
        }
    }
    // The record still describes the object, so only the check stamps are renewed.
    if (holds) {
        rememberCheck(shader, locations);
        return;
    }

    // Binding this array buffer first makes the attribute arrays set up below refer to it.
    gl::glBindBuffer(GL_ARRAY_BUFFER, bufferHandle_);
    // Arrays enabled for the old locations are disabled, so a location the new program no longer
    // feeds is not left reading this buffer.
    for (const int32_t location : cachedLocations_)
        if (location >= 0) shader.disableVertexAttributeAt(location);
    cachedLocations_.resize(n);
    std::size_t i = 0;
    for (const VertexAttribute& attribute : layout) {
        const int32_t location =
            locations.empty() ? shader.getAttributeLocation(attribute.alias) : at(locations, i);
        cachedLocations_[i++] = location;
        // A negative location means the program does not use the attribute. It is recorded but not
        // enabled.
        if (location < 0) continue;
        shader.enableVertexAttribute(location);
        // The stride is the whole vertex size, because the vertices are interleaved.
        shader.setVertexAttribute(location, attribute.numComponents, attribute.type, attribute.normalized,
                                  layout.vertexSize(), attribute.offset);
    }
    rememberCheck(shader, locations);
}

void VertexBuffer::rememberCheck(const shader::ShaderProgram& shader, std::span<const int32_t> locations) {
    // Locations given by the caller say nothing about the program's own answers.
    checkedProgram_ = locations.empty() ? shader.serial() : 0;
    checkedCacheVersion_ = shader.attributeCacheVersion();
}

void VertexBuffer::invalidate() {
    // The old names are not deleted; the object becomes bindable again and the next bind
    // re-uploads and sets up the new vertex-array object.
    bufferHandle_ = generateBuffer();
    vaoHandle_ = generateVertexArray();
    isDirty_ = true;
    // The new vertex-array object has no attribute arrays yet.
    cachedLocations_.clear();
    checkedProgram_ = 0;
    disposed_ = false;
}

IndexBuffer::IndexBuffer(bool isStatic, int32_t maxIndices)
    : usage_(usageHint(isStatic)), empty_(maxIndices == 0) {
    check(maxIndices >= 0, "index count must not be negative");
    buffer_.assign(empty_ ? 1u : static_cast<std::size_t>(maxIndices), int16_t{0});
    bufferHandle_ = generateBuffer();
}

// The source is left dirty and disposed, with name 0, so its destructor deletes nothing.
IndexBuffer::IndexBuffer(IndexBuffer&& other) noexcept
    : buffer_(std::move(other.buffer_)), bufferHandle_(std::exchange(other.bufferHandle_, 0)),
      isDirty_(std::exchange(other.isDirty_, true)), isBound_(std::exchange(other.isBound_, false)),
      usage_(other.usage_), empty_(other.empty_), disposed_(std::exchange(other.disposed_, true)) {}

IndexBuffer& IndexBuffer::operator=(IndexBuffer&& other) noexcept {
    if (this != &other) {
        // dispose deletes this object's own name first; it returns at once if the object is
        // already disposed.
        dispose();
        buffer_ = std::move(other.buffer_);
        bufferHandle_ = std::exchange(other.bufferHandle_, 0);
        isDirty_ = std::exchange(other.isDirty_, true);
        isBound_ = std::exchange(other.isBound_, false);
        usage_ = other.usage_;
        empty_ = other.empty_;
        disposed_ = std::exchange(other.disposed_, true);
    }
    return *this;
}

void IndexBuffer::setIndices(std::span<const int16_t> indices, int32_t offset, int32_t count) {
    // setIndices follows the same rules as setVertices: range check, dirty flag set first,
    // own-range copy, immediate upload while bound.
    checkSourceRange(offset, count, indices.size());
    isDirty_ = true;
    assignFrom(buffer_, indices.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count)));
    if (isBound_) upload();
}

void IndexBuffer::upload() {
    gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, bufferHandle_);
    gl::glBufferData(GL_ELEMENT_ARRAY_BUFFER, byteSize(buffer_), buffer_.data(), static_cast<GLenum>(usage_));
    isDirty_ = false;
}

void IndexBuffer::raiseDisposed() { throw Exception("index buffer used after dispose"); }

// When a vertex-array object is bound, binding the element array buffer also records it in that
// object.
void IndexBuffer::bindSlow() {
    checkNotDisposed();
    gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, bufferHandle_);
    if (isDirty_) {
        gl::glBufferData(GL_ELEMENT_ARRAY_BUFFER, byteSize(buffer_), buffer_.data(),
                         static_cast<GLenum>(usage_));
        isDirty_ = false;
    }
    isBound_ = true;
}

void IndexBuffer::invalidate() {
    // Only a new name is generated; the memory copy is kept and uploaded at the next bind.
    bufferHandle_ = generateBuffer();
    isDirty_ = true;
    disposed_ = false;
}

void IndexBuffer::dispose() noexcept {
    if (disposed_) return;
    // No glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0) first: that would take the index buffer of whatever
    // vertex array is bound, another mesh's perhaps. Deleting detaches this buffer where it is bound.
    deleteBuffer(bufferHandle_);
    isBound_ = false;
    isDirty_ = true; // a new name from invalidate gets the indices again
    disposed_ = true;
}

} // namespace velk::gfx::buffers
