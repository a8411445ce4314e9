/*
 * Records GL calls instead of drawing them. The constructor fills a table with the recording stubs
 * from the included file, makes this recorder the active one and installs the table, keeping the
 * previous table and recorder. The destructor puts both back, so recorders nest like a stack and
 * must be destroyed in reverse order of creation. The stubs reach the recorder through `active()`
 * and format each argument with `arg`.
 */
#include "support/recording_gl.h"

#include "velk/error.h"

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <type_traits>

namespace velk::test {
namespace {
// The innermost live recorder; each constructor saves the old value and each destructor restores
// it.
RecordingGl* activeRecorder = nullptr;
}

template <class T>
void RecordingGl::arg(std::string& out, T value, ArgKind kind) {
    // `out` must already end with at least the call's opening "(", since `back()` on an empty
    // string is undefined; later arguments get ", " first.
    if (out.back() != '(') out += ", ";
    char buffer[64];
    if constexpr (std::is_pointer_v<T>) {
        if (kind == ArgKind::offset) {
            // Offset pointers carry a byte offset, not an address, so a pointer of value 12 prints
            // as "12".
            std::snprintf(buffer, sizeof buffer, "%" PRIuPTR, reinterpret_cast<std::uintptr_t>(value));
        } else if (kind == ArgKind::text && value != nullptr) {
            out += '"';
            out += reinterpret_cast<const char*>(value);
            out += '"';
            return;
        } else {
            std::snprintf(buffer, sizeof buffer, "%s", value != nullptr ? "ptr" : "null");
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    } else if (kind == ArgKind::enumeration) {
        // Printed as at least four uppercase hex digits, e.g. 0x8892 becomes "0x8892" and 0x1
        // becomes "0x0001".
        std::snprintf(buffer, sizeof buffer, "0x%04llX", static_cast<unsigned long long>(value));
    } else if constexpr (std::is_signed_v<T>) {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    } else {
        std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
    }
    out += buffer;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "support/recording_gl_stubs.inc"
#pragma GCC diagnostic pop

RecordingGl::RecordingGl()
    : overrides_(std::make_unique<Overrides>()),
      table_(std::make_unique<platform::gl::Table>(platform::gl::Table::missing())),
      previousRecorder_(activeRecorder) {
    // The table is filled before it is installed, so no GL call can reach an unfilled entry.
    fillRecordingTable(*table_);
    activeRecorder = this;
    previous_ = platform::gl::install(table_.get());
}

RecordingGl::~RecordingGl() {
    // Undoes the constructor in reverse order: the table first, then the active recorder.
    platform::gl::install(previous_);
    activeRecorder = previousRecorder_;
}

RecordingGl& RecordingGl::active() {
    // Stubs called with no recorder alive fail here instead of dereferencing null.
    check(activeRecorder != nullptr, "no recording GL table installed");
    return *activeRecorder;
}

std::vector<std::string> RecordingGl::callsStartingWith(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : calls_)
        if (call.starts_with(prefix)) out.push_back(call);
    return out;
}

} // namespace velk::test
