/*
 * Tests Graphics, which owns the window and its OpenGL context, against a fake window library, a
 * recording GL table and a captured logger. createContext checks the library level, initialises
 * it, creates and places the window, makes the context current and loads OpenGL. If a step fails,
 * it returns false with the library terminated, no GL call made and the cause kept in
 * startFailure. After a successful start, update calls the app's create and resize on the first
 * frame and update and render on every frame. updateTimeAt turns a supplied clock into delta time
 * and frames per second, while window callbacks forward events to the app or print them.
 */
#include "velk/graphics.h"

#include "support/capture_logger.h"
#include "support/fake_glfw.h"
#include "support/message_of.h"
#include "support/recording_app.h"
#include "support/recording_gl.h"
#include "velk/core.h"
#include "velk/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <memory>

namespace {

namespace glfw = velk::platform::glfw;
using testing::ElementsAre;
using testing::IsEmpty;
using velk::engine::Configuration;
using velk::graphics::Graphics;
using velk::platform::LogLevel;

// These are the hints sent, in this order, between glfwInit and window creation under the default
// configuration.
constexpr const char* kWindowHints[] = {
    "glfwWindowHint(0x22002, 3)",      // context version major
    "glfwWindowHint(0x22003, 3)",      // context version minor
    "glfwWindowHint(0x22008, 204801)", // OpenGL profile: core
    "glfwWindowHint(0x20003, 1)",      // resizable
    "glfwWindowHint(0x20004, 0)",      // visible
};

// Subclasses choose the fake library level through the constructor.
class GraphicsTest : public testing::Test {
protected:
    explicit GraphicsTest(glfw::LoadResult level = glfw::LoadResult::glfw32) : glfw(level) {}

    // make publishes the new Graphics in Core's slot, and TearDown empties that slot so no test
    // leaves one behind. Members are destroyed in reverse order, so graphics goes before the fakes
    // it used.
    std::shared_ptr<Graphics> make(Configuration config = {}) {
        graphics = std::make_shared<Graphics>(app, std::move(config));
        velk::core::Core::graphics() = graphics;
        return graphics;
    }
    void TearDown() override { velk::core::Core::graphics() = nullptr; }

    velk::test::RecordingGl gl;
    velk::test::FakeGlfw glfw;
    velk::test::ScopedCaptureLogger log;
    std::shared_ptr<velk::test::RecordingApp> app = std::make_shared<velk::test::RecordingApp>();
    std::shared_ptr<Graphics> graphics;
};

TEST_F(GraphicsTest, CreateContextOpensTheWindowInOrder) {
    // The default configuration gives a 1280x720 untitled window with vsync on, hence swap
    // interval 1. One swap happens before the window is shown, and the event callbacks are
    // installed last.
    ASSERT_TRUE(make()->createContext());
    std::vector<std::string> expected = {"glfwInit()"};
    expected.insert(expected.end(), std::begin(kWindowHints), std::end(kWindowHints));
    expected.insert(expected.end(),
                    {"glfwCreateWindow(1280, 720, \"\", null, null)", "glfwGetPrimaryMonitor()",
                     "glfwGetVideoMode()", "glfwGetWindowSize()", "glfwSetWindowPos(320, 180)",
                     "glfwMakeContextCurrent(window)", "glfwSwapInterval(1)", "glfwGetFramebufferSize()",
                     "glfwGetWindowSize()", "glfwSwapBuffers()", "glfwShowWindow()",
                     "glfwSetFramebufferSizeCallback()", "glfwSetWindowFocusCallback()",
                     "glfwSetWindowIconifyCallback()", "glfwSetWindowCloseCallback()",
                     "glfwSetDropCallback()", "glfwSetWindowRefreshCallback()"});
    EXPECT_EQ(glfw.calls, expected);
    // The first viewport uses the framebuffer size read just before.
    EXPECT_THAT(gl.calls(), ElementsAre("glClearColor(0, 0, 0, 1)", "glViewport(0, 0, 1280, 720)"));
    EXPECT_THAT(log.messages(), ElementsAre("Created window with size: 1280:720", "Vendor:    fake vendor",
                                            "Renderer:  fake renderer", "Version:   3.3 (Core Profile) fake",
                                            "GLSL:      3.30 fake", "Loaded GL: gl33"));
    // All six start-up lines are info records attributed to createContext.
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.level, LogLevel::info);
        EXPECT_EQ(record.function, "velk.graphics.Graphics.createContext");
    }
    EXPECT_EQ(graphics->window(), glfw.window());
    // isCreated stays false until the first update runs the app's create.
    EXPECT_FALSE(graphics->isCreated());
    EXPECT_FALSE(graphics->isIconified());
}

TEST_F(GraphicsTest, TheWindowFollowsTheConfigurationAndTheFirstViewportTheBackBuffer) {
    Configuration config;
    config.width = 800;
    config.height = 600;
    config.x = 100;
    config.y = 100;
    config.title = "velk test";
    config.vsync = false;
    config.glMajorVersion = 4;
    config.glMinorVersion = 1;
    glfw.windowWidth = 800;
    glfw.windowHeight = 600;
    glfw.framebufferWidth = 1600;
    glfw.framebufferHeight = 1200;
    // With a position given there is no centring call. vsync off gives swap interval 0, and the
    // requested GL version becomes the version hints.
    ASSERT_TRUE(make(config)->createContext());
    EXPECT_THAT(glfw.calls, testing::IsSupersetOf({"glfwWindowHint(0x22002, 4)", "glfwWindowHint(0x22003, 1)",
                                                   "glfwCreateWindow(800, 600, \"velk test\", null, null)",
                                                   "glfwSwapInterval(0)"}));
    EXPECT_THAT(glfw.calls, testing::Not(testing::Contains(testing::StartsWith("glfwSetWindowPos"))));
    // The viewport follows the 1600x1200 framebuffer, while width and logicalWidth report the
    // 800x600 window.
    EXPECT_EQ(gl.calls().back(), "glViewport(0, 0, 1600, 1200)");
    EXPECT_EQ(log.messages().front(), "Created window with size: 800:600");
    EXPECT_EQ(graphics->width(), 800);
    EXPECT_EQ(graphics->height(), 600);
    EXPECT_EQ(graphics->logicalWidth(), 800);
    EXPECT_EQ(graphics->backBufferWidth(), 1600);
    EXPECT_EQ(graphics->backBufferHeight(), 1200);
}

TEST_F(GraphicsTest, CentringHalvesEachSizeWithIntegerDivision) {
    glfw.monitorWidth = 1367;
    glfw.monitorHeight = 767;
    glfw.windowWidth = 801;
    glfw.windowHeight = 601;
    ASSERT_TRUE(make()->createContext());
    // Each axis is centred with integer division: (1367-801)/2 = 283 and (767-601)/2 = 83.
    EXPECT_THAT(glfw.calls, testing::Contains("glfwSetWindowPos(283, 83)"));
}

TEST_F(GraphicsTest, WithoutAMonitorTheWindowStaysWhereItIs) {
    // With no primary monitor, neither the video mode nor a position is requested.
    glfw.hasMonitor = false;
    ASSERT_TRUE(make()->createContext());
    EXPECT_THAT(glfw.calls, testing::Not(testing::Contains("glfwGetVideoMode()")));
    EXPECT_THAT(glfw.calls, testing::Not(testing::Contains(testing::StartsWith("glfwSetWindowPos"))));
}

// A window library whose level is not the one the engine is written for.
class OlderLibrary : public GraphicsTest, public testing::WithParamInterface<glfw::LoadResult> {
protected:
    OlderLibrary() : GraphicsTest(GetParam()) {}
};

// Any level other than the expected one logs a "Wrong library" error first. The start goes on only
// when no function the engine calls is missing. glfw30 loses the drop setter and badLibrary loses
// event polling, which makes them incomplete, while glfw31 keeps the fake's table as is.
TEST_P(OlderLibrary, GoesOnOnlyWithEveryFunctionTheEngineCalls) {
    const std::string level = glfw::toString(GetParam());
    if (GetParam() == glfw::LoadResult::glfw30)
        glfw.table().glfwSetDropCallback = glfw::Table::missing().glfwSetDropCallback;
    if (GetParam() == glfw::LoadResult::badLibrary)
        glfw.table().glfwPollEvents = glfw::Table::missing().glfwPollEvents;
    // complete is computed from the table after the changes above, so the expectation follows the
    // test's own edits.
    const bool complete = glfw::firstMissing(glfw.table()) == nullptr;
    EXPECT_EQ(make()->createContext(), complete);
    const auto records = log.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].message, "Wrong library, " + level);
    if (complete) {
        EXPECT_EQ(records.back().message, "Loaded GL: gl33");
    } else {
        // An incomplete table leaves exactly two error records and no library call, glfwInit
        // included.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].level, LogLevel::error);
        EXPECT_THAT(records[1].message, testing::StartsWith("Missing window library function: glfw"));
        EXPECT_THAT(glfw.calls, IsEmpty()); // not even glfwInit
    }
}

// Each instance is named after its level's string.
INSTANTIATE_TEST_SUITE_P(Levels, OlderLibrary,
                         testing::Values(glfw::LoadResult::badLibrary, glfw::LoadResult::glfw30,
                                         glfw::LoadResult::glfw31),
                         [](const auto& info) { return std::string(glfw::toString(info.param)); });

class NoLibrary : public GraphicsTest {
protected:
    NoLibrary() : GraphicsTest(glfw::LoadResult::noLibrary) {}
};

// Without the library there is one error record, startFailure names the library file, and nothing
// is called.
TEST_F(NoLibrary, IsReportedAndCallsNothing) {
    EXPECT_FALSE(make()->createContext());
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].message, "Unable to find glfw3 library, noLibrary");
    EXPECT_EQ(graphics->startFailure(), "the window library libglfw.so.3 cannot be loaded");
    EXPECT_THAT(glfw.calls, IsEmpty());
}

// Each case builds its own fake and logger, so it starts clean. gl has to be cleared by hand. When
// init itself fails, init is the last call. A failure after init ends with glfwTerminate, even
// when the window exists and a too-old OpenGL was loaded.
TEST_F(GraphicsTest, FailedStartsEndWithTheLibraryTerminatedNoOpenGLCallAndTheCause) {
    struct Case {
        const char* name;
        std::function<void(velk::test::FakeGlfw&)> arrange;
        const char* lastCall;
        std::vector<std::string> messages;
        const char* failure;
    };
    const Case cases[] = {
        {"no display",
         [](auto& f) {
             f.initSucceeds = false;
             f.initError = "X11: Failed to open display :42";
         },
         "glfwInit()",
         {"Window library error 0x10008: X11: Failed to open display :42"},
         "X11: Failed to open display :42"},
        {"init fails silently",
         [](auto& f) { f.initSucceeds = false; },
         "glfwInit()",
         {},
         "the window library cannot start"},
        {"OpenGL version unavailable",
         [](auto& f) {
             f.createWindowSucceeds = false;
             f.createWindowError = "GLX: Failed to create context: GLXBadFBConfig";
         },
         "glfwTerminate()",
         {"Window library error 0x10007: GLX: Failed to create context: GLXBadFBConfig"},
         "GLX: Failed to create context: GLXBadFBConfig"},
        {"no window, silently",
         [](auto& f) { f.createWindowSucceeds = false; },
         "glfwTerminate()",
         {},
         "the window library made no window"},
        {"OpenGL 2.1 only",
         [](auto& f) { f.version = "2.1 Mesa"; },
         "glfwTerminate()",
         {"Created window with size: 1280:720", "Loaded GL: gl21"},
         "the OpenGL 3.3 entry points are missing (loaded gl21)"},
        {"no OpenGL version",
         [](auto& f) { f.version = "unknown"; },
         "glfwTerminate()",
         {"Created window with size: 1280:720", "Loaded GL: badLibrary"},
         "the OpenGL 3.3 entry points are missing (loaded badLibrary)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velk::test::FakeGlfw fake;
        velk::test::ScopedCaptureLogger captured;
        gl.clear();
        c.arrange(fake);
        EXPECT_FALSE(make()->createContext());
        EXPECT_EQ(fake.calls.back(), c.lastCall);
        EXPECT_EQ(captured.messages(), c.messages);
        for (const auto& record : captured.records()) {
            // rfind from position 0 tests for a prefix. Only the "Created window" line may stay
            // info; a failed "Loaded GL" line must be an error.
            if (record.message.rfind("Created", 0) != 0) {
                EXPECT_EQ(record.level, LogLevel::error);
            }
        }
        EXPECT_EQ(graphics->startFailure(), c.failure);
        // Even when the OpenGL load fails, no GL call is recorded.
        EXPECT_THAT(gl.calls(), IsEmpty());
        EXPECT_EQ(graphics->window(), nullptr);
    }
}

TEST_F(GraphicsTest, AnErrorReportedAfterAFailedStartIsNotTakenForTheNextCause) {
    glfw.initSucceeds = false;
    glfw.initError = "X11: Failed to open display :42";
    EXPECT_FALSE(make()->createContext());
    // Clearing the fake's error shows that the first failure's text is not carried over to the
    // second start.
    glfw.initError.clear();
    EXPECT_FALSE(graphics->createContext());
    EXPECT_EQ(graphics->startFailure(), "the window library cannot start");
    glfw.initSucceeds = true;
    EXPECT_TRUE(graphics->createContext());
    // A successful start resets the cause to an empty string.
    EXPECT_EQ(graphics->startFailure(), "");
}

TEST_F(GraphicsTest, FirstFrameCreatesAndResizesThenEveryFrameUpdatesAndRenders) {
    glfw.framebufferWidth = 1920;
    glfw.framebufferHeight = 1080;
    ASSERT_TRUE(make()->createContext());
    glfw.calls.clear();
    // The first update runs create, then resize with the 1920x1080 framebuffer, then update and
    // render. Each frame makes the context current and swaps once.
    graphics->update();
    EXPECT_TRUE(graphics->isCreated());
    graphics->update();
    EXPECT_THAT(app->calls,
                ElementsAre("create", "resize(1920, 1080)", "update", "render", "update", "render"));
    EXPECT_THAT(glfw.calls, ElementsAre("glfwMakeContextCurrent(window)", "glfwSwapBuffers()",
                                        "glfwMakeContextCurrent(window)", "glfwSwapBuffers()"));
    ASSERT_EQ(app->updateDeltas.size(), 2u);
    // The first frame's delta is 0, and render receives the same delta as update.
    EXPECT_EQ(app->updateDeltas[0], 0.0f);
    EXPECT_EQ(app->updateDeltas, app->renderDeltas);
    EXPECT_EQ(graphics->frameId(), 2);
}

TEST_F(GraphicsTest, AFailingCreateLeavesTheFrameUncreated) {
    ASSERT_TRUE(make()->createContext());
    app->onCreate = [] { throw velk::Exception("create failed"); };
    // An exception from the app's create propagates out of update, and the frame is not marked
    // created.
    EXPECT_THROW(graphics->update(), velk::Exception);
    EXPECT_FALSE(graphics->isCreated());
}

// Times are nanoseconds from construction, and the delta is seconds since the previous frame.
// frames per second reports the count of the last completed one-second window. Frames at 0.005,
// 0.505 and 0.999999999 s give 3 at 1.0 s. The frames at 1.0 and 1.5 give 2 at 2.0. The frame at
// 2.0 alone gives 1 at 9.0, so a frame that closes a window opens the next one.
TEST_F(GraphicsTest, FrameTimingCountsFramesPerCompletedSecond) {
    make();
    struct Step {
        std::int64_t now; // nanoseconds since construction
        float delta;
        int fps;
    };
    const Step steps[] = {
        {5'000'000, 0.0f, 0}, // the first frame: delta exactly 0
        {505'000'000, 0.5f, 0},
        {999'999'999, static_cast<float>(494'999'999) / 1e9f, 0},
        {1'000'000'000, static_cast<float>(1) / 1e9f, 3}, // the window from construction ends: 3 frames
        {1'500'000'000, 0.5f, 3},
        {2'000'000'000, 0.5f, 2},
        {9'000'000'000, 7.0f, 1}, // after a stall: the window from 2.0 s held that one frame
    };
    int index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(index++);
        graphics->updateTimeAt(s.now);
        EXPECT_EQ(graphics->deltaTime(), s.delta);
        EXPECT_EQ(graphics->framesPerSecond(), s.fps);
    }
}

// From the second frame on, every delta is the fixed step. The count still follows the clock:
// frames at 0.005 and 0.9 s give 2 at 1.0, and the frame at 1.0 alone gives 1 at 9.0.
TEST_F(GraphicsTest, AFixedTimeStepIsEveryFramesDeltaAfterTheFirstWhileFramesPerSecondFollowTheClock) {
    Configuration config;
    config.fixedTimeStep = 0.25f;
    make(config);
    const std::int64_t nows[] = {5'000'000, 900'000'000, 1'000'000'000, 9'000'000'000};
    const float deltas[] = {0.0f, 0.25f, 0.25f, 0.25f};
    const int fps[] = {0, 0, 2, 1};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        graphics->updateTimeAt(nows[i]);
        EXPECT_EQ(graphics->deltaTime(), deltas[i]);
        EXPECT_EQ(graphics->framesPerSecond(), fps[i]);
    }
}

TEST_F(GraphicsTest, FramebufferSizeEventsReachTheAppOnlyAfterTheFirstFrame) {
    ASSERT_TRUE(make()->createContext());
    gl.clear();
    glfw.calls.clear();
    glfw.framebufferWidth = 640;
    glfw.framebufferHeight = 480;
    // Before the first frame, the event only records the back buffer size, with no viewport and no
    // app call. The first update then passes 640x480 to resize.
    glfw.callbacks.framebufferSize(glfw.window(), 640, 480);
    EXPECT_EQ(graphics->backBufferWidth(), 640);
    EXPECT_THAT(gl.calls(), IsEmpty());
    EXPECT_THAT(app->calls, IsEmpty());

    graphics->update();
    EXPECT_THAT(app->calls, testing::Contains("resize(640, 480)"));
    app->calls.clear();
    glfw.calls.clear();
    glfw.framebufferWidth = 0;
    glfw.framebufferHeight = 0;
    // After the first frame, even a 0x0 event sets the viewport and calls resize at once. It reads
    // both sizes and swaps once.
    glfw.callbacks.framebufferSize(glfw.window(), 0, 0);
    EXPECT_THAT(gl.calls(), ElementsAre("glViewport(0, 0, 0, 0)"));
    EXPECT_THAT(app->calls, ElementsAre("resize(0, 0)"));
    EXPECT_THAT(glfw.calls,
                ElementsAre("glfwGetFramebufferSize()", "glfwGetWindowSize()", "glfwSwapBuffers()"));
}

TEST_F(GraphicsTest, ErrorsOfResizeInsideTheEventAreDroppedUnlessFatal) {
    ASSERT_TRUE(make()->createContext());
    graphics->update();
    // Width 1 throws an ordinary exception, and any other width fails an assertion.
    app->onResize = [](int width, int) {
        if (width == 1) throw velk::Exception("resize failed");
        velk::raiseAssert("resize broke a contract");
    };
    // Neither error leaves the callback. The ordinary one is dropped, while the assertion is
    // raised from the next event poll.
    EXPECT_NO_THROW(glfw.callbacks.framebufferSize(glfw.window(), 1, 1));
    EXPECT_NO_THROW(glfw.callbacks.framebufferSize(glfw.window(), 2, 2));
    EXPECT_THROW(glfw::pollEvents(), velk::AssertError);
}

TEST_F(GraphicsTest, WindowEventsPrintOneLineEach) {
    ASSERT_TRUE(make()->createContext());
    const char* paths[] = {"a.g3dj", "b.png"};
    GLFWwindow* w = glfw.window();
    testing::internal::CaptureStdout();
    glfw.callbacks.focus(w, 1);
    glfw.callbacks.focus(w, 0);
    glfw.callbacks.iconify(w, 1);
    glfw.callbacks.close(w);
    glfw.callbacks.drop(w, 2, paths);
    glfw.callbacks.drop(w, 0, nullptr);
    glfw.callbacks.refresh(w);
    const std::string out = testing::internal::GetCapturedStdout();
    char address[32];
    // The drop line prints the path array's address in uppercase hexadecimal, and prints null for
    // a null array.
    std::snprintf(address, sizeof address, "%" PRIXPTR, reinterpret_cast<std::uintptr_t>(paths));
    EXPECT_EQ(out, std::string("EVENT: focusCallback(1)\n"
                               "EVENT: focusCallback(0)\n"
                               "EVENT: iconifyCallback(1)\n"
                               "EVENT: closeCallback()\n"
                               "EVENT: dropCallback(2, ") +
                       address +
                       ")\n"
                       "EVENT: dropCallback(0, null)\n"
                       "EVENT: refreshCallback()\n");
    // The iconify event is printed, yet isIconified stays false.
    EXPECT_FALSE(graphics->isIconified());
}

TEST_F(GraphicsTest, ShouldCloseAnswersTheWindowFlag) {
    ASSERT_TRUE(make()->createContext());
    EXPECT_FALSE(graphics->shouldClose());
    // shouldClose reads the fake's window flag on each call, so a change made after start-up is
    // seen.
    glfw.shouldClose = 1;
    EXPECT_TRUE(graphics->shouldClose());
}

TEST_F(GraphicsTest, ACloseRequestSetsTheWindowFlagOnceThereIsAWindow) {
    // Before a window exists, a close request makes no library call.
    make()->requestClose(); // no window yet: nothing to ask
    EXPECT_THAT(glfw.calls, IsEmpty());
    ASSERT_TRUE(graphics->createContext());
    graphics->requestClose();
    EXPECT_EQ(glfw.calls.back(), "glfwSetWindowShouldClose(1)");
    EXPECT_TRUE(graphics->shouldClose());
}

TEST(GraphicsConstruction, NeedsAnApplication) {
    // Construction with a null application is a contract failure.
    EXPECT_THROW(Graphics(nullptr, Configuration{}), velk::AssertError);
}

TEST(GraphicsConstruction, RefusesAFixedTimeStepThatIsNotSecondsFrom0ToAnHour) {
    // Negative values, values above 3600, infinity and NaN are all refused. The message starts
    // with fixed text followed by the value.
    for (const float step :
         {-0.01f, 3601.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(step);
        Configuration config;
        config.fixedTimeStep = step;
        EXPECT_THAT(velk::test::messageOf<velk::Exception>(
                        [&] { Graphics(std::make_shared<velk::test::RecordingApp>(), config); }),
                    testing::StartsWith("fixed time step must be 0 (measured) or a number of seconds up to "
                                        "3600, not "));
    }
}

} // namespace
