// An OpenGL entry-point table whose every function does nothing and answers zero, for benchmarks, fuzz
// targets and tests that run the engine's GL paths without a driver.
//
// Rules:
// - Header only, so benchmarks and fuzz targets can use it without the test support library.
// - Callers replace the few entry points their scene needs answered (new object names, compile and
//   link status, a program's active inputs) after taking the table.
//
// Use:
//     gl::Table table = velk::test::emptyGlTable();
//     table.glGenBuffers = &myGenNames;
//     gl::install(&table);
//
//     gl::Table table = velk::test::namingGlTable();   // names, shaders that compile and link
//     table.glGetProgramiv = &myActiveInputs;          // what this scene's programs declare
#pragma once

#include "velk/platform/gl.h"

#include <type_traits>

namespace velk::test {

namespace empty_gl_detail {
template <class Ret>
Ret zero() {
    if constexpr (!std::is_void_v<Ret>) return Ret{};
}

#define VELK_GL_FUNCTION(version, Ret, name, params, args) \
    inline Ret APIENTRY empty_##name params { return zero<Ret>(); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "velk/platform/gl_functions.inc"
#pragma GCC diagnostic pop
#undef VELK_GL_FUNCTION
} // namespace empty_gl_detail

namespace empty_gl_detail {
inline GLuint nextName = 0;
inline GLuint APIENTRY createName(GLenum) { return ++nextName; }
inline GLuint APIENTRY createProgramName() { return ++nextName; }
inline void APIENTRY genNames(GLsizei n, GLuint* out) {
    for (GLsizei i = 0; i < n; ++i) out[i] = ++nextName;
}
inline void APIENTRY shaderStatus(GLuint, GLenum pname, GLint* out) {
    *out = pname == GL_COMPILE_STATUS ? 1 : 0;
}
inline void APIENTRY programStatus(GLuint, GLenum pname, GLint* out) {
    *out = pname == GL_LINK_STATUS ? 1 : 0;
}
} // namespace empty_gl_detail

/// Every entry point set to a function that does nothing and answers zero.
inline platform::gl::Table emptyGlTable() {
    platform::gl::Table table = platform::gl::Table::missing();
#define VELK_GL_FUNCTION(version, Ret, name, params, args) table.name = &empty_gl_detail::empty_##name;
#include "velk/platform/gl_functions.inc"
#undef VELK_GL_FUNCTION
    return table;
}

/// The empty table, but objects get names (shaders, programs, buffers, vertex arrays, textures: one
/// counter, never 0) and every shader compiles and every program links, declaring no inputs.
inline platform::gl::Table namingGlTable() {
    platform::gl::Table table = emptyGlTable();
    table.glCreateShader = &empty_gl_detail::createName;
    table.glCreateProgram = &empty_gl_detail::createProgramName;
    table.glGenBuffers = &empty_gl_detail::genNames;
    table.glGenVertexArrays = &empty_gl_detail::genNames;
    table.glGenTextures = &empty_gl_detail::genNames;
    table.glGetShaderiv = &empty_gl_detail::shaderStatus;
    table.glGetProgramiv = &empty_gl_detail::programStatus;
    return table;
}

} // namespace velk::test
