// The engine on a real window and OpenGL context (Xvfb + Mesa in CI).
#include "velk/engine.h"

#include "support/gl_context.h"
#include "support/recording_app.h"
#include "velk/core.h"
#include "velk/error.h"
#include "velk/graphics.h"
#include "velk/platform/gl.h"
#include "velk/platform/glfw.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>

namespace {

namespace gl = velk::platform::gl;
namespace glfw = velk::platform::glfw;
using testing::ElementsAre;
using velk::core::Core;
using velk::engine::Configuration;
using velk::engine::Engine;

// The real window library with two entry points wrapped: polling asks the window to close after a
// given number of polls (as the close button would, from inside the poll), and termination is noted.
struct WrappedLibrary {
    static inline glfw::Table real;
    static inline int polls = 0;
    static inline int closeAtPoll = 0;
    static inline std::vector<std::string>* order = nullptr;

    glfw::Table table;
    glfw::Installed previous;

    explicit WrappedLibrary(int closeAt, std::vector<std::string>& events) {
        glfw::setLibraryName("libglfw.so.3");
        if (glfw::load() != glfw::LoadResult::glfw32) throw std::runtime_error("window library not found");
        real = glfw::current();
        polls = 0;
        closeAtPoll = closeAt;
        order = &events;
        table = real;
        table.glfwPollEvents = [] {
            if (Core::graphics() && Core::graphics()->isCreated())
                velk::test::expectNoGlErrors("of the engine", polls + 1);
            real.glfwPollEvents();
            if (++polls == closeAtPoll) {
                order->push_back("close requested");
                glfw::glfwSetWindowShouldClose(Core::graphics()->window(), 1);
            }
        };
        table.glfwTerminate = [] {
            order->push_back("terminate");
            real.glfwTerminate();
        };
        previous = glfw::install(table, glfw::LoadResult::glfw32);
    }
    ~WrappedLibrary() { glfw::restore(previous); }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Fires the handlers installed on the real window by taking them back from the library: focus in and
// out, iconify, close, a drop of two paths, refresh.
void fireWindowEvents(GLFWwindow* window) {
    const char* paths[] = {"a", "b"};
    auto focus = glfw::glfwSetWindowFocusCallback(window, nullptr);
    auto iconify = glfw::glfwSetWindowIconifyCallback(window, nullptr);
    auto close = glfw::glfwSetWindowCloseCallback(window, nullptr);
    auto drop = glfw::glfwSetDropCallback(window, nullptr);
    auto refresh = glfw::glfwSetWindowRefreshCallback(window, nullptr);
    ASSERT_TRUE(focus && iconify && close && drop && refresh);
    focus(window, 1);
    focus(window, 0);
    iconify(window, 1);
    close(window);
    drop(window, 2, paths);
    refresh(window);
    glfw::glfwSetWindowFocusCallback(window, focus);
    glfw::glfwSetWindowIconifyCallback(window, iconify);
    glfw::glfwSetWindowCloseCallback(window, close);
    glfw::glfwSetDropCallback(window, drop);
    glfw::glfwSetWindowRefreshCallback(window, refresh);
}

// Runs the engine with standard output captured. An error leaving `run` ends the capture too (a capture
// left open would abort the next test) and fails the test with the error's report and the output so far.
std::string runCapturingStdout(Engine& engine) {
    testing::internal::CaptureStdout();
    try {
        engine.run();
    } catch (...) {
        const std::string out = testing::internal::GetCapturedStdout();
        velk::reportCurrentError();
        ADD_FAILURE() << "run() raised (report above); standard output until then:\n" << out;
        return out;
    }
    return testing::internal::GetCapturedStdout();
}

class EngineOnAWindow : public testing::Test {
protected:
    std::shared_ptr<velk::test::RecordingApp> app = std::make_shared<velk::test::RecordingApp>();
    std::vector<std::string> order;
};

TEST_F(EngineOnAWindow, StartsUpLogsRunsFramesAndShutsDownAfterOneMoreFrame) {
    WrappedLibrary library(/*closeAt=*/3, order);
    Engine engine(app, Configuration{});
    app->onUpdate = [&](int frame) { order.push_back("frame " + std::to_string(frame)); };
    app->onDispose = [&] { order.push_back("dispose"); };
    const std::string out = runCapturingStdout(engine);

    // Start-up lines, in order, from createContext.
    const std::string prefix = "[info] (velk.graphics.Graphics.createContext:";
    std::vector<std::string> startup;
    for (const std::string& line : lines(out)) {
        if (line.rfind(prefix, 0) != 0) continue;
        const auto close = line.find(") ");
        startup.push_back(line.substr(close + 2));
    }
    ASSERT_EQ(startup.size(), 6u) << out;
    EXPECT_EQ(startup[0], "Created window with size: 1280:720");
    EXPECT_THAT(startup[1], testing::StartsWith("Vendor:    "));
    EXPECT_THAT(startup[2], testing::StartsWith("Renderer:  "));
    EXPECT_THAT(startup[3], testing::StartsWith("Version:   "));
    EXPECT_THAT(startup[4], testing::StartsWith("GLSL:      "));
    EXPECT_EQ(startup[5], "Loaded GL: gl33");

    // The first frame creates and resizes with the back buffer, then every frame updates and renders.
    const auto& graphics = engine.graphics();
    ASSERT_GE(app->calls.size(), 3u);
    EXPECT_EQ(app->calls[0], "create");
    EXPECT_EQ(app->calls[1], "resize(" + std::to_string(graphics->backBufferWidth()) + ", " +
                                 std::to_string(graphics->backBufferHeight()) + ")");
    EXPECT_EQ(app->updateDeltas.front(), 0.0f);
    EXPECT_EQ(app->renderDeltas, app->updateDeltas);

    // Closing during the third poll: one more frame, then terminate, then dispose.
    EXPECT_THAT(order, ElementsAre("frame 1", "frame 2", "frame 3", "close requested", "frame 4", "terminate",
                                   "dispose"));
    EXPECT_EQ(app->calls.back(), "dispose");
}

TEST_F(EngineOnAWindow, FirstViewportIsTheBackBufferAndWindowEventsPrintTheirLines) {
    WrappedLibrary library(/*closeAt=*/1, order);
    Configuration config;
    config.width = 800;
    config.height = 600;
    config.title = "velk engine test";
    Engine engine(app, config);
    std::array<GLint, 4> viewport{};
    app->onCreate = [&] { gl::glGetIntegerv(GL_VIEWPORT, viewport.data()); };
    app->onUpdate = [&](int frame) {
        if (frame != 1) return;
        fireWindowEvents(engine.graphics()->window());
    };
    const std::string out = runCapturingStdout(engine);
    EXPECT_THAT(out, testing::HasSubstr("Created window with size: 800:600\n"));

    const auto& graphics = engine.graphics();
    EXPECT_EQ(viewport[2], graphics->backBufferWidth());
    EXPECT_EQ(viewport[3], graphics->backBufferHeight());
    EXPECT_EQ(graphics->backBufferWidth(), 800);

    // The six lines come together (the window system may add lines of its own events around them).
    const auto all = lines(out);
    const auto first = std::find(all.begin(), all.end(), "EVENT: focusCallback(1)");
    ASSERT_GE(std::distance(first, all.end()), std::ptrdiff_t{6}) << out;
    const std::vector<std::string> printed(first, first + 6);
    EXPECT_EQ(printed[0], "EVENT: focusCallback(1)");
    EXPECT_EQ(printed[1], "EVENT: focusCallback(0)");
    EXPECT_EQ(printed[2], "EVENT: iconifyCallback(1)");
    EXPECT_EQ(printed[3], "EVENT: closeCallback()");
    EXPECT_THAT(printed[4], testing::MatchesRegex("EVENT: dropCallback\\(2, [0-9A-F]+\\)"));
    EXPECT_EQ(printed[5], "EVENT: refreshCallback()");
    EXPECT_FALSE(graphics->isIconified());
}

// The configured log level filters the engine's records, and below trace it also quiets the window-event
// diagnostics.
struct LevelCase {
    velk::platform::LogLevel level;
    bool infoLines;
    bool eventLines;
};

class EngineLogLevel : public EngineOnAWindow, public testing::WithParamInterface<LevelCase> {};

TEST_P(EngineLogLevel, DecidesWhichLinesArePrinted) {
    WrappedLibrary library(/*closeAt=*/1, order);
    Configuration config;
    config.title = "velk engine test";
    config.logLevel = GetParam().level;
    Engine engine(app, config);
    app->onUpdate = [&](int frame) {
        if (frame == 1) fireWindowEvents(engine.graphics()->window());
    };
    const std::string out = runCapturingStdout(engine);
    EXPECT_EQ(out.find("[info] (velk.graphics.Graphics.createContext:") != std::string::npos,
              GetParam().infoLines)
        << out;
    EXPECT_EQ(out.find("EVENT: dropCallback(2, ") != std::string::npos, GetParam().eventLines) << out;
    EXPECT_EQ(out.find("EVENT: ") != std::string::npos, GetParam().eventLines) << out;
}

INSTANTIATE_TEST_SUITE_P(Levels, EngineLogLevel,
                         testing::Values(LevelCase{velk::platform::LogLevel::all, true, true},
                                         LevelCase{velk::platform::LogLevel::trace, true, true},
                                         LevelCase{velk::platform::LogLevel::info, true, false},
                                         LevelCase{velk::platform::LogLevel::warning, false, false}),
                         [](const auto& info) {
                             return std::string(velk::platform::levelName(info.param.level));
                         });

} // namespace
