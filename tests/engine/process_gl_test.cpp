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
    EXPECT_THAT(outcome.err, testing::HasSubstr("Unhandled velk::Exception"));
    EXPECT_THAT(outcome.err, testing::HasSubstr("message: the application failed to create"));
}

} // namespace
