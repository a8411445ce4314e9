// Rendering (module velk.gfx.rendering): the render-state cache `RenderContext` and the
// `RenderableBatch` that collects a frame's renderables, chooses their shaders and draws them.
//
// Rules:
// - `RenderContext` issues an OpenGL call for depth, blending or culling state only when the value
//   changes. Its cache is valid from `begin` (which forces a known state) to `end` (which turns off
//   what is on); use the setters only in between, and change that state through nothing else.
// - A batch is `begin(camera)` → any number of `render` → `end()`. Renderables are drawn at `end` in
//   arrival order; the shader changes only where the next renderable's shader differs from the
//   current one (nothing is sorted). `flush` or `end` without `begin` fails an assertion.
// - Renderables appended by providers come from the batch's pool and go back to it after drawing.
//   A renderable handed to `render` directly stays its caller's: it is drawn, never recycled.
//
// Use:
//     RenderableBatch batch(std::make_shared<DefaultShaderProvider>(vertexSource, fragmentSource));
//     batch.begin(camera);
//     batch.render(modelInstance);     // any IRenderableProvider
//     batch.end();
#pragma once

#include "velk/gfx/renderable.h"
#include "velk/gfx/texture.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace velk::gfx::camera {
class Camera;
}
namespace velk::gfx::shader {
class IShaderProvider;
}

namespace velk::gfx::rendering {

/// Cache of the OpenGL depth, blending and face-culling state.
class RenderContext {
public:
    explicit RenderContext(texture::TextureBinder textures = {});
    virtual ~RenderContext() = default;

    /// Depth test off, depth mask on, blending off, culling off; begins the texture binder.
    virtual void begin();
    /// Turns off (by the cached values) what is on and restores the depth mask; ends the texture
    /// binder. The cached values are left as they were.
    virtual void end();
    virtual void setDepthMask(bool mask);
    /// A depth function of 0 turns the test off (the range is then ignored).
    virtual void setDepthTest(std::int32_t depthFunction, float depthRangeNear, float depthRangeFar);
    /// The factors are ignored while blending is off.
    virtual void setBlending(bool enabled, std::int32_t sFactor, std::int32_t dFactor);
    /// GL_FRONT, GL_BACK or GL_FRONT_AND_BACK turn culling on for that face; any other value off.
    virtual void setCullFace(std::int32_t face);

    texture::TextureBinder textures;
    // The cached state.
    bool blending = false;
    std::int32_t blendSFactor = 0;
    std::int32_t blendDFactor = 0;
    /// False until `glBlendFunc` has been sent since the last `begin`: the cached factors are then
    /// unknown and match no call.
    bool blendFactorsKnown = false;
    /// 0: the depth test is off.
    std::int32_t depthFunc = 0;
    /// The last range sent; NaN (matching no call) before the first.
    float depthRangeNear = std::numeric_limits<float>::quiet_NaN();
    float depthRangeFar = std::numeric_limits<float>::quiet_NaN();
    bool depthMask = false;
    std::int32_t cullFace = 0;
};

/// Collects one frame's renderables for a camera and draws them through their shaders.
class RenderableBatch {
public:
    using RenderablePool = renderable::RenderablePool;

    /// A batch choosing shaders through `shaderProvider` (required).
    explicit RenderableBatch(std::shared_ptr<shader::IShaderProvider> shaderProvider);
    RenderableBatch(const RenderableBatch&) = delete;
    RenderableBatch& operator=(const RenderableBatch&) = delete;
    virtual ~RenderableBatch();

    /// Starts a batch for `camera`, which must stay alive until `end`; begins the render context.
    /// Renderables left over from a batch that failed are recycled first.
    virtual void begin(const camera::Camera& camera);
    /// `flush`, then ends the render context and forgets the camera.
    virtual void end();
    /// Draws everything collected since `begin` or the last `flush`, then recycles the pooled
    /// renderables and empties the list.
    virtual void flush();
    /// Adds a renderable its caller keeps owning: its shader is chosen and stored in it, and its
    /// mesh's automatic binding is turned off. The renderable must stay alive until `end`.
    virtual void render(std::shared_ptr<renderable::Renderable> renderable);
    /// Lets `provider` append its renderables (taken from this batch's pool) and chooses a shader for
    /// each. When choosing fails, the renderables of this call go back to the pool before the error
    /// passes on.
    virtual void render(renderable::IRenderableProvider& provider);

    /// The renderables collected since `begin`, in arrival order.
    const renderable::RenderableList& renderables() const noexcept { return renderables_; }
    RenderContext& context() noexcept { return context_; }
    RenderablePool& pool() noexcept { return renderablesPool_; }
    shader::IShaderProvider& shaderProvider() const noexcept { return *shaderProvider_; }
    /// The camera of the current batch; null outside `begin` … `end`.
    const camera::Camera* camera() const noexcept { return camera_; }

private:
    void recycle();

    const camera::Camera* camera_ = nullptr;
    renderable::RenderableList renderables_;
    /// Indices into `renderables_` of the entries their callers own, ascending.
    std::vector<std::size_t> callerOwned_;
    RenderContext context_;
    bool ownContext_ = true;
    std::shared_ptr<shader::IShaderProvider> shaderProvider_;
    RenderablePool renderablesPool_;
};

} // namespace velk::gfx::rendering
