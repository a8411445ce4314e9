// Uses a piece of each layer of velk through velk::velk and checks what a user depends on: the inline
// math gives the library's bits, a JSON document frees cleanly, images decode (stb), a crowd updates
// over threads (oneTBB), the engine links, the built-in default shader sources are there. With the argument "fail" it raises an assertion in a
// function of its own under runGuarded: the report's call trace must name that function.
#include "velk/velk.h" // the one include of an application, from the installed headers
#include "velk/configuration.h"
#include "velk/core.h"
#include "velk/engine.h"
#include "velk/error.h"
#include "velk/gfx/default_shader.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_crowd.h"
#include "velk/gfx/texture.h"
#include "velk/gfx/vertex_attributes.h"
#include "velk/input_event_queue.h"
#include "velk/math.h"
#include "velk/platform/json.h"
#include "velk/version.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>
#include <cstring>

velk::math::Mat4 lookAtTargetInline(const velk::math::Vec3& position, const velk::math::Vec3& target,
                                    const velk::math::Vec3& up);

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

void checkMatrixBits() {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
        std::puts("skipped: this processor cannot run the -march=haswell product");
        return;
    }
    using velk::math::Vec3;
    const Vec3 cases[][3] = {
        {{3.7f, 1.3f, -5.1f}, {0.2f, 0.9f, 0.4f}, {0, 1, 0}},
        {{-12.25f, 7.1f, 3.3f}, {1.9f, -0.7f, 2.6f}, {0.1f, 0.98f, 0.05f}},
        {{0.31f, 40.2f, -0.77f}, {-3.3f, 0.01f, 9.5f}, {0, 0, 1}},
    };
    for (const auto& [position, target, up] : cases) {
        const velk::math::Mat4 library = velk::math::Mat4::lookAtTarget(position, target, up);
        const velk::math::Mat4 inlined = lookAtTargetInline(position, target, up);
        for (int i = 0; i < 16; ++i) {
            const auto a = std::bit_cast<std::uint32_t>(library.m[i]);
            const auto b = std::bit_cast<std::uint32_t>(inlined.m[i]);
            if (a != b) {
                std::printf("FAILED: Mat4 element %d: library %08x, inline product %08x\n", i, a, b);
                ++failures;
            }
        }
    }
}

void checkJson() {
    auto document = velk::platform::JsonDocument::parse(R"({"meshes": [{"id": "a", "scale": 1.5}]})");
    velk::platform::JsonDocument moved = std::move(document);
    const velk::platform::JsonValue mesh = moved.root()["meshes"].array()[0];
    expect(mesh["id"].str() == "a" && mesh["scale"].floating() == 1.5, "JSON values read back");
} // both documents end here

void checkImage() {
    constexpr std::string_view ppm{"P6 1 1 255\n\xff\x00\x00", 14}; // one red pixel
    const auto image =
        velk::gfx::texture::Image::decode({reinterpret_cast<const std::uint8_t*>(ppm.data()), ppm.size()});
    expect(image->width() == 1 && image->pixels()[0] == 255 && image->pixels()[3] == 255, "PPM decodes");
}

// A crowd updated over two threads: the library that splits the work comes with velk::velk.
void checkCrowdOverThreads() {
    velk::gfx::model::ModelCrowd crowd(std::make_shared<velk::gfx::model::Model>());
    crowd.setThreadCount(2);
    for (int i = 0; i < 100; ++i) crowd.add();
    crowd.update(0.5f);
    expect(crowd.size() == 100 && crowd.threadCount() >= 1, "a crowd updates over threads");
}

class NoApp : public velk::core::IApp {
    void create() override {}
    void update(float) override {}
    void render(float) override {}
    void resize(std::int32_t, std::int32_t) override {}
    void dispose() override {}
};

} // namespace

// Not static: a function of the program with external linkage, as a user's own functions are.
void consumerLoadsItsLevel() { velk::check(false, "the level file names no start position"); }

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "fail") == 0)
        return velk::runGuarded([] { consumerLoadsItsLevel(); });
#ifdef VELK_PACKAGE_VERSION
    expect(std::string_view(VELK_VERSION_STRING) == VELK_PACKAGE_VERSION, "velk/version.h matches the package");
#endif
    expect(VELK_VERSION == VELK_MAKE_VERSION(VELK_VERSION_MAJOR, VELK_VERSION_MINOR, VELK_VERSION_PATCH),
           "version number");
    expect(velk::gfx::shader::DefaultShader::defaultVertexShader().find("void main") != std::string_view::npos &&
               velk::gfx::shader::DefaultShader::defaultFragmentShader().find("void main") != std::string_view::npos,
           "built-in default shader sources");
    checkMatrixBits();
    checkJson();
    checkImage();
    checkCrowdOverThreads();

    velk::gfx::buffers::VertexAttributes layout{velk::gfx::buffers::VertexAttribute::position()};
    expect(layout.vertexSize() == 12, "vertex layout size");
    velk::input::InputEventQueue queue;
    queue.keyDown(29);
    expect(queue.next(velk::input::InputEventQueue::keyDownType, 0) == 0, "input queue records");
    velk::engine::Configuration configuration;
    configuration.title = "consumer";
    velk::engine::Engine engine(std::make_shared<NoApp>(), configuration); // made, never run

    if (failures != 0) return 1;
    std::puts("velk consumer: all checks passed");
    return 0;
}
