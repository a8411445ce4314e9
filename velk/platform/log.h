// Levelled logging.
//
// A `Logger` accepts the records at or above its minimum level and hands each accepted record, with
// its message already formatted, to its sink `writeLogMsg`. Records are written through the macro
//
//     VELK_LOG_TO(logger, info, "Created window with size: %s:%s", width, height);
//
// or, in engine code, `VELK_LOG(info, ...)` from `velk/core.h`, which goes through the calling
// thread's logger in `velk::core::Core` and does nothing when none is installed. The format and the
// arguments are evaluated only when the logger accepts the record, so a rejected record costs a
// thread-local read and one comparison, and allocates nothing.
//
// Format: each "%s" (also "%d", "%u", "%f") takes the text form of the next argument: integers in
// decimal, floating numbers in their shortest exact form, texts as they are, `bool` as true/false,
// enumeration values by member name through an ADL `toString(E)` (their number when there is none),
// other types through an ADL `toString(x)` or a member `x.toString()`. "%%" writes '%'. A specifier
// without an argument is written as it stands; arguments without a specifier are not written.
//
// Every record carries the source file, line and the qualified, dot-separated function name of the
// statement ("velk.graphics.Graphics.createContext"), derived from `__PRETTY_FUNCTION__`.
#pragma once

#include <array>
#include <charconv>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace velk::platform {

/// Record levels, least severe first. A logger at level `all` accepts every record.
enum class LogLevel : std::uint8_t { all, trace, info, warning, error, critical, fatal };

/// The level's name as it appears in log lines: "all", "trace", "info", "warning", "error",
/// "critical", "fatal".
const char* levelName(LogLevel level) noexcept;
inline std::string_view toString(LogLevel level) noexcept { return levelName(level); }

/// One accepted record as a sink receives it. The views are valid only during `writeLogMsg`.
struct LogRecord {
    LogLevel level = LogLevel::all;
    std::string_view file;     ///< source file as compiled (`__FILE__`)
    int line = 0;              ///< source line
    std::string_view function; ///< qualified, dot-separated: "velk.graphics.Graphics.createContext"
    std::string_view message;  ///< the formatted message, without line break
    std::chrono::system_clock::time_point time; ///< when the record was made
};

/// "velk.gfx.modelloader.parseMaterials" from "void velk::gfx::modelloader::parseMaterials(...)":
/// namespaces, classes and the operation joined by dots; template arguments, parameters, return type
/// and qualifiers dropped; anonymous namespaces left out; a lambda adds ".lambda".
std::string qualifiedFunctionName(std::string_view prettyFunction);

namespace detail {

/// One format argument, type-erased: its address and the function that appends its text form.
struct FormatArg {
    const void* value;
    void (*append)(std::string& out, const void* value);
};

void appendInteger(std::string& out, std::int64_t value);
void appendUnsigned(std::string& out, std::uint64_t value);
void appendDouble(std::string& out, double value);
void appendFloat(std::string& out, float value);
void appendPointer(std::string& out, const void* value);
void appendQualifiedFunctionName(std::string& out, std::string_view prettyFunction);

/// Appends `format` with its specifiers replaced by the arguments' text forms.
void formatInto(std::string& out, std::string_view format, std::span<const FormatArg> args);

template <class T>
concept HasAdlToString = requires(const T& v) {
    toString(v);
};
template <class T>
concept HasMemberToString = requires(const T& v) {
    v.toString();
};

template <class>
inline constexpr bool kNoTextForm = false;

inline void appendText(std::string& out, std::string_view text) { out.append(text); }
inline void appendText(std::string& out, const char* text) { out.append(text != nullptr ? text : "null"); }

template <class T>
void appendValue(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        out.append(v ? "true" : "false");
    } else if constexpr (std::is_same_v<T, char>) {
        out.push_back(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        appendInteger(out, v);
    } else if constexpr (std::is_integral_v<T>) {
        appendUnsigned(out, v);
    } else if constexpr (std::is_same_v<T, float>) {
        appendFloat(out, v);
    } else if constexpr (std::is_floating_point_v<T>) {
        appendDouble(out, static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        appendText(out, static_cast<const char*>(v));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out.append(std::string_view(v));
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        out.append("null");
    } else if constexpr (HasAdlToString<T>) {
        appendText(out, toString(v));
    } else if constexpr (HasMemberToString<T>) {
        appendText(out, v.toString());
    } else if constexpr (std::is_enum_v<T>) {
        appendValue(out, static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_pointer_v<T>) {
        appendPointer(out, static_cast<const void*>(v));
    } else {
        static_assert(kNoTextForm<T>, "log argument without a text form: give its type a toString");
    }
}

template <class T>
void appendErased(std::string& out, const void* value) {
    appendValue(out, *static_cast<const T*>(value));
}

template <class A>
FormatArg eraseArg(const A& arg) {
    using T = std::decay_t<A>; // char arrays become const char*
    if constexpr (std::is_array_v<A>)
        return FormatArg{&arg, [](std::string& out, const void* v) {
                             appendValue(out, static_cast<const char*>(*static_cast<const A*>(v)));
                         }};
    else
        return FormatArg{&arg, &appendErased<T>};
}

} // namespace detail

/// Base of the loggers: level filtering, message formatting and one record at a time into the sink.
class Logger {
public:
    explicit Logger(LogLevel minimum) noexcept : minimum_(minimum) {}
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    LogLevel minimum() const noexcept { return minimum_; }
    bool accepts(LogLevel level) const noexcept { return level >= minimum_; }

    /// Formats and writes one record when `level` is accepted. `prettyFunction` is the statement's
    /// `__PRETTY_FUNCTION__` (or another text that lives as long as the program: its qualified name is
    /// cached by address); the macro `VELK_LOG` supplies file, line and function.
    template <class... A>
    void log(LogLevel level, const char* file, int line, const char* prettyFunction, std::string_view format,
             const A&... args) {
        if (!accepts(level)) return;
        const std::array<detail::FormatArg, sizeof...(A)> erased{detail::eraseArg(args)...};
        submit(level, file, line, prettyFunction, format, erased);
    }

protected:
    /// The sink: writes one finished record. Calls are serialised per logger.
    virtual void writeLogMsg(const LogRecord& record) = 0;

private:
    void submit(LogLevel level, const char* file, int line, const char* prettyFunction,
                std::string_view format, std::span<const detail::FormatArg> args);

    LogLevel minimum_;
    std::mutex mutex_;
};

/// Appends one line per record to a file (made with its missing folders), flushed per record:
/// "2026-12-14T09:30:00.123 [info] graphics.cpp:42:createContext Created window with size: 1280:720".
class FileLogger : public Logger {
public:
    /// Raises `velk::Exception` when the folders cannot be made or the file cannot be opened.
    FileLogger(const std::string& fileName, LogLevel minimum);
    ~FileLogger() override;

protected:
    void writeLogMsg(const LogRecord& record) override;

private:
    struct CloseFile {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, CloseFile> file_;
};

} // namespace velk::platform

/// Writes one record at `level` (a `LogLevel` member name: all, trace, info, warning, error, critical,
/// fatal) through `logger` (a pointer); the format and arguments are evaluated only when accepted.
#define VELK_LOG_TO(logger, level, ...)                                                                  \
    do {                                                                                                 \
        if (::velk::platform::Logger* velkLogger_ = (logger);                                            \
            velkLogger_ != nullptr && velkLogger_->accepts(::velk::platform::LogLevel::level))           \
            velkLogger_->log(::velk::platform::LogLevel::level, __FILE__, __LINE__, __PRETTY_FUNCTION__, \
                             __VA_ARGS__);                                                               \
    } while (false)
