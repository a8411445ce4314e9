/*
 * Hands out shaders for render keys, creating each one at most once. getShader returns the first
 * cached shader whose canRender accepts the key. Otherwise it asks the subclass's createShader,
 * initialises the result and keeps it. The default provider first checks the key's bone count
 * against its config, then builds a DefaultShader from a GLSL 330 program compiled with a prefix
 * made for that key.
 */
#include "velk/gfx/shader_provider.h"

#include "velk/error.h"

#include <string>
#include <utility>

namespace velk::gfx::shader {

IShader& BaseShaderProvider::getShader(const ShaderKey& key) {
    // The first cached shader that accepts the key wins, so the order in which shaders were
    // created decides any overlap.
    for (const std::unique_ptr<IShader>& shader : shaders_)
        if (shader->canRender(key)) return *shader;
    std::unique_ptr<IShader> shader = createShader(key);
    check(shader != nullptr, "object shouldn't be null");
    // init runs before the shader is stored, so a shader that throws in init is never cached.
    shader->init();
    shaders_.push_back(std::move(shader));
    // Each shader lives on the heap behind a unique_ptr, so the reference returned stays valid as
    // the vector grows.
    return *shaders_.back();
}

DefaultShaderProvider::DefaultShaderProvider()
    : config_(std::string(DefaultShader::defaultVertexShader()),
              std::string(DefaultShader::defaultFragmentShader())) {}

DefaultShaderProvider::DefaultShaderProvider(std::string vertexShader, std::string fragmentShader)
    : config_(std::move(vertexShader), std::move(fragmentShader)) {}

DefaultShaderProvider::DefaultShaderProvider(DefaultShader::Config config) : config_(std::move(config)) {}

IShader& DefaultShaderProvider::getShader(const ShaderKey& key) {
    // A numBones of 0 puts no limit on bones. With numBones 12, a key needing 20 bones throws
    // instead of building a shader.
    if (config_.numBones > 0 && key.bones > static_cast<std::uint32_t>(config_.numBones))
        throw Exception("a skinned part with " + std::to_string(key.bones) +
                        " bone matrices: the default shader holds " + std::to_string(config_.numBones) +
                        " (raise DefaultShader::Config::numBones, or split the part)");
    return BaseShaderProvider::getShader(key);
}

std::unique_ptr<IShader> DefaultShaderProvider::createShader(const ShaderKey& key) {
    // The "#line 1" after the generated lines makes the compiler count lines from the configured
    // source's first line, so its error messages point into the text the user wrote.
    const std::string head = "#version 330\n" + DefaultShader::createPrefix(key, config_) + "#line 1\n";
    auto program =
        std::make_shared<ShaderProgram>(head + config_.vertexShader, head + config_.fragmentShader);
    // A default shader that fails to build raises with the compiler's log instead of returning a
    // broken shader.
    if (!program->isCompiled()) raiseAssert(program->log());
    return std::make_unique<DefaultShader>(key, config_, std::move(program));
}

} // namespace velk::gfx::shader
