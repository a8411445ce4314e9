#include "velk/gfx/rendering.h"

#include "velk/error.h"
#include "velk/gfx/base_shader.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/gl.h"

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

RenderableBatch::RenderableBatch(std::shared_ptr<shader::IShaderProvider> shaderProvider)
    : shaderProvider_(std::move(shaderProvider)) {
    check(shaderProvider_ != nullptr, "object shouldn't be null");
    renderables_.reserve(RenderablePool::initialCapacity);
}

RenderableBatch::~RenderableBatch() = default;

void RenderableBatch::begin(const camera::Camera& camera) {
    recycle();
    camera_ = &camera;
    if (ownContext_) context_.begin();
}

void RenderableBatch::end() {
    flush();
    if (ownContext_) context_.end();
    camera_ = nullptr;
}

void RenderableBatch::flush() {
    check(camera_ != nullptr, "must call begin");
    shader::IShader* current = nullptr;
    for (const std::shared_ptr<renderable::Renderable>& r : renderables_) {
        if (r->shader != current) {
            if (current != nullptr) current->end();
            current = r->shader;
            current->begin(*camera_, context_);
        }
        current->render(*r);
    }
    if (current != nullptr) current->end();
    recycle();
}

void RenderableBatch::recycle() {
    auto owned = callerOwned_.begin();
    for (std::size_t i = 0; i < renderables_.size(); ++i) {
        if (owned != callerOwned_.end() && *owned == i) {
            ++owned;
            continue;
        }
        renderablesPool_.free(std::move(renderables_[i]));
    }
    renderables_.clear();
    callerOwned_.clear();
}

void RenderableBatch::render(std::shared_ptr<renderable::Renderable> renderable) {
    check(renderable != nullptr, "object shouldn't be null");
    renderable->shader = &shaderProvider_->getShader(*renderable);
    if (renderable->meshPart.mesh != nullptr) renderable->meshPart.mesh->autoBind = false;
    callerOwned_.push_back(renderables_.size());
    renderables_.push_back(std::move(renderable));
}

void RenderableBatch::render(renderable::IRenderableProvider& provider) {
    const std::size_t first = renderables_.size();
    try {
        provider.getRenderables(renderables_, renderablesPool_);
        for (std::size_t i = first; i < renderables_.size(); ++i) {
            check(renderables_[i] != nullptr, "object shouldn't be null");
            renderable::Renderable& r = *renderables_[i];
            r.shader = &shaderProvider_->getShader(r);
        }
    } catch (...) {
        for (std::size_t i = first; i < renderables_.size(); ++i)
            if (renderables_[i] != nullptr) renderablesPool_.free(std::move(renderables_[i]));
        renderables_.resize(first);
        throw;
    }
}

} // namespace velk::gfx::rendering
