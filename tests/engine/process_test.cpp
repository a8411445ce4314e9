#include "run_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(EngineProcess, WithoutTheWindowLibraryTheProgramReportsAndExitsWithStatus1) {
    const auto outcome = velk::test::runHelper("close", "VELK_TEST_GLFW_LIBRARY=libvelk-missing-glfw.so.3");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.out,
                testing::MatchesRegex("\\[error\\] \\(velk.graphics.Graphics.createContext:[0-9]+\\) "
                                      "Unable to find glfw3 library, noLibrary\n"));
    // The caller's setup is at fault, not velk: the message alone, no call trace.
    EXPECT_EQ(outcome.err, "Unable to create the window and its OpenGL context: the window library "
                           "libvelk-missing-glfw.so.3 cannot be loaded\n");
}

// A mistake (a velk::Exception: here the window library the caller named is missing) is reported as its
// message alone on standard error; the log on standard output holds its call trace only when the
// configuration asks for it. A fault (an assertion) always gets the full report.
TEST(EngineProcess, AMistakesCallTraceIsLoggedOnlyWhenAskedForAFaultsIsAlwaysReported) {
    const std::string noLibrary = "VELK_TEST_GLFW_LIBRARY=libvelk-missing-glfw.so.3";
    const std::string message = "Unable to create the window and its OpenGL context: the window library "
                                "libvelk-missing-glfw.so.3 cannot be loaded";
    struct Case {
        const char* name;
        std::string scenario, environment;
        bool traceLogged;       ///< standard output holds the mistake's record with its call trace
        std::string errorRegex; ///< what standard error holds, whole
    };
    const std::string assertion = "Unhandled velk::AssertError\n  raised at: .*engine.cpp:[0-9]+ \\(.*\\)\n"
                                  "  message: object shouldn't be null\n  call trace:\n    #0 (.|\n)*";
    const Case cases[] = {
        {"a mistake, by default", "close", noLibrary, false, message + "\n"},
        {"a mistake, traces asked for", "close", noLibrary + " VELK_TEST_MISTAKE_TRACES=1", true,
         message + "\n"},
        {"an assertion, by default", "no-app", "", false, assertion},
        {"an assertion, traces asked for", "no-app", "VELK_TEST_MISTAKE_TRACES=1", false, assertion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = velk::test::runHelper(c.scenario, c.environment);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_THAT(outcome.err, testing::MatchesRegex(c.errorRegex));
        if (c.traceLogged) {
            EXPECT_THAT(outcome.out,
                        testing::ContainsRegex("\\[error\\] \\(velk.engine.Engine.run:[0-9]+\\) " + message +
                                               "\n  raised at: "));
            EXPECT_THAT(outcome.out, testing::HasSubstr("\n  call trace:\n    #0 "));
        } else {
            EXPECT_THAT(outcome.out, testing::Not(testing::HasSubstr("call trace")));
            EXPECT_THAT(outcome.out, testing::Not(testing::HasSubstr("[trace]")));
        }
        // The message is written once: on standard error, not in the log as well.
        EXPECT_EQ(outcome.out.find(message) != std::string::npos, c.traceLogged) << outcome.out;
    }
}

TEST(EngineProcess, WithoutADisplayTheReportCarriesTheWindowLibrarysOwnWords) {
    const auto outcome = velk::test::runHelper("close", "DISPLAY=:987654 WAYLAND_DISPLAY=");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.out,
                testing::ContainsRegex("\\[error\\] \\(velk.graphics.reportWindowLibraryError:[0-9]+\\) "
                                       "Window library error 0x[0-9A-F]+: .*:987654"));
    EXPECT_THAT(outcome.err, testing::ContainsRegex(
                                 "Unable to create the window and its OpenGL context: .*display.*:987654"));
}

} // namespace
