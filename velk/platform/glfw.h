// The window library, loaded at run time.
//
// Nothing links the window library: `load` opens its shared library with the dynamic loader, resolves
// the entry points the engine uses into one process-wide table and names the level the library offers
// from the symbols it exports. The header is used for its types and constants only. Every call of the
// engine goes through the inline functions below, which call through the current table:
//
//     namespace glfw = velk::platform::glfw;
//     glfw::glfwPollEvents();
//
// Entries the library lacks hold stubs that fail with a `velk::AssertError` naming the function, so a
// missing entry point is a clear error, never a jump through a null pointer; `firstMissing` tells the
// caller beforehand. Tests install a table of their own (`install`) to run the engine without a display.
//
// Callbacks the library calls must not let an exception unwind through its C frames: they run their body
// through `guarded`, which discards ordinary exceptions and keeps a fatal one, and `pollEvents` rethrows
// the kept error once the library has returned.
#pragma once

#ifndef GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_NONE
#endif
#include <GLFW/glfw3.h>

#include "velk/error.h"

#include <string>

namespace velk::platform::glfw {

/// Outcome of `load`, named as the start-up log lines show it.
enum class LoadResult {
    noLibrary,  ///< the shared library could not be opened
    badLibrary, ///< opened, but entry points of the oldest supported level are missing
    glfw30,     ///< level 3.0 (no drop event)
    glfw31,     ///< level 3.1
    glfw32      ///< level 3.2 or newer: what the engine is written for
};

/// "noLibrary", "badLibrary", "glfw30", "glfw31", "glfw32".
const char* toString(LoadResult result) noexcept;

/// Function pointers of every window-library entry point the engine uses, by their library names.
struct Table {
#define VELK_GLFW_FUNCTION(level, Ret, name, params, args) Ret(*name) params;
#include "velk/platform/glfw_functions.inc"
#undef VELK_GLFW_FUNCTION

    /// A table whose every entry is the failing stub.
    static Table missing() noexcept;
};

/// The shared library `load` opens: "libglfw.so.3" unless changed.
const std::string& libraryName();
/// Changes the shared library `load` opens next (used by test programs to simulate a missing library).
void setLibraryName(std::string name);

/// Opens `library` and resolves the entry points into `table` (missing ones stay failing stubs); answers
/// the level detected from the exported symbols. Does not change the current table. The library stays
/// loaded for the life of the process.
LoadResult probe(const char* library, Table& table);

/// Loads the library named by `libraryName` (once per name; later calls answer the first outcome) and
/// makes its table current. While a table is installed with `install`, answers the installed outcome and
/// changes nothing.
LoadResult load();

/// The library name of the first entry of `table` that is a failing stub; null when every entry is
/// resolved.
const char* firstMissing(const Table& table) noexcept;

/// The current table.
const Table& current() noexcept;

/// A table put in place of the shared library by `install`.
struct Installed {
    const Table* table = nullptr; ///< null: the shared library's table (as `load` leaves it)
    LoadResult result = LoadResult::noLibrary;
};

/// Test seam: makes `table` current and has `load` answer `result` without opening anything. Answers what
/// was installed before, for `restore`.
Installed install(const Table& table, LoadResult result) noexcept;
/// Puts back what `install` answered.
void restore(const Installed& previous) noexcept;

namespace detail {
extern const Table* active;
/// Keeps the fatal error being handled for `rethrowKept` (the first one kept wins).
void keepFatal() noexcept;
} // namespace detail

/// Runs the body of a window-library callback. No exception leaves it: a `velk::FatalError` is kept and
/// rethrown by `rethrowKept` (called by `pollEvents`); any other exception is discarded.
template <class F>
void guarded(F&& body) noexcept {
    try {
        body();
    } catch (const FatalError&) {
        detail::keepFatal();
    } catch (...) {
        // Ordinary exceptions raised inside a window-library callback are dropped on purpose.
    }
}

/// Rethrows (and forgets) a fatal error kept by a callback on this thread; does nothing otherwise.
void rethrowKept();

/// `glfwPollEvents`, then `rethrowKept`: the callbacks run inside, and a fatal error they raised leaves
/// here, after the library has returned.
void pollEvents();

/// Terminates the window library. The OpenGL entry points are forgotten first (`gl::unload`): the
/// context goes with the library, and the driver may be unloaded with it.
void terminate();

#define VELK_GLFW_FUNCTION(level, Ret, name, params, args) \
    inline Ret name params { return detail::active->name args; }
#include "velk/platform/glfw_functions.inc"
#undef VELK_GLFW_FUNCTION

} // namespace velk::platform::glfw
