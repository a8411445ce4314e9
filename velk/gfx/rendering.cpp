#include "velk/gfx/rendering.h"

#include "velk/error.h"
#include "velk/gfx/base_shader.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/gl.h"

#include <cmath>
#include <string>
#include <utility>

namespace velk::gfx::rendering {

namespace gl = velk::platform::gl;

// ---------------------------------------------------------------------------------------------
// RenderContext

RenderContext::RenderContext(texture::TextureBinder textures_) : textures(std::move(textures_)) {}

void RenderContext::begin() {
    gl::glDisable(GL_DEPTH_TEST);
    depthFunc = 0;
    gl::glDepthMask(GL_TRUE);
    depthMask = true;
    gl::glDisable(GL_BLEND);
    blending = false;
    gl::glDisable(GL_CULL_FACE);
    blendSFactor = 0;
    blendDFactor = 0;
    blendFactorsKnown = false;
    cullFace = 0;
    textures.begin();
}

void RenderContext::end() {
    if (depthFunc != 0) gl::glDisable(GL_DEPTH_TEST);
    if (!depthMask) gl::glDepthMask(GL_TRUE);
    if (blending) gl::glDisable(GL_BLEND);
    if (cullFace > 0) gl::glDisable(GL_CULL_FACE);
    textures.end();
}

void RenderContext::setDepthMask(bool mask) {
    if (mask == depthMask) return;
    depthMask = mask;
    gl::glDepthMask(mask ? GL_TRUE : GL_FALSE);
}

void RenderContext::setDepthTest(std::int32_t function, float rangeNear, float rangeFar) {
    const bool wasOn = depthFunc != 0;
    const bool on = function != 0;
    if (function != depthFunc) {
        depthFunc = function;
        if (on) {
            gl::glEnable(GL_DEPTH_TEST);
            gl::glDepthFunc(static_cast<GLenum>(function));
        } else {
            gl::glDisable(GL_DEPTH_TEST);
        }
    }
    if (on && (!wasOn || rangeNear != depthRangeNear || rangeFar != depthRangeFar)) {
        depthRangeNear = rangeNear;
        depthRangeFar = rangeFar;
        gl::glDepthRange(static_cast<double>(rangeNear), static_cast<double>(rangeFar));
    }
}

void RenderContext::setBlending(bool enabled, std::int32_t sFactor, std::int32_t dFactor) {
    if (enabled != blending) {
        blending = enabled;
        if (enabled)
            gl::glEnable(GL_BLEND);
        else
            gl::glDisable(GL_BLEND);
    }
    if (enabled && (!blendFactorsKnown || sFactor != blendSFactor || dFactor != blendDFactor)) {
        gl::glBlendFunc(static_cast<GLenum>(sFactor), static_cast<GLenum>(dFactor));
        blendSFactor = sFactor;
        blendDFactor = dFactor;
        blendFactorsKnown = true;
    }
}

void RenderContext::setCullFace(std::int32_t face) {
    if (face == cullFace) return;
    cullFace = face;
    if (face == GL_FRONT || face == GL_BACK || face == GL_FRONT_AND_BACK) {
        gl::glEnable(GL_CULL_FACE);
        gl::glCullFace(static_cast<GLenum>(face));
    } else {
        gl::glDisable(GL_CULL_FACE);
    }
}

// ---------------------------------------------------------------------------------------------
// RenderableBatch

namespace {

/// Distinct keys remembered per batch; past this the cache starts over (levels come and go).
constexpr std::size_t maxCachedShaders = 64;

bool computed(const math::Mat4& m) noexcept {
    for (const float v : m.m)
        if (std::isnan(v)) return false;
    return true;
}

} // namespace

RenderableBatch::RenderableBatch(std::shared_ptr<shader::IShaderProvider> shaderProvider)
    : shaderProvider_(std::move(shaderProvider)) {
    check(shaderProvider_ != nullptr, "object shouldn't be null");
    shaderCache_.reserve(maxCachedShaders);
}

RenderableBatch::~RenderableBatch() = default;

void RenderableBatch::begin(const camera::Camera& camera) {
    check(camera_ == nullptr,
          "RenderableBatch::begin called again before end(): finish the frame with end() first");
    check(computed(camera.combined), "RenderableBatch::begin: the camera's matrices were never computed "
                                     "(combined is NaN): call camera.update() first");
    camera_ = &camera;
    if (ownContext_) context_.begin();
}

void RenderableBatch::requireFrame(const char* operation) const {
    if (camera_ == nullptr) [[unlikely]]
        raiseAssert(std::string("RenderableBatch::") + operation +
                    " called outside a frame: call begin(camera) first, end() last");
}

void RenderableBatch::end() {
    requireFrame("end");
    try {
        flush();
    } catch (...) {
        close();
        throw;
    }
    close();
}

void RenderableBatch::close() noexcept {
    list_.clear();
    if (ownContext_) context_.end();
    camera_ = nullptr;
}

void RenderableBatch::flush() {
    requireFrame("flush");
    const std::span<const renderable::DrawItem> items = list_.items();
    const std::span<const math::Mat4> bones = list_.boneStore();
    shader::IShader* open = nullptr;
    try {
        const std::span<const std::uint32_t> breaks = list_.breaks_;
        std::size_t next = 0; // the first break not yet passed
        std::size_t i = 0;
        while (i < items.size()) {
            shader::IShader* shader = items[i].shader;
            // The run ends at the first break after i with another shader: between breaks every
            // item has the shader of the one before it.
            std::size_t j = items.size();
            for (; next < breaks.size(); ++next) {
                const std::size_t at = breaks[next];
                if (at > i && items[at].shader != shader) {
                    j = at;
                    break;
                }
            }
            open = shader;
            shader->begin(*camera_, context_);
            shader->render(items.subspan(i, j - i), bones);
            open = nullptr;
            shader->end();
            i = j;
        }
    } catch (...) {
        // Leave GL as a finished bracket would: no program, no vertex array bound.
        if (open != nullptr) try {
                open->end();
            } catch (...) {}
        list_.clear();
        throw;
    }
    list_.clear();
}

void RenderableBatch::render(const renderable::Renderable& renderable) {
    requireFrame("render");
    const std::size_t first = list_.size();
    try {
        list_.add(renderable.worldTransform, renderable.meshPart, renderable.material.get(), renderable.bones,
                  renderable.environment.get());
        list_.hold(renderable.meshPart.mesh);
        list_.hold(renderable.material);
        list_.hold(renderable.environment);
        chooseShaders(first);
    } catch (...) {
        list_.truncate(first);
        throw;
    }
}

void RenderableBatch::render(renderable::IRenderableProvider& provider) {
    requireFrame("render");
    const std::size_t first = list_.size();
    try {
        provider.getRenderables(list_);
        chooseShaders(first);
    } catch (...) {
        list_.truncate(first);
        throw;
    }
}

void RenderableBatch::chooseShaders(std::size_t first) {
    // Items with the key of the item before them got its shader when they were appended.
    if (list_.unresolved_ == 0) [[likely]]
        return;
    for (std::size_t i = first; i < list_.items_.size(); ++i) {
        renderable::DrawItem& item = list_.items_[i];
        if (item.shader != nullptr) continue;
        const shader::ShaderKey key = shader::ShaderKey::of(item);
        if (lastCached_ < shaderCache_.size() && shaderCache_[lastCached_].key == key)
            item.shader = shaderCache_[lastCached_].shader;
        else
            item.shader = &lookUp(key, *item.mesh);
        list_.lastKey_ = {key.layout, key.materialMask, key.environmentMask, key.bones};
        list_.lastShader_ = item.shader;
    }
    list_.unresolved_ = 0;
    list_.tailHasLastShader_ = !list_.items_.empty() && list_.items_.back().shader == list_.lastShader_;
}

shader::IShader& RenderableBatch::lookUp(const shader::ShaderKey& key, mesh::Mesh& mesh) {
    for (std::size_t i = 0; i < shaderCache_.size(); ++i)
        if (shaderCache_[i].key == key) {
            lastCached_ = i;
            return *shaderCache_[i].shader;
        }
    shader::IShader& shader = shaderProvider_->getShader(key);
    if (shaderCache_.size() == maxCachedShaders) {
        // The layouts named by the keys may go now; no key may outlive its layout.
        shaderCache_.clear();
        list_.lastKey_ = {};
        list_.lastShader_ = nullptr;
    }
    shaderCache_.push_back({key, mesh.vertices().sharedAttributes(), &shader});
    lastCached_ = shaderCache_.size() - 1;
    return shader;
}

} // namespace velk::gfx::rendering
