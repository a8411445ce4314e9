// Lets shader programs built under a RecordingGl compile and link, with chosen active attributes
// and uniforms (name -> location). Names not listed answer -1.
#pragma once

#include "support/recording_gl.h"
#include "velk/gfx/shader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velk::test {

struct FakeProgram {
    using Names = std::vector<std::pair<std::string, GLint>>;
    Names attributes;
    Names uniforms;

    /// Installs the answers on `gl`; this object must outlive the recording.
    void install(RecordingGl& gl) {
        gl.on().glGetShaderiv = [](GLuint, GLenum pname, GLint* out) {
            *out = pname == GL_COMPILE_STATUS ? 1 : 0;
        };
        gl.on().glGetProgramiv = [this](GLuint, GLenum pname, GLint* out) {
            switch (pname) {
                case GL_LINK_STATUS: *out = 1; break;
                case GL_ACTIVE_ATTRIBUTES: *out = static_cast<GLint>(attributes.size()); break;
                case GL_ACTIVE_UNIFORMS: *out = static_cast<GLint>(uniforms.size()); break;
                case GL_ACTIVE_ATTRIBUTE_MAX_LENGTH: *out = maxLength(attributes); break;
                case GL_ACTIVE_UNIFORM_MAX_LENGTH: *out = maxLength(uniforms); break;
                default: *out = 0;
            }
        };
        gl.on().glGetActiveAttrib = [this](GLuint, GLuint index, GLsizei bufSize, GLsizei* length,
                                           GLint* size, GLenum* type, GLchar* name) {
            active(attributes, index, bufSize, length, name);
            *size = 1;
            *type = GL_FLOAT_VEC3;
        };
        gl.on().glGetActiveUniform = [this](GLuint, GLuint index, GLsizei bufSize, GLsizei* length,
                                            GLint* size, GLenum* type, GLchar* name) {
            active(uniforms, index, bufSize, length, name);
            *size = 1;
            *type = GL_FLOAT_MAT4;
        };
        gl.on().glGetAttribLocation = [this](GLuint, const GLchar* name) { return find(attributes, name); };
        gl.on().glGetUniformLocation = [this](GLuint, const GLchar* name) { return find(uniforms, name); };
    }

    /// A compiled program over `gl`; the construction calls are cleared from the recording.
    std::unique_ptr<gfx::shader::ShaderProgram> build(RecordingGl& gl) {
        install(gl);
        auto program = std::make_unique<gfx::shader::ShaderProgram>("vertex", "fragment");
        gl.clear();
        return program;
    }

private:
    static GLint maxLength(const Names& names) {
        std::size_t longest = 0;
        for (const auto& [name, location] : names) longest = std::max(longest, name.size());
        return static_cast<GLint>(longest + 1);
    }
    // Copies like GL: at most bufSize - 1 characters and a terminator; length without it.
    static void active(const Names& names, GLuint index, GLsizei bufSize, GLsizei* length, GLchar* out) {
        const std::string& name = names[index].first;
        const std::size_t n = std::min(name.size(), static_cast<std::size_t>(std::max(bufSize - 1, 0)));
        std::memcpy(out, name.data(), n);
        if (bufSize > 0) out[n] = '\0';
        *length = static_cast<GLsizei>(n);
    }
    static GLint find(const Names& names, const char* name) {
        for (const auto& [n, location] : names)
            if (n == name) return location;
        return -1;
    }
};

} // namespace velk::test
