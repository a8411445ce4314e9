/*
 * Builds a window-library entry-point table out of capture-less lambdas that reach the innermost
 * FakeGlfw through a file-level pointer, since plain function pointers carry no object.
 * Constructing a FakeGlfw makes it the active fake and installs its table. Destroying it restores
 * the previous installation and the previous fake, so nested fakes must be destroyed in reverse
 * order of construction. Each entry point appends a text form of its call to `calls` when
 * recording is on, then does one of three things: answers from the fake's public fields, runs
 * `onPoll` or `onSwap`, or swaps a callback slot. GL lookups go to the current GL table, except
 * glGetString.
 */
#include "support/fake_glfw.h"

#include "velk/error.h"
#include "velk/platform/gl.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace velk::test {
namespace {

namespace gl = velk::platform::gl;
namespace glfw = velk::platform::glfw;

// The innermost installed fake; each constructor saves the old value here and each destructor puts
// it back.
FakeGlfw* activeFake = nullptr;
// Only their addresses are used: they give the single window and monitor distinct, stable,
// non-null handles, and their contents are never read here.
unsigned char windowObject;
unsigned char monitorObject;

// Goes through `active`, which checks that a fake is installed, so an entry point called with no
// FakeGlfw alive fails at the check.
FakeGlfw& fake() { return FakeGlfw::active(); }

// Formats a call as name(arg, arg): std::string arguments go in unchanged, all others through
// std::to_string, so note("glfwSetWindowPos", 10, 20) records "glfwSetWindowPos(10, 20)". It
// returns before building any string when recording is off, which keeps the fake free of
// allocations then.
template <class... A>
void note(const char* name, const A&... args) {
    FakeGlfw& f = fake();
    if (!f.record) return;
    std::string text = std::string(name) + "(";
    bool first = true;
    // Marked maybe_unused because a call with no arguments expands the fold to nothing and never
    // uses the lambda.
    [[maybe_unused]] auto add = [&](const auto& a) {
        if (!first) text += ", ";
        first = false;
        using T = std::decay_t<decltype(a)>;
        // Text must arrive as std::string, since std::to_string has no overload for const char*;
        // that is why callers wrap titles and flags.
        if constexpr (std::is_same_v<T, std::string>)
            text += a;
        else
            text += std::to_string(a);
    };
    (add(args), ...);
    f.calls.push_back(text + ")");
}

// Hints are recorded in hexadecimal to match the expected strings in tests, e.g. hint 139266 is
// written 0x22002; the cast to unsigned gives %X the type it expects.
std::string hex(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    return buffer;
}

// Installs `callback` and returns the one it replaces; the first call returns null, since every
// slot starts null.
template <class F>
F swapCallback(F& slot, F callback) {
    F previous = slot;
    slot = callback;
    return previous;
}

// Only these four names are answered, with pointers into the fake's own string fields, which stay
// valid until that field changes or the fake is destroyed; any other name gets null.
const GLubyte* APIENTRY fakeGetString(GLenum name) {
    FakeGlfw& f = fake();
    const std::string* text = nullptr;
    switch (name) {
        case GL_VENDOR: text = &f.vendor; break;
        case GL_RENDERER: text = &f.renderer; break;
        case GL_VERSION: text = &f.version; break;
        case GL_SHADING_LANGUAGE_VERSION: text = &f.glsl; break;
        default: return nullptr;
    }
    return reinterpret_cast<const GLubyte*>(text->c_str());
}

// Matches `name` against every entry of the GL function list and returns that entry from the table
// current at lookup time. A GL table must therefore be installed before the code under test loads
// its entry points. An unknown name gets null.
GLFWglproc fakeGetProcAddress(const char* name) {
    if (std::strcmp(name, "glGetString") == 0) return reinterpret_cast<GLFWglproc>(&fakeGetString);
    const gl::Table& table = gl::current();
#define VELK_GL_FUNCTION(version, Ret, fn, params, args) \
    if (std::strcmp(name, #fn) == 0) return reinterpret_cast<GLFWglproc>(table.fn);
#include "velk/platform/gl_functions.inc"
#undef VELK_GL_FUNCTION
    return nullptr;
}

// Starts from Table::missing(), and only the entries assigned below are replaced.
glfw::Table makeTable() {
    glfw::Table t = glfw::Table::missing();
    // Not recorded: installing the error handler is no part of the call sequences tests compare.
    t.glfwSetErrorCallback = [](GLFWerrorfun callback) -> GLFWerrorfun {
        // Unrecorded, and shares its slot with reportError, so failing init or window creation
        // reaches whatever handler the code under test installed.
        return std::exchange(fake().callbacks.error, callback);
    };
    t.glfwInit = [] {
        note("glfwInit");
        // On failure, reportError sends initError only when both a handler and a text are present;
        // glfwInit answers 0 either way.
        if (fake().initSucceeds) return 1;
        fake().reportError(GLFW_PLATFORM_ERROR, fake().initError);
        return 0;
    };
    t.glfwTerminate = [] { note("glfwTerminate"); };
    t.glfwWindowHint = [](int hint, int value) { note("glfwWindowHint", hex(hint), value); };
    t.glfwCreateWindow = [](int width, int height, const char* title, GLFWmonitor* monitor,
                            GLFWwindow* share) -> GLFWwindow* {
        note("glfwCreateWindow", width, height, "\"" + std::string(title) + "\"",
             std::string(monitor ? "ptr" : "null"), std::string(share ? "ptr" : "null"));
        // Every successful call returns the same window handle, so two created windows compare
        // equal.
        if (fake().createWindowSucceeds) return fake().window();
        fake().reportError(GLFW_VERSION_UNAVAILABLE, fake().createWindowError);
        return nullptr;
    };
    t.glfwDestroyWindow = [](GLFWwindow*) { note("glfwDestroyWindow"); };
    t.glfwWindowShouldClose = [](GLFWwindow*) {
        note("glfwWindowShouldClose");
        return fake().shouldClose;
    };
    t.glfwSetWindowShouldClose = [](GLFWwindow*, int value) {
        note("glfwSetWindowShouldClose", value);
        fake().shouldClose = value;
    };
    // Answers the fields as they stand at call time, so a test can change sizes between frames.
    t.glfwGetWindowSize = [](GLFWwindow*, int* width, int* height) {
        note("glfwGetWindowSize");
        *width = fake().windowWidth;
        *height = fake().windowHeight;
    };
    t.glfwSetWindowPos = [](GLFWwindow*, int x, int y) { note("glfwSetWindowPos", x, y); };
    t.glfwGetFramebufferSize = [](GLFWwindow*, int* width, int* height) {
        note("glfwGetFramebufferSize");
        *width = fake().framebufferWidth;
        *height = fake().framebufferHeight;
    };
    t.glfwShowWindow = [](GLFWwindow*) { note("glfwShowWindow"); };
    t.glfwGetPrimaryMonitor = []() -> GLFWmonitor* {
        note("glfwGetPrimaryMonitor");
        // Null when hasMonitor is false, letting tests take the path without a monitor.
        return fake().hasMonitor ? reinterpret_cast<GLFWmonitor*>(&monitorObject) : nullptr;
    };
    t.glfwGetVideoMode = [](GLFWmonitor*) -> const GLFWvidmode* {
        note("glfwGetVideoMode");
        // A thread_local static, so the returned pointer outlives the call. Each call overwrites
        // its width and height with the current monitor size, and its other fields stay zero.
        thread_local GLFWvidmode mode{};
        mode.width = fake().monitorWidth;
        mode.height = fake().monitorHeight;
        return &mode;
    };
    t.glfwMakeContextCurrent = [](GLFWwindow* window) {
        note("glfwMakeContextCurrent", std::string(window ? "window" : "null"));
    };
    // Unrecorded, and always the fake window, whatever glfwMakeContextCurrent was last given.
    t.glfwGetCurrentContext = []() -> GLFWwindow* { return fake().window(); };
    t.glfwSwapBuffers = [](GLFWwindow*) {
        note("glfwSwapBuffers");
        // The hook gets the fake itself, so it can change fields or fire stored callbacks in the
        // middle of a frame.
        if (fake().onSwap) fake().onSwap(fake());
    };
    t.glfwSwapInterval = [](int interval) { note("glfwSwapInterval", interval); };
    t.glfwGetProcAddress = [](const char* name) { return fakeGetProcAddress(name); };
    t.glfwPollEvents = [] {
        note("glfwPollEvents");
        if (fake().onPoll) fake().onPoll(fake());
    };
    // Every callback setter follows this pattern: it records the call, ignores the window argument
    // since there is one window, stores the new function and returns the old one.
    t.glfwSetFramebufferSizeCallback = [](GLFWwindow*, GLFWframebuffersizefun f) {
        note("glfwSetFramebufferSizeCallback");
        return swapCallback(fake().callbacks.framebufferSize, f);
    };
    t.glfwSetWindowFocusCallback = [](GLFWwindow*, GLFWwindowfocusfun f) {
        note("glfwSetWindowFocusCallback");
        return swapCallback(fake().callbacks.focus, f);
    };
    t.glfwSetWindowIconifyCallback = [](GLFWwindow*, GLFWwindowiconifyfun f) {
        note("glfwSetWindowIconifyCallback");
        return swapCallback(fake().callbacks.iconify, f);
    };
    t.glfwSetWindowCloseCallback = [](GLFWwindow*, GLFWwindowclosefun f) {
        note("glfwSetWindowCloseCallback");
        return swapCallback(fake().callbacks.close, f);
    };
    t.glfwSetWindowRefreshCallback = [](GLFWwindow*, GLFWwindowrefreshfun f) {
        note("glfwSetWindowRefreshCallback");
        return swapCallback(fake().callbacks.refresh, f);
    };
    t.glfwSetDropCallback = [](GLFWwindow*, GLFWdropfun f) {
        note("glfwSetDropCallback");
        return swapCallback(fake().callbacks.drop, f);
    };
    t.glfwSetKeyCallback = [](GLFWwindow*, GLFWkeyfun f) {
        note("glfwSetKeyCallback");
        return swapCallback(fake().callbacks.key, f);
    };
    t.glfwSetCharCallback = [](GLFWwindow*, GLFWcharfun f) {
        note("glfwSetCharCallback");
        return swapCallback(fake().callbacks.character, f);
    };
    t.glfwSetScrollCallback = [](GLFWwindow*, GLFWscrollfun f) {
        note("glfwSetScrollCallback");
        return swapCallback(fake().callbacks.scroll, f);
    };
    t.glfwSetCursorPosCallback = [](GLFWwindow*, GLFWcursorposfun f) {
        note("glfwSetCursorPosCallback");
        return swapCallback(fake().callbacks.cursorPos, f);
    };
    t.glfwSetMouseButtonCallback = [](GLFWwindow*, GLFWmousebuttonfun f) {
        note("glfwSetMouseButtonCallback");
        return swapCallback(fake().callbacks.mouseButton, f);
    };
    return t;
}

} // namespace

// Saves the previously active fake before taking its place, and keeps what glfw::install returns,
// so the destructor can undo both in order.
FakeGlfw::FakeGlfw(glfw::LoadResult result) : table_(makeTable()) {
    previousFake_ = activeFake;
    activeFake = this;
    previous_ = glfw::install(table_, result);
}

// Undoes the constructor: first the saved installation, then the saved active fake.
FakeGlfw::~FakeGlfw() {
    glfw::restore(previous_);
    activeFake = previousFake_;
}

// The address of one file-level object, so every fake hands out the same window.
GLFWwindow* FakeGlfw::window() const noexcept { return reinterpret_cast<GLFWwindow*>(&windowObject); }

FakeGlfw& FakeGlfw::active() {
    check(activeFake != nullptr, "no FakeGlfw installed");
    return *activeFake;
}

} // namespace velk::test
