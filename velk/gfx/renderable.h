// Renderables (module velk.gfx.renderable): the draw items that objects owning geometry (model
// instances) hand to the renderable batch, and the list the batch keeps them in for one frame.
//
// Rules:
// - A `Renderable` is a caller's description of one draw: owning references to mesh, material and
//   environment, a world transform and a view of bone matrices. Handing it to a batch copies what the
//   draw needs; the caller may change or drop it right after.
// - A `DrawItem` is what the batch stores: plain views (mesh, material, environment) and offsets into
//   the list's bone store. Whatever an item views stays alive until the batch ends, because whoever
//   appends it also hands the list an owner to `hold` (a model instance holds its meshes and
//   materials once per frame, not per item); bone matrices are copied into the list, so the scene may
//   change or drop its bone lists before the batch ends.
// - A `RenderableList` belongs to one batch and is emptied when the batch ends, keeping its storage:
//   once a frame of the largest size has been drawn, appending allocates nothing.
// - An `IRenderableProvider` only appends; it never removes or reorders what the list holds.
//
// Use:
//     class MyThing : public IRenderableProvider {
//     public:
//         void getRenderables(RenderableList& out) override {
//             out.hold(mesh);                // once per frame: keeps what the items view alive
//             out.hold(material);
//             out.add(transform, part, material.get(), boneMatrices); // bones are copied
//         }
//     };
#pragma once

#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/math.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velk::gfx::shader {
class IShader;
}
namespace velk::gfx::rendering {
class RenderableBatch;
}

namespace velk::gfx::renderable {

/// A caller's description of one draw: which mesh range, where, with which material and bones.
class Renderable {
public:
    /// A renderable with an empty mesh part; the world transform is NaN until set.
    Renderable() = default;

    /// Copies `other` into this renderable: the world transform, the material, the mesh part's
    /// fields, the bones view (both then view the same list) and the environment. Returns this one.
    Renderable& set(const Renderable& other);

    /// Model-to-world matrix used for drawing.
    math::Mat4 worldTransform;
    /// Which range of which mesh to draw, with its primitive type.
    mesh::MeshPart meshPart;
    std::shared_ptr<material::Material> material;
    std::shared_ptr<material::Environment> environment;
    /// Bone matrices for skinning (a view; the batch copies them); empty for rigid geometry.
    std::span<const math::Mat4> bones;
};

/// One draw as the batch keeps it until it ends: views of what it draws with, and its shader.
struct alignas(64) DrawItem {
    DrawItem() = default;
    DrawItem(const math::Mat4& world, mesh::Mesh* mesh, const material::Material* material,
             const material::Environment* environment, const mesh::MeshPart& part) noexcept
        : worldTransform(world), mesh(mesh), material(material), environment(environment),
          primitiveType(part.primitiveType), offset(part.offset), size(part.size) {}

    math::Mat4 worldTransform;
    mesh::Mesh* mesh = nullptr;
    const material::Material* material = nullptr;
    const material::Environment* environment = nullptr;
    std::int32_t primitiveType = 0;
    /// First index (or vertex, for a mesh without indices) and count.
    std::int32_t offset = 0;
    std::int32_t size = 0;
    /// The item's bone matrices: `boneCount` entries of the list's bone store from `firstBone`.
    std::uint32_t firstBone = 0;
    std::uint32_t boneCount = 0;
    /// Chosen by the batch when the item is appended.
    shader::IShader* shader = nullptr;
};

/// The draw items of one batch frame, in arrival order, with their bone matrices and the owners
/// that keep what they view alive.
class RenderableList {
public:
    RenderableList();
    RenderableList(const RenderableList&) = delete;
    RenderableList& operator=(const RenderableList&) = delete;

    /// Appends an item drawing `part` (whose mesh must be set) at `world` with `material` and
    /// `environment`, copying `bones`. The caller holds (`hold`) what the mesh, material and
    /// environment belong to. The item answered is read-only: its shader was chosen from what it
    /// holds now.
    const DrawItem& add(const math::Mat4& world, const mesh::MeshPart& part,
                        const material::Material* material, std::span<const math::Mat4> bones = {},
                        const material::Environment* environment = nullptr) {
        mesh::Mesh* mesh = part.mesh.get();
        if (mesh == nullptr) [[unlikely]]
            noMesh(part);
        DrawItem& item = items_.emplace_back(world, mesh, material, environment, part);
        if (!bones.empty()) copyBones(item, bones);
        // The shader of the previous item's key, when this item has the same key; else the batch
        // chooses it before the items are drawn.
        const Key key{&mesh->vertexAttributes(), material != nullptr ? material->mask() : 0,
                      environment != nullptr ? environment->mask() : 0, item.boneCount};
        if (key == lastKey_) [[likely]] {
            item.shader = lastShader_;
            if (!tailHasLastShader_) [[unlikely]] {
                markBreak();
                tailHasLastShader_ = true;
            }
        } else {
            ++unresolved_;
            markBreak();
            tailHasLastShader_ = false;
        }
        return item;
    }
    /// Keeps `owner` alive until the batch ends.
    template <class T>
    void hold(const std::shared_ptr<T>& owner) {
        if (owner != nullptr) held_.emplace_back(owner);
    }

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    const DrawItem& operator[](std::size_t i) const noexcept { return items_[i]; }
    std::span<const DrawItem> items() const noexcept { return items_; }
    /// Every item's bone matrices; an item's are `bonesOf(item)`.
    std::span<const math::Mat4> boneStore() const noexcept { return bones_; }
    std::span<const math::Mat4> bonesOf(const DrawItem& item) const noexcept {
        return {bones_.data() + item.firstBone, item.boneCount};
    }
    /// Number of owners held this frame.
    std::size_t heldCount() const noexcept { return held_.size(); }
    /// Empties the list (releasing the held owners), keeping the storage.
    void clear() noexcept;

private:
    friend class rendering::RenderableBatch;

    [[noreturn]] static void noMesh(const mesh::MeshPart& part);
    void copyBones(DrawItem& item, std::span<const math::Mat4> bones);
    /// Drops the items from `first` on, with their bones (held owners stay until `clear`).
    void truncate(std::size_t first) noexcept;

    // The shader key's fields (see ShaderKey), kept here so that appending needs no shader header.
    struct Key {
        const buffers::VertexAttributes* layout = nullptr;
        std::uint64_t materialMask = 0;
        std::uint64_t environmentMask = 0;
        std::uint32_t bones = 0;
        bool operator==(const Key&) const = default;
    };

    std::vector<DrawItem> items_;
    /// Key and shader of the last item whose shader is known; no shader matches no item.
    Key lastKey_;
    shader::IShader* lastShader_ = nullptr;
    /// Items appended without a shader since the batch last chose.
    std::size_t unresolved_ = 0;
    /// Whether the last item has `lastShader_`: an item then appended with `lastKey_` continues its run.
    bool tailHasLastShader_ = false;
    /// Ascending positions where an item's shader may differ from the one before it (the items
    /// appended without a shader, and the first item after them); every other item has its
    /// predecessor's shader, so the batch finds shader runs here instead of comparing every item.
    std::vector<std::uint32_t> breaks_;
    void markBreak() { breaks_.push_back(static_cast<std::uint32_t>(items_.size() - 1)); }
    std::vector<math::Mat4> bones_;
    std::vector<std::shared_ptr<const void>> held_;
};

/// Puts draw items into a batch's list.
class IRenderableProvider {
public:
    virtual ~IRenderableProvider() = default;

    /// Appends this object's draw items to `renderables` and holds what they view.
    virtual void getRenderables(RenderableList& renderables) = 0;

protected:
    IRenderableProvider() = default;
    IRenderableProvider(const IRenderableProvider&) = default;
    IRenderableProvider& operator=(const IRenderableProvider&) = default;
};

} // namespace velk::gfx::renderable
