// On a real context, GL objects go with their owners: OpenGL no longer knows the names of a destroyed
// mesh, texture or program, a model takes its meshes and textures with it, and loading and dropping
// models or large textures over and over keeps resident memory flat.
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/shader.h"
#include "velk/gfx/texture.h"

#include "support/gl_context.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::mesh::Mesh;
using velk::gfx::model::Model;
using velk::gfx::shader::ShaderProgram;
using velk::gfx::texture::Image;
using velk::gfx::texture::Texture2D;

// Minimal stages that compile and link on a core 3.3 context; a_position is the only input the
// vertex stage reads, and the fragment stage writes plain white.
const char* const vertexSource = "#version 330 core\n"
                                 "in vec3 a_position;\n"
                                 "void main() { gl_Position = vec4(a_position, 1.0); }\n";
const char* const fragmentSource = "#version 330 core\n"
                                   "out vec4 f_color;\n"
                                   "void main() { f_color = vec4(1.0); }\n";

// Resident memory of this process in bytes.
std::int64_t residentBytes() {
    // Both stay 0 if the file cannot be opened, so the function then returns 0.
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        // statm's first two fields are the total program size and the resident set, both counted
        // in pages; a short read zeroes resident so no half-parsed value is used.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    // Pages times the page size: 5000 resident pages of 4096 bytes give 20,480,000 bytes.
    return static_cast<std::int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

// Each call parses the file again and builds a new Model, so every load makes its own meshes and
// textures.
std::shared_ptr<Model> loadKnight() {
    auto model = std::make_shared<Model>();
    model->load(velk::gfx::modelloader::loadModelData(VELK_SOURCE_DIR "/data/knight.g3dj"));
    return model;
}

// The names a model's meshes and textures hold, and whether OpenGL still knows them.
struct ModelNames {
    // Each mesh adds two buffers (vertex, then index) and one vertex array; each material with a
    // diffuse texture adds one texture.
    std::vector<GLuint> buffers, vertexArrays, textures;

    ModelNames(const Model& model, ShaderProgram& program) {
        for (const auto& mesh : model.meshes) {
            // A name becomes an object at its first bind.
            mesh->bind(program);
            mesh->unbind(program);
            // The handles are read after the bind, so glIsBuffer and glIsVertexArray later see
            // objects and not merely reserved names.
            buffers.push_back(mesh->vertices().bufferHandle());
            buffers.push_back(mesh->indices().bufferHandle());
            vertexArrays.push_back(mesh->vertices().vaoHandle());
        }
        // Materials without a diffuse texture attribute make get return null and add nothing.
        for (const auto& material : model.materials)
            if (const auto* diffuse = material->get<velk::gfx::material::TextureAttribute>(
                    velk::gfx::material::TextureAttribute::Diffuse))
                textures.push_back(diffuse->descriptor.texture->glHandle());
    }
    // One point per recorded name OpenGL still takes for an object: equal to total() while the
    // model lives, 0 once its names are deleted.
    int known() const {
        int count = 0;
        for (GLuint name : buffers) count += gl::glIsBuffer(name) ? 1 : 0;
        for (GLuint name : vertexArrays) count += gl::glIsVertexArray(name) ? 1 : 0;
        for (GLuint name : textures) count += gl::glIsTexture(name) ? 1 : 0;
        return count;
    }
    int total() const { return static_cast<int>(buffers.size() + vertexArrays.size() + textures.size()); }
};

class GlRelease : public velk::test::GlTest {};

TEST_F(GlRelease, OpenGlForgetsTheNamesOfDestroyedOwners) {
    auto program = std::make_unique<ShaderProgram>(vertexSource, fragmentSource);
    ASSERT_TRUE(program->isCompiled()) << program->log();
    auto mesh = std::make_unique<Mesh>(true, 3, 3, VertexAttributes{VertexAttribute::position()});
    mesh->setVertices(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0});
    mesh->setIndices(std::vector<std::int16_t>{0, 1, 2});
    mesh->bind(*program);
    mesh->unbind(*program);
    auto texture = std::make_unique<Texture2D>(GL_TEXTURE_2D);
    // A 1 x 1 image with four bytes, one RGBA pixel.
    texture->upload(std::make_shared<Image>(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4}));

    // The names are copied out first, since the owners cannot be asked for them once reset.
    const GLuint vertexBuffer = mesh->vertices().bufferHandle(), indexBuffer = mesh->indices().bufferHandle(),
                 vertexArray = mesh->vertices().vaoHandle(), textureName = texture->glHandle(),
                 programName = static_cast<GLuint>(program->program()),
                 vertexShader = static_cast<GLuint>(program->vertexShaderHandle()),
                 fragmentShader = static_cast<GLuint>(program->fragmentShaderHandle());
    // All seven must be live objects first, so the false answers below show deletion rather than
    // names that never became objects.
    ASSERT_TRUE(gl::glIsBuffer(vertexBuffer) && gl::glIsBuffer(indexBuffer) &&
                gl::glIsVertexArray(vertexArray) && gl::glIsTexture(textureName) &&
                gl::glIsProgram(programName) && gl::glIsShader(vertexShader) &&
                gl::glIsShader(fragmentShader));

    mesh.reset();
    texture.reset();
    program.reset();
    EXPECT_FALSE(gl::glIsBuffer(vertexBuffer));
    EXPECT_FALSE(gl::glIsBuffer(indexBuffer));
    EXPECT_FALSE(gl::glIsVertexArray(vertexArray));
    EXPECT_FALSE(gl::glIsTexture(textureName));
    EXPECT_FALSE(gl::glIsProgram(programName));
    EXPECT_FALSE(gl::glIsShader(vertexShader));
    EXPECT_FALSE(gl::glIsShader(fragmentShader));
    // The deletions themselves must leave no error pending on the context.
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The real entry points, wrapped so that the names of the shader and program objects made are known.
struct CreatedObjects {
    // The real entry points the wrappers forward to; the wrappers are plain function pointers in
    // the GL table and cannot capture state, so it lives in static members.
    static inline PFNGLCREATESHADERPROC createShader = nullptr;
    static inline PFNGLCREATEPROGRAMPROC createProgram = nullptr;
    static inline std::vector<GLuint> shaders, programs;
    // emplace_back returns a reference to the stored name, so the wrapper records and returns
    // exactly what the real call gave.
    static GLuint APIENTRY recordShader(GLenum type) { return shaders.emplace_back(createShader(type)); }
    static GLuint APIENTRY recordProgram() { return programs.emplace_back(createProgram()); }
};

TEST_F(GlRelease, AFailedCompileOrLinkLeavesNoObjectsBehind) {
    struct Case {
        const char* name;
        const char* vertex;
        const char* fragment;
    };
    const Case cases[] = {
        {"vertex stage fails", "#version 330 core\nvoid main() { nonsense; }\n", fragmentSource},
        {"fragment stage fails", vertexSource, "#version 330 core\nvoid main() { nonsense; }\n"},
        // Both stages compile, but the vertex stage has no main.
        {"link fails", "#version 330 core\nvoid notMain() {}\n", fragmentSource},
    };
    // A copy of the live table with only the two create entry points swapped for the recording
    // wrappers.
    gl::Table wrapped = gl::current();
    CreatedObjects::createShader = wrapped.glCreateShader;
    CreatedObjects::createProgram = wrapped.glCreateProgram;
    wrapped.glCreateShader = &CreatedObjects::recordShader;
    wrapped.glCreateProgram = &CreatedObjects::recordProgram;
    // install hands back the table it replaces, which is put back after the loop.
    const gl::Table* loaded = gl::install(&wrapped);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so each case checks only the names its own ShaderProgram made.
        CreatedObjects::shaders.clear();
        CreatedObjects::programs.clear();
        ShaderProgram program(c.vertex, c.fragment);
        EXPECT_FALSE(program.isCompiled());
        // Two shaders in every case, so a failing vertex stage still leaves a fragment shader to
        // be deleted.
        EXPECT_EQ(CreatedObjects::shaders.size(), 2u);
        // The ShaderProgram is still alive here, so its failed construction must already have
        // deleted its shaders.
        for (GLuint name : CreatedObjects::shaders) EXPECT_FALSE(gl::glIsShader(name)) << "shader " << name;
        // In a case where no program was created the vector is empty and nothing is checked.
        for (GLuint name : CreatedObjects::programs)
            EXPECT_FALSE(gl::glIsProgram(name)) << "program " << name;
    }
    gl::install(loaded);
}

TEST_F(GlRelease, AModelTakesItsMeshesAndTexturesWithIt) {
    ShaderProgram program(vertexSource, fragmentSource);
    ASSERT_TRUE(program.isCompiled()) << program.log();
    auto model = loadKnight();
    const ModelNames names(*model, program);
    // Without names, known() being 0 after the reset would prove nothing.
    ASSERT_GT(names.total(), 0);
    EXPECT_EQ(names.known(), names.total());
    // Only the model goes; the program stays alive, so any name freed here belonged to the model.
    model.reset();
    EXPECT_EQ(names.known(), 0);
}

// Resident memory after `cycles` runs of `cycle`, less that after a few warm-up runs.
template <class Cycle>
std::int64_t growthOver(int cycles, Cycle cycle) {
    // Five warm-up runs let allocators and driver pools reach their working size before the
    // baseline is taken.
    for (int i = 0; i < 5; ++i) cycle();
    // glFinish makes the driver complete the queued work, deletions included, before memory is
    // read.
    gl::glFinish();
    const std::int64_t before = residentBytes();
    for (int i = 0; i < cycles; ++i) cycle();
    gl::glFinish();
    // Negative when memory shrank, which passes the checks below.
    return residentBytes() - before;
}

TEST_F(GlRelease, LoadingAndDroppingTheKnightKeepsResidentMemoryFlat) {
    // Each load makes its meshes and a 128 x 128 texture; kept, 200 loads hold tens of megabytes.
    ShaderProgram program(vertexSource, fragmentSource);
    // The model and its names go out of scope at the end of each call, so every cycle drops the
    // model it loaded.
    const std::int64_t growth = growthOver(200, [&] {
        auto model = loadKnight();
        const ModelNames names(*model, program); // the buffers become objects
    });
    // Whole KiB for the report: a growth of 3,000,000 bytes is recorded as 2929.
    RecordProperty("resident_growth_kib", static_cast<int>(growth / 1024));
    // 4 << 20 is 4 MiB.
    EXPECT_LT(growth, 4 << 20) << "200 loads of the knight grew resident memory by " << growth / 1024
                               << " KiB";
}

TEST_F(GlRelease, MakingAndDroppingALargeTextureKeepsResidentMemoryFlat) {
    // 4 MiB of pixels per texture: kept, 50 of them hold 200 MiB.
    const auto image = std::make_shared<Image>(1024, 1024, std::vector<std::uint8_t>(1024 * 1024 * 4, 7));
    const std::int64_t growth = growthOver(50, [&] {
        Texture2D texture(GL_TEXTURE_2D);
        texture.upload(image);
    });
    RecordProperty("resident_growth_kib", static_cast<int>(growth / 1024));
    // 16 << 20 is 16 MiB, less than four kept textures of 4 MiB.
    EXPECT_LT(growth, 16 << 20) << "50 textures of 1024 x 1024 grew resident memory by " << growth / 1024
                                << " KiB";
}

} // namespace
