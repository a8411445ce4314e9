/*
 * Builds one GLSL program per ShaderProgram: the constructor splices this thread's prefix into
 * each source after any #version line, then compiles both stages and links them. When that
 * succeeds, it reads every active attribute and uniform into name-keyed caches. A failed build
 * writes to logText_ instead of raising, and leaves program and shader names at 0 or -1 for
 * dispose to reset. Later lookups go through the fetch methods, which ask OpenGL on a cache miss
 * and store its answer; the by-name setters find their location the same way. The move operations
 * and dispose keep one owner for each GL object, and every new or moved-from object draws a fresh
 * serial.
 */
#include "velk/gfx/shader.h"

#include "velk/error.h"
#include "velk/platform/gl.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <utility>

namespace velk::gfx::shader {

namespace gl = velk::platform::gl;

namespace {

// Where the source's "#version" directive starts when only white space and comments stand before
// it; npos when it has none there.
std::size_t versionDirective(std::string_view source) {
    // Scans forward past blanks, line comments and block comments. For "  // c\n#version 330" the
    // comment is skipped to its newline at 6, the next non-blank is at 7, and 7 is returned.
    std::size_t at = 0;
    for (;;) {
        // The scan stops at the first character that is not white space, so a directive indented
        // with spaces or tabs is still found.
        at = source.find_first_not_of(" \t\r\n\v\f", at);
        if (at == std::string_view::npos) return at;
        const std::string_view rest = source.substr(at);
        if (rest.starts_with("//")) {
            // A line comment with no newline after it leaves npos, which the check at the loop's
            // end returns at once.
            at = source.find('\n', at);
        } else if (rest.starts_with("/*")) {
            at = source.find("*/", at + 2);
            if (at != std::string_view::npos) at += 2;
        } else {
            break;
        }
        if (at == std::string_view::npos) return at;
    }
    // Blanks are allowed between '#' and the word, so "#  version 330" is accepted as well.
    const std::size_t word = source.find_first_not_of(" \t", at + 1);
    if (source[at] != '#' || word == std::string_view::npos || !source.substr(word).starts_with("version"))
        return std::string_view::npos;
    return at;
}

// `prefix` put in front of `source`, or right after its "#version" line when it has one: the version
// directive must stay the first thing the compiler sees but white space and comments.
std::string withPrefix(std::string_view source, const std::string& prefix) {
    // With no prefix the source is returned unchanged, so the scan is skipped.
    if (prefix.empty()) return std::string(source);
    const std::size_t start = versionDirective(source);
    if (start != std::string_view::npos) {
        const std::size_t lineEnd = source.find('\n', start);
        // When the version line ends the file, a newline is added so the prefix starts on a line
        // of its own.
        if (lineEnd == std::string_view::npos) return std::string(source) + "\n" + prefix;
        std::string result;
        result.reserve(source.size() + prefix.size());
        // With "#version 330\nvoid main(){}" and prefix "#define X\n" this gives "#version
        // 330\n#define X\nvoid main(){}".
        result.append(source.substr(0, lineEnd + 1)).append(prefix).append(source.substr(lineEnd + 1));
        return result;
    }
    std::string result;
    result.reserve(source.size() + prefix.size());
    result.append(prefix).append(source);
    return result;
}

// Reads an information log of `length` bytes (as GL reports it, terminator included) through
// `fetch(bufferSize, &written, buffer)`, without the terminator.
template <class Fetch>
std::string readInfoLog(GLint length, Fetch fetch) {
    // A zero or negative length gives an empty log, and GL is not called.
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    fetch(length, &written, text.data());
    // Dropping the terminator: with length 5, up to 4 characters are kept even if the driver
    // reports more written; a negative count keeps none.
    text.resize(static_cast<std::size_t>(std::clamp<GLsizei>(written, 0, length - 1)));
    return text;
}


// The queries that list a linked program's active attributes or its active uniforms.
struct ActiveKind {
    // Two GL parameter names, used with glGetProgramiv to read the count and the longest name
    // length.
    GLenum count;
    GLenum maxLength;
    void (*describe)(GLuint program, GLuint index, GLsizei bufSize, GLsizei* length, GLint* size,
                     GLenum* type, GLchar* name);
    GLint (*location)(GLuint program, const GLchar* name);
};
constexpr ActiveKind kActiveAttributes{GL_ACTIVE_ATTRIBUTES, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH,
                                       &gl::glGetActiveAttrib, &gl::glGetAttribLocation};
constexpr ActiveKind kActiveUniforms{GL_ACTIVE_UNIFORMS, GL_ACTIVE_UNIFORM_MAX_LENGTH,
                                     &gl::glGetActiveUniform, &gl::glGetUniformLocation};

// Caches name, location, type and size of every active variable of one kind. The name buffer is
// sized from the program's longest name, so no name is cut.
template <class Locations, class Types, class Sizes>
void fetchActive(GLuint program, const ActiveKind& kind, Locations& locations, Types& types, Sizes& sizes,
                 std::vector<std::string>& names) {
    GLint count = 0;
    gl::glGetProgramiv(program, kind.count, &count);
    // A negative count from GL is treated as zero, so the names vector is never sized from a
    // negative value.
    count = std::max<GLint>(count, 0);
    names.resize(static_cast<std::size_t>(count));
    if (count == 0) return;
    GLint maxLength = 0;
    gl::glGetProgramiv(program, kind.maxLength, &maxLength);
    // The buffer holds at least one element, so bufferSize - 1 below is never negative.
    std::vector<GLchar> buffer(static_cast<std::size_t>(std::max<GLint>(maxLength, 1)));
    const auto bufferSize = static_cast<GLsizei>(buffer.size());
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        kind.describe(program, static_cast<GLuint>(i), bufferSize, &length, &size, &type, buffer.data());
        // The reported length is clamped to the buffer, so a wrong length cannot read past it.
        std::string name(buffer.data(),
                         static_cast<std::size_t>(std::clamp<GLsizei>(length, 0, bufferSize - 1)));
        // insert_or_assign lets a name that repeats overwrite its earlier entry instead of
        // failing.
        locations.insert_or_assign(name, kind.location(program, name.c_str()));
        types.insert_or_assign(name, type);
        sizes.insert_or_assign(name, size);
        names[static_cast<std::size_t>(i)] = std::move(name);
    }
}

} // namespace

namespace {
// Serials start at 1 and only go up. A relaxed increment is enough because only uniqueness
// matters, not ordering with other memory.
std::uint64_t nextSerial() noexcept {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Deletes a shader object `name` (when it is one and a table is loaded); `name` is 0 afterwards.
void deleteShader(std::int32_t& name) noexcept {
    // Only positive names are deleted: 0 means none and -1 means a failed stage, and neither is a
    // live object.
    if (name > 0 && gl::isLoaded(&gl::Table::glDeleteShader)) gl::glDeleteShader(static_cast<GLuint>(name));
    // The name becomes 0 even when no table is loaded, so a later call does not try again.
    if (name > 0) name = 0;
}
} // namespace

// Handles and compiled_ are exchanged rather than copied, so only one object ever deletes the GL
// program and shaders.
ShaderProgram::ShaderProgram(ShaderProgram&& other) noexcept
    : logText_(std::move(other.logText_)), compiled_(std::exchange(other.compiled_, false)),
      uniforms_(std::move(other.uniforms_)), uniformTypes_(std::move(other.uniformTypes_)),
      uniformSizes_(std::move(other.uniformSizes_)), uniformNames_(std::move(other.uniformNames_)),
      attributes_(std::move(other.attributes_)), attributeTypes_(std::move(other.attributeTypes_)),
      attributeSizes_(std::move(other.attributeSizes_)), attributeNames_(std::move(other.attributeNames_)),
      program_(std::exchange(other.program_, 0)),
      vertexShaderHandle_(std::exchange(other.vertexShaderHandle_, 0)),
      fragmentShaderHandle_(std::exchange(other.fragmentShaderHandle_, 0)),
      vertexShaderSource_(std::move(other.vertexShaderSource_)),
      fragmentShaderSource_(std::move(other.fragmentShaderSource_)),
      serial_(std::exchange(other.serial_, nextSerial())),
      attributeCacheVersion_(other.attributeCacheVersion_) {
    // The moved-from program answers "no such name" for everything.
    other.uniforms_.clear();
    // A moved-from unordered_map is in an unspecified state; clearing it makes every lookup on
    // `other` miss and return -1.
    other.attributes_.clear();
}

ShaderProgram& ShaderProgram::operator=(ShaderProgram&& other) noexcept {
    if (this != &other) {
        // The GL objects this object owns are deleted first, or they would have no owner after the
        // assignment.
        dispose();
        logText_ = std::move(other.logText_);
        compiled_ = std::exchange(other.compiled_, false);
        uniforms_ = std::move(other.uniforms_);
        uniformTypes_ = std::move(other.uniformTypes_);
        uniformSizes_ = std::move(other.uniformSizes_);
        uniformNames_ = std::move(other.uniformNames_);
        attributes_ = std::move(other.attributes_);
        attributeTypes_ = std::move(other.attributeTypes_);
        attributeSizes_ = std::move(other.attributeSizes_);
        attributeNames_ = std::move(other.attributeNames_);
        program_ = std::exchange(other.program_, 0);
        vertexShaderHandle_ = std::exchange(other.vertexShaderHandle_, 0);
        fragmentShaderHandle_ = std::exchange(other.fragmentShaderHandle_, 0);
        vertexShaderSource_ = std::move(other.vertexShaderSource_);
        fragmentShaderSource_ = std::move(other.fragmentShaderSource_);
        // This object's old serial named the program just deleted; it is never used again.
        serial_ = std::exchange(other.serial_, nextSerial());
        // The cache version goes with the caches it describes; with the new serial, a consumer
        // keyed on (serial, version) cannot confuse the two objects.
        attributeCacheVersion_ = other.attributeCacheVersion_;
        other.uniforms_.clear();
        other.attributes_.clear();
    }
    return *this;
}

void ShaderProgram::dispose() noexcept {
    // The program is deleted before its shaders; the program's deletion happens only while the
    // entry-point table is loaded.
    if (program_ > 0 && gl::isLoaded(&gl::Table::glDeleteProgram))
        gl::glDeleteProgram(static_cast<GLuint>(program_));
    deleteShader(vertexShaderHandle_);
    deleteShader(fragmentShaderHandle_);
    // A -1 left by a failed build names nothing to delete (the failure deleted what it made); a
    // disposed program's names are 0 all the same.
    program_ = 0;
    vertexShaderHandle_ = 0;
    fragmentShaderHandle_ = 0;
    compiled_ = false;
}

ShaderProgram::ShaderProgram(std::string_view vertexShader, std::string_view fragmentShader)
    : serial_(nextSerial()) {
    // Empty sources are rejected before any GL call, so no object is created for them.
    check(!vertexShader.empty(), "vertex shader must not be empty");
    check(!fragmentShader.empty(), "fragment shader must not be empty");
    // The prefixed text is stored and compiled, so vertexShaderSource() shows exactly what the
    // compiler saw.
    vertexShaderSource_ = withPrefix(vertexShader, prependVertexCode);
    fragmentShaderSource_ = withPrefix(fragmentShader, prependFragmentCode);
    compileShaders(vertexShaderSource_, fragmentShaderSource_);
    // The caches are filled only for a linked program; a failed build keeps them empty.
    if (isCompiled()) {
        fetchAttributes();
        fetchUniforms();
    }
}

void ShaderProgram::compileShaders(const std::string& vertexShader, const std::string& fragmentShader) {
    vertexShaderHandle_ = loadShader(GL_VERTEX_SHADER, vertexShader);
    // Compiled also when the vertex shader failed, so that both failures reach the log.
    fragmentShaderHandle_ = loadShader(GL_FRAGMENT_SHADER, fragmentShader);
    // The && chain short-circuits: the program is created and linked only when both stages
    // compiled. If either stage fails, program_ keeps its value of 0; a failed create or link sets
    // it to -1.
    compiled_ = vertexShaderHandle_ != -1 && fragmentShaderHandle_ != -1 &&
                (program_ = linkProgram(createProgram())) != -1;
    if (!compiled_) {
        // A stage that compiled is of no use alone, nor are both without a linked program.
        deleteShader(vertexShaderHandle_);
        deleteShader(fragmentShaderHandle_);
    }
}

std::int32_t ShaderProgram::loadShader(std::uint32_t type, const std::string& source) {
    const GLuint shader = gl::glCreateShader(type);
    // A failed glCreateShader returns -1 without adding anything to the log.
    if (shader == 0) return -1;
    // The length goes to GL as a GLint, so a longer source would overflow the cast below.
    check(source.size() <= static_cast<std::size_t>(INT_MAX), "shader source too long");
    const GLchar* text = source.data();
    const auto length = static_cast<GLint>(source.size());
    gl::glShaderSource(shader, 1, &text, &length);
    gl::glCompileShader(shader);
    GLint status = 0;
    gl::glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    // A successful stage returns its GL name, which stays owned by this object until dispose.
    if (status != 0) return static_cast<std::int32_t>(shader);

    GLint logLength = 0;
    gl::glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    const std::string info = readInfoLog(logLength, [shader](GLsizei size, GLsizei* written, GLchar* buffer) {
        gl::glGetShaderInfoLog(shader, size, written, buffer);
    });
    // Logs of both failing stages are appended in turn, vertex first.
    logText_ += type == GL_VERTEX_SHADER ? "Vertex shader\n" : "Fragment shader:\n";
    logText_ += info;
    // The failed shader object is deleted at once, so the -1 returned owns nothing.
    gl::glDeleteShader(shader);
    return -1;
}

std::int32_t ShaderProgram::createProgram() {
    const GLuint program = gl::glCreateProgram();
    return program == 0 ? -1 : static_cast<std::int32_t>(program);
}

std::int32_t ShaderProgram::linkProgram(std::int32_t program) {
    // A -1 from createProgram passes straight through, so a failed create looks like a failed
    // link.
    if (program == -1) return -1;
    const auto name = static_cast<GLuint>(program);
    // Both handles are positive here, because compileShaders calls this only after both stages
    // compiled.
    gl::glAttachShader(name, static_cast<GLuint>(vertexShaderHandle_));
    gl::glAttachShader(name, static_cast<GLuint>(fragmentShaderHandle_));
    gl::glLinkProgram(name);
    GLint status = 0;
    gl::glGetProgramiv(name, GL_LINK_STATUS, &status);
    if (status != 0) return program;

    GLint logLength = 0;
    gl::glGetProgramiv(name, GL_INFO_LOG_LENGTH, &logLength);
    // The link log replaces logText_, which is still empty because both compiles succeeded.
    logText_ = readInfoLog(logLength, [name](GLsizei size, GLsizei* written, GLchar* buffer) {
        gl::glGetProgramInfoLog(name, size, written, buffer);
    });
    if (logText_.empty()) logText_ = "Program link failed without an information log";
    gl::glDeleteProgram(name); // its shaders are deleted by the caller
    return -1;
}

void ShaderProgram::fetchAttributes() {
    fetchActive(static_cast<GLuint>(program_), kActiveAttributes, attributes_, attributeTypes_,
                attributeSizes_, attributeNames_);
}

void ShaderProgram::fetchUniforms() {
    fetchActive(static_cast<GLuint>(program_), kActiveUniforms, uniforms_, uniformTypes_, uniformSizes_,
                uniformNames_);
}

void ShaderProgram::setVertexAttribute(std::int32_t location, std::int32_t size, std::int32_t type,
                                       bool normalize, std::int32_t stride, std::int32_t offset) {
    // With a vertex buffer bound, GL reads the last argument as a byte offset into it, so the
    // integer is cast to a pointer.
    gl::glVertexAttribPointer(static_cast<GLuint>(location), size, static_cast<GLenum>(type),
                              normalize ? GL_TRUE : GL_FALSE, stride,
                              reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offset)));
}

void ShaderProgram::enableVertexAttribute(std::int32_t location) {
    gl::glEnableVertexAttribArray(static_cast<GLuint>(location));
}

void ShaderProgram::disableVertexAttribute(std::string_view name) {
    // Going through the fetch method can add the name to the cache and bump
    // attributeCacheVersion_.
    const std::int32_t location = fetchAttributeLocation(name);
    if (location == -1) return;
    gl::glDisableVertexAttribArray(static_cast<GLuint>(location));
}

void ShaderProgram::disableVertexAttributeAt(std::int32_t location) {
    gl::glDisableVertexAttribArray(static_cast<GLuint>(location));
}

std::int32_t ShaderProgram::getAttributeLocation(std::string_view name) const {
    const auto found = attributes_.find(name);
    return found == attributes_.end() ? -1 : found->second;
}

std::int32_t ShaderProgram::fetchAttributeLocation(std::string_view name) {
    // The lookup takes a string_view with no temporary string, thanks to NameMap's transparent
    // hash and equality.
    if (const auto found = attributes_.find(name); found != attributes_.end()) return found->second;
    std::string key(name);
    // A copy ending in NUL is needed because glGetAttribLocation takes a C string.
    const GLint location = gl::glGetAttribLocation(static_cast<GLuint>(program_), key.c_str());
    attributes_.emplace(std::move(key), location);
    // Every new cache entry, -1 included, changes the version, so holders of an old (serial,
    // version) pair know to read locations again.
    ++attributeCacheVersion_;
    return location;
}

void ShaderProgram::bind() { gl::glUseProgram(static_cast<GLuint>(program_)); }

void ShaderProgram::end() { gl::glUseProgram(0); }

std::int32_t ShaderProgram::fetchUniformLocation(std::string_view name, bool pedanticLookup) {
    if (const auto found = uniforms_.find(name); found != uniforms_.end()) return found->second;
    std::string key(name);
    const GLint location = gl::glGetUniformLocation(static_cast<GLuint>(program_), key.c_str());
    // The throw happens before the emplace, so a missing uniform is asked about again on the next
    // pedantic lookup.
    if (location == -1 && pedanticLookup) throw Exception("no uniform with name '" + key + "' in shader");
    // In non-pedantic mode a -1 is cached, and GL ignores uniform calls made at location -1.
    uniforms_.emplace(std::move(key), location);
    return location;
}

std::int32_t ShaderProgram::fetchUniformLocation(std::string_view name) {
    // The argument here is the thread-local setting, not a member of the object.
    return fetchUniformLocation(name, pedantic);
}

void ShaderProgram::setUniformi(std::string_view name, std::int32_t value) {
    gl::glUniform1i(fetchUniformLocation(name), value);
}

void ShaderProgram::setUniformiAt(std::int32_t location, std::int32_t value) {
    gl::glUniform1i(location, value);
}

void ShaderProgram::setUniformMatrix(std::string_view name, const math::Mat4& matrix, bool transpose) {
    gl::glUniformMatrix4fv(fetchUniformLocation(name), 1, transpose ? GL_TRUE : GL_FALSE, matrix.data());
}

void ShaderProgram::setUniformMatrix4fv(std::string_view name, std::span<const math::Mat4> matrices,
                                        bool transpose) {
    // The matrices must be packed floats, so the span's storage can be handed to GL as one array.
    static_assert(sizeof(math::Mat4) == 16 * sizeof(float), "matrices are uploaded back to back");
    const std::int32_t location = fetchUniformLocation(name);
    check(matrices.size() <= static_cast<std::size_t>(INT_MAX), "too many matrices");
    // An empty span sends a count of 0 and a null pointer, so front() is never read.
    gl::glUniformMatrix4fv(location, static_cast<GLsizei>(matrices.size()), transpose ? GL_TRUE : GL_FALSE,
                           matrices.empty() ? nullptr : matrices.front().data());
}

void ShaderProgram::setUniformfVec4(std::string_view name, const math::Vec4& value) {
    // The four components are passed separately to glUniform4f, so Vec4's memory layout does not
    // matter here.
    gl::glUniform4f(fetchUniformLocation(name), value.x(), value.y(), value.z(), value.w());
}

void ShaderProgram::setUniformf(std::string_view name, float a, float b, float c, float d) {
    gl::glUniform4f(fetchUniformLocation(name), a, b, c, d);
}

} // namespace velk::gfx::shader
