// The OpenGL entry-point table.
//
// Nothing links libGL: after a context is made current, `load` resolves the core entry points of
// OpenGL 1.0 to 3.3 through the window library's procedure lookup into one process-wide table. Every
// GL call of the engine goes through the inline functions below, which call through the current table:
//
//     namespace gl = velk::platform::gl;
//     gl::glBindBuffer(GL_ARRAY_BUFFER, id);
//
// Until a table is loaded, and for entry points the driver lacks, the table holds stubs that fail with
// a `velk::AssertError` naming the function, so a missing entry point is a clear error, never a jump
// through a null pointer. Tests install a table of their own (`install`) to record call sequences.
#pragma once

#include <GL/glcorearb.h>

namespace velk::platform::gl {

/// Function pointers of every core entry point of OpenGL 1.0 to 3.3, by their GL names.
struct Table {
#define VELK_GL_FUNCTION(version, Ret, name, params, args) Ret(APIENTRYP name) params;
#include "velk/platform/gl_functions.inc"
#undef VELK_GL_FUNCTION

    /// A table whose every entry is the failing stub.
    static Table missing() noexcept;
};

/// Outcome of `load`, named as the start-up log line shows it.
enum class LoadResult {
    noLibrary,
    badLibrary,
    noContext,
    gl11,
    gl12,
    gl13,
    gl14,
    gl15,
    gl20,
    gl21,
    gl30,
    gl31,
    gl32,
    gl33,
    gl40,
    gl41,
    gl42,
    gl43,
    gl44,
    gl45,
    gl46
};

/// "noLibrary", "badLibrary", "noContext", "gl11" ... "gl46".
const char* toString(LoadResult result) noexcept;

using Proc = void (*)();
using GetProcAddress = Proc (*)(const char* name);

/// Resolves the entry points through `getProcAddress` for the context current on this thread and
/// installs them as the current table. Answers the level reached:
/// - noLibrary: no lookup function;
/// - badLibrary: glGetString cannot be resolved, or some OpenGL 1.0 entry point is missing;
/// - noContext: glGetString(GL_VERSION) answers null (no current context);
/// - otherwise the lower of the context's version and 3.3, lowered further to the last level whose
///   entry points all resolved.
/// Entry points above the level reached stay failing stubs.
LoadResult load(GetProcAddress getProcAddress);

/// Makes `table` current and answers the previous one. The table must outlive its use.
const Table* install(const Table* table) noexcept;

/// The current table.
const Table& current() noexcept;

/// Forgets the loaded entry points: when the loaded table is current, the table that was current
/// before `load` (the failing stubs, unless a test installed its own) is current again; a table
/// installed after `load` stays. Called before the window library is terminated, after which the
/// loaded pointers may point into an unloaded driver.
void unload() noexcept;

namespace detail {
extern const Table* active;
extern const Table missingTable;
} // namespace detail

/// Whether the current table has a working `entry` (e.g. `&Table::glDeleteBuffers`): false while no
/// table is loaded (before a context, after `unload`, in tests without GL), where the entry is the
/// failing stub. Owners of GL names ask this before they delete in a destructor: without the entry
/// point there is no context the name could still live in, so there is nothing to delete.
template <class F>
bool isLoaded(F Table::*entry) noexcept {
    return detail::active->*entry != detail::missingTable.*entry;
}

#define VELK_GL_FUNCTION(version, Ret, name, params, args) \
    inline Ret name params { return detail::active->name args; }
#include "velk/platform/gl_functions.inc"
#undef VELK_GL_FUNCTION

} // namespace velk::platform::gl
