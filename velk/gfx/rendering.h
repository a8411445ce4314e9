// Rendering (module velk.gfx.rendering): the render-state cache `RenderContext` and the
// `RenderableBatch` that collects a frame's draw items, chooses their shaders and draws them.
//
// Rules:
// - `RenderContext` issues an OpenGL call for depth, blending or culling state only when the value
//   changes. Its cache is valid from `begin` (which forces a known state) to `end` (which turns off
//   what is on); use the setters only in between, and change that state through nothing else.
// - A batch frame is `begin(camera)` → any number of `render` → `end()`. Items are drawn at `end`:
//   first the opaque ones in arrival order, one shader bracket per run of them with the same shader;
//   then the see-through ones (their material blends) from back to front, farthest first by the
//   distance of their origin (the world transform's translation) from the camera's position, equal
//   distances in arrival order, an origin at no finite distance (NaN, infinity) first. Depth writes
//   are off for them whatever their shader does with the context (the batch holds them off through
//   `RenderContext::holdDepthWritesOff` and restores them after), so glass hides nothing drawn after
//   it: glass drawn before what stands behind it still shows it. A see-through part whose geometry
//   lies far from its origin sorts by its origin, and parts that cross each other are not split: one
//   order holds per part. `begin` twice, `render`, `flush` or `end` outside a frame, and a camera
//   whose matrices were never computed fail an assertion saying what to do.
// - Each item's shader is chosen when the item arrives, once per distinct shader key: vertex layout
//   by what it says (so many meshes of one layout share one choice), material and environment masks,
//   bone count. The answers are kept for the batch's life, as many keys as the scenes use; an item no
//   shader can take (too many bones) is refused then, with nothing drawn, and the items of that
//   `render` call are dropped.
// - Whatever an item views stays alive until `end`, whatever the scene does meanwhile: providers
//   hold their owners in the list, and bone matrices are copied into it. The batch never changes
//   shared state of what it draws (a mesh's `autoBind` stays as it is).
// - A draw that throws still closes the shader bracket and the render context and empties the frame
//   before the error passes on; the next `begin` starts clean.
// - Steady frames allocate nothing: the list keeps the storage of the largest frame drawn.
//
// Use:
//     RenderableBatch batch(std::make_shared<shader::DefaultShaderProvider>(vertexSource, fragmentSource));
//     batch.begin(camera);             // camera.update() done
//     batch.render(modelInstance);     // any IRenderableProvider
//     batch.end();
#pragma once

#include "velk/gfx/base_shader.h"
#include "velk/gfx/renderable.h"
#include "velk/gfx/texture.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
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

    /// Depth test off, depth mask on, blending off, culling off, no hold on depth writes; begins the
    /// texture binder.
    virtual void begin();
    /// Turns off (by the cached values) what is on, ends a hold on depth writes and restores the depth
    /// mask; ends the texture binder. The cached values are left as they were.
    virtual void end();
    /// Turns depth writes on or off; while they are held off, changes nothing.
    virtual void setDepthMask(bool mask);
    /// Turns depth writes off and keeps them off, whatever `setDepthMask` is asked, until
    /// `releaseDepthWrites` (or `end`). A renderable batch holds them off while it draws see-through
    /// items, so no shader can make such an item hide what is drawn after it.
    virtual void holdDepthWritesOff();
    /// Ends the hold: depth writes are on or off again as they were when it began. Nothing without one.
    virtual void releaseDepthWrites();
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
    /// Whether depth writes are held off; `depthMaskBeforeHold` is the mask the hold ends with.
    bool depthWritesHeldOff = false;
    bool depthMaskBeforeHold = false;
    std::int32_t cullFace = 0;
};

/// Collects one frame's draw items for a camera and draws them through their shaders.
class RenderableBatch final {
public:
    /// A batch choosing shaders through `shaderProvider` (required).
    explicit RenderableBatch(std::shared_ptr<shader::IShaderProvider> shaderProvider);
    RenderableBatch(const RenderableBatch&) = delete;
    RenderableBatch& operator=(const RenderableBatch&) = delete;
    ~RenderableBatch();

    /// Starts a frame for `camera` (its matrices computed; it must stay alive until `end`) and
    /// begins the render context.
    void begin(const camera::Camera& camera);
    /// `flush`, then ends the render context and forgets the camera; also when drawing throws.
    void end();
    /// Draws everything collected since `begin` or the last `flush` and empties the list.
    void flush();
    /// Adds one draw described by `renderable`, which the caller may change or drop right after:
    /// its mesh, material and environment are held and its bones copied until `end`.
    void render(const renderable::Renderable& renderable);
    /// Lets `provider` append its items and chooses a shader for each. When that fails, the items of
    /// this call are dropped before the error passes on.
    void render(renderable::IRenderableProvider& provider);

    /// The items collected since `begin`, in arrival order.
    const renderable::RenderableList& renderables() const noexcept { return list_; }
    RenderContext& context() noexcept { return context_; }
    shader::IShaderProvider& shaderProvider() const noexcept { return *shaderProvider_; }
    /// The camera of the current frame; null outside `begin` … `end`.
    const camera::Camera* camera() const noexcept { return camera_; }

private:
    /// A see-through item's place in the back-to-front order.
    struct Far {
        float distanceSquared;
        std::uint32_t position;
    };

    void requireFrame(const char* operation) const;
    void chooseShaders(std::size_t first);
    shader::IShader* lookUp(const renderable::ShaderRuns::Key& key, const renderable::DrawItem& item);
    void drawOpaque(shader::IShader*& open);
    void drawBlended(shader::IShader*& open);
    void close() noexcept;

    const camera::Camera* camera_ = nullptr;
    renderable::RenderableList list_;
    RenderContext context_;
    bool ownContext_ = true;
    std::shared_ptr<shader::IShaderProvider> shaderProvider_;
    /// The provider's answer per key, for every key met (the keys a scene uses are few: layouts ×
    /// material kinds × skinned or not), and the one answered last.
    std::unordered_map<renderable::ShaderRuns::Key, shader::IShader*, renderable::ShaderRuns::Key::Hash>
        shaderCache_;
    renderable::ShaderRuns::Key lastKey_;
    shader::IShader* lastShader_ = nullptr;
    /// The see-through items of the frame being drawn, farthest first (storage kept between frames).
    std::vector<Far> farthestFirst_;
};

} // namespace velk::gfx::rendering
