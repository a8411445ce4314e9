// Shader providers (module velk.gfx.shader): which shader draws a renderable.
//
// Rules:
// - `getShader` answers, for a shader key, the first cached shader (in creation order) that can draw
//   it; otherwise it creates one, initialises it and caches it. A provider only ever answers shaders
//   it owns: nothing outside it (no renderable) holds a shader to be asked again.
// - The answer depends on the key alone, so a caller may keep it per key (the batch does).
// - A provider owns every shader it created for its whole life, so a reference answered by
//   `getShader` stays valid as long as the provider lives.
// - `DefaultShaderProvider` refuses a key with more bone matrices than its configuration's
//   `numBones` with a `velk::Exception`, before any shader is made or anything drawn.
// - `DefaultShaderProvider` compiles each stage as "#version 330\n", then the key's block of
//   definitions (`DefaultShader::createPrefix`), then the configured source. A program that does not
//   compile or link fails an assertion carrying the compile or link log; nothing is cached then.
// - Compile errors name lines of the configured source: a "#line 1" directive follows the generated
//   block, so "0:12(3): error" means line 12 of the configured vertex or fragment text.
//
// Use:
//     auto provider = std::make_shared<DefaultShaderProvider>();  // the library's built-in sources
//     auto custom = std::make_shared<DefaultShaderProvider>(readText("my.vert"), readText("my.frag"));
//     IShader& shader = provider->getShader(ShaderKey::of(item));   // or getShader(renderable)
#pragma once

#include "velk/gfx/base_shader.h"
#include "velk/gfx/default_shader.h"

#include <memory>
#include <string>
#include <vector>

namespace velk::gfx::shader {

/// Answers the shader that draws a renderable.
class IShaderProvider {
public:
    virtual ~IShaderProvider() = default;
    /// A shader able to draw the items of `key`; it stays valid as long as the provider lives.
    virtual IShader& getShader(const ShaderKey& key) = 0;
    /// The shader for a caller's renderable: `getShader(ShaderKey::of(renderable))`.
    IShader& getShader(const renderable::Renderable& renderable) {
        return getShader(ShaderKey::of(renderable));
    }

protected:
    IShaderProvider() = default;
    IShaderProvider(const IShaderProvider&) = default;
    IShaderProvider& operator=(const IShaderProvider&) = default;
};

/// A provider answering from a cache of the shaders it created.
class BaseShaderProvider : public IShaderProvider {
public:
    BaseShaderProvider(const BaseShaderProvider&) = delete;
    BaseShaderProvider& operator=(const BaseShaderProvider&) = delete;

    IShader& getShader(const ShaderKey& key) override;
    using IShaderProvider::getShader;

    /// Every shader this provider created, in creation order.
    const std::vector<std::unique_ptr<IShader>>& shaders() const noexcept { return shaders_; }

protected:
    BaseShaderProvider() = default;
    /// A new shader able to draw the items of `key`; `getShader` initialises and caches it.
    virtual std::unique_ptr<IShader> createShader(const ShaderKey& key) = 0;

private:
    std::vector<std::unique_ptr<IShader>> shaders_;
};

/// Creates a `DefaultShader` for every renderable no cached shader can draw.
class DefaultShaderProvider : public BaseShaderProvider {
public:
    /// The library's built-in sources (`DefaultShader::defaultVertexShader()` and
    /// `defaultFragmentShader()`).
    DefaultShaderProvider();
    /// The vertex source first, then the fragment source (both without a version line).
    DefaultShaderProvider(std::string vertexShader, std::string fragmentShader);
    explicit DefaultShaderProvider(DefaultShader::Config config);

    /// Raises when `key` has more bone matrices than `config().numBones` (skinning on); otherwise
    /// as `BaseShaderProvider::getShader`.
    IShader& getShader(const ShaderKey& key) override;
    using IShaderProvider::getShader;

    const DefaultShader::Config& config() const noexcept { return config_; }

protected:
    std::unique_ptr<IShader> createShader(const ShaderKey& key) override;

private:
    DefaultShader::Config config_;
};

} // namespace velk::gfx::shader
