// Error model of the engine.
//
// - `velk::Exception` is raised for failures a caller can cause (bad input, a missing key, ...). It is
//   a `std::runtime_error`, so ordinary handlers may catch it.
// - `velk::FatalError` and its kinds `AssertError` and `RangeError` are raised when a contract between
//   engine parts is broken or an index leaves its array. They deliberately do not derive from
//   `std::exception`, so no generic `catch (const std::exception&)` can swallow them. Checks stay on in
//   release builds.
// - Every error remembers where it was raised and the call stack at that point. `runGuarded` (used by
//   program entries) turns any failure into exit status 1: it prints a `velk::Exception` as its
//   message alone (the caller's mistake, which the message names), and anything else (a fault of the
//   program) with its kind, where it was raised and the call trace. A mistake's call trace is logged
//   only when the engine's configuration asks for it (`Configuration::logMistakeTraces`).
//
// Use:
//
//     std::vector<int> values{1, 2, 3};
//     check(values.size() == 3, "three values expected"); // an AssertError when false
//     const int third = at(values, 2);                    // a RangeError outside [0, size)
//     const int status = runGuarded([] { return 0; });    // in main: reports any error, answers 1
#pragma once

#include <concepts>
#include <cstddef>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
/// Stand-in for `std::source_location` where the standard library cannot offer it (clang before 15
/// with libstdc++, as used by the fuzz build). Same members, filled from the compiler's builtins at
/// the caller's site.
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) noexcept {
        SourceLocation location;
        location.file_ = file;
        location.function_ = function;
        location.line_ = line;
        location.column_ = column;
        return location;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return column_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    unsigned line_ = 0;
    unsigned column_ = 0;
};
#endif

/// The place an error was raised: source location plus the raw call stack captured there.
class RaiseSite {
public:
    explicit RaiseSite(SourceLocation where);

    const SourceLocation& where() const noexcept { return where_; }
    /// "file:line (function)".
    std::string describe() const;
    /// Symbolised call trace, one frame per line, innermost first.
    std::string trace() const;

private:
    SourceLocation where_;
    std::vector<void*> frames_;
};

/// A failure a caller can cause. Carries the exact message text as `what()`.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, SourceLocation where = SourceLocation::current());
    /// An exception raised again with a new message, keeping the site of the original raise.
    Exception(const std::string& message, RaiseSite site);

    const RaiseSite& site() const noexcept { return site_; }

private:
    RaiseSite site_;
};

/// Base of the fatal errors. Not a `std::exception` on purpose.
class FatalError {
public:
    FatalError(std::string message, SourceLocation where);
    virtual ~FatalError() = default;

    const char* what() const noexcept { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const RaiseSite& site() const noexcept { return site_; }
    /// Name of the error kind, e.g. "velk::AssertError".
    virtual const char* kind() const noexcept = 0;

private:
    std::string message_;
    RaiseSite site_;
};

/// A broken contract between engine parts.
class AssertError final : public FatalError {
public:
    using FatalError::FatalError;
    const char* kind() const noexcept override { return "velk::AssertError"; }
};

/// An index outside its array.
class RangeError final : public FatalError {
public:
    using FatalError::FatalError;
    const char* kind() const noexcept override { return "velk::RangeError"; }
};

[[noreturn]] void raiseAssert(std::string message, SourceLocation where = SourceLocation::current());
[[noreturn]] void raiseRange(const std::string& index, std::size_t size,
                             SourceLocation where = SourceLocation::current());

/// Fails with an `AssertError` carrying `message` when `condition` is false.
inline void check(bool condition, std::string_view message,
                  SourceLocation where = SourceLocation::current()) {
    if (!condition) [[unlikely]]
        raiseAssert(std::string(message), where);
}

/// Returns `index` as a `size_t` when 0 <= index < size, otherwise raises a `RangeError`.
template <std::integral I>
inline std::size_t checkIndex(I index, std::size_t size, SourceLocation where = SourceLocation::current()) {
    bool outside;
    if constexpr (std::is_signed_v<I>)
        outside = index < 0 || static_cast<std::make_unsigned_t<I>>(index) >= size;
    else
        outside = index >= size;
    if (outside) [[unlikely]]
        raiseRange(std::to_string(index), size, where);
    return static_cast<std::size_t>(index);
}

/// Checked element access for any sized, indexable container (never `.at()`).
template <class C, std::integral I>
inline decltype(auto) at(C& container, I index, SourceLocation where = SourceLocation::current()) {
    return container[checkIndex(index, std::size(container), where)];
}

/// Writes the report of the error currently being handled to standard error: for a `velk::Exception`
/// its message and a line break, for anything else a report of its kind, where it was raised, its
/// message and the call trace. Call only inside a `catch` block.
void reportCurrentError() noexcept;

/// Runs `body` and answers its result; when anything escapes, writes the report (see
/// `reportCurrentError`) to standard error and answers 1. Program entries use it so that failures end with status 1, never `std::terminate`.
template <class F>
int runGuarded(F&& body) noexcept {
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            return 0;
        } else {
            return static_cast<int>(body());
        }
    } catch (...) {
        reportCurrentError();
        return 1;
    }
}

} // namespace velk
