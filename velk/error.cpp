/*
 * Implements the runtime side of the error model. Each raise records its source location and the
 * raw call stack into a `RaiseSite`, which turns the stack into names only when `trace` is asked
 * for. `Exception` and `FatalError` each build such a site, and `raiseAssert` and `raiseRange`
 * throw the fatal kinds. `reportCurrentError` rethrows the error being handled and picks the form
 * of its report by the error's type.
 */
#include "velk/error.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>

namespace velk {
namespace {

// `backtrace` fills innermost first, so deeper stacks lose their outermost frames. Dropping this
// constructor's frame leaves at most 63.
constexpr int kMaxFrames = 64;

std::string demangle(const char* name) {
    int status = 0;
    // `__cxa_demangle` returns a malloc'd buffer, hence `std::free`; a nonzero status, as for a
    // plain C symbol, yields the raw name.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string describeLocation(const SourceLocation& where) {
    std::string text = where.file_name();
    text += ':';
    text += std::to_string(where.line());
    text += " (";
    text += where.function_name();
    text += ')';
    return text;
}

void writeReport(const std::string& kind, const std::string& place, const std::string& message,
                 const std::string& trace) {
    // An empty trace, as passed for foreign exceptions, prints "(unavailable)".
    std::string report = "Unhandled " + kind + "\n  raised at: " + place + "\n  message: " + message +
                         "\n  call trace:\n" + (trace.empty() ? "    (unavailable)\n" : trace);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

} // namespace

RaiseSite::RaiseSite(SourceLocation where) : where_(where) {
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    // Frame 0 is this constructor; the raiser's frames follow.
    if (count > 1) frames_.assign(frames + 1, frames + count);
}

std::string RaiseSite::describe() const { return describeLocation(where_); }

std::string RaiseSite::trace() const {
    std::string text;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        Dl_info info{};
        std::string line = "    #" + std::to_string(i) + ' ';
        if (::dladdr(frames_[i], &info) != 0 && info.dli_sname != nullptr) {
            line += demangle(info.dli_sname);
        } else {
            // Asked for one frame, `backtrace_symbols` returns a single block, released by one
            // `free`.
            char** symbols = ::backtrace_symbols(&frames_[i], 1);
            line += symbols != nullptr ? symbols[0] : "?";
            std::free(symbols);
        }
        text += line;
        text += '\n';
    }
    return text;
}

Exception::Exception(const std::string& message, SourceLocation where)
    : std::runtime_error(message), site_(where) {}

Exception::Exception(const std::string& message, RaiseSite site)
    : std::runtime_error(message), site_(std::move(site)) {}

FatalError::FatalError(std::string message, SourceLocation where)
    : message_(std::move(message)), site_(where) {}

void raiseAssert(std::string message, SourceLocation where) { throw AssertError(std::move(message), where); }

void raiseRange(const std::string& index, std::size_t size, SourceLocation where) {
    // Index "5" with size 3 reads "index 5 out of range [0, 3)".
    throw RangeError("index " + index + " out of range [0, " + std::to_string(size) + ")", where);
}

void reportCurrentError() noexcept {
    try {
        // With no active exception this rethrow calls `std::terminate`, hence catch-only use.
        throw;
    } catch (const FatalError& e) {
        writeReport(e.kind(), e.site().describe(), e.message(), e.site().trace());
    } catch (const Exception& e) {
        // A failure the caller caused (a missing file, a typo in a model): its message says what to
        // change, and a call trace would only bury it.
        std::string line = std::string(e.what()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (const std::exception& e) {
        writeReport(demangle(typeid(e).name()), "unknown", e.what(), "");
    } catch (...) {
        writeReport("unknown error", "unknown", "(no message)", "");
    }
}

} // namespace velk
