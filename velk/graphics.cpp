/*
 * Opens one window with an OpenGL core context through a window library loaded at run time, then
 * runs the application's frames and measures their timing. `createContext` must succeed before
 * `update`. It loads the library, creates a hidden window, centres it when asked, makes the
 * context current and loads the OpenGL entry points; only then does it show the window and install
 * the event handlers. The library's error callback keeps the latest text per thread, so a failed
 * start can give the library's own reason in `startFailure`. The framebuffer-size handler reaches
 * this object through `Core::graphics`, not through the window it is given.
 */
#include "velk/graphics.h"

#include "velk/core.h"
#include "velk/error.h"
#include "velk/platform/gl.h"
#include "velk/platform/glfw.h"
#include "velk/platform/log.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

namespace velk::graphics {
namespace gl = velk::platform::gl;
namespace glfw = velk::platform::glfw;

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// A null answer becomes an empty text, so the log is never asked to format a null pointer.
const char* glString(GLenum name) {
    const GLubyte* text = gl::glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Upper-case hex with no prefix; the caller's format adds "0x". For example, 65537 gives "10001".
// Sixteen bytes hold the eight digits of any 32-bit value plus the terminator.
std::string hexCode(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(code));
    return text;
}

// The window-event diagnostics are debugging output: printed while this thread's logger takes records
// below info (the default level "all", or "trace"), or when there is no logger.
bool eventDiagnostics() {
    const auto& logger = core::Core::logger();
    return logger == nullptr || logger->accepts(platform::LogLevel::trace);
}

// One diagnostic line, formatted as printf does, when diagnostics are on.
[[gnu::format(printf, 1, 2)]] void printEvent(const char* format, ...) {
    if (!eventDiagnostics()) return;
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

// The window library's error reports: each is logged, and the latest text is kept so that a failed
// start can say why (no display, an OpenGL version the driver cannot give, ...).
thread_local std::string windowLibraryError;

// The text is thread_local, so `createContext` sees only errors reported on its own thread.
void reportWindowLibraryError(int code, const char* description) {
    windowLibraryError = description != nullptr ? description : "";
    VELK_LOG(error, "Window library error 0x%s: %s", hexCode(code), windowLibraryError);
}

void errorCallback(int code, const char* description) {
    glfw::guarded([&] { reportWindowLibraryError(code, description); });
}

// Window event handlers. They run inside event polling; no exception leaves them (see glfw::guarded).

void framebufferSizeCallback(GLFWwindow* window, int width, int height) {
    // The sizes are refreshed even before the application exists, so the first resize in `update`
    // gets current numbers. The viewport and the application's resize wait until `isCreated`,
    // because before that the application's `create` has not run.
    glfw::guarded([&] {
        const auto& graphics = core::Core::graphics();
        if (!graphics) return;
        graphics->updateBackbufferInfo();
        if (!graphics->isCreated()) return;
        gl::glViewport(0, 0, width, height);
        graphics->app()->resize(width, height);
        glfw::glfwSwapBuffers(window);
    });
}

void focusCallback(GLFWwindow*, int focused) {
    glfw::guarded([&] { printEvent("EVENT: focusCallback(%d)\n", focused); });
}

void iconifyCallback(GLFWwindow*, int iconified) {
    glfw::guarded([&] { printEvent("EVENT: iconifyCallback(%d)\n", iconified); });
}

void closeCallback(GLFWwindow*) {
    glfw::guarded([] { printEvent("EVENT: closeCallback()\n"); });
}

void dropCallback(GLFWwindow*, int count, const char** paths) {
    glfw::guarded([&] {
        if (paths != nullptr)
            printEvent("EVENT: dropCallback(%d, %" PRIXPTR ")\n", count,
                       reinterpret_cast<std::uintptr_t>(paths));
        else
            printEvent("EVENT: dropCallback(%d, null)\n", count);
    });
}

void refreshCallback(GLFWwindow*) {
    glfw::guarded([] { printEvent("EVENT: refreshCallback()\n"); });
}

} // namespace

Graphics::Graphics(std::shared_ptr<core::IApp> app, engine::Configuration configuration)
    : application_(std::move(app)), configuration_(std::move(configuration)) {
    check(application_ != nullptr, "object shouldn't be null");
    const float step = configuration_.fixedTimeStep;
    if (!(step >= 0.0f && step <= 3600.0f)) // also false for NaN
        throw Exception("fixed time step must be 0 (measured) or a number of seconds up to 3600, not " +
                        std::to_string(step));
    // Clock readings passed to `updateTimeAt` count nanoseconds from this point.
    stopwatch_.reset();
    stopwatch_.start();
}

bool Graphics::createContext() {
    const engine::Configuration& config = configuration_;
    // Cleared so that a success leaves it empty.
    startFailure_.clear();

    const glfw::LoadResult library = glfw::load();
    if (library == glfw::LoadResult::noLibrary) {
        VELK_LOG(error, "Unable to find glfw3 library, %s", library);
        startFailure_ = "the window library " + glfw::libraryName() + " cannot be loaded";
        return false;
    }
    // Any other result goes on, logged, and must still pass the missing-function check below.
    if (library != glfw::LoadResult::glfw32) VELK_LOG(error, "Wrong library, %s", library);
    // An older or incomplete library goes on only when it has every function the engine calls.
    if (const char* missing = glfw::firstMissing(glfw::current())) {
        VELK_LOG(error, "Missing window library function: %s", missing);
        startFailure_ = std::string("the window library lacks ") + missing;
        return false;
    }

    // The library's own words on what went wrong, from here on.
    windowLibraryError.clear();
    glfw::glfwSetErrorCallback(&errorCallback);
    // Prefers the library's reported text over the fixed fallback. The text is cleared above so
    // that an earlier attempt's error is not reported again.
    const auto failWith = [this](const char* fallback) {
        startFailure_ = windowLibraryError.empty() ? std::string(fallback) : windowLibraryError;
        return false;
    };

    if (glfw::glfwInit() == 0) return failWith("the window library cannot start");

    glfw::glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, config.glMajorVersion);
    glfw::glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, config.glMinorVersion);
    glfw::glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfw::glfwWindowHint(GLFW_RESIZABLE, 1);
    // The window starts hidden and is shown only after the OpenGL entry points have loaded and a
    // first swap has happened.
    glfw::glfwWindowHint(GLFW_VISIBLE, 0);

    windowHandle_ =
        glfw::glfwCreateWindow(config.width, config.height, config.title.c_str(), nullptr, nullptr);
    if (windowHandle_ == nullptr) {
        // `glfwInit` succeeded, so the library is terminated before answering false.
        glfw::glfwTerminate();
        return failWith("the window library made no window");
    }
    VELK_LOG(info, "Created window with size: %s:%s", config.width, config.height);

    // (-1, -1) asks for centring. For example, on a 1920×1080 mode a 640×480 window goes to (640,
    // 300).
    if (config.x == -1 && config.y == -1) {
        // Without a monitor (or its mode) there is nothing to centre on; the window stays put.
        GLFWmonitor* monitor = glfw::glfwGetPrimaryMonitor();
        if (const GLFWvidmode* mode = monitor != nullptr ? glfw::glfwGetVideoMode(monitor) : nullptr) {
            int windowWidth = 0;
            int windowHeight = 0;
            glfw::glfwGetWindowSize(windowHandle_, &windowWidth, &windowHeight);
            glfw::glfwSetWindowPos(windowHandle_, mode->width / 2 - windowWidth / 2,
                                   mode->height / 2 - windowHeight / 2);
        }
    }

    // The context must be current before the swap interval is set and before entry points are
    // looked up through `glfwGetProcAddress`.
    glfw::glfwMakeContextCurrent(windowHandle_);
    glfw::glfwSwapInterval(config.vsync ? 1 : 0);
    // Read here so that the first viewport and the first `resize` in `update` use the back buffer
    // the system granted.
    updateBackbufferInfo();

    const gl::LoadResult glLevel = gl::load(glfw::current().glfwGetProcAddress);
    // The load results are ordered; anything below `gl33` ends the start.
    if (glLevel < gl::LoadResult::gl33) {
        // Not every entry point the engine calls is there: no OpenGL call may follow.
        VELK_LOG(error, "Loaded GL: %s", glLevel);
        glfw::terminate();
        // Cleared so that `requestClose`, which checks it, does nothing afterwards.
        windowHandle_ = nullptr;
        startFailure_ =
            std::string("the OpenGL 3.3 entry points are missing (loaded ") + gl::toString(glLevel) + ")";
        return false;
    }

    gl::glClearColor(0, 0, 0, 1);
    glfw::glfwSwapBuffers(windowHandle_);
    glfw::glfwShowWindow(windowHandle_);

    VELK_LOG(info, "Vendor:    %s", glString(GL_VENDOR));
    VELK_LOG(info, "Renderer:  %s", glString(GL_RENDERER));
    VELK_LOG(info, "Version:   %s", glString(GL_VERSION));
    VELK_LOG(info, "GLSL:      %s", glString(GL_SHADING_LANGUAGE_VERSION));
    VELK_LOG(info, "Loaded GL: %s", glLevel);

    // The first viewport covers the back buffer the window system granted.
    gl::glViewport(0, 0, bufferWidth_, bufferHeight_);

    // Installed last: the framebuffer handler makes OpenGL calls, which need the entry points
    // loaded above.
    glfw::glfwSetFramebufferSizeCallback(windowHandle_, &framebufferSizeCallback);
    glfw::glfwSetWindowFocusCallback(windowHandle_, &focusCallback);
    glfw::glfwSetWindowIconifyCallback(windowHandle_, &iconifyCallback);
    glfw::glfwSetWindowCloseCallback(windowHandle_, &closeCallback);
    glfw::glfwSetDropCallback(windowHandle_, &dropCallback);
    glfw::glfwSetWindowRefreshCallback(windowHandle_, &refreshCallback);
    return true;
}

void Graphics::update() {
    // `created_` is set only after `create` and `resize` return. If either throws, the next
    // `update` tries again, and the framebuffer handler keeps out of the application until then.
    if (!created_) {
        application_->create();
        application_->resize(bufferWidth_, bufferHeight_);
        created_ = true;
    }
    glfw::glfwMakeContextCurrent(windowHandle_);
    updateTime();
    application_->update(frameDelta_);
    application_->render(frameDelta_);
    glfw::glfwSwapBuffers(windowHandle_);
}

void Graphics::updateTime() { updateTimeAt(stopwatch_.elapsedNanoseconds()); }

// Example: a first call with now = 500,000,000 sets lastFrameTime_ to now, so the delta is 0. A
// next call at 516,000,000 gives 0.016 s. The frame-rate window starts at 0: when now −
// frameCounterStart_ ≥ 10⁹, `fps_` takes the frames counted so far and the count restarts. The
// current frame is then counted in the new window.
void Graphics::updateTimeAt(std::int64_t now) noexcept {
    const bool first = lastFrameTime_ == -1;
    if (first) lastFrameTime_ = now;
    frameDelta_ = static_cast<float>(now - lastFrameTime_) / static_cast<float>(kNanosPerSecond);
    // The fixed step replaces the measured delta from the second frame on; the first frame stays
    // 0.
    if (configuration_.fixedTimeStep > 0.0f && !first) frameDelta_ = configuration_.fixedTimeStep;
    lastFrameTime_ = now;
    if (now - frameCounterStart_ >= kNanosPerSecond) {
        fps_ = frames_;
        frames_ = 0;
        frameCounterStart_ = now;
    }
    ++frames_;
    ++frameId_;
}

// The library reports a pending close as 1.
bool Graphics::shouldClose() { return glfw::glfwWindowShouldClose(windowHandle_) == 1; }

void Graphics::requestClose() {
    if (windowHandle_ != nullptr) glfw::glfwSetWindowShouldClose(windowHandle_, 1);
}

void Graphics::updateBackbufferInfo() {
    // On high-density displays the back buffer (in pixels) and the window (in screen coordinates)
    // can differ; `width` and `height` choose between them by `hdpiMode`.
    glfw::glfwGetFramebufferSize(windowHandle_, &bufferWidth_, &bufferHeight_);
    glfw::glfwGetWindowSize(windowHandle_, &windowWidth_, &windowHeight_);
}

} // namespace velk::graphics
