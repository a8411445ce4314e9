/*
 * Implements a shader whose GLSL prefix is built from the vertex layout, a few material flags and
 * skinning, and which draws runs of items with few state changes. The constructor registers every
 * uniform alias and computes the variant. init hands BaseShader::init a key rebuilt from that
 * variant, then caches the uniform locations that render uses. begin resets the per-bracket record
 * and uploads the camera's combined matrix. render sets each item's world and bone matrices, binds
 * its material when it differs or the render state is unset, and issues glDrawElements or
 * glDrawArrays, leaving mesh changes to draw. canRender accepts a key only when the material and
 * environment bits the variant reads, the skinning and the vertex layout all match.
 */
#include "velk/gfx/default_shader.h"

#include "velk/error.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/rendering.h"
#include "velk/platform/gl.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace velk::gfx::shader {

namespace gl = velk::platform::gl;

namespace {

// Positions in uniformAliases, and so in uniformIds_, of the uniforms this shader sets. Each value
// must stay equal to its alias's index; for example, 2 is "u_projViewTrans".
enum UniformIndex : std::size_t {
    projViewTrans = 2,
    worldTrans = 8,
    bones = 12,
    opacity = 14,
    diffuseColor = 15,
    diffuseTexture = 16,
    diffuseUVTransform = 17,
};

const buffers::VertexAttributes& layoutOf(const ShaderKey& key) {
    // A key must carry a layout; the constructor, variantOf and canRender all read it through
    // here.
    if (key.layout == nullptr) [[unlikely]]
        raiseAssert("shader key without a vertex layout");
    return *key.layout;
}


} // namespace

// The order matters: the constructor registers the aliases in this order, and UniformIndex indexes
// the resulting ids.
const std::array<const char*, 32> DefaultShader::uniformAliases{"u_projTrans",
                                                                "u_viewTrans",
                                                                "u_projViewTrans",
                                                                "u_cameraPosition",
                                                                "u_cameraDirection",
                                                                "u_cameraUp",
                                                                "u_cameraNearFar",
                                                                "u_time",
                                                                "u_worldTrans",
                                                                "u_viewWorldTrans",
                                                                "u_projViewWorldTrans",
                                                                "u_normalMatrix",
                                                                "u_bones",
                                                                "u_shininess",
                                                                "u_opacity",
                                                                "u_diffuseColor",
                                                                "u_diffuseTexture",
                                                                "u_diffuseUVTransform",
                                                                "u_specularColor",
                                                                "u_specularTexture",
                                                                "u_specularUVTransform",
                                                                "u_emissiveColor",
                                                                "u_emissiveTexture",
                                                                "u_emissiveUVTransform",
                                                                "u_reflectionColor",
                                                                "u_reflectionTexture",
                                                                "u_reflectionUVTransform",
                                                                "u_normalTexture",
                                                                "u_normalUVTransform",
                                                                "u_ambientTexture",
                                                                "u_ambientUVTransform",
                                                                "u_alphaTest"};

// ---------------------------------------------------------------------------------------------
// Config

DefaultShader::Config::Config(std::string vertexShader_, std::string fragmentShader_)
    : vertexShader(std::move(vertexShader_)), fragmentShader(std::move(fragmentShader_)) {}

std::size_t DefaultShader::Config::hash() const noexcept {
    std::size_t h = 0;
    // Each step multiplies by 33, so the order of the fields counts. With the two sources swapped,
    // hv·33 + hf becomes hf·33 + hv, a different result.
    auto fold = [&h](std::size_t value) { h = h * 33 + value; };
    fold(std::hash<std::string>{}(vertexShader));
    fold(std::hash<std::string>{}(fragmentShader));
    fold(std::hash<std::int32_t>{}(reserved1));
    fold(std::hash<std::int32_t>{}(reserved2));
    fold(std::hash<std::int32_t>{}(reserved3));
    fold(std::hash<std::int32_t>{}(numBones));
    fold(std::hash<bool>{}(reservedFlag));
    fold(std::hash<std::int32_t>{}(defaultCullFace));
    fold(std::hash<std::int32_t>{}(defaultDepthFunc));
    return h;
}

// ---------------------------------------------------------------------------------------------
// DefaultShader

DefaultShader::DefaultShader(const ShaderKey& key, Config config, std::shared_ptr<ShaderProgram> program)
    : config_(std::move(config)), layout_(layoutOf(key)), variant_(variantOf(key, config_)) {
    program_ = std::move(program);
    // uniformIds_[i] is the id registered for uniformAliases[i].
    for (std::size_t i = 0; i < uniformAliases.size(); ++i)
        uniformIds_[i] = registerUniform(uniformAliases[i]);
}

void DefaultShader::init() {
    // A second init raises here instead of registering the program again.
    check(!initialised_, "shader initialised twice");
    // The key is rebuilt from the layout and variant this shader was made for, not from the
    // caller's key. The bones field is only 1 or 0 and marks skinning.
    const ShaderKey own{&layout_, variant_.materialBits, variant_.environmentBits,
                        variant_.skinned ? 1u : 0u};
    BaseShader::init(program_, &own);
    initialised_ = true;
    // The locations are looked up once, after the program exists; begin, render and bindMaterial
    // use them without further queries.
    projViewTransLoc_ = loc(uniformIds_[projViewTrans]);
    worldTransLoc_ = loc(uniformIds_[worldTrans]);
    bonesLoc_ = loc(uniformIds_[bones]);
    diffuseTextureLoc_ = loc(uniformIds_[diffuseTexture]);
    diffuseUVTransformLoc_ = loc(uniformIds_[diffuseUVTransform]);
    diffuseColorLoc_ = loc(uniformIds_[diffuseColor]);
    opacityLoc_ = loc(uniformIds_[opacity]);
}

// Returns -1 for a null shader and 0 for every other shader, so no two non-null shaders are
// ordered apart.
std::int32_t DefaultShader::compareTo(const IShader* other) const { return other == nullptr ? -1 : 0; }

bool DefaultShader::canRender(const ShaderKey& key) const {
    // Only the bits the variant reads are compared, and they must match exactly. Example: the
    // variant reads diffuse texture and diffuse color but was built with the texture only; a key
    // with both gives both after masking, which is not the texture alone, so the key is rejected.
    if ((key.materialMask & variant_.materialRead) != variant_.materialBits) return false;
    if ((key.environmentMask & variant_.environmentRead) != variant_.environmentBits) return false;
    // This is the same skinning condition variantOf uses, so a key matches only a variant whose
    // skinning is the same.
    if ((key.bones > 0 && config_.numBones > 0) != variant_.skinned) return false;
    const buffers::VertexAttributes& layout = layoutOf(key);
    // The same signature is taken as the same layout. Otherwise the packed masks must agree, and
    // then each attribute's usage and unit, in order.
    if (layout.signature() == layout_.signature()) return true;
    if (layout.getMaskWithSizePacked() != layout_.getMaskWithSizePacked()) return false;
    auto expected = layout_.begin();
    for (const buffers::VertexAttribute& attribute : layout) {
        // `expected` walks the shader's own layout in step with the key's layout.
        if (attribute.usage != expected->usage || attribute.unit != expected->unit) return false;
        ++expected;
    }
    return true;
}

void DefaultShader::begin(const camera::Camera& camera, rendering::RenderContext& context) {
    // A new bracket may follow other shaders, so the remembered material and render state are
    // dropped.
    BaseShader::begin(camera, context);
    boundAttributes_ = nullptr;
    renderStateSet_ = false;
    // The combined matrix is uploaded once per bracket, not per item.
    gl::glUniformMatrix4fv(projViewTransLoc_, 1, GL_FALSE, camera.combined.data());
}

void DefaultShader::tooManyBones(std::uint32_t count) const {
    throw Exception("a draw item with " + std::to_string(count) + " bone matrices reached a shader holding " +
                    std::to_string(config_.numBones) + " (DefaultShader::Config::numBones)");
}

void DefaultShader::render(std::span<const renderable::DrawItem> items,
                           std::span<const math::Mat4> boneStore) {
    // An empty batch touches no GL state, so the render state stays unset.
    if (items.empty()) return;
    // The loop keeps what it reads per item in locals, the two entry points of every item among
    // them: the GL calls between are opaque to the compiler, which would otherwise load every member
    // (and the entry-point table) again after each call. Nothing changes the table while a shader
    // draws.
    const gl::Table& table = gl::current();
    const auto uniformMatrix = table.glUniformMatrix4fv;
    const auto drawElements = table.glDrawElements;
    // A negative numBones counts as 0.
    const auto maxBones = static_cast<std::uint32_t>(std::max(config_.numBones, 0));
    const std::int32_t worldLoc = worldTransLoc_;
    const std::int32_t bonesLoc = bonesLoc_;
    const bool skinned = variant_.skinned;
    const material::Attributes* bound = boundAttributes_;
    const mesh::Mesh* current = currentMesh();
    // Whether the current mesh draws through indices; it is refreshed after each mesh change
    // below.
    bool indexed = currentIndexed();
    const renderable::DrawItem* item = items.data();
    const renderable::DrawItem* const end = item + items.size();
    // The bracket's first item also sets the render state (through bindMaterial, whatever its
    // material).
    bool stateSet = renderStateSet_;
    for (; item != end; ++item) {
        // Every item has its own world transform, so it is uploaded for each one.
        uniformMatrix(worldLoc, 1, GL_FALSE, item->worldTransform.data());
        if (skinned && item->boneCount > 0) {
            if (item->boneCount > maxBones) [[unlikely]]
                tooManyBones(item->boneCount);
            // The item's bone matrices are consecutive in boneStore from firstBone on. For
            // example, firstBone 4 and boneCount 3 upload matrices 4 to 6. tooManyBones throws
            // before any of them is sent.
            gl::glUniformMatrix4fv(bonesLoc, static_cast<GLsizei>(item->boneCount), GL_FALSE,
                                   boneStore[item->firstBone].data());
        }
        // A new material, or the bracket's first item, goes through bindMaterial; the first item
        // must also set the render state.
        if (item->material != bound || !stateSet) [[unlikely]] {
            bindMaterial(item->material);
            bound = item->material;
            stateSet = true;
        }
        if (item->mesh != current) [[unlikely]] {
            // draw deals with the new mesh and draws this item, so the fast path below is skipped
            // for it.
            draw(*item);
            current = item->mesh;
            indexed = currentIndexed();
            continue;
        }
        // An item with size 0 draws nothing and is skipped.
        if (item->size == 0) [[unlikely]]
            continue;
        const auto mode = static_cast<GLenum>(item->primitiveType);
        if (indexed) [[likely]] {
            // The offset counts 16-bit indices and becomes a byte offset into the bound element
            // buffer. Example: offset 6 gives 12 bytes.
            const auto byteOffset =
                static_cast<std::uintptr_t>(static_cast<std::uint32_t>(item->offset)) * sizeof(std::int16_t);
            drawElements(mode, item->size, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(byteOffset));
        } else {
            // Without indices, the offset is the first vertex and the size the vertex count.
            gl::glDrawArrays(mode, item->offset, item->size);
        }
    }
}

void DefaultShader::bindMaterial(const material::Attributes* attributes) {
    // The render state depends on the configuration alone, and only this shader uses the context
    // within its bracket: after the bracket's first item the context already holds it.
    const bool blendedVariant = hasAllFlags(variant_.materialBits, material::BlendingAttribute::Type);
    // The state is set only once per bracket; begin clears the flag.
    if (!renderStateSet_) {
        renderStateSet_ = true;
        // -1 in the configuration means the shader's default is used.
        const std::int32_t cullFace =
            config_.defaultCullFace != -1 ? config_.defaultCullFace : defaultCullFace;
        const std::int32_t depthFunc =
            config_.defaultDepthFunc != -1 ? config_.defaultDepthFunc : defaultDepthFunc;
        context_->setCullFace(cullFace);
        context_->setDepthTest(depthFunc, 0.0f, 1.0f);
        // An earlier shader of the bracket may have left blending on and depth writes off; a
        // blended material sets both itself (below).
        if (!blendedVariant) {
            context_->setDepthMask(true);
            context_->setBlending(false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        }
    }

    // Within one drawing bracket nothing but this shader binds textures, so a run of items sharing a
    // material binds its texture once.
    if (attributes != nullptr && attributes != boundAttributes_) {
        // A null material changes nothing here, and the remembered material stays.
        boundAttributes_ = attributes;
        const auto* diffuse =
            attributes->get<material::TextureAttribute>(material::TextureAttribute::Diffuse);
        // A diffuse attribute without a texture binds nothing.
        if (diffuse != nullptr && diffuse->descriptor.texture != nullptr) {
            // The sampler reads unit 0, so the texture goes there whatever unit is active.
            diffuse->descriptor.texture->bindUnit(0);
            gl::glUniform1i(diffuseTextureLoc_, 0);
            gl::glUniform4f(diffuseUVTransformLoc_, 0.0f, 0.0f, 1.0f, 1.0f);
        }
        if (const auto* color =
                attributes->get<material::ColorAttribute>(material::ColorAttribute::Diffuse)) {
            const color::Color c = color->color;
            // Color channels run from 0 to 255 and become 0 to 1. For example, 255 gives 1.0 and
            // 128 gives about 0.502.
            gl::glUniform4f(diffuseColorLoc_, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
        }
        // A blended material's shader blends every item it draws (blending is part of the variant);
        // the factors and the opacity are the material's own. A see-through surface does not write
        // depth, so what lies behind it and is drawn after it still shows.
        if (const auto* blending =
                attributes->get<material::BlendingAttribute>(material::BlendingAttribute::Type)) {
            context_->setBlending(blending->blended, blending->sourceFunction, blending->destFunction);
            context_->setDepthMask(!blending->blended);
            // The opacity comes only from a blending attribute; a material without one leaves the
            // uniform as it was.
            gl::glUniform1f(opacityLoc_, blending->opacity);
        }
    }
}

DefaultShader::Variant DefaultShader::variantOf(const ShaderKey& key, const Config& config) {
    const buffers::VertexAttributes& layout = layoutOf(key);
    // The usage bits of the whole layout, tested below for the per-usage defines.
    const std::uint64_t usage = layout.getMask();
    using Usage = buffers::Usage;
    Variant v;
    // Every material bit the block or the setters depend on is read through here, so the shader's
    // identity (`materialRead`, `materialBits`) always matches its code.
    auto material = [&](std::uint64_t type) {
        v.materialRead |= type;
        const bool on = hasAllFlags(key.materialMask, type);
        if (on) v.materialBits |= type;
        return on;
    };

    std::string& prefix = v.prefix;
    // Each usage present adds one #define. Both color forms share colorFlag.
    if (hasAllFlags(usage, Usage::Position)) prefix += "#define positionFlag\n";
    if (hasAnyFlag(usage, Usage::ColorUnpacked | Usage::ColorPacked)) prefix += "#define colorFlag\n";
    if (hasAllFlags(usage, Usage::Binormal)) prefix += "#define binormalFlag\n";
    if (hasAllFlags(usage, Usage::Tangent)) prefix += "#define tangentFlag\n";
    if (hasAllFlags(usage, Usage::Normal)) prefix += "#define normalFlag\n";
    // Bone weights and texture coordinates get one define per unit; for example, texture
    // coordinates of unit 0 add "#define texCoord0Flag".
    for (const buffers::VertexAttribute& attribute : layout) {
        if (attribute.usage == Usage::BoneWeight)
            prefix += "#define boneWeight" + std::to_string(attribute.unit) + "Flag\n";
        else if (attribute.usage == Usage::TexCoords)
            prefix += "#define texCoord" + std::to_string(attribute.unit) + "Flag\n";
    }
    if (material(material::TextureAttribute::Diffuse)) {
        prefix += "#define diffuseTextureFlag\n";
        // The diffuse texture always reads the coordinates of unit 0.
        prefix += "#define diffuseTextureCoord texCoord0\n";
    }
    if (material(material::ColorAttribute::Diffuse)) prefix += "#define diffuseColorFlag\n";
    if (material(material::BlendingAttribute::Type)) prefix += "#define blendedFlag\n";
    v.skinned = key.bones > 0 && config.numBones > 0;
    // The bone count from the configuration sizes the shader's bone array; for example, 12 adds
    // "#define numBones 12".
    if (v.skinned) prefix += "#define numBones " + std::to_string(config.numBones) + "\n";
    return v;
}

std::string DefaultShader::createPrefix(const ShaderKey& key, const Config& config) {
    // Computes the whole variant and keeps only its prefix.
    return variantOf(key, config).prefix;
}

} // namespace velk::gfx::shader
