// One frame of the renderable batch (begin, a provider's renderables, end) with the default shader,
// beside the OpenGL calls that frame comes down to, issued directly: context reset, program once,
// camera, the diffuse texture and its uniforms once, then per renderable the world matrix, the vertex
// array when the mesh changes, and the draw. Both go through one table of empty entry points, so
// the difference is the engine's own work: pooling and filling renderables, choosing shaders,
// state caching and mesh switching.
//
//   RenderableBatch/velk and RenderableBatch/raw  each side alone, items = renderables;
//   RenderableBatch/ratio                         both alternating; counter "ratio" = velk / raw.
//   RenderableBatchLevel/...                      500 meshes of 5 layouts, each layout object its own.
#include "velk/gfx/camera.h"
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/gl.h"

#include "support/empty_gl.h"

#include "paired.h"
#include "raw_frame.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::material::Material;
using velk::gfx::mesh::Mesh;
using velk::gfx::mesh::MeshPart;
using velk::gfx::renderable::RenderableList;
using velk::math::Mat4;

// Renderable i draws mesh i * kMeshes / kRenderables, so i = 37 gives 370 / 100 = 3 and
// renderables 30 to 39 share mesh 3. drawRaw therefore switches vertex arrays 10 times per frame.
constexpr int kRenderables = 100;
constexpr int kMeshes = 10; // consecutive runs of 10 renderables share a mesh
// attribLocation returns the position in this array, so a_position, a_normal and a_texCoord0 get
// locations 0, 1 and 2.
constexpr std::string_view kAttributes[] = {"a_position", "a_normal", "a_texCoord0"};
// uniformLocation maps these to locations 1 to 4 in this order. drawRaw writes to those literal
// locations: 1 for the camera, 2 for the world matrix, 3 for the sampler and 4 for the UV
// transform.
constexpr std::string_view kUniforms[] = {"u_projViewTrans", "u_worldTrans", "u_diffuseTexture",
                                          "u_diffuseUVTransform"};

// Reports 3 active attributes and 4 active uniforms, with a maximum name length of 32 for both.
// The longest name here has 20 characters, so 32 leaves room for the terminator. Every other query
// gets 1.
void APIENTRY programiv(GLuint, GLenum pname, GLint* out) {
    *out = pname == GL_ACTIVE_ATTRIBUTES                                                      ? 3
           : pname == GL_ACTIVE_UNIFORMS                                                      ? 4
           : pname == GL_ACTIVE_ATTRIBUTE_MAX_LENGTH || pname == GL_ACTIVE_UNIFORM_MAX_LENGTH ? 32
                                                                                              : 1;
}
// Copies the name plus a terminating zero, so `name` must have room for n.size() + 1 bytes.
void copyName(std::string_view n, GLsizei* length, GLchar* name) {
    std::memcpy(name, n.data(), n.size());
    name[n.size()] = '\0';
    *length = static_cast<GLsizei>(n.size());
}
// `index` must be below 3, the attribute count that programiv reports. Every attribute is declared
// as one vec3.
void APIENTRY activeAttrib(GLuint, GLuint index, GLsizei, GLsizei* length, GLint* size, GLenum* type,
                           GLchar* name) {
    copyName(kAttributes[index], length, name);
    *size = 1;
    *type = GL_FLOAT_VEC3;
}
// `index` must be below 4, the uniform count that programiv reports. Every uniform is reported as
// a single mat4, whatever its name.
void APIENTRY activeUniform(GLuint, GLuint index, GLsizei, GLsizei* length, GLint* size, GLenum* type,
                            GLchar* name) {
    copyName(kUniforms[index], length, name);
    *size = 1;
    *type = GL_FLOAT_MAT4;
}
// Linear search over the three names. An unknown name gets -1.
GLint APIENTRY attribLocation(GLuint, const GLchar* name) {
    for (GLint i = 0; i < 3; ++i)
        if (kAttributes[i] == name) return i;
    return -1;
}
// Returns i + 1 rather than i, so no uniform here has location 0, and the locations match the
// literals in drawRaw.
GLint APIENTRY uniformLocation(GLuint, const GLchar* name) {
    for (GLint i = 0; i < 4; ++i)
        if (kUniforms[i] == name) return i + 1;
    return -1;
}

// Keeps the naming table's entry points and replaces only the five introspection calls. The shader
// program then finds exactly these attributes and uniforms.
gl::Table makeTable() {
    gl::Table table = velk::test::namingGlTable();
    table.glGetProgramiv = &programiv;
    table.glGetActiveAttrib = &activeAttrib;
    table.glGetActiveUniform = &activeUniform;
    table.glGetAttribLocation = &attribLocation;
    table.glGetUniformLocation = &uniformLocation;
    return table;
}

// Puts the scene's renderables into the batch, the way a model instance does.
class SceneProvider : public velk::gfx::renderable::IRenderableProvider {
public:
    // Part k owns mesh k. These are the same mesh objects whose handles Scene copies into `names`.
    std::vector<MeshPart> parts;
    std::vector<Mat4> transforms;
    std::shared_ptr<Material> material;

    // Passes each mesh and the material to list.hold before adding the 100 items. Item i uses
    // transform i and part i * 10 / 100.
    void getRenderables(RenderableList& list) override {
        for (const MeshPart& part : parts) list.hold(part.mesh);
        list.hold(material);
        for (int i = 0; i < kRenderables; ++i)
            list.add(transforms[static_cast<std::size_t>(i)],
                     parts[static_cast<std::size_t>(i * kMeshes / kRenderables)], material.get());
    }
};

// Members initialize in declaration order, so the table is installed before the batch, the texture
// and the meshes are built through it. The destructor puts the previous table back.
struct Scene {
    gl::Table table = makeTable();
    const gl::Table* previous = gl::install(&table);
    SceneProvider provider;
    velk::gfx::rendering::RenderableBatch batch{
        std::make_shared<velk::gfx::shader::DefaultShaderProvider>("vertex", "fragment")};
    velk::gfx::camera::OrthographicCamera camera{100, 100};
    std::shared_ptr<velk::gfx::texture::Texture2D> texture =
        std::make_shared<velk::gfx::texture::Texture2D>(GL_TEXTURE_2D);
    struct Names {
        GLuint vao, indices;
    };
    std::vector<Names> names;
    // Stays 0 while the constructor's warm-up frame runs, and is set only after it.
    GLuint program = 0;

    // Builds 10 meshes that share one layout, each with 4 vertices of 8 floats and 6 indices
    // forming two triangles. The vertex array and index buffer handles are recorded for drawRaw.
    Scene() {
        const auto layout = std::make_shared<const VertexAttributes>(VertexAttributes{
            VertexAttribute::position(), VertexAttribute::normal(), VertexAttribute::texCoords(0)});
        const std::vector<float> vertices(4 * 8, 0.5f);
        const std::vector<int16_t> indices{0, 1, 2, 2, 3, 0};
        for (int i = 0; i < kMeshes; ++i) {
            auto mesh = std::make_shared<Mesh>(true, 4, 6, layout);
            mesh->setVertices(vertices);
            mesh->setIndices(indices);
            names.push_back({mesh->vertices().vaoHandle(), mesh->indices().bufferHandle()});
            MeshPart part;
            part.set("part", mesh, 0, 6, GL_TRIANGLES);
            provider.parts.push_back(part);
        }
        // Each world matrix is the identity with m[12] set to i, so all 100 matrices differ.
        for (int i = 0; i < kRenderables; ++i) {
            provider.transforms.push_back(Mat4::identity());
            provider.transforms.back().m[12] = static_cast<float>(i);
        }
        provider.material = std::make_shared<Material>("m");
        provider.material->set(velk::gfx::material::TextureAttribute::createDiffuse(texture));
        drawVelk();  // compiles the shader and sets up the meshes
        program = 1; // the empty table ignores it: any name will do
    }
    ~Scene() { gl::install(previous); }

    // A frame is begin with the camera, the provider's renderables, then end, in that order.
    void drawVelk() {
        batch.begin(camera);
        batch.render(provider);
        batch.end();
    }

    // Issues the calls the batch's frame comes down to. First the state reset and the program.
    // Then the camera at location 1 and, per renderable, the world matrix at location 2. The
    // texture and render state are set once, at the first renderable.
    void drawRaw() {
        gl::glDisable(GL_DEPTH_TEST);
        gl::glDepthMask(GL_TRUE);
        gl::glDisable(GL_BLEND);
        gl::glDisable(GL_CULL_FACE);
        gl::glUseProgram(program);
        gl::glUniformMatrix4fv(1, 1, GL_FALSE, camera.combined.data());
        // Starts at -1 so the first renderable binds mesh 0 without first unbinding anything.
        int bound = -1;
        for (int i = 0; i < kRenderables; ++i) {
            gl::glUniformMatrix4fv(2, 1, GL_FALSE, provider.transforms[static_cast<std::size_t>(i)].data());
            // Only the first renderable sets texture unit 0, the sampler at location 3, the UV
            // transform (0, 0, 1, 1) at location 4, back-face culling and LEQUAL depth testing
            // over 0 to 1.
            if (i == 0) {
                gl::glActiveTexture(GL_TEXTURE0);
                gl::glBindTexture(GL_TEXTURE_2D, texture->glHandle());
                gl::glUniform1i(3, 0);
                gl::glUniform4f(4, 0, 0, 1, 1);
                gl::glEnable(GL_CULL_FACE);
                gl::glCullFace(GL_BACK);
                gl::glEnable(GL_DEPTH_TEST);
                gl::glDepthFunc(GL_LEQUAL);
                gl::glDepthRange(0.0, 1.0);
            }
            const int mesh = i * kMeshes / kRenderables;
            if (mesh != bound) {
                // A previous mesh is unbound before the next is bound, but only once one has been
                // bound.
                if (bound >= 0) {
                    gl::glBindVertexArray(0);
                    gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
                }
                bound = mesh;
                gl::glBindVertexArray(names[static_cast<std::size_t>(mesh)].vao);
                gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, names[static_cast<std::size_t>(mesh)].indices);
            }
            // Draws 6 unsigned-short indices, the index count each mesh was given.
            gl::glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        }
        velk::bench::closeRawFrame();
    }
};

// Items are renderables, so the per-item rate is per renderable drawn.
void velkAlone(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) scene.drawVelk();
    state.SetItemsProcessed(state.iterations() * kRenderables);
}

void rawAlone(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) scene.drawRaw();
    state.SetItemsProcessed(state.iterations() * kRenderables);
}

// Passing kRenderables makes runPaired's velk_ns and raw_ns counters per renderable.
void ratio(benchmark::State& state) {
    Scene scene;
    velk::bench::runPaired(
        state, kRenderables, "raw", [&] { scene.drawVelk(); }, [&] { scene.drawRaw(); });
}

// A level of many parts: 500 meshes, each with a layout object of its own, the layouts saying one of
// five things (100 consecutive meshes each), one item per mesh, all in one frame. The direct calls:
// per layout a program with its camera and texture, per item the world matrix, the mesh's vertex
// array and indices (every item changes mesh), and the draw.
constexpr int kLevelMeshes = 500;
// perLayout = 500 / 5 = 100, so meshes 0 to 99 use layout 0, meshes 100 to 199 use layout 1, and
// so on.
constexpr int kLevelLayouts = 5;

// One item per part, in order.
class LevelProvider : public velk::gfx::renderable::IRenderableProvider {
public:
    // Unlike SceneProvider, every item has its own part and mesh, so every item changes mesh.
    std::vector<MeshPart> parts;
    std::vector<Mat4> transforms;
    std::shared_ptr<Material> material;

    void getRenderables(RenderableList& list) override {
        for (const MeshPart& part : parts) list.hold(part.mesh);
        list.hold(material);
        for (std::size_t i = 0; i < parts.size(); ++i) list.add(transforms[i], parts[i], material.get());
    }
};

// Same table install order and restore as Scene. It reuses Scene::Names for the recorded handles.
struct Level {
    gl::Table table = makeTable();
    const gl::Table* previous = gl::install(&table);
    LevelProvider provider;
    velk::gfx::rendering::RenderableBatch batch{
        std::make_shared<velk::gfx::shader::DefaultShaderProvider>("vertex", "fragment")};
    velk::gfx::camera::OrthographicCamera camera{100, 100};
    std::shared_ptr<velk::gfx::texture::Texture2D> texture =
        std::make_shared<velk::gfx::texture::Texture2D>(GL_TEXTURE_2D);
    std::vector<Scene::Names> names;

    // Kinds 0 and 1 hold the same attributes in a different order. Kinds 2 and 3 each drop one
    // attribute. Kind 4, and any other value, adds a packed colour.
    static std::vector<VertexAttribute> layout(int kind) {
        const VertexAttribute p = VertexAttribute::position(), n = VertexAttribute::normal(),
                              t = VertexAttribute::texCoords(0);
        switch (kind) {
            case 0: return {p, n, t};
            case 1: return {p, t, n};
            case 2: return {p, n};
            case 3: return {p, t};
            default: return {p, n, t, VertexAttribute::colorPacked()};
        }
    }

    // Mesh i gets kind i * 5 / 500, so i = 250 gives kind 2. Each mesh gets a freshly made
    // VertexAttributes object, even when its contents equal a neighbour's.
    Level() {
        const std::vector<int16_t> indices{0, 1, 2, 2, 3, 0};
        for (int i = 0; i < kLevelMeshes; ++i) {
            const int kind = i * kLevelLayouts / kLevelMeshes;
            auto attributes = std::make_shared<const VertexAttributes>(layout(kind)); // one per mesh
            auto mesh = std::make_shared<Mesh>(true, 4, 6, attributes);
            // The vertex vector's length is 4 * vertexSize() / 4 floats, so it follows each mesh's
            // own layout.
            mesh->setVertices(
                std::vector<float>(static_cast<std::size_t>(4 * attributes->vertexSize() / 4), 0.5f));
            mesh->setIndices(indices);
            names.push_back({mesh->vertices().vaoHandle(), mesh->indices().bufferHandle()});
            MeshPart part;
            part.set("part", mesh, 0, 6, GL_TRIANGLES);
            provider.parts.push_back(part);
            provider.transforms.push_back(Mat4::identity());
            provider.transforms.back().m[12] = static_cast<float>(i);
        }
        provider.material = std::make_shared<Material>("m");
        provider.material->set(velk::gfx::material::TextureAttribute::createDiffuse(texture));
        drawVelk(); // compiles the shaders and sets up the meshes
    }
    ~Level() { gl::install(previous); }

    void drawVelk() {
        batch.begin(camera);
        batch.render(provider);
        batch.end();
    }

    // Mirrors a frame with five program switches. Each layout group's first item unbinds the
    // previous group's mesh and program, uses program 1 + group and sets the camera, texture and
    // uniforms. Every other item unbinds the previous mesh. Every item binds its own vertex array
    // and indices and draws.
    void drawRaw() {
        gl::glDisable(GL_DEPTH_TEST);
        gl::glDepthMask(GL_TRUE);
        gl::glDisable(GL_BLEND);
        gl::glDisable(GL_CULL_FACE);
        constexpr int perLayout = kLevelMeshes / kLevelLayouts;
        for (int i = 0; i < kLevelMeshes; ++i) {
            // True at i = 0, 100, 200, 300 and 400. For example, i = 100 starts group 1 and uses
            // program 2.
            const bool first = i % perLayout == 0;
            if (first) {
                if (i > 0) {
                    gl::glBindVertexArray(0);
                    gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
                    gl::glUseProgram(0);
                }
                gl::glUseProgram(static_cast<GLuint>(1 + i / perLayout));
                gl::glUniformMatrix4fv(1, 1, GL_FALSE, camera.combined.data());
            }
            gl::glUniformMatrix4fv(2, 1, GL_FALSE, provider.transforms[static_cast<std::size_t>(i)].data());
            if (first) {
                gl::glActiveTexture(GL_TEXTURE0);
                gl::glBindTexture(GL_TEXTURE_2D, texture->glHandle());
                gl::glUniform1i(3, 0);
                gl::glUniform4f(4, 0, 0, 1, 1);
                // Culling and depth state are enabled once per frame, at the very first item, not
                // once per group.
                if (i == 0) {
                    gl::glEnable(GL_CULL_FACE);
                    gl::glCullFace(GL_BACK);
                    gl::glEnable(GL_DEPTH_TEST);
                    gl::glDepthFunc(GL_LEQUAL);
                    gl::glDepthRange(0.0, 1.0);
                }
            } else {
                gl::glBindVertexArray(0);
                gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            }
            gl::glBindVertexArray(names[static_cast<std::size_t>(i)].vao);
            gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, names[static_cast<std::size_t>(i)].indices);
            gl::glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        }
        velk::bench::closeRawFrame();
    }
};

// Items are meshes here, 500 per frame. The level has no raw-only benchmark; its raw side runs
// only inside levelRatio.
void levelVelkAlone(benchmark::State& state) {
    Level level;
    for (auto _ : state) level.drawVelk();
    state.SetItemsProcessed(state.iterations() * kLevelMeshes);
}

// runPaired counts kLevelMeshes operations per call, so its counters are nanoseconds per mesh.
void levelRatio(benchmark::State& state) {
    Level level;
    velk::bench::runPaired(
        state, kLevelMeshes, "raw", [&] { level.drawVelk(); }, [&] { level.drawRaw(); });
}

// The velk and raw benchmarks each build a fresh Scene, so each installs its own table for its
// run.
BENCHMARK(velkAlone)->Name("RenderableBatch/velk");
BENCHMARK(rawAlone)->Name("RenderableBatch/raw");
BENCHMARK(ratio)->Name("RenderableBatch/ratio");
BENCHMARK(levelVelkAlone)->Name("RenderableBatchLevel/velk");
BENCHMARK(levelRatio)->Name("RenderableBatchLevel/ratio");

} // namespace
