/*
 * Gives the test process one real OpenGL 3.3 core context, checks pixels read back from it and
 * turns GL errors into test failures. The window library is opened with dlopen, and six functions
 * are resolved from it once. GlContext::shared creates a hidden 256 x 256 window on first use,
 * loads the GL table through the library's proc-address lookup, and makes the context current on
 * every call. OffscreenTarget renders into its own framebuffer, which read() copies into an Image.
 * GlTest drains glGetError before and after each test, so an error is charged to the test that
 * raised it.
 */
#include "support/gl_context.h"

#include "velk/error.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>

namespace gl = velk::platform::gl;

namespace velk::test {
namespace {

// The few window-library functions the fixture needs, looked up in the shared library at run time
// (the engine itself links no window library either).
struct WindowLibrary {
    // The pointer types mirror the GLFW functions of the same names; resolve casts dlsym's result
    // to them, so a mismatch would not be caught at compile time.
    int (*init)();
    void (*windowHint)(int, int);
    GLFWwindow* (*createWindow)(int, int, const char*, GLFWmonitor*, GLFWwindow*);
    void (*makeContextCurrent)(GLFWwindow*);
    GLFWglproc (*getProcAddress)(const char*);
    GLFWerrorfun (*setErrorCallback)(GLFWerrorfun);
};

// Written by the error callback installed in GlContext, so the init and window-creation failures
// can quote the library's last message.
std::string lastWindowError;

// Throws with the symbol's name instead of leaving a null function to crash on its first call.
template <class F>
void resolve(void* library, F& out, const char* name) {
    out = reinterpret_cast<F>(dlsym(library, name));
    if (out == nullptr) throw Exception(std::string("window library lacks ") + name);
}

// A function-local static, so the library is opened once and only when first asked for. If the
// initialiser throws, the static stays uninitialised and the next call tries again. The handle is
// never closed, so the resolved pointers stay valid for the process.
const WindowLibrary& windowLibrary() {
    static const WindowLibrary library = [] {
        void* handle = dlopen("libglfw.so.3", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw Exception("cannot load libglfw.so.3");
        WindowLibrary l{};
        resolve(handle, l.init, "glfwInit");
        resolve(handle, l.windowHint, "glfwWindowHint");
        resolve(handle, l.createWindow, "glfwCreateWindow");
        resolve(handle, l.makeContextCurrent, "glfwMakeContextCurrent");
        resolve(handle, l.getProcAddress, "glfwGetProcAddress");
        resolve(handle, l.setErrorCallback, "glfwSetErrorCallback");
        return l;
    }();
    return library;
}

} // namespace

// Fails fast when DISPLAY is unset, before loading anything.
GlContext::GlContext() {
    if (std::getenv("DISPLAY") == nullptr)
        throw Exception("GL tests need a display (run them through ./test.sh, which starts Xvfb)");
    const WindowLibrary& glfw = windowLibrary();
    // Installed before init, so a failing init's own message is captured.
    glfw.setErrorCallback([](int, const char* text) { lastWindowError = text; });
    if (glfw.init() == 0) throw Exception("glfwInit failed: " + lastWindowError);
    glfw.windowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfw.windowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfw.windowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfw.windowHint(GLFW_VISIBLE, 0);
    GLFWwindow* window = glfw.createWindow(256, 256, "velk test", nullptr, nullptr);
    if (window == nullptr) throw Exception("no 3.3 core window: " + lastWindowError);
    window_ = window;
    glfw.makeContextCurrent(window);
    // `load` is given the library's own lookup; any answer other than "gl33" is treated as failure
    // and reported by its name.
    loadResult_ = gl::toString(gl::load(glfw.getProcAddress));
    if (loadResult_ != "gl33") throw Exception("OpenGL entry points: " + loadResult_);
}

// Constructed once; a throwing constructor leaves it unbuilt, so the next call retries. The
// context is made current on every call, so each test starts with it current even if earlier code
// switched contexts.
GlContext& GlContext::shared() {
    static GlContext context;
    windowLibrary().makeContextCurrent(static_cast<GLFWwindow*>(context.window_));
    return context;
}

// Pixels are stored row-major, 4 bytes each, with row 0 at the bottom. In a 4-wide image, pixel
// (2, 1) starts at byte (1 * 4 + 2) * 4 = 24. Both coordinates pass through checkIndex against
// height and width.
std::array<std::uint8_t, 4> Image::at(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(checkIndex(y, static_cast<std::size_t>(height))) * width +
                     checkIndex(x, static_cast<std::size_t>(width))) *
                    4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// Channels are compared as int so the difference cannot wrap. The tolerance is inclusive: 250
// against 255 passes at the default 5.
bool Image::near(int x, int y, std::array<std::uint8_t, 4> expected, int tolerance) const {
    auto pixel = at(x, y);
    for (int c = 0; c < 4; ++c)
        if (std::abs(int(pixel[c]) - int(expected[c])) > tolerance) return false;
    return true;
}

// Counts pixels, not channels: the break stops at the first channel that is off, so a pixel wrong
// in all four channels counts once.
std::size_t Image::countDifferent(const Image& expected, int tolerance) const {
    check(width == expected.width && height == expected.height, "images of different sizes");
    std::size_t count = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            if (std::abs(int(rgba[i + c]) - int(expected.rgba[i + c])) > tolerance) {
                ++count;
                break;
            }
    return count;
}

// Leaves the framebuffer bound, so drawing after construction goes into it; each renderbuffer is
// bound only while its storage is allocated and attached.
OffscreenTarget::OffscreenTarget(int width, int height) : width_(width), height_(height) {
    gl::glGenFramebuffers(1, &framebuffer_);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl::glGenRenderbuffers(1, &colour_);
    gl::glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    gl::glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gl::glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    gl::glGenRenderbuffers(1, &depth_);
    gl::glBindRenderbuffer(GL_RENDERBUFFER, depth_);
    gl::glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    gl::glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
    check(gl::glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE,
          "incomplete test framebuffer");
    gl::glViewport(0, 0, width, height);
}

// Rebinds the default framebuffer, then frees the three objects the constructor made.
OffscreenTarget::~OffscreenTarget() {
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl::glDeleteRenderbuffers(1, &colour_);
    gl::glDeleteRenderbuffers(1, &depth_);
    gl::glDeleteFramebuffers(1, &framebuffer_);
}

Image OffscreenTarget::read() const {
    // Waits for queued drawing to finish, and rebinds this framebuffer for reading in case other
    // code changed that binding since construction.
    gl::glFinish();
    gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    return readPixels(width_, height_);
}

Image readPixels(int width, int height) {
    // Pack alignment 1 leaves rows unpadded, so width * 4 bytes per row matches the buffer for any
    // width.
    Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl::glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    return image;
}

Image readBackBuffer(int width, int height) {
    gl::glReadBuffer(GL_BACK);
    return readPixels(width, height);
}

bool writePng(const Image& image, const std::string& path) {
    // Starts at the last row and passes a negative stride, so stb writes rows top first. For a
    // 2-row image 3 wide, it starts at byte 12 and steps -12 per row.
    const int stride = image.width * 4;
    return stbi_write_png(path.c_str(), image.width, image.height, 4,
                          image.rgba.data() + static_cast<std::ptrdiff_t>(stride) * (image.height - 1),
                          -stride) != 0;
}

void keepFrame(const Image& image, const std::string& name) {
    // VELK_BINARY_DIR is a string literal joined to "/" at compile time.
    const std::string path = VELK_BINARY_DIR "/" + name + ".png";
    writePng(image, path);
    // Fails the test whether or not the write succeeded.
    ADD_FAILURE() << "actual frame written to " << path;
}

std::vector<GLenum> takeGlErrors() {
    std::vector<GLenum> errors;
    // A lost context answers GL_CONTEXT_LOST for ever; a bound keeps a broken driver from hanging here.
    for (GLenum error = gl::glGetError(); error != GL_NO_ERROR && errors.size() < 16;
         error = gl::glGetError())
        errors.push_back(error);
    return errors;
}

std::string glErrorName(GLenum error) {
    switch (error) {
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
        case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
        case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
        default: {
            char text[16];
            // Any other code is printed with at least four hex digits, e.g. 5 as 0x0005.
            std::snprintf(text, sizeof text, "0x%04X", error);
            return text;
        }
    }
}

// With no errors, the loop runs over an empty vector; a message is built per error, with the frame
// number only when frame is not negative.
void expectNoGlErrors(const char* when, std::int64_t frame) {
    for (GLenum error : takeGlErrors()) {
        if (frame < 0)
            ADD_FAILURE() << "OpenGL error " << glErrorName(error) << " " << when;
        else
            ADD_FAILURE() << "OpenGL error " << glErrorName(error) << " in frame " << frame << " " << when;
    }
}

// If the context cannot be made, FAIL returns from SetUp before contextReady_ is set, so TearDown
// skips an error check that would need a current context. Errors left by earlier code are taken
// and reported here, so they are not blamed on this test's teardown.
void GlTest::SetUp() {
    try {
        GlContext::shared();
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    contextReady_ = true;
    expectNoGlErrors("left by code that ran before this test");
}

void GlTest::TearDown() {
    if (contextReady_)
        expectNoGlErrors("raised during this test (if it is meant to, say so with expectGlError)");
}

// Takes every pending error, so the check passes only for exactly one error equal to `error`;
// none, two, or a different code fail and list what was seen.
void expectGlError(GLenum error) {
    const std::vector<GLenum> errors = takeGlErrors();
    if (errors.size() != 1 || errors[0] != error) {
        std::string seen;
        for (GLenum e : errors) seen += " " + glErrorName(e);
        ADD_FAILURE() << "expected OpenGL error " << glErrorName(error) << ", got"
                      << (seen.empty() ? " none" : seen);
    }
}

} // namespace velk::test
