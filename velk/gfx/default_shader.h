// The default shader (module velk.gfx.shader): the engine's one concrete shader, made for the vertex
// layout, material and bones of one renderable. Its program is compiled from two configured source
// texts, each preceded by a version line and a block of `#define` lines that `createPrefix` generates
// for the renderable (position/normal/colour flags, one flag per texture-coordinate and bone-weight
// unit, the diffuse texture, the diffuse colour, blending, the bone count).
//
// Rules:
// - A shader draws exactly the renderables that would get the same generated block: same material
//   and environment attribute types (cull face and depth test aside, which never change the code),
//   the same ordered vertex attributes, and bones present or not. `canRender` tests exactly that.
// - Per drawing bracket it uploads the camera's combined matrix; per renderable the world transform,
//   the bone matrices (a renderable with more bones than `Config::numBones` raises), and once per run
//   of renderables sharing a material: the diffuse texture on unit 0, the diffuse colour, and for a
//   blended material (`BlendingAttribute`) its opacity and blend factors. Cull face, depth test and
//   depth mask go through the render context once per bracket; a shader of unblended materials turns
//   blending off there.
// - The colour drawn is the vertex colour times the diffuse colour times the diffuse texel (each when
//   present), lit when the layout has normals; a blended material writes its opacity into alpha.
// - Uniforms the sources do not declare are simply not set.
//
// Use: through `DefaultShaderProvider` (shader_provider.h), which builds, initialises and caches one
// shader per distinct block of definitions.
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

    /// A shader for `renderable` (which must stay alive until `init`) drawing with `program`, an
    /// already compiled program built from `createPrefix(renderable, config)` and `config`'s sources.
    DefaultShader(const renderable::Renderable& renderable, Config config,
                  std::shared_ptr<ShaderProgram> program);

    /// Resolves the uniforms and attributes for the renderable the shader was made for, then forgets
    /// that renderable. Raises "Shader needs to be compiled" for a program that did not compile.
    void init() override;
    using BaseShader::init;
    /// -1 when `other` is null, otherwise 0.
    std::int32_t compareTo(const IShader* other) const override;
    /// Whether `renderable` would get this shader's block of definitions (see the rules above).
    bool canRender(const renderable::Renderable& renderable) const override;
    /// Binds the program and uploads the camera's combined matrix.
    void begin(const camera::Camera& camera, rendering::RenderContext& context) override;
    using BaseShader::render;
    /// Uploads world transform and bones, binds the material and draws the mesh part.
    void render(const renderable::Renderable& renderable, const material::Attributes* attributes) override;
    /// Diffuse texture and uniforms (when `attributes` has a diffuse texture and differs from the
    /// previous renderable's), then cull face, depth test and depth mask through the render context.
    void bindMaterial(const material::Attributes* attributes);

    /// The environment's mask OR the material's mask (each 0 when absent).
    static std::uint64_t combineAttributeMasks(const renderable::Renderable& renderable);
    /// The block of `#define` lines for `renderable` under `config`. The renderable needs a mesh;
    /// a renderable without a material counts as having no material attributes.
    static std::string createPrefix(const renderable::Renderable& renderable, const Config& config);

    /// What decides a default shader's program, gathered from a renderable: its vertex layout, the
    /// attribute types of its material and environment, and whether bones are uploaded. `defines`
    /// turns it into the block of `#define` lines; shaders compare it to choose who draws what.
    struct Variant {
        const buffers::VertexAttributes* layout = nullptr;
        /// Material OR environment attribute types, OR `optionalAttributes`: shaders compare it.
        std::uint64_t attributesMask = 0;
        /// The material's own attribute types: the definitions read these.
        std::uint64_t materialMask = 0;
        bool skinned = false;
    };
    /// The variant `renderable` needs under `config`.
    static Variant variantOf(const renderable::Renderable& renderable, const Config& config);
    /// The block of `#define` lines of `variant` (what `createPrefix` answers).
    static std::string defines(const Variant& variant, const Config& config);

    const Config& config() const noexcept { return config_; }
    std::uint64_t attributesMask() const noexcept { return attributesMask_; }
    std::uint64_t vertexMask() const noexcept { return vertexMask_; }
    /// The id registration answered for each of `uniformAliases`.
    const std::array<std::int32_t, 32>& uniformIds() const noexcept { return uniformIds_; }

private:
    bool skinned(const renderable::Renderable& renderable) const noexcept;
    void uploadBones(const renderable::Renderable& renderable);

    std::array<std::int32_t, 32> uniformIds_{};
    const renderable::Renderable* renderable_;
    std::uint64_t attributesMask_;
    std::uint64_t vertexMask_;
    Config config_;
    /// The vertex layout of the renderable the shader was made for.
    std::shared_ptr<const buffers::VertexAttributes> layout_;
    bool skinned_;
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
