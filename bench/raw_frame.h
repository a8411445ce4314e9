// The end of a reference's frame drawn with raw GL calls: what the renderable batch's end leaves
// behind (nothing bound; the state the default shader turned on turned off again), so that both
// sides of a draw benchmark make the same calls.
#pragma once

#include "velk/platform/gl.h"

namespace velk::bench {

inline void closeRawFrame() {
    namespace gl = velk::platform::gl;
    gl::glBindVertexArray(0);
    gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl::glUseProgram(0);
    gl::glDisable(GL_DEPTH_TEST);
    gl::glDisable(GL_CULL_FACE);
    gl::glActiveTexture(GL_TEXTURE0);
}

} // namespace velk::bench
