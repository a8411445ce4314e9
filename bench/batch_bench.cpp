// Queuing sprites in the sprite batch, beside a plain loop that writes the same 20 floats per sprite
// into a buffer of the same size. The batch runs over an OpenGL table of empty entry points, so its
// side costs only the engine's own work: the per-sprite checks, the texture switches and the flushes
// (one every 100 sprites, as the two textures alternate).
//
//   SpriteDraw/velk and SpriteDraw/reference  each side alone;
//   SpriteDraw/ratio                          both in the same iterations, alternating; counters
//                                             velk_ns and reference_ns per sprite, ratio = velk ÷ reference.
#include "velk/core.h"
#include "velk/gfx/batch.h"
#include "velk/gfx/texture.h"
#include "velk/graphics.h"
#include "velk/platform/gl.h"

#include "support/empty_gl.h"

#include "paired.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::gfx::batch::SpriteBatch;
using velk::gfx::texture::Texture2D;

constexpr int kSprites = 10000;
constexpr int kRun = 100;        // sprites per texture before the other one follows
constexpr int kStoreSize = 1000; // sprites per store
constexpr std::string_view kAttributes[] = {"a_position", "a_color", "a_texCoord0"};

// The naming table, plus the inputs the batch's program reports.
void APIENTRY programiv(GLuint, GLenum pname, GLint* out) {
    *out = pname == GL_ACTIVE_ATTRIBUTES             ? 3
           : pname == GL_ACTIVE_ATTRIBUTE_MAX_LENGTH ? 16
           : pname == GL_ACTIVE_UNIFORMS             ? 0
           : pname == GL_LINK_STATUS                 ? 1
                                                     : 0;
}
void APIENTRY activeAttrib(GLuint, GLuint index, GLsizei, GLsizei* length, GLint* size, GLenum* type,
                           GLchar* name) {
    const std::string_view n = kAttributes[index];
    std::memcpy(name, n.data(), n.size());
    name[n.size()] = '\0';
    *length = static_cast<GLsizei>(n.size());
    *size = 1;
    *type = GL_FLOAT_VEC4;
}
GLint APIENTRY attribLocation(GLuint, const GLchar* name) {
    for (GLint i = 0; i < 3; ++i)
        if (kAttributes[i] == name) return i;
    return -1;
}
GLint APIENTRY uniformLocation(GLuint, const GLchar*) { return 0; }

gl::Table makeTable() {
    gl::Table table = velk::test::namingGlTable();
    table.glGetProgramiv = &programiv;
    table.glGetActiveAttrib = &activeAttrib;
    table.glGetAttribLocation = &attribLocation;
    table.glGetUniformLocation = &uniformLocation;
    return table;
}

class WindowSize : public velk::graphics::Graphics {
public:
    WindowSize() : Graphics(std::make_shared<NoApp>(), {}) {}
    std::int32_t width() const noexcept override { return 1280; }
    std::int32_t height() const noexcept override { return 720; }

private:
    struct NoApp : velk::core::IApp {
        void create() override {}
        void update(float) override {}
        void render(float) override {}
        void resize(std::int32_t, std::int32_t) override {}
        void dispose() override {}
    };
};

struct Scene {
    gl::Table table = makeTable();
    const gl::Table* previous = gl::install(&table);
    bool published = (velk::core::Core::graphics() = std::make_shared<WindowSize>(), true);
    Texture2D first{GL_TEXTURE_2D};
    Texture2D second{GL_TEXTURE_2D};
    SpriteBatch batch{kStoreSize};
    // The reference's store and fill level.
    std::vector<float> store = std::vector<float>(kStoreSize * 20);
    std::size_t used = 0;

    ~Scene() {
        velk::core::Core::graphics() = nullptr;
        gl::install(previous);
    }

    void drawVelk() {
        batch.begin();
        for (int run = 0; run < kSprites / kRun; ++run) {
            const Texture2D& texture = run % 2 == 0 ? first : second;
            const float y = static_cast<float>(run * 4);
            for (int i = 0; i < kRun; ++i) batch.draw(texture, static_cast<float>(i * 8), y, 32.0f, 32.0f);
        }
        batch.end();
    }

    // The same 20 floats per sprite, written into a buffer that starts over when full.
    void drawReference() {
        const float c = std::bit_cast<float>(0xFFFFFFFFu);
        float* const begin = store.data();
        float* const end = begin + store.size();
        float* v = begin + used;
        for (int run = 0; run < kSprites / kRun; ++run) {
            const float y = static_cast<float>(run * 4);
            for (int i = 0; i < kRun; ++i) {
                const float x = static_cast<float>(i * 8);
                const float x2 = x + 32.0f, y2 = y + 32.0f;
                if (v == end) v = begin;
                v[0] = x, v[1] = y, v[2] = c, v[3] = 0, v[4] = 1;
                v[5] = x, v[6] = y2, v[7] = c, v[8] = 0, v[9] = 0;
                v[10] = x2, v[11] = y2, v[12] = c, v[13] = 1, v[14] = 0;
                v[15] = x2, v[16] = y, v[17] = c, v[18] = 1, v[19] = 1;
                v += 20;
            }
        }
        used = static_cast<std::size_t>(v - begin);
        benchmark::DoNotOptimize(begin);
        benchmark::ClobberMemory();
    }
};

void velkAlone(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) scene.drawVelk();
    state.SetItemsProcessed(state.iterations() * kSprites);
}

void referenceAlone(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) scene.drawReference();
    state.SetItemsProcessed(state.iterations() * kSprites);
}

void ratio(benchmark::State& state) {
    Scene scene;
    velk::bench::runPaired(
        state, kSprites, "reference", [&] { scene.drawVelk(); }, [&] { scene.drawReference(); });
}

BENCHMARK(velkAlone)->Name("SpriteDraw/velk");
BENCHMARK(referenceAlone)->Name("SpriteDraw/reference");
BENCHMARK(ratio)->Name("SpriteDraw/ratio");

} // namespace
