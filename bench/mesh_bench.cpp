// Drawing a mesh part the way the shaders do (bind the mesh for a program, draw the range, unbind),
// beside the raw OpenGL calls that the same draw comes down to once the mesh is set up. Both go
// through one OpenGL table of empty entry points, so the difference is the engine's own work: the
// per-bind check of the attribute locations and the bookkeeping of the buffers.
//
//   MeshDraw/velk and MeshDraw/raw  each side alone;
//   MeshDraw/ratio                  both sides in the same iterations, alternating, each timed on its
//                                   own; counter "ratio" = velk time / raw time.
#include "velk/gfx/mesh.h"
#include "velk/gfx/shader.h"
#include "velk/platform/gl.h"

#include "support/empty_gl.h"

#include "paired.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::mesh::Mesh;
using velk::gfx::mesh::MeshPart;
using velk::gfx::shader::ShaderProgram;

constexpr int kMeshes = 64;
constexpr std::string_view kAttributes[] = {"a_position", "a_normal", "a_texCoord0"};

// The naming table, plus a program that reports three active attributes.
void APIENTRY programiv(GLuint, GLenum pname, GLint* out) {
    *out = pname == GL_ACTIVE_ATTRIBUTES             ? 3
           : pname == GL_ACTIVE_ATTRIBUTE_MAX_LENGTH ? 16
           : pname == GL_ACTIVE_UNIFORMS             ? 0
                                                     : 1;
}
void APIENTRY activeAttrib(GLuint, GLuint index, GLsizei, GLsizei* length, GLint* size, GLenum* type,
                           GLchar* name) {
    const std::string_view n = kAttributes[index];
    std::memcpy(name, n.data(), n.size());
    name[n.size()] = '\0';
    *length = static_cast<GLsizei>(n.size());
    *size = 1;
    *type = GL_FLOAT_VEC3;
}
GLint APIENTRY attribLocation(GLuint, const GLchar* name) {
    for (GLint i = 0; i < 3; ++i)
        if (kAttributes[i] == name) return i;
    return -1;
}

gl::Table makeTable() {
    gl::Table table = velk::test::namingGlTable();
    table.glGetProgramiv = &programiv;
    table.glGetActiveAttrib = &activeAttrib;
    table.glGetAttribLocation = &attribLocation;
    return table;
}

struct Scene {
    gl::Table table = makeTable();
    const gl::Table* previous = gl::install(&table);
    std::unique_ptr<ShaderProgram> program = std::make_unique<ShaderProgram>("vertex", "fragment");
    std::vector<MeshPart> parts;
    struct Names {
        GLuint vao, indices;
    };
    std::vector<Names> names;

    Scene() {
        const auto layout = std::make_shared<const VertexAttributes>(VertexAttributes{
            VertexAttribute::position(), VertexAttribute::normal(), VertexAttribute::texCoords(0)});
        const std::vector<float> vertices(4 * 8, 0.5f);
        const std::vector<int16_t> indices{0, 1, 2, 2, 3, 0};
        for (int i = 0; i < kMeshes; ++i) {
            auto mesh = std::make_shared<Mesh>(true, 4, 6, layout);
            mesh->setVertices(vertices);
            mesh->setIndices(indices);
            mesh->bind(*program); // first set-up and uploads
            mesh->unbind(*program);
            names.push_back({mesh->vertices().vaoHandle(), mesh->indices().bufferHandle()});
            MeshPart part;
            part.set("part", mesh, 0, 6, GL_TRIANGLES);
            parts.push_back(part);
        }
    }
    ~Scene() { gl::install(previous); }

    void drawVelk() {
        for (MeshPart& part : parts) {
            part.mesh->bind(*program);
            part.render(*program, false);
            part.mesh->unbind(*program);
        }
    }
    void drawRaw() {
        for (const Names& n : names) {
            gl::glBindVertexArray(n.vao);
            gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, n.indices);
            gl::glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
            gl::glBindVertexArray(0);
            gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        }
    }
};

void velkAlone(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) scene.drawVelk();
    state.SetItemsProcessed(state.iterations() * kMeshes);
}

void rawAlone(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) scene.drawRaw();
    state.SetItemsProcessed(state.iterations() * kMeshes);
}

void ratio(benchmark::State& state) {
    Scene scene;
    velk::bench::runPaired(
        state, kMeshes, "raw", [&] { scene.drawVelk(); }, [&] { scene.drawRaw(); });
}

BENCHMARK(velkAlone)->Name("MeshDraw/velk");
BENCHMARK(rawAlone)->Name("MeshDraw/raw");
BENCHMARK(ratio)->Name("MeshDraw/ratio");

} // namespace
