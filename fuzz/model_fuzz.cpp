// Builds a Model and two ModelInstances from arbitrary bytes, over an OpenGL table that does nothing.
// Whatever the reader accepts must either fail with `velk::Exception` or give instances whose
// renderables draw only inside their mesh's buffers; anything else (a fatal error, a crash, a sanitizer
// report, a range outside the buffers) is a finding. Texture names resolve beside the test models, so
// "red.png" loads a real picture.
#include "velk/core.h"
#include "velk/error.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/model_instance.h"
#include "velk/platform/gl.h"
#include "velk/platform/log.h"

#include "support/empty_gl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <type_traits>

namespace {

namespace gl = velk::platform::gl;

class DiscardingLogger final : public velk::platform::Logger {
public:
    DiscardingLogger() : Logger(velk::platform::LogLevel::all) {}

protected:
    void writeLogMsg(const velk::platform::LogRecord&) override {}
};

GLuint lastName = 0;
void APIENTRY genNames(GLsizei n, GLuint* out) {
    for (GLsizei i = 0; i < n; ++i) out[i] = ++lastName;
}

gl::Table makeTable() {
    gl::Table table = velk::test::emptyGlTable();
    table.glGenBuffers = &genNames;
    table.glGenVertexArrays = &genNames;
    table.glGenTextures = &genNames;
    return table;
}

/// Every renderable's range lies inside its mesh, and every index it draws names a stored vertex.
void checkInside(const velk::gfx::renderable::DrawItem& part) {
    if (part.mesh == nullptr) std::abort();
    auto& mesh = *part.mesh;
    const std::int64_t end = static_cast<std::int64_t>(part.offset) + part.size;
    if (part.offset < 0 || part.size < 0) std::abort();
    if (mesh.getNumIndices() > 0) {
        if (end > mesh.getNumIndices()) std::abort();
        const std::int16_t* indices = mesh.indices().getBuffer();
        for (std::int64_t i = part.offset; i < end; ++i)
            if (static_cast<std::uint16_t>(indices[i]) >= mesh.getNumVertices()) std::abort();
    } else if (end > mesh.getNumVertices()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const gl::Table table = makeTable();
    static const bool installed = [] {
        velk::core::Core::logger() = std::make_shared<DiscardingLogger>();
        gl::install(&table);
        return true;
    }();
    (void)installed;
    try {
        auto model = std::make_shared<velk::gfx::model::Model>();
        model->load(velk::gfx::modelloader::parseModelData(
            std::string_view(reinterpret_cast<const char*>(data), size), "tests/gfx/data/scene/fuzz.g3dj"));
        velk::gfx::model::ModelInstance first(model), second(model);
        velk::gfx::renderable::RenderableList list;
        for (auto* instance : {&first, &second}) {
            instance->calculateTransforms();
            instance->getRenderables(list);
        }
        for (const auto& r : list.items()) checkInside(r);
        if (!model->animations.empty() && first.getAnimation(model->animations[0]->id) == nullptr)
            std::abort();
    } catch (const velk::Exception&) {
        // bad input, answered the intended way
    }
    return 0;
}
