#include "run_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(EngineProcess, AnApplicationThatClosesItsWindowExitsWithStatus0) {
    const auto outcome = velk::test::runHelper("close");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.out, testing::HasSubstr("Loaded GL: gl33\n"));
    EXPECT_EQ(outcome.err, "");
}

TEST(EngineProcess, AnErrorFromCreateEndsTheProgramWithItsReportAndStatus1) {
    const auto outcome = velk::test::runHelper("throw-in-create");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.out, testing::HasSubstr("Loaded GL: gl33\n"));
    EXPECT_EQ(outcome.err, "the application failed to create\n"); // a velk::Exception: its message alone
    EXPECT_THAT(outcome.out, testing::Not(testing::HasSubstr("call trace"))); // nor a trace in the log
}

TEST(EngineProcess, AnAssertionInCreateEndsTheProgramWithItsFullReportAndStatus1) {
    const auto outcome = velk::test::runHelper("assert-in-create");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err,
                testing::MatchesRegex("Unhandled velk::AssertError\n  raised at: .*engine_helper.cpp:[0-9]+ "
                                      "\\(.*\\)\n  message: the application broke a contract in "
                                      "create\n  call trace:\n    #0 (.|\n)*"));
}

// The application and the input processor log from their destructors: the engine releases both while
// its logger still works, so the program ends cleanly (in the sanitizer build, without a report).
TEST(EngineProcess, AnApplicationAndAProcessorThatLogWhenDestroyedEndCleanly) {
    const auto outcome = velk::test::runHelper("log-at-exit");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    const auto app = outcome.out.find(") application destroyed\n");
    const auto processor = outcome.out.find(") input processor destroyed\n");
    ASSERT_NE(app, std::string::npos) << outcome.out;
    ASSERT_NE(processor, std::string::npos) << outcome.out;
    EXPECT_LT(app, processor);
}

} // namespace
