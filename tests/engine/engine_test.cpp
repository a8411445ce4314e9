/*
 * Checks that AppLogger writes each record as one console line, tagged with its level and with the
 * logging function's dotted qualified name and line. It also checks that AppLogger drops records
 * below its level, and that a default Configuration holds the listed values. The helpers in
 * velk::testengine log through a given logger and answer the line of their logging call, so the
 * expected tags can name it.
 */
#include "velk/engine.h"

#include "velk/core.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::testengine {

int reportSize(velk::platform::Logger& logger) {
    VELK_LOG_TO(&logger, info, "Created window with size: %s:%s", 1280, 720);
    // The logging call sits on the line just above this one, and the record's tag must carry that
    // line number.
    return __LINE__ - 1;
}

// A member function, so the expected tag includes the struct name: velk.testengine.Loader.fail.
struct Loader {
    int fail(velk::platform::Logger& logger) {
        VELK_LOG_TO(&logger, error, "Unsupported attribute: %s", "TEXCOORD9");
        return __LINE__ - 1;
    }
};

} // namespace velk::testengine

namespace {

using velk::platform::LogLevel;

TEST(AppLogger, WritesOneConsoleLinePerRecord) {
    velk::engine::AppLogger logger(LogLevel::all);
    ::testing::internal::CaptureStdout();
    const int first = velk::testengine::reportSize(logger);
    const int second = velk::testengine::Loader{}.fail(logger);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Scope separators appear as dots, and each record ends in its own newline.
    EXPECT_EQ(out, "[info] (velk.testengine.reportSize:" + std::to_string(first) +
                       ") Created window with size: 1280:720\n"
                       "[error] (velk.testengine.Loader.fail:" +
                       std::to_string(second) + ") Unsupported attribute: TEXCOORD9\n");
}

TEST(AppLogger, LeavesOutRecordsBelowItsLevel) {
    // With the level set to error, the info record from reportSize writes nothing.
    velk::engine::AppLogger logger(LogLevel::error);
    ::testing::internal::CaptureStdout();
    velk::testengine::reportSize(logger);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Configuration, Defaults) {
    const velk::engine::Configuration config;
    EXPECT_EQ(config.glMinorVersion, 3);
    EXPECT_EQ(config.glMajorVersion, 3);
    EXPECT_EQ(config.width, 1280);
    EXPECT_EQ(config.height, 720);
    EXPECT_EQ(config.x, -1);
    EXPECT_EQ(config.y, -1);
    EXPECT_EQ(config.title, "");
    EXPECT_TRUE(config.vsync);
    EXPECT_FALSE(config.logToFile);
    EXPECT_EQ(config.logFile, "log.txt");
}

} // namespace
