// The default shader (module velk.gfx.shader): the engine's one concrete shader, made for the vertex
// layout, material and bones of one renderable. Its program is compiled from two configured source
// texts, each preceded by a version line and a block of `#define` lines that `createPrefix` generates
// for the renderable (position/normal/colour flags, one flag per texture-coordinate and bone-weight
// unit, the diffuse texture, the diffuse colour, blending, the bone count).
//
// Rules:
// - `variantOf` computes, in one place, the block of definitions for a shader key and exactly the
//   material and environment attribute bits that block and the setters read. A shader draws exactly
//   the keys with the same bits, the same ordered vertex attributes (usage and unit) and bones
//   present or not: `canRender` tests that, so equal code always means one shader.
// - Per drawing bracket it uploads the camera's combined matrix; per item the world transform and the
//   bone matrices, and once per run of items sharing a material: the diffuse texture on unit 0, the
//   diffuse colour, and for a blended material (`BlendingAttribute`) its opacity and blend factors.
//   Cull face and depth test go through the render context once per bracket; a shader of unblended
//   materials turns depth writes on and blending off there, a blended material turns blending on
//   and depth writes off (see-through surfaces hide nothing drawn after them). Items with more bones than `Config::numBones` are
//   refused when their shader is chosen (the provider raises).
// - The colour drawn is the vertex colour times the diffuse colour times the diffuse texel (each when
//   present), lit when the layout has normals; a blended material writes its opacity into alpha. The
//   light is the built-in fragment source's own: one fixed light from the upper front right in world
//   coordinates over an ambient floor. Nothing configures it; another light takes sources of one's own.
// - Uniforms the sources do not declare are simply not set.
//
// Use: through `DefaultShaderProvider` (shader_provider.h), which builds, initialises and caches one
// shader per distinct block of definitions.
//
//     auto provider = std::make_shared<DefaultShaderProvider>(); // the built-in sources
//     IShader& shader = provider->getShader(ShaderKey::of(item));
#pragma once

#include "velk/gfx/base_shader.h"

#include <GL/glcorearb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velk::gfx::shader {

/// (mask AND flags) == flags.
constexpr bool hasAllFlags(std::uint64_t mask, std::uint64_t flags) noexcept {
    return (mask & flags) == flags;
}
/// (mask AND flags) != 0.
constexpr bool hasAnyFlag(std::uint64_t mask, std::uint64_t flags) noexcept { return (mask & flags) != 0; }

class DefaultShader : public BaseShader {
public:
    /// The two source texts and the settings of a default shader; a plain value.
    struct Config {
        Config() = default;
        Config(std::string vertexShader, std::string fragmentShader);

        bool operator==(const Config&) const = default;
        /// Folds the fields in declaration order: h = h * 33 + hash(field), from 0.
        std::size_t hash() const noexcept;

        std::string vertexShader;   ///< body of the vertex stage
        std::string fragmentShader; ///< body of the fragment stage
        std::int32_t reserved1 = 2;
        std::int32_t reserved2 = 5;
        std::int32_t reserved3 = 0;
        /// Size of the bone matrix array; 0 or less turns skinning off.
        std::int32_t numBones = 12;
        bool reservedFlag = true;
        /// OpenGL cull face; -1: the thread's `DefaultShader::defaultCullFace`.
        std::int32_t defaultCullFace = -1;
        /// OpenGL depth function; -1: the thread's `DefaultShader::defaultDepthFunc`.
        std::int32_t defaultDepthFunc = -1;
    };

    /// Cull face used when a configuration says -1. Per thread.
    static inline thread_local std::int32_t defaultCullFace = GL_BACK;
    /// Depth function used when a configuration says -1. Per thread.
    static inline thread_local std::int32_t defaultDepthFunc = GL_LEQUAL;
    /// Material attribute types that need no shader of their own: cull face and depth test.
    static constexpr std::uint64_t optionalAttributes =
        material::IntAttribute::CullFace | material::DepthTestAttribute::Type;

    /// The library's own vertex and fragment sources (without version line or definitions), built in
    /// from data/default.vert and data/default.frag; the same files are installed beside this header.
    /// `DefaultShaderProvider()` uses them.
    static std::string_view defaultVertexShader() noexcept;
    static std::string_view defaultFragmentShader() noexcept;

    /// The uniforms every default shader registers, in registration order (ids 0 to 31).
    static const std::array<const char*, 32> uniformAliases;

    /// What a shader key means to the default shader: its block of definitions and the attribute
    /// bits that block and the setters depend on.
    struct Variant {
        std::string prefix;
        std::uint64_t materialRead = 0;    ///< material attribute types looked at
        std::uint64_t materialBits = 0;    ///< those present
        std::uint64_t environmentRead = 0; ///< environment attribute types looked at
        std::uint64_t environmentBits = 0; ///< those present
        bool skinned = false;              ///< bone matrices are uploaded
    };

    /// A shader for the items of `key` drawing with `program`, an already compiled program built
    /// from `createPrefix(key, config)` and `config`'s sources. `key.layout` is copied.
    DefaultShader(const ShaderKey& key, Config config, std::shared_ptr<ShaderProgram> program);

    /// Resolves the uniforms and the attributes of the shader's vertex layout. Raises "Shader needs
    /// to be compiled" for a program that did not compile.
    void init() override;
    using BaseShader::init;
    /// -1 when `other` is null, otherwise 0.
    std::int32_t compareTo(const IShader* other) const override;
    /// Whether `key` would get this shader's code (see the rules above).
    bool canRender(const ShaderKey& key) const override;
    /// Binds the program and uploads the camera's combined matrix.
    void begin(const camera::Camera& camera, rendering::RenderContext& context) override;
    /// Per item: world transform and bones, the material, then the draw.
    void render(std::span<const renderable::DrawItem> items, std::span<const math::Mat4> boneStore) override;
    /// Cull face, depth test and (unblended) depth mask through the render context on the bracket's
    /// first item, then the material when it differs from the previous item's: diffuse texture and
    /// colour, and for a blended material its blending, depth writes off and opacity.
    void bindMaterial(const material::Attributes* attributes);

    /// The block of definitions of `key` under `config`, and the bits it depends on.
    static Variant variantOf(const ShaderKey& key, const Config& config);
    /// The block of `#define` lines for `key` under `config` (`variantOf(key, config).prefix`).
    static std::string createPrefix(const ShaderKey& key, const Config& config);
    /// The same for a caller's renderable.
    static std::string createPrefix(const renderable::Renderable& renderable, const Config& config) {
        return createPrefix(ShaderKey::of(renderable), config);
    }

    const Config& config() const noexcept { return config_; }
    const Variant& variant() const noexcept { return variant_; }
    const buffers::VertexAttributes& layout() const noexcept { return layout_; }
    /// The id registration answered for each of `uniformAliases`.
    const std::array<std::int32_t, 32>& uniformIds() const noexcept { return uniformIds_; }

private:
    [[noreturn]] void tooManyBones(std::uint32_t count) const;

    std::array<std::int32_t, 32> uniformIds_{};
    Config config_;
    /// The vertex layout of the key the shader was made for (a copy).
    buffers::VertexAttributes layout_;
    Variant variant_;
    bool initialised_ = false;
    /// The material whose texture was bound last in the current drawing bracket.
    const material::Attributes* boundAttributes_ = nullptr;
    /// Whether cull face, depth test and depth mask were set in the current drawing bracket.
    bool renderStateSet_ = false;
    // Locations of the uploaded uniforms, resolved by `init`.
    std::int32_t projViewTransLoc_ = -1;
    std::int32_t worldTransLoc_ = -1;
    std::int32_t bonesLoc_ = -1;
    std::int32_t diffuseTextureLoc_ = -1;
    std::int32_t diffuseUVTransformLoc_ = -1;
    std::int32_t diffuseColorLoc_ = -1;
    std::int32_t opacityLoc_ = -1;
};

} // namespace velk::gfx::shader
