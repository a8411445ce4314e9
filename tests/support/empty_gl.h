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

/// Every entry point set to a function that does nothing and answers zero.
inline platform::gl::Table emptyGlTable() {
    platform::gl::Table table = platform::gl::Table::missing();
#define VELK_GL_FUNCTION(version, Ret, name, params, args) table.name = &empty_gl_detail::empty_##name;
#include "velk/platform/gl_functions.inc"
#undef VELK_GL_FUNCTION
    return table;
}

} // namespace velk::test
