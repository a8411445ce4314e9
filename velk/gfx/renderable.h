// Renderables (module velk.gfx.renderable): one draw item each, handed from the objects that own
// geometry (model instances) to the renderable batch, and the pool they are recycled through.
//
// Rules:
// - A `Renderable` owns its `meshPart` object for its whole life (it is overwritten, never
//   replaced); `material` and `environment` are shared; `bones` is a view of a list owned by whoever
//   filled it (a node part) and must stay valid until the batch that draws the renderable ends;
//   `shader` is a non-owning reference to a shader kept alive by the shader provider.
// - An `IRenderableProvider` takes every renderable it hands out from the pool it is given, fills
//   it and appends it to the list; it never removes or reorders what the list already holds. The
//   batch gives every pooled renderable back when it has drawn it.
// - `RenderablePool::obtain` always answers a reset renderable: identity world transform, empty mesh
//   part, no material, environment, shader or bones.
//
// Use:
//     void MyThing::getRenderables(RenderableList& out, RenderablePool& pool) {
//         std::shared_ptr<Renderable> r = pool.obtain();
//         r->worldTransform = transform;
//         r->meshPart.setFrom(part);
//         r->material = material;
//         r->bones = boneMatrices;   // std::span over a list this object keeps
//         out.push_back(std::move(r));
//     }
#pragma once

#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/math.h"
#include "velk/pool.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velk::gfx::shader {
class IShader;
}

namespace velk::gfx::renderable {

/// One draw item: which mesh range to draw, where, with which material, bones and shader.
class Renderable {
public:
    /// A renderable with its own empty mesh part; the world transform is NaN until set.
    Renderable() = default;
    Renderable(const Renderable&) = delete;
    Renderable& operator=(const Renderable&) = delete;
    virtual ~Renderable() = default;

    /// Copies `other` into this renderable: the world transform's values, the material, the mesh
    /// part's fields (into this renderable's own mesh part), the bones view (both then refer to the
    /// same list), the environment and the shader. Returns this renderable.
    virtual Renderable& set(const Renderable& other);

    /// Model-to-world matrix used for drawing.
    math::Mat4 worldTransform;
    /// Which range of which mesh to draw, with its primitive type; owned by this renderable.
    mesh::MeshPart meshPart;
    std::shared_ptr<material::Material> material;
    std::shared_ptr<material::Environment> environment;
    /// Bone matrices for skinning: a view of a list owned elsewhere; empty for rigid geometry.
    std::span<const math::Mat4> bones;
    /// The shader chosen for this renderable; not owned (the shader provider keeps it alive).
    shader::IShader* shader = nullptr;
};

/// The renderables collected for one batch, in arrival order.
using RenderableList = std::vector<std::shared_ptr<Renderable>>;

/// Renderables recycled from frame to frame: at most 1024 free ones are kept, room for 16 is made
/// up front. `obtain` answers a reset renderable.
class RenderablePool : public pool::Pool<Renderable> {
public:
    static constexpr std::int32_t initialCapacity = 16;
    static constexpr std::int32_t maxFree = 1024;

    RenderablePool() : Pool(initialCapacity, maxFree) {}

    /// The most recently freed renderable, or a new one; reset either way.
    std::shared_ptr<Renderable> obtain() override;

protected:
    std::shared_ptr<Renderable> newObject() override;
};

/// Puts renderables into a batch's list.
class IRenderableProvider {
public:
    virtual ~IRenderableProvider() = default;

    /// Appends this object's renderables to `renderables`, each taken from `pool` and filled.
    virtual void getRenderables(RenderableList& renderables, RenderablePool& pool) = 0;

protected:
    IRenderableProvider() = default;
    IRenderableProvider(const IRenderableProvider&) = default;
    IRenderableProvider& operator=(const IRenderableProvider&) = default;
};

} // namespace velk::gfx::renderable
