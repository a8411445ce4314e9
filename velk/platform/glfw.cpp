/*
 * Loads the window library at run time with dlopen and dlsym, fills a Table with its entry points,
 * and works out the library level from which symbols resolve. A process-wide State, reached
 * through state(), caches the last probe per library name and records any table a test has
 * installed. detail::active points at the table every call goes through: the constant missing
 * table at start, the loaded table after load, or an installed one. install and restore switch
 * that pointer in pairs, and load leaves it alone while a table is installed. A fatal error a
 * callback keeps is stored per thread and rethrown by pollEvents.
 */
#include "velk/platform/glfw.h"

#include "velk/platform/gl.h"

#include <dlfcn.h>

#include <exception>
#include <iterator>
#include <utility>

namespace velk::platform::glfw {
namespace {

// Every stub ends here, so the message names the entry point the current table lacks; [[noreturn]]
// lets stubs of non-void entry points compile without a return statement.
[[noreturn]] void missingEntryPoint(const char* name) {
    raiseAssert(std::string("Window library function not loaded: ") + name);
}

// One failing stub per entry point, with the entry point's own signature.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define VELK_GLFW_FUNCTION(level, Ret, name, params, args) \
    Ret missing_##name params { missingEntryPoint(#name); }
#include "velk/platform/glfw_functions.inc"
#undef VELK_GLFW_FUNCTION
#pragma GCC diagnostic pop

// Each entry points at its own stub, whose address firstMissing later compares against; constexpr
// is what allows kMissingTable to be constinit.
constexpr Table makeMissingTable() {
    Table table{};
#define VELK_GLFW_FUNCTION(level, Ret, name, params, args) table.name = &missing_##name;
#include "velk/platform/glfw_functions.inc"
#undef VELK_GLFW_FUNCTION
    return table;
}

// Constant-initialised, so the table is usable before any dynamic initialisation has run.
constinit const Table kMissingTable = makeMissingTable();

// Symbols the engine does not call but whose presence tells a library level apart.
constexpr const char* kLevel31Markers[] = {"glfwCreateCursor", "glfwPostEmptyEvent", "glfwGetWindowFrameSize",
                                           "glfwSetCharModsCallback"};
// probe reports glfw32 only when every one of these resolves, on top of the level 3.1 markers.
constexpr const char* kLevel32Markers[] = {
    "glfwSetWindowMonitor", "glfwMaximizeWindow", "glfwFocusWindow",         "glfwWaitEventsTimeout",
    "glfwGetKeyName",       "glfwSetWindowIcon",  "glfwSetWindowSizeLimits", "glfwGetTimerValue"};

// False as soon as one name fails to resolve in the opened handle.
template <std::size_t N>
bool hasAll(void* library, const char* const (&names)[N]) {
    for (const char* name : names)
        if (::dlsym(library, name) == nullptr) return false;
    return true;
}

// Result of the last probe: valid stays false until the first probe, and name records which
// library name the table and result belong to.
struct LoadedLibrary {
    std::string name;
    LoadResult result = LoadResult::noLibrary;
    Table table = kMissingTable;
    bool valid = false;
};

// installedTable is non-null only between install and the restore that clears it; while it is set,
// load answers installedResult.
struct State {
    std::string libraryName = "libglfw.so.3";
    LoadedLibrary loaded;
    const Table* installedTable = nullptr;
    LoadResult installedResult = LoadResult::noLibrary;
};

// A function-local static is built on first use, so calls made during other static initialisation
// still find it.
State& state() {
    static State instance;
    return instance;
}

// Per thread: only the thread whose callback raised the error rethrows it.
thread_local std::exception_ptr keptFatal;

} // namespace

namespace detail {
constinit const Table* active = &kMissingTable;

// The first error kept wins; a later fatal error is dropped while one is still pending.
void keepFatal() noexcept {
    if (!keptFatal) keptFatal = std::current_exception();
}
} // namespace detail

Table Table::missing() noexcept { return kMissingTable; }

// Indexes follow the enum order; a value outside it reads as "badLibrary".
const char* toString(LoadResult result) noexcept {
    static constexpr const char* names[] = {"noLibrary", "badLibrary", "glfw30", "glfw31", "glfw32"};
    auto index = static_cast<std::size_t>(result);
    return index < std::size(names) ? names[index] : "badLibrary";
}

const std::string& libraryName() { return state().libraryName; }

void setLibraryName(std::string name) { state().libraryName = std::move(name); }

// The table is reset to stubs first, so a failed open leaves no stale pointers. The handle is
// never closed, so resolved pointers stay valid. A missing level-30 entry gives badLibrary; any
// other missing entry caps the result at glfw30. For example, a library with every entry and every
// 3.1 marker but no glfwGetKeyName answers glfw31.
LoadResult probe(const char* library, Table& table) {
    table = kMissingTable;
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return LoadResult::noLibrary;

    bool complete30 = true;
    bool complete31 = true;
#define VELK_GLFW_FUNCTION(level, Ret, name, params, args)    \
    if (void* symbol = ::dlsym(handle, #name)) {              \
        table.name = reinterpret_cast<Ret(*) params>(symbol); \
    } else {                                                  \
        (level == 30 ? complete30 : complete31) = false;      \
    }
#include "velk/platform/glfw_functions.inc"
#undef VELK_GLFW_FUNCTION

    if (!complete30) return LoadResult::badLibrary;
    if (!complete31 || !hasAll(handle, kLevel31Markers)) return LoadResult::glfw30;
    if (!hasAll(handle, kLevel32Markers)) return LoadResult::glfw31;
    return LoadResult::glfw32;
}

// Probes again only when the name changed since the last probe: after setLibraryName to an absent
// file, load answers noLibrary, and switching back probes the first library again.
LoadResult load() {
    State& s = state();
    if (s.installedTable != nullptr) return s.installedResult;
    if (!s.loaded.valid || s.loaded.name != s.libraryName) {
        s.loaded.name = s.libraryName;
        s.loaded.result = probe(s.libraryName.c_str(), s.loaded.table);
        s.loaded.valid = true;
    }
    detail::active = &s.loaded.table;
    return s.loaded.result;
}

// Entries are checked in the include file's order, so the name is the first stub in that order.
const char* firstMissing(const Table& table) noexcept {
#define VELK_GLFW_FUNCTION(level, Ret, name, params, args) \
    if (table.name == &missing_##name) return #name;
#include "velk/platform/glfw_functions.inc"
#undef VELK_GLFW_FUNCTION
    return nullptr;
}

const Table& current() noexcept { return *detail::active; }

Installed install(const Table& table, LoadResult result) noexcept {
    State& s = state();
    Installed previous{s.installedTable, s.installedResult};
    s.installedTable = &table;
    s.installedResult = result;
    detail::active = &table;
    return previous;
}

// With no earlier installed table, calls go back to the loaded table if a probe has run, otherwise
// to the stubs.
void restore(const Installed& previous) noexcept {
    State& s = state();
    s.installedTable = previous.table;
    s.installedResult = previous.result;
    if (previous.table != nullptr)
        detail::active = previous.table;
    else
        detail::active = s.loaded.valid ? &s.loaded.table : &kMissingTable;
}

// exchange clears the slot before the throw, so the same error is not rethrown by the next poll.
void rethrowKept() {
    if (keptFatal) std::rethrow_exception(std::exchange(keptFatal, nullptr));
}

void pollEvents() {
    glfwPollEvents();
    rethrowKept();
}

// The GL table is dropped before glfwTerminate, while its pointers are still valid to compare
// against.
void terminate() {
    gl::unload();
    glfwTerminate();
}

} // namespace velk::platform::glfw
