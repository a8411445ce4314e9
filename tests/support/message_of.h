// What a call that should fail said: the message of the error of type `E` it raised.
//
//     EXPECT_EQ(messageOf<velk::Exception>([&] { (void)Mat4::inv(m); }), "non-invertible matrix");
//     EXPECT_EQ(messageOf<velk::AssertError>([&] { pool.free(nullptr); }), "object shouldn't be null");
//     EXPECT_EQ(messageOf<velk::Exception>([&] { load(golden); }), kNothingRaised);
//
// A call that raises nothing answers `kNothingRaised`, which no message equals, so the comparison fails
// showing it. An error of another type passes through and fails the test with its own text. Where a
// test inspects more than the message (a site, a file name), `errorOf` answers the error itself.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace velk::test {

inline constexpr const char* kNothingRaised = "(nothing raised)";

/// The error of type `E` that `call()` raised, or nothing when it returned.
template <class E, class F>
std::optional<E> errorOf(F&& call) {
    try {
        std::forward<F>(call)();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

/// The `what()` text of the error of type `E` that `call()` raised, or `kNothingRaised` when it returned.
template <class E, class F>
std::string messageOf(F&& call) {
    try {
        std::forward<F>(call)();
    } catch (const E& error) {
        return error.what();
    }
    return kNothingRaised;
}

} // namespace velk::test
