/*
 * Keeps the OpenGL function table that calls go through and builds a loaded one from a loader
 * function. Until `load` succeeds, the current table is a compile-time table of stubs, each of
 * which raises an assertion naming its entry point. `load` reads GL_VERSION and resolves entry
 * points one version level at a time, stopping at the first level with a missing function. It then
 * makes the loaded table current and remembers the table it replaced. `install` swaps in any
 * table, and `unload` restores the remembered table and resets the loaded one to stubs.
 */
#include "velk/platform/gl.h"

#include "velk/error.h"

#include <cstdlib>
#include <string>

namespace velk::platform::gl {
namespace {

[[noreturn]] void missingEntryPoint(const char* name) {
    // Nothing loaded yet: the call came before the engine made its window and context, typically a model
    // or texture loaded in a constructor or in main.
    if (detail::active == &detail::missingTable)
        raiseAssert(std::string("No OpenGL context is current yet (") + name +
                    " was called before the engine made its window): load models and create GL resources in "
                    "the application's create(), which the engine calls once the context exists");
    // Reached when a table other than the stubs is current but this field still holds a stub, such
    // as a loaded table whose level lacked this entry point.
    raiseAssert(std::string("OpenGL entry point not loaded: ") + name);
}

// One failing stub per entry point, with the entry point's own signature.
#define VELK_GL_FUNCTION(version, Ret, name, params, args) \
    Ret APIENTRY missing_##name params { missingEntryPoint(#name); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "velk/platform/gl_functions.inc"
#pragma GCC diagnostic pop
#undef VELK_GL_FUNCTION

// Built at compile time so `missingTable` can be constinit; each field points at the stub of the
// same name.
constexpr Table makeMissingTable() {
    Table table{};
#define VELK_GL_FUNCTION(version, Ret, name, params, args) table.name = &missing_##name;
#include "velk/platform/gl_functions.inc"
#undef VELK_GL_FUNCTION
    return table;
}

} // namespace

namespace detail {
// Constant-initialised, so the table is usable before any dynamic initialisation has run.
constinit const Table missingTable = makeMissingTable();
} // namespace detail

namespace {

Table& loadedTable() {
    // A function-local static starting as a copy of the stubs; `load` overwrites it in place, so
    // pointers to it stay valid across reloads.
    static Table table = Table::missing();
    return table;
}

// The table that was current when `load` installed the loaded one; `unload` makes it current again.
const Table*& tableBeforeLoad() {
    static const Table* table = nullptr;
    return table;
}

// Levels tried in order; each entry point in gl_functions.inc is tagged with one of them.
constexpr int kLevels[] = {10, 11, 12, 13, 14, 15, 20, 21, 30, 31, 32, 33};

LoadResult resultForLevel(int level) {
    switch (level) {
        case 11: return LoadResult::gl11;
        case 12: return LoadResult::gl12;
        case 13: return LoadResult::gl13;
        case 14: return LoadResult::gl14;
        case 15: return LoadResult::gl15;
        case 20: return LoadResult::gl20;
        case 21: return LoadResult::gl21;
        case 30: return LoadResult::gl30;
        case 31: return LoadResult::gl31;
        case 32: return LoadResult::gl32;
        case 33: return LoadResult::gl33;
        default: return LoadResult::badLibrary;
    }
}

// Major and minor version at the start of a GL_VERSION string ("4.5 (Core Profile) Mesa 22.3.6").
int parseVersion(const char* text) {
    // "4.5 (Core Profile)" gives 45 and "3.3" gives 33; only the first minor digit counts, and
    // missing digits or a missing '.' give 0, which makes `load` return badLibrary.
    const char* p = text;
    while (*p != '\0' && (*p < '0' || *p > '9')) ++p; // tolerate a vendor prefix
    int major = 0;
    while (*p >= '0' && *p <= '9' && major < 100) major = major * 10 + (*p++ - '0');
    if (*p != '.') return 0;
    ++p;
    if (*p < '0' || *p > '9') return 0;
    return major * 10 + (*p - '0');
}

} // namespace

namespace detail {
constinit const Table* active = &missingTable;
}

Table Table::missing() noexcept { return detail::missingTable; }

const char* toString(LoadResult result) noexcept {
    static constexpr const char* names[] = {"noLibrary", "badLibrary", "noContext", "gl11", "gl12", "gl13",
                                            "gl14",      "gl15",       "gl20",      "gl21", "gl30", "gl31",
                                            "gl32",      "gl33",       "gl40",      "gl41", "gl42", "gl43",
                                            "gl44",      "gl45",       "gl46"};
    auto index = static_cast<std::size_t>(result);
    // An out-of-range value reads as "badLibrary".
    return index < std::size(names) ? names[index] : "badLibrary";
}

LoadResult load(GetProcAddress getProcAddress) {
    if (getProcAddress == nullptr) return LoadResult::noLibrary;
    auto getString = reinterpret_cast<PFNGLGETSTRINGPROC>(getProcAddress("glGetString"));
    if (getString == nullptr) return LoadResult::badLibrary;
    const auto* versionText = reinterpret_cast<const char*>(getString(GL_VERSION));
    if (versionText == nullptr) return LoadResult::noContext;
    int contextLevel = parseVersion(versionText);

    Table table = Table::missing();
    int reached = 0;
    for (int level : kLevels) {
        // Levels above the context's own are not asked for, even if the library exports them.
        if (level > contextLevel) break;
        bool complete = true;
#define VELK_GL_FUNCTION(version, Ret, name, params, args)              \
    if (version == level) {                                             \
        if (auto proc = getProcAddress(#name))                          \
            table.name = reinterpret_cast<Ret(APIENTRYP) params>(proc); \
        else                                                            \
            complete = false;                                           \
    }
#include "velk/platform/gl_functions.inc"
#undef VELK_GL_FUNCTION
        // A level with any unresolved entry point ends the search; its resolved pointers stay in
        // the table but are not counted in `reached`.
        if (!complete) break;
        reached = level;
    }
    // Returning here leaves the current table untouched.
    if (reached < 11) return LoadResult::badLibrary;
    // A second `load` keeps the table from before the first, so `unload` still returns to it
    // rather than to the loaded table.
    if (detail::active != &loadedTable()) tableBeforeLoad() = detail::active;
    loadedTable() = table;
    detail::active = &loadedTable();
    return resultForLevel(reached);
}

const Table* install(const Table* table) noexcept {
    const Table* previous = detail::active;
    // Null maps to the stubs, so `active` is never null.
    detail::active = table != nullptr ? table : &detail::missingTable;
    return previous;
}

const Table& current() noexcept { return *detail::active; }

void unload() noexcept {
    // A table set by `install` after `load` stays current.
    if (detail::active == &loadedTable()) {
        const Table* before = tableBeforeLoad();
        detail::active = before != nullptr ? before : &detail::missingTable;
    }
    tableBeforeLoad() = nullptr;
    // Anyone still holding a pointer to the loaded table now reaches the stubs.
    loadedTable() = Table::missing();
}

} // namespace velk::platform::gl
