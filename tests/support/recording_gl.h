// A GL table that records calls instead of drawing, for exact call-sequence tests without a display.
//
//     velk::test::RecordingGl gl;            // installed until it goes out of scope
//     gl.on().glGetUniformLocation = [](GLuint, const GLchar*) { return 3; };
//     ... code under test ...
//     EXPECT_THAT(gl.calls(), ElementsAre("glBindBuffer(0x8892, 1)", ...));
//
// Each call is recorded as "glName(arg, ...)": GLenum and GLbitfield arguments in hexadecimal (0x8892),
// other integers in decimal, floats with %g, strings quoted, buffer offsets (the pointer argument of
// glVertexAttribPointer, the indices of glDrawElements) in decimal, other pointers as "ptr" or "null".
// Without an override, glGen* fill their outputs and glCreateShader/glCreateProgram answer new ids
// 1, 2, 3, ... (one counter), glGetString answers "recording", everything else answers zero.
#pragma once

#include "velk/platform/gl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velk::test {

class RecordingGl {
public:
    struct Overrides; // one std::function per entry point, named like the entry point

    RecordingGl();
    ~RecordingGl();
    RecordingGl(const RecordingGl&) = delete;
    RecordingGl& operator=(const RecordingGl&) = delete;

    /// The calls recorded so far, in order.
    const std::vector<std::string>& calls() const noexcept { return calls_; }
    /// Forgets the calls recorded so far.
    void clear() noexcept { calls_.clear(); }
    /// The recorded calls whose text starts with `prefix` (e.g. "glUniform").
    std::vector<std::string> callsStartingWith(std::string_view prefix) const;

    Overrides& on() noexcept { return *overrides_; }

    // Used by the recording stubs.
    static RecordingGl& active();
    enum class ArgKind { integer, enumeration, floating, pointer, offset, text };
    template <class T>
    void arg(std::string& out, T value, ArgKind kind);
    void record(std::string call) { calls_.push_back(std::move(call)); }
    unsigned nextId() noexcept { return ++lastId_; }
    void generateIds(int count, unsigned* out) noexcept {
        for (int i = 0; i < count; ++i) out[i] = nextId();
    }

private:
    std::unique_ptr<Overrides> overrides_;
    std::unique_ptr<platform::gl::Table> table_;
    const platform::gl::Table* previous_;
    RecordingGl* previousRecorder_;
    std::vector<std::string> calls_;
    unsigned lastId_ = 0;
};

#include "support/recording_gl_overrides.inc"

} // namespace velk::test
