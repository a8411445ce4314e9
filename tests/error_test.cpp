/*
 * Checks velk's error types and its guarded entry point. Assertion and range errors pass through a
 * std::exception handler, while velk::Exception is caught by it. checkIndex accepts an index only
 * within [0, size). runGuarded catches anything thrown, reports it on standard error and answers
 * 1: a fault gets its kind, message and call trace, while a velk::Exception gets its message
 * alone.
 */
#include "support/message_of.h"
#include "velk/error.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

// Answers 1 when raise throws something derived from std::exception and 0 when it returns; any
// other throw leaves this function unchanged.
int swallowStdExceptions(void (*raise)()) {
    try {
        raise();
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}

// The first two escape the handler, so they cannot derive from std::exception; the velk::Exception
// is caught, giving 1.
TEST(Error, FatalErrorsEscapeGenericHandlers) {
    EXPECT_THROW(swallowStdExceptions([] { velk::check(false, "must call begin"); }), velk::AssertError);
    EXPECT_THROW(swallowStdExceptions([] { velk::checkIndex(3, 3); }), velk::RangeError);
    EXPECT_EQ(swallowStdExceptions([] { throw velk::Exception("bad input"); }), 1);
}

TEST(Error, CheckedIndexBounds) {
    struct Case {
        long long index;
        std::size_t size;
        bool ok;
    };
    // Rejected cases: one past the end (5 of 5), any index into an empty range (0 of 0), and
    // negatives, down to the most negative 64-bit value.
    for (Case c : {Case{0, 1, true}, Case{4, 5, true}, Case{5, 5, false}, Case{-1, 5, false},
                   Case{0, 0, false}, Case{INT64_MIN, 5, false}}) {
        SCOPED_TRACE(c.index);
        if (c.ok)
            EXPECT_EQ(velk::checkIndex(c.index, c.size), static_cast<std::size_t>(c.index));
        else
            EXPECT_THROW(velk::checkIndex(c.index, c.size), velk::RangeError);
    }
    // An unsigned index far past the size is rejected too.
    EXPECT_THROW(velk::checkIndex(SIZE_MAX, 5), velk::RangeError);

    std::vector<int> v{1, 2, 3};
    velk::at(v, 1) = 7;
    EXPECT_EQ(v[1], 7);
    std::array<int, 2> a{};
    // errorOf captures the thrown RangeError so its message and raising site can be inspected
    // after the call.
    const std::optional<velk::RangeError> error =
        velk::test::errorOf<velk::RangeError>([&] { velk::at(a, 2); });
    ASSERT_TRUE(error) << "no range error";
    EXPECT_STREQ(error->what(), "index 2 out of range [0, 2)");
    // The site recorded is the call here, not a place inside velk::at.
    EXPECT_NE(error->site().describe().find("error_test.cpp"), std::string::npos);
}

TEST(Error, GuardedEntryReportsAndAnswersOne) {
    // Faults of the program keep their kind and trace; a caller's mistake is its message alone.
    struct Case {
        void (*raise)();
        const char* kind;
        const char* message;
    };
    const Case cases[] = {
        {[] { velk::check(false, "object shouldn't be null"); }, "velk::AssertError",
         "object shouldn't be null"},
        {[] { velk::checkIndex(3, 3); }, "velk::RangeError", "index 3 out of range [0, 3)"},
        {[] { throw std::logic_error("plain"); }, "std::logic_error", "plain"},
        {[] { throw 42; }, "unknown error", "(no message)"},
    };
    // Every kind, including a std::logic_error and a thrown int with no message, gets a report
    // with kind, message and call trace.
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        int status = velk::runGuarded(c.raise);
        std::string report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_NE(report.find(c.kind), std::string::npos) << report;
        EXPECT_NE(report.find(c.message), std::string::npos) << report;
        EXPECT_NE(report.find("call trace"), std::string::npos) << report;
    }
    testing::internal::CaptureStderr();
    // A caller's mistake prints exactly its message and a newline, with no kind or trace.
    const int status = velk::runGuarded([] { throw velk::Exception("data/knight.g3dj: Cannot read file"); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "data/knight.g3dj: Cannot read file\n");
    // Callables returning int or void are both accepted; when nothing is thrown, both answer 0.
    EXPECT_EQ(velk::runGuarded([] { return 0; }), 0);
    EXPECT_EQ(velk::runGuarded([] {}), 0);
}

TEST(Error, ReportNamesRaisingPlaceAndTrace) {
    testing::internal::CaptureStderr();
    velk::runGuarded([] { velk::check(false, "spritebatch too big"); });
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("error_test.cpp:"), std::string::npos) << report;
    EXPECT_NE(report.find("#0 "), std::string::npos) << report;
}

} // namespace
