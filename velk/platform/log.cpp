#include "velk/platform/log.h"

#include "velk/error.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace velk::platform {
namespace {

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
    return at < text.size() && text[at] == prefix[0] && text.substr(at).starts_with(prefix);
}

bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// True when the keyword `operator` starts at `at` as a whole word.
bool operatorAt(std::string_view text, std::size_t at) {
    constexpr std::string_view kOperator = "operator";
    if (text[at] != 'o' || !startsWith(text, at, kOperator)) return false;
    if (at > 0 && isIdentifierChar(text[at - 1])) return false;
    std::size_t end = at + kOperator.size();
    return end >= text.size() || !isIdentifierChar(text[end]);
}

/// Position of the '(' that opens the parameter list after the operator name starting at `at`.
std::size_t skipOperatorName(std::string_view text, std::size_t at) {
    std::size_t i = at + 8;
    if (startsWith(text, i, "()")) return i + 2;
    int depth = 0; // a conversion operator may name a template type
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '(' && depth == 0) return i;
        if (text[at + 8] == ' ') {
            if (c == '<') ++depth;
            if (c == '>' && depth > 0) --depth;
        }
    }
    return text.size();
}

constexpr std::string_view kAnonymousGcc = "{anonymous}::";
constexpr std::string_view kAnonymousClang = "(anonymous namespace)::";

/// Index past the group opened at `at` ('<' or '('), or the end of `text` when it never closes.
std::size_t skipGroup(std::string_view text, std::size_t at) {
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<' || c == '(' || c == '[') ++depth;
        if (c == '>' || c == ')' || c == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return text.size();
}

struct Scratch {
    std::string message;
    bool busy = false;
};

/// The qualified names of the functions that logged last on this thread, by their
/// `__PRETTY_FUNCTION__` (a static array per function, so its address identifies it).
struct NameCacheEntry {
    const char* prettyFunction = nullptr;
    std::string name;
};
constexpr int kNameCacheBits = 6;

// Set when this thread's buffers below are destroyed at its end. Trivially destructible, so it can be
// read to the thread's very end: a record written by a destructor that runs after the buffers (an
// application or service torn down at thread exit) then brings buffers of its own.
thread_local bool threadBuffersGone = false;

struct ThreadBuffers {
    ThreadBuffers() = default;
    ThreadBuffers(const ThreadBuffers&) = delete;
    ThreadBuffers& operator=(const ThreadBuffers&) = delete;
    ~ThreadBuffers() { threadBuffersGone = true; }

    Scratch scratch;
    std::array<NameCacheEntry, std::size_t{1} << kNameCacheBits> nameCache;
};
thread_local ThreadBuffers threadBuffers;

/// The qualified name of the function with this `__PRETTY_FUNCTION__`, from the thread's cache or,
/// once the cache is gone, built in `fallback`.
std::string_view qualifiedNameOf(const char* prettyFunction, std::string& fallback) {
    if (threadBuffersGone) {
        detail::appendQualifiedFunctionName(fallback, prettyFunction);
        return fallback;
    }
    const auto hash = (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(prettyFunction)) *
                       0x9E3779B97F4A7C15ull) >>
                      (64 - kNameCacheBits);
    NameCacheEntry& entry = threadBuffers.nameCache[hash];
    if (entry.prettyFunction != prettyFunction) {
        entry.prettyFunction = nullptr;
        entry.name.clear();
        detail::appendQualifiedFunctionName(entry.name, prettyFunction);
        entry.prettyFunction = prettyFunction;
    }
    return entry.name;
}

} // namespace

const char* levelName(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::all: return "all";
        case LogLevel::trace: return "trace";
        case LogLevel::info: return "info";
        case LogLevel::warning: return "warning";
        case LogLevel::error: return "error";
        case LogLevel::critical: return "critical";
        case LogLevel::fatal: return "fatal";
    }
    return "unknown";
}

namespace detail {

void appendInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendUnsigned(std::string& out, std::uint64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendDouble(std::string& out, double value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendFloat(std::string& out, float value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendPointer(std::string& out, const void* value) {
    if (value == nullptr) {
        out.append("null");
        return;
    }
    char buffer[24] = {'0', 'x'};
    auto result =
        std::to_chars(buffer + 2, buffer + sizeof buffer, reinterpret_cast<std::uintptr_t>(value), 16);
    out.append(buffer, result.ptr);
}

void formatInto(std::string& out, std::string_view format, std::span<const FormatArg> args) {
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        std::size_t percent = format.find('%', i);
        if (percent == std::string_view::npos || percent + 1 == format.size()) {
            out.append(format.substr(i));
            return;
        }
        out.append(format.substr(i, percent - i));
        char spec = format[percent + 1];
        if (spec == '%') {
            out.push_back('%');
        } else if ((spec == 's' || spec == 'd' || spec == 'u' || spec == 'f') && next < args.size()) {
            const FormatArg& arg = args[next++];
            arg.append(out, arg.value);
        } else {
            out.append(format.substr(percent, 2));
        }
        i = percent + 2;
    }
}

void appendQualifiedFunctionName(std::string& out, std::string_view pretty) {
    if (std::size_t with = pretty.find(" [with "); with != std::string_view::npos)
        pretty = pretty.substr(0, with);

    // The parameter list opens at the first '(' outside any brackets; the name starts after the last
    // space before it outside any brackets (what precedes is the return type and specifiers).
    std::size_t nameStart = 0;
    std::size_t open = pretty.size();
    int depth = 0;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        if (depth == 0 && startsWith(pretty, i, kAnonymousClang)) {
            i += kAnonymousClang.size() - 1;
            continue;
        }
        if (depth == 0 && operatorAt(pretty, i)) {
            i = skipOperatorName(pretty, i);
            open = i;
            break;
        }
        char c = pretty[i];
        if (c == '(' && depth == 0) {
            open = i;
            break;
        }
        if (c == '<' || c == '(' || c == '[' || c == '{')
            ++depth;
        else if ((c == '>' || c == ')' || c == ']' || c == '}') && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0)
            nameStart = i + 1;
    }

    for (std::size_t i = nameStart; i < open;) {
        if (startsWith(pretty, i, kAnonymousGcc)) {
            i += kAnonymousGcc.size();
        } else if (startsWith(pretty, i, kAnonymousClang)) {
            i += kAnonymousClang.size();
        } else if (operatorAt(pretty, i)) {
            out.append(pretty.substr(i, open - i));
            break;
        } else if (startsWith(pretty, i, "::")) {
            out.push_back('.');
            i += 2;
        } else if (pretty[i] == '<') {
            i = skipGroup(pretty, i);
        } else {
            out.push_back(pretty[i]);
            ++i;
        }
    }

    // Inside a lambda the enclosing function is followed by "::<lambda(...)>", once per nesting level.
    for (std::size_t at = pretty.find("::<lambda", open); at != std::string_view::npos;
         at = pretty.find("::<lambda", at + 1))
        out.append(".lambda");
}

} // namespace detail

std::string qualifiedFunctionName(std::string_view prettyFunction) {
    std::string out;
    detail::appendQualifiedFunctionName(out, prettyFunction);
    return out;
}

Logger::~Logger() = default;

void Logger::submit(LogLevel level, const char* file, int line, const char* prettyFunction,
                    std::string_view format, std::span<const detail::FormatArg> args) {
    // The thread's scratch buffers keep their storage, so a steady stream of records allocates
    // nothing. An argument whose text form logs itself gets fresh buffers.
    Scratch nested;
    Scratch& buffers = threadBuffersGone || threadBuffers.scratch.busy ? nested : threadBuffers.scratch;
    struct Release {
        Scratch& buffers;
        ~Release() { buffers.busy = false; }
    } release{buffers};
    buffers.busy = true;
    buffers.message.clear();

    LogRecord record;
    record.level = level;
    record.file = file != nullptr ? std::string_view(file) : std::string_view();
    record.line = line;
    record.time = std::chrono::system_clock::now();
    detail::formatInto(buffers.message, format, args);
    record.message = buffers.message;
    // After the arguments: one that logs itself may replace cache entries.
    std::string function;
    if (prettyFunction != nullptr) record.function = qualifiedNameOf(prettyFunction, function);

    std::lock_guard lock(mutex_);
    writeLogMsg(record);
}

FileLogger::FileLogger(const std::string& fileName, LogLevel minimum) : Logger(minimum) {
    std::filesystem::path path(fileName);
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            throw Exception("can't create the folder of log file '" + fileName + "': " + error.message());
    }
    file_.reset(std::fopen(fileName.c_str(), "ae"));
    if (!file_) throw Exception("can't open log file '" + fileName + "': " + std::strerror(errno));
}

FileLogger::~FileLogger() = default;

void FileLogger::writeLogMsg(const LogRecord& record) {
    using namespace std::chrono;
    const auto sinceEpoch = record.time.time_since_epoch();
    const std::time_t seconds = static_cast<std::time_t>(floor<std::chrono::seconds>(sinceEpoch).count());
    const int millis = static_cast<int>(floor<milliseconds>(sinceEpoch).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);

    std::string_view file = record.file;
    if (std::size_t slash = file.rfind('/'); slash != std::string_view::npos) file = file.substr(slash + 1);
    std::string_view function = record.function;
    if (std::size_t dot = function.rfind('.'); dot != std::string_view::npos)
        function = function.substr(dot + 1);

    std::FILE* out = file_.get();
    std::fprintf(out, "%04d-%02d-%02dT%02d:%02d:%02d.%03d [%s] %.*s:%u:%.*s ", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis,
                 levelName(record.level), static_cast<int>(file.size()), file.data(),
                 static_cast<unsigned>(record.line), static_cast<int>(function.size()), function.data());
    std::fwrite(record.message.data(), 1, record.message.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

} // namespace velk::platform
