#include "velk/gfx/default_shader.h"

#include "velk/error.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/rendering.h"
#include "velk/platform/gl.h"

#include <functional>
#include <utility>

namespace velk::gfx::shader {

namespace gl = velk::platform::gl;

namespace {

enum UniformIndex : std::size_t {
    projViewTrans = 2,
    worldTrans = 8,
    bones = 12,
    opacity = 14,
    diffuseColor = 15,
    diffuseTexture = 16,
    diffuseUVTransform = 17,
};

const buffers::VertexAttributes& layoutOf(const renderable::Renderable& renderable) {
    if (renderable.meshPart.mesh == nullptr) [[unlikely]]
        raiseAssert("renderable's mesh part '" + renderable.meshPart.id + "' has no mesh");
    return renderable.meshPart.mesh->vertexAttributes();
}


} // namespace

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

DefaultShader::DefaultShader(const renderable::Renderable& renderable, Config config,
                             std::shared_ptr<ShaderProgram> program)
    : renderable_(&renderable), config_(std::move(config)) {
    program_ = std::move(program);
    const Variant variant = variantOf(renderable, config_);
    attributesMask_ = variant.attributesMask;
    vertexMask_ = variant.layout->getMaskWithSizePacked();
    layout_ = renderable.meshPart.mesh->vertices().sharedAttributes();
    skinned_ = variant.skinned;
    for (std::size_t i = 0; i < uniformAliases.size(); ++i)
        uniformIds_[i] = registerUniform(uniformAliases[i]);
}

bool DefaultShader::skinned(const renderable::Renderable& renderable) const noexcept {
    return !renderable.bones.empty() && config_.numBones > 0;
}

void DefaultShader::init() {
    check(renderable_ != nullptr, "shader initialised twice");
    BaseShader::init(program_, renderable_);
    renderable_ = nullptr;
    projViewTransLoc_ = loc(uniformIds_[projViewTrans]);
    worldTransLoc_ = loc(uniformIds_[worldTrans]);
    bonesLoc_ = loc(uniformIds_[bones]);
    diffuseTextureLoc_ = loc(uniformIds_[diffuseTexture]);
    diffuseUVTransformLoc_ = loc(uniformIds_[diffuseUVTransform]);
    diffuseColorLoc_ = loc(uniformIds_[diffuseColor]);
    opacityLoc_ = loc(uniformIds_[opacity]);
}

std::int32_t DefaultShader::compareTo(const IShader* other) const { return other == nullptr ? -1 : 0; }

bool DefaultShader::canRender(const renderable::Renderable& renderable) const {
    const Variant variant = variantOf(renderable, config_);
    if (variant.attributesMask != attributesMask_ || variant.skinned != skinned_) return false;
    const buffers::VertexAttributes& layout = *variant.layout;
    // Layouts never change, and this shader keeps its own alive, so the same object is the same
    // layout; another object needs the same usages and units in the same order.
    if (&layout == layout_.get()) return true;
    if (layout.getMaskWithSizePacked() != vertexMask_) return false;
    auto expected = layout_->begin();
    for (const buffers::VertexAttribute& attribute : layout) {
        if (attribute.usage != expected->usage || attribute.unit != expected->unit) return false;
        ++expected;
    }
    return true;
}

void DefaultShader::begin(const camera::Camera& camera, rendering::RenderContext& context) {
    BaseShader::begin(camera, context);
    boundAttributes_ = nullptr;
    renderStateSet_ = false;
    gl::glUniformMatrix4fv(projViewTransLoc_, 1, GL_FALSE, camera.combined.data());
}

void DefaultShader::uploadBones(const renderable::Renderable& renderable) {
    if (renderable.bones.size() > static_cast<std::size_t>(config_.numBones)) [[unlikely]]
        throw Exception("mesh part '" + renderable.meshPart.id + "' has " +
                        std::to_string(renderable.bones.size()) + " bones, more than the " +
                        std::to_string(config_.numBones) + " the shader holds");
    gl::glUniformMatrix4fv(bonesLoc_, static_cast<GLsizei>(renderable.bones.size()), GL_FALSE,
                           renderable.bones.front().data());
}

void DefaultShader::render(const renderable::Renderable& renderable, const material::Attributes* attributes) {
    gl::glUniformMatrix4fv(worldTransLoc_, 1, GL_FALSE, renderable.worldTransform.data());
    if (skinned(renderable)) uploadBones(renderable);
    bindMaterial(attributes);
    BaseShader::render(renderable, attributes);
}

void DefaultShader::bindMaterial(const material::Attributes* attributes) {
    // Within one drawing bracket nothing but this shader binds textures, so a run of renderables
    // sharing a material binds its texture once.
    if (attributes != nullptr && attributes != boundAttributes_) {
        boundAttributes_ = attributes;
        const auto* diffuse =
            attributes->get<material::TextureAttribute>(material::TextureAttribute::Diffuse);
        if (diffuse != nullptr && diffuse->descriptor.texture != nullptr) {
            // The sampler reads unit 0, so the texture goes there whatever unit is active.
            diffuse->descriptor.texture->bindUnit(0);
            gl::glUniform1i(diffuseTextureLoc_, 0);
            gl::glUniform4f(diffuseUVTransformLoc_, 0.0f, 0.0f, 1.0f, 1.0f);
        }
        if (const auto* color =
                attributes->get<material::ColorAttribute>(material::ColorAttribute::Diffuse)) {
            const color::Color c = color->color;
            gl::glUniform4f(diffuseColorLoc_, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
        }
        // A blended material's shader blends every renderable it draws (blending is part of the
        // variant); the factors and the opacity are the material's own.
        if (const auto* blending =
                attributes->get<material::BlendingAttribute>(material::BlendingAttribute::Type)) {
            context_->setBlending(blending->blended, blending->sourceFunction, blending->destFunction);
            gl::glUniform1f(opacityLoc_, blending->opacity);
        }
    }

    // The render state depends on the configuration alone, and only this shader uses the context
    // within its bracket: after the bracket's first renderable the context already holds it.
    if (!renderStateSet_) {
        renderStateSet_ = true;
        const std::int32_t cullFace =
            config_.defaultCullFace != -1 ? config_.defaultCullFace : defaultCullFace;
        const std::int32_t depthFunc =
            config_.defaultDepthFunc != -1 ? config_.defaultDepthFunc : defaultDepthFunc;
        context_->setCullFace(cullFace);
        context_->setDepthTest(depthFunc, 0.0f, 1.0f);
        context_->setDepthMask(true);
        // An earlier shader of the bracket may have left blending on.
        if (!hasAllFlags(attributesMask_, material::BlendingAttribute::Type))
            context_->setBlending(false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
}

std::uint64_t DefaultShader::combineAttributeMasks(const renderable::Renderable& renderable) {
    std::uint64_t mask = 0;
    if (renderable.environment != nullptr) mask |= renderable.environment->mask();
    if (renderable.material != nullptr) mask |= renderable.material->mask();
    return mask;
}

// ---------------------------------------------------------------------------------------------
// What a program depends on: the one place that decides the variant and its definitions

DefaultShader::Variant DefaultShader::variantOf(const renderable::Renderable& renderable,
                                                const Config& config) {
    Variant variant;
    variant.layout = &layoutOf(renderable);
    variant.attributesMask = combineAttributeMasks(renderable) | optionalAttributes;
    variant.materialMask = renderable.material != nullptr ? renderable.material->mask() : 0;
    variant.skinned = !renderable.bones.empty() && config.numBones > 0;
    return variant;
}

std::string DefaultShader::defines(const Variant& variant, const Config& config) {
    const buffers::VertexAttributes& layout = *variant.layout;
    const std::uint64_t materialMask = variant.materialMask;
    const std::uint64_t usage = layout.getMask();
    using Usage = buffers::Usage;

    std::string prefix;
    if (hasAllFlags(usage, Usage::Position)) prefix += "#define positionFlag\n";
    if (hasAnyFlag(usage, Usage::ColorUnpacked | Usage::ColorPacked)) prefix += "#define colorFlag\n";
    if (hasAllFlags(usage, Usage::Binormal)) prefix += "#define binormalFlag\n";
    if (hasAllFlags(usage, Usage::Tangent)) prefix += "#define tangentFlag\n";
    if (hasAllFlags(usage, Usage::Normal)) prefix += "#define normalFlag\n";
    for (const buffers::VertexAttribute& attribute : layout) {
        if (attribute.usage == Usage::BoneWeight)
            prefix += "#define boneWeight" + std::to_string(attribute.unit) + "Flag\n";
        else if (attribute.usage == Usage::TexCoords)
            prefix += "#define texCoord" + std::to_string(attribute.unit) + "Flag\n";
    }
    if (hasAllFlags(materialMask, material::TextureAttribute::Diffuse)) {
        prefix += "#define diffuseTextureFlag\n";
        prefix += "#define diffuseTextureCoord texCoord0\n";
    }
    if (hasAllFlags(materialMask, material::ColorAttribute::Diffuse)) prefix += "#define diffuseColorFlag\n";
    if (hasAllFlags(materialMask, material::BlendingAttribute::Type)) prefix += "#define blendedFlag\n";
    if (variant.skinned) prefix += "#define numBones " + std::to_string(config.numBones) + "\n";
    return prefix;
}

std::string DefaultShader::createPrefix(const renderable::Renderable& renderable, const Config& config) {
    return defines(variantOf(renderable, config), config);
}

} // namespace velk::gfx::shader
