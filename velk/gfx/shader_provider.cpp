#include "velk/gfx/shader_provider.h"

#include "velk/error.h"

#include <utility>

namespace velk::gfx::shader {

IShader& BaseShaderProvider::getShader(const renderable::Renderable& renderable) {
    if (renderable.shader != nullptr && renderable.shader->canRender(renderable)) return *renderable.shader;
    for (const std::unique_ptr<IShader>& shader : shaders_)
        if (shader->canRender(renderable)) return *shader;
    std::unique_ptr<IShader> shader = createShader(renderable);
    check(shader != nullptr, "object shouldn't be null");
    shader->init();
    shaders_.push_back(std::move(shader));
    return *shaders_.back();
}

DefaultShaderProvider::DefaultShaderProvider()
    : config_(std::string(DefaultShader::defaultVertexShader()),
              std::string(DefaultShader::defaultFragmentShader())) {}

DefaultShaderProvider::DefaultShaderProvider(std::string vertexShader, std::string fragmentShader)
    : config_(std::move(vertexShader), std::move(fragmentShader)) {}

DefaultShaderProvider::DefaultShaderProvider(DefaultShader::Config config) : config_(std::move(config)) {}

std::unique_ptr<IShader> DefaultShaderProvider::createShader(const renderable::Renderable& renderable) {
    // The "#line 1" after the generated lines makes the compiler count lines from the configured
    // source's first line, so its error messages point into the text the user wrote.
    const std::string head = "#version 330\n" + DefaultShader::createPrefix(renderable, config_) + "#line 1\n";
    auto program = std::make_shared<ShaderProgram>(head + config_.vertexShader, head + config_.fragmentShader);
    if (!program->isCompiled()) raiseAssert(program->log());
    return std::make_unique<DefaultShader>(renderable, config_, std::move(program));
}

} // namespace velk::gfx::shader
