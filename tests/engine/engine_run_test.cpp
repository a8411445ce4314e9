/*
 * Drives the engine's run loop against a fake window library and a recording GL, and checks the
 * order of the application's calls, the window library's calls and the log lines. The EngineRun
 * fixture's default poll handler asks the window to close during the third poll. Its dispose
 * handler notes how many terminations came before dispose. Tests that need other timing replace
 * the poll or application handlers before calling run. Each test follows one path: a normal close,
 * exit, a close request, failures in start-up, in callbacks or in the application, and what the
 * engine's end leaves in Core's slots.
 */
#include "velk/engine.h"

#include "support/fake_glfw.h"
#include "support/message_of.h"
#include "support/recording_app.h"
#include "support/recording_gl.h"
#include "support/recording_processor.h"
#include "velk/audio.h"
#include "velk/core.h"
#include "velk/error.h"
#include "velk/graphics.h"
#include "velk/input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using velk::test::messageOf;

namespace glfw = velk::platform::glfw;
using testing::ElementsAre;
using testing::IsEmpty;
using velk::core::Core;
using velk::engine::Configuration;
using velk::engine::Engine;

class EngineRun : public testing::Test {
protected:
    void SetUp() override {
        // The window is asked to close while events are polled after frame `closeAfterFrame`.
        glfw.onPoll = [this](velk::test::FakeGlfw& f) {
            // Counts every poll, including those of a test that keeps this handler. A test that
            // runs more than once resets polls, or the close would never come again.
            ++polls;
            // With the default of 3, the third poll closes. A closeAfterFrame of 0 is never
            // reached, because the count is already 1 at the first comparison.
            if (polls == closeAfterFrame) f.shouldClose = 1;
        };
        app->onDispose = [this] {
            // Counted at dispose time, not after run, so it shows that the library was terminated
            // before the application was disposed.
            terminatedBeforeDispose = std::count(glfw.calls.begin(), glfw.calls.end(), "glfwTerminate()");
        };
    }

    /// Runs the engine with standard output captured.
    std::string run(Engine& engine) {
        testing::internal::CaptureStdout();
        try {
            engine.run();
        } catch (...) {
            // The capture is ended before rethrowing, so tests that expect a throw can still
            // inspect stdoutText. A capture left open would also break the next capture.
            stdoutText = testing::internal::GetCapturedStdout();
            throw;
        }
        stdoutText = testing::internal::GetCapturedStdout();
        return stdoutText;
    }

    std::vector<std::string> frames() const {
        std::vector<std::string> names;
        for (const auto& call : app->calls)
            if (call == "update" || call == "render") names.push_back(call);
        return names;
    }

    velk::test::RecordingGl gl;
    velk::test::FakeGlfw glfw;
    std::shared_ptr<velk::test::RecordingApp> app = std::make_shared<velk::test::RecordingApp>();
    int polls = 0;
    int closeAfterFrame = 3;
    // -1 means dispose never ran.
    long terminatedBeforeDispose = -1;
    std::string stdoutText;
};

TEST_F(EngineRun, AfterTheCloseRequestOneMoreFrameThenTerminateThenDispose) {
    Engine engine(app, Configuration{});
    // With the close during poll 3, the loop runs a fourth frame and a fourth poll, so four
    // update/render pairs come between the first resize and dispose.
    run(engine);
    EXPECT_THAT(app->calls, ElementsAre("create", "resize(1280, 720)", "update", "render", "update", "render",
                                        "update", "render", "update", "render", "dispose"));
    EXPECT_EQ(polls, 4);
    EXPECT_EQ(terminatedBeforeDispose, 1);
    EXPECT_EQ(glfw.calls.back(), "glfwTerminate()");
}

TEST_F(EngineRun, PublishesItsServicesAndLogsToTheConsole) {
    Engine engine(app, Configuration{});
    run(engine);
    EXPECT_EQ(Core::graphics(), engine.graphics());
    EXPECT_EQ(Core::input(), engine.input());
    EXPECT_NE(Core::audio(), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<velk::engine::AppLogger>(Core::logger()), nullptr);
    EXPECT_EQ(engine.input()->window(), glfw.window());
    EXPECT_NE(glfw.callbacks.key, nullptr);
    EXPECT_THAT(stdoutText, testing::HasSubstr(") Created window with size: 1280:720\n"));
    EXPECT_THAT(stdoutText, testing::HasSubstr("[info] (velk.graphics.Graphics.createContext:"));
}

TEST_F(EngineRun, LogsToAFileWhenConfigured) {
    // Removing the parent folder first means neither run finds the logs folder or its file already
    // there.
    const auto folder = std::filesystem::path(testing::TempDir()) / "velk_engine_run" / "logs";
    std::filesystem::remove_all(folder.parent_path());
    Configuration config;
    config.logToFile = true;
    config.logFile = (folder / "run.txt").string();
    for (int i = 0; i < 2; ++i) {
        Engine engine(app, config);
        // Reset for each engine so the default handler closes each run at its third poll.
        polls = 0;
        run(engine);
        EXPECT_NE(std::dynamic_pointer_cast<velk::platform::FileLogger>(Core::logger()), nullptr);
    }
    EXPECT_THAT(stdoutText, testing::Not(testing::HasSubstr("Created window")));
    std::ifstream file(folder / "run.txt");
    std::stringstream text;
    text << file.rdbuf();
    // Both runs appended their lines.
    const std::string all = text.str();
    const auto first = all.find("createContext Created window with size: 1280:720\n");
    ASSERT_NE(first, std::string::npos) << all;
    // Searching again from just past the first match finds a second line, so the second run
    // appended to the file instead of replacing it.
    EXPECT_NE(all.find("createContext Created window with size: 1280:720\n", first + 1), std::string::npos);
}

TEST_F(EngineRun, WithoutWindowLibraryRaisesAfterTheReport) {
    // Constructed after the fixture's glfw, this fake reports that no library was found. Its empty
    // call list shows that the engine made no window-library calls.
    velk::test::FakeGlfw missing(glfw::LoadResult::noLibrary);
    Engine engine(app, Configuration{});
    EXPECT_EQ(messageOf<velk::Exception>([&] { run(engine); }),
              "Unable to create the window and its OpenGL context: the window library libglfw.so.3 cannot "
              "be loaded");
    // The report line alone: the exception is the caller's to report, without a call trace.
    EXPECT_THAT(stdoutText,
                testing::MatchesRegex("\\[error\\] \\(velk.graphics.Graphics.createContext:[0-9]+\\) "
                                      "Unable to find glfw3 library, noLibrary\n"));
    EXPECT_THAT(app->calls, IsEmpty());
    EXPECT_THAT(missing.calls, IsEmpty());
}

TEST_F(EngineRun, AFailedContextTerminatesTheLibraryAndNeverStartsTheApp) {
    // This version leads to a failed context: the log shows gl30 loaded and an error. The test
    // then expects exactly one termination, no GL calls and no application calls.
    glfw.version = "3.0 Mesa";
    Engine engine(app, Configuration{});
    EXPECT_THROW(run(engine), velk::Exception);
    EXPECT_THAT(app->calls, IsEmpty());
    EXPECT_EQ(std::count(glfw.calls.begin(), glfw.calls.end(), "glfwTerminate()"), 1);
    EXPECT_EQ(glfw.calls.back(), "glfwTerminate()");
    EXPECT_THAT(gl.calls(), IsEmpty());
    EXPECT_THAT(stdoutText, testing::HasSubstr("[error] (velk.graphics.Graphics.createContext:"));
    EXPECT_THAT(stdoutText, testing::HasSubstr(") Loaded GL: gl30\n"));
}

TEST_F(EngineRun, InputEventsOfAPollReachTheProcessorAtTheStartOfTheNextFrame) {
    auto processor = std::make_shared<velk::test::RecordingProcessor>();
    Engine engine(app, Configuration{});
    app->onCreate = [&] { engine.input()->inputProcessor(processor); };
    std::vector<std::size_t> seenAtUpdate;
    app->onUpdate = [&](int) { seenAtUpdate.push_back(processor->events.size()); };
    glfw.onPoll = [&](velk::test::FakeGlfw& f) {
        ++polls;
        if (polls == 1) f.callbacks.key(f.window(), GLFW_KEY_A, 0, GLFW_PRESS, 0);
        // Closing during poll 2 gives three frames. The key pressed during poll 1 is absent in
        // frame 1, reaches the processor before frame 2's update, and is still the only event in
        // frame 3: 0, 1, 1.
        if (polls == 2) f.shouldClose = 1;
    };
    run(engine);
    EXPECT_THAT(processor->events, ElementsAre("keyDown(29)"));
    EXPECT_THAT(seenAtUpdate, ElementsAre(0u, 1u, 1u));
    EXPECT_FALSE(engine.input()->keyJustPressed()); // cleared at the end of the frame that saw it
}

TEST_F(EngineRun, AFatalErrorInACallbackLeavesRunAfterThePoll) {
    Engine engine(app, Configuration{});
    // This resize runs on the first frame, before any poll, so run throws with polls still 0.
    app->onResize = [](int, int) { velk::raiseAssert("resize broke a contract"); };
    glfw.onPoll = [&](velk::test::FakeGlfw& f) {
        ++polls;
        f.callbacks.framebufferSize(f.window(), 10, 10);
    };
    // The first frame's resize is not inside a callback: it leaves run directly.
    EXPECT_THROW(run(engine), velk::AssertError);
    EXPECT_EQ(polls, 0);

    Engine second(app, Configuration{});
    int resizes = 0;
    app->onResize = [&](int, int) {
        // The first frame's resize passes. The callback from poll 1 raises inside a window
        // callback, so run ends after that poll: one update/render pair, the library terminated,
        // and no dispose. app->calls holds no frames from the first engine, because it threw at
        // resize.
        if (++resizes > 1) velk::raiseAssert("resize broke a contract");
    };
    EXPECT_THROW(run(second), velk::AssertError);
    EXPECT_EQ(polls, 1);
    EXPECT_THAT(frames(), ElementsAre("update", "render"));
    EXPECT_EQ(glfw.calls.back(), "glfwTerminate()");
    EXPECT_THAT(app->calls, testing::Not(testing::Contains("dispose")));
}

TEST_F(EngineRun, OrdinaryErrorsInCallbacksAreDropped) {
    Engine engine(app, Configuration{});
    int resizes = 0;
    app->onResize = [&](int, int) {
        // Every resize after the first throws an ordinary Exception. The run still closes normally
        // at poll 2 plus one extra frame.
        if (++resizes > 1) throw velk::Exception("resize failed");
    };
    glfw.onPoll = [&](velk::test::FakeGlfw& f) {
        ++polls;
        f.callbacks.framebufferSize(f.window(), 10, 10);
        if (polls == 2) f.shouldClose = 1;
    };
    EXPECT_NO_THROW(run(engine));
    // Resizes: 1 (first frame) + 3 polls = 4.
    EXPECT_EQ(resizes, 4); // the first frame's, then one per poll (the last one after the extra frame)
    EXPECT_EQ(app->calls.back(), "dispose");
}

TEST_F(EngineRun, AnErrorOfTheAppLeavesRunUnchangedWithTheLibraryTerminated) {
    Engine engine(app, Configuration{});
    app->onUpdate = [](int frame) {
        // Frame 2's update throws. The engine terminates the library, skips dispose and rethrows
        // the same message without logging it.
        if (frame == 2) throw velk::Exception("update failed");
    };
    EXPECT_EQ(messageOf<velk::Exception>([&] { run(engine); }), "update failed");
    // A mistake is the caller's to report: the log holds neither its message nor a call trace.
    EXPECT_THAT(stdoutText, testing::Not(testing::HasSubstr("update failed")));
    EXPECT_THAT(stdoutText, testing::Not(testing::HasSubstr("call trace")));
    EXPECT_EQ(glfw.calls.back(), "glfwTerminate()");
    EXPECT_THAT(app->calls, testing::Not(testing::Contains("dispose")));
}

TEST_F(EngineRun, AskedForTheTraceOfAMistakeTheEngineLogsItAtErrorLevel) {
    Configuration config;
    // With this flag set, the engine logs the mistake at error level from inside run, with where
    // it was raised and a call trace, while the console logger still exists.
    config.logMistakeTraces = true;
    Engine engine(app, config);
    app->onUpdate = [](int frame) {
        if (frame == 2) throw velk::Exception("update failed");
    };
    EXPECT_EQ(messageOf<velk::Exception>([&] { run(engine); }), "update failed");
    // Logged while the logger still existed.
    EXPECT_THAT(stdoutText,
                testing::ContainsRegex(
                    "\\[error\\] \\(velk.engine.Engine.run:[0-9]+\\) update failed\n"
                    "  raised at: [^\n]*engine_run_test.cpp:[0-9]+ [^\n]*\n  call trace:\n    #0 "));
    EXPECT_EQ(glfw.calls.back(), "glfwTerminate()");
}

TEST_F(EngineRun, ExitEndsTheLoopAfterThePass) {
    Engine engine(app, Configuration{});
    app->onUpdate = [&](int frame) {
        // An exit during frame 2 ends the loop after that pass, so exactly two frames and two
        // polls run.
        if (frame == 2) engine.exit();
    };
    run(engine);
    EXPECT_EQ(polls, 2);
    EXPECT_THAT(frames(), ElementsAre("update", "render", "update", "render"));
    EXPECT_EQ(app->calls.back(), "dispose");
}

// The application is disposed of only after it was created: a second run of one engine runs it anew
// (create, frames, dispose), and an exit asked for before run ends that run after its first pass.
TEST_F(EngineRun, ASecondRunRunsTheApplicationAnew) {
    Engine engine(app, Configuration{});
    app->onUpdate = [&](int frame) {
        if (frame == 2) engine.exit();
    };
    run(engine);
    EXPECT_EQ(polls, 2);
    polls = 0;
    // The first run ended by exit at poll 2. The reset close flag and poll count let the default
    // handler close this run at poll 3, which gives four frames.
    glfw.shouldClose = 0;
    run(engine); // the first run's exit is spent: this one ends when the window is asked to close
    EXPECT_EQ(polls, 4);
    EXPECT_THAT(app->calls,
                ElementsAre("create", "resize(1280, 720)", "update", "render", "update", "render", "dispose",
                            "create", "resize(1280, 720)", "update", "render", "update", "render", "update",
                            "render", "update", "render", "dispose"));
    // Each run terminates the library once.
    EXPECT_EQ(std::count(glfw.calls.begin(), glfw.calls.end(), "glfwTerminate()"), 2);
    EXPECT_EQ(Core::graphics(), engine.graphics());
}

TEST_F(EngineRun, AnExitBeforeRunEndsItAfterItsFirstPass) {
    Engine engine(app, Configuration{});
    // An exit asked for before run is kept until run starts and ends it after one pass: one frame,
    // one poll, then terminate before dispose.
    engine.exit();
    run(engine);
    EXPECT_THAT(app->calls, ElementsAre("create", "resize(1280, 720)", "update", "render", "dispose"));
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(terminatedBeforeDispose, 1);
}

TEST_F(EngineRun, AnApplicationsCloseRequestEndsTheLoopAfterThePassLikeAUserClose) {
    // Switches off the fixture's close so that only the application's request can end the loop.
    closeAfterFrame = 0; // no close from the window system
    Engine engine(app, Configuration{});
    app->onUpdate = [&](int frame) {
        // A request made in frame 3's update is seen after that pass, so three frames run. A
        // window-system close during poll 3 gives a fourth frame.
        if (frame == 3) Core::graphics()->requestClose();
    };
    run(engine);
    EXPECT_THAT(frames(), ElementsAre("update", "render", "update", "render", "update", "render"));
    EXPECT_THAT(glfw.calls, testing::Contains("glfwSetWindowShouldClose(1)"));
    EXPECT_EQ(terminatedBeforeDispose, 1);
    EXPECT_EQ(app->calls.back(), "dispose");
}

// Logs through the thread's logger when destroyed.
class LoggingApp : public velk::test::RecordingApp {
public:
    ~LoggingApp() override { VELK_LOG(info, "application destroyed"); }
};
class LoggingProcessor : public velk::test::RecordingProcessor {
public:
    ~LoggingProcessor() override { VELK_LOG(info, "input processor destroyed"); }
};

TEST_F(EngineRun, ItsEndReleasesTheAppAndTheProcessorBeforeTheLoggerAndEmptiesTheSlots) {
    // Captured here instead of through run(), because the destructors log only when the engine is
    // destroyed at the end of the block below.
    testing::internal::CaptureStdout();
    {
        auto loggingApp = std::make_shared<LoggingApp>();
        // Kept so the handler can be set after ownership moves into the engine. The engine then
        // holds the only reference, so the application is destroyed along with it.
        LoggingApp& created = *loggingApp;
        Engine engine(std::move(loggingApp), Configuration{});
        created.onCreate = [&] { engine.input()->inputProcessor(std::make_shared<LoggingProcessor>()); };
        engine.run();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const auto app = out.find(") application destroyed\n");
    const auto processor = out.find(") input processor destroyed\n");
    ASSERT_NE(app, std::string::npos) << out;
    ASSERT_NE(processor, std::string::npos) << out;
    // The application is released before the input processor, and both log while a logger still
    // exists. All four Core slots are empty afterwards.
    EXPECT_LT(app, processor);
    EXPECT_EQ(Core::graphics(), nullptr);
    EXPECT_EQ(Core::audio(), nullptr);
    EXPECT_EQ(Core::input(), nullptr);
    EXPECT_EQ(Core::logger(), nullptr);
}

TEST_F(EngineRun, ItsEndLeavesTheSlotsOfAnotherEngine) {
    auto first = std::make_unique<Engine>(app, Configuration{});
    run(*first);
    Engine second(app, Configuration{});
    polls = 0;
    run(second);
    // Destroying the first engine after the second has run leaves the second's services in Core's
    // slots.
    first.reset();
    EXPECT_EQ(Core::graphics(), second.graphics());
    EXPECT_EQ(Core::input(), second.input());
    EXPECT_NE(Core::logger(), nullptr);
}

TEST(EngineConstruction, NeedsAnApplication) {
    // A null application fails an assertion in the constructor, before run.
    EXPECT_THROW(Engine(nullptr, Configuration{}), velk::AssertError);
}

} // namespace
