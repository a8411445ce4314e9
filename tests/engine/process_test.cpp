#include "run_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(EngineProcess, WithoutTheWindowLibraryTheProgramReportsAndExitsWithStatus1) {
    const auto outcome = velk::test::runHelper("close", "VELK_TEST_GLFW_LIBRARY=libvelk-missing-glfw.so.3");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.out, testing::MatchesRegex(
                                 "\\[error\\] \\(velk.graphics.Graphics.createContext:[0-9]+\\) "
                                 "Unable to find glfw3 library, noLibrary\n"
                                 "\\[trace\\] \\(velk.engine.Engine.run:[0-9]+\\) Unable to create (.|\n)*"));
    // The caller's setup is at fault, not velk: the message alone, no call trace.
    EXPECT_EQ(outcome.err, "Unable to create the window and its OpenGL context: the window library "
                           "libvelk-missing-glfw.so.3 cannot be loaded\n");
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
