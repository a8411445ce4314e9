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
//   once a frame of the largest size has been drawn, appending allocates nothing. It keeps, beside
//   the items, where their shaders change (`ShaderRuns`) and which items are see-through (their
//   material blends), so the batch draws runs and orders see-through items without searching.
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velk::gfx::shader {
class IShader;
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
             const material::Environment* environment, const mesh::MeshPart& part,
             shader::IShader* shader = nullptr) noexcept
        : worldTransform(world), mesh(mesh), material(material), environment(environment),
          primitiveType(part.primitiveType), offset(part.offset), size(part.size), shader(shader) {}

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

/// Which shader each item of a list draws with, and where the shader can change between neighbours.
///
/// An item's shader depends on its `Key` alone. An item with the key of the last item whose shader
/// is known takes that shader as it arrives; an item with another key waits until its owner chooses
/// one (`RenderableList::chooseShaders`). The positions where the shader may change are kept, so
/// drawing finds each run of neighbours with one shader without comparing every item.
class ShaderRuns {
public:
    /// What an item's shader is chosen by, as plain values that outlive the item: its mesh's layout
    /// by what it says (`VertexAttributes::signature`), its material's and environment's attribute
    /// masks and its number of bone matrices.
    struct Key {
        Key() = default;
        Key(std::uint32_t layout, std::size_t bones, std::uint64_t materialMask,
            std::uint64_t environmentMask) noexcept
            : shape(std::uint64_t{layout} | std::uint64_t{bones} << 32), materialMask(materialMask),
              environmentMask(environmentMask) {}

        /// The layout's signature (0, no layout, matches no item) in the low half, the bone count in
        /// the high half: compared in one step.
        std::uint64_t shape = 0;
        std::uint64_t materialMask = 0;
        std::uint64_t environmentMask = 0;

        bool operator==(const Key&) const = default;
        struct Hash {
            std::size_t operator()(const Key& key) const noexcept {
                std::uint64_t h = key.shape * 0x9E3779B97F4A7C15u;
                h ^= (key.materialMask + (h << 6) + (h >> 2)) * 0xC2B2AE3D27D4EB4Fu;
                h ^= (key.environmentMask + (h << 6) + (h >> 2)) * 0x165667B19E3779F9u;
                return static_cast<std::size_t>(h ^ (h >> 29));
            }
        };
    };

    ShaderRuns() = default;
    ShaderRuns(const ShaderRuns&) = delete;
    ShaderRuns& operator=(const ShaderRuns&) = delete;

    /// The item appended at `position` has `key`: answers the shader it takes now, or null when it
    /// waits for a choice.
    shader::IShader* arrive(const Key& key, std::size_t position) {
        if (key == runKey_) [[likely]]
            return lastShader_;
        return arriveOther(key.shape, key.materialMask, key.environmentMask, position);
    }
    /// Ascending positions where an item's shader may differ from the one before it; every item
    /// waiting for a shader is at one.
    std::span<const std::uint32_t> breaks() const noexcept { return breaks_; }
    /// Whether an item waits for its shader.
    bool waiting() const noexcept { return waiting_ != 0; }
    /// Items of `key` draw with `shader` (a choice made for a waiting item); items arriving with
    /// `key` take it from now on.
    void chose(const Key& key, shader::IShader* shader) noexcept {
        lastKey_ = key;
        lastShader_ = shader;
    }
    /// Every waiting item has its shader; `tail` is the last item's (null when there is none).
    void settled(const shader::IShader* tail) noexcept {
        waiting_ = 0;
        runKey_ = tail != nullptr && tail == lastShader_ ? lastKey_ : Key{};
    }
    /// The end of the run of neighbours with one shader that begins at `first`: the first position
    /// after it with another shader, or `items.size()`. Walk the runs in order, from a `cursor` of 0.
    std::size_t runEnd(std::span<const DrawItem> items, std::size_t first,
                       std::size_t& cursor) const noexcept {
        // Between two breaks every item has the shader of the one before it.
        const shader::IShader* shader = items[first].shader;
        for (; cursor < breaks_.size(); ++cursor) {
            const std::size_t at = breaks_[cursor];
            if (at > first && items[at].shader != shader) return at;
        }
        return items.size();
    }
    /// Forgets every item (keeping the last choice, which still holds, and the storage).
    void clear() noexcept;
    /// Forgets the items from `first` on; the ones before have their shaders.
    void truncate(std::size_t first) noexcept;

private:
    // The key comes in registers: taking its address would keep the caller's copy in memory.
    shader::IShader* arriveOther(std::uint64_t shape, std::uint64_t materialMask, std::uint64_t environmentMask,
                                 std::size_t position);
    void markBreak(std::size_t position) { breaks_.push_back(static_cast<std::uint32_t>(position)); }

    /// Key and shader of the last choice; the empty key matches no item.
    Key lastKey_;
    shader::IShader* lastShader_ = nullptr;
    /// Items appended without a shader since the last `settled`.
    std::size_t waiting_ = 0;
    /// `lastKey_` while the last item has `lastShader_` (an item arriving with it continues the run),
    /// else the empty key.
    Key runKey_;
    /// Ascending positions where an item's shader may differ from the one before it (the items that
    /// waited, and the first item after them).
    std::vector<std::uint32_t> breaks_;
};

/// The draw items of one batch frame, in arrival order, with their bone matrices, the owners that
/// keep what they view alive, and which of them are see-through.
class RenderableList {
public:
    RenderableList();
    RenderableList(const RenderableList&) = delete;
    RenderableList& operator=(const RenderableList&) = delete;

    /// Appends an item drawing `part` (whose mesh must be set) at `world` with `material` and
    /// `environment`, copying `bones`. The caller holds (`hold`) what the mesh, material and
    /// environment belong to. The item answered is read-only: its shader was chosen from what it
    /// holds now. An item whose material blends (`BlendingAttribute`, blended) is see-through.
    const DrawItem& add(const math::Mat4& world, const mesh::MeshPart& part,
                        const material::Material* material, std::span<const math::Mat4> bones = {},
                        const material::Environment* environment = nullptr) {
        mesh::Mesh* mesh = part.mesh.get();
        if (mesh == nullptr) [[unlikely]]
            noMesh(part);
        const std::size_t position = count_;
        if (position == room_) [[unlikely]]
            grow();
        const std::uint64_t materialMask = material != nullptr ? material->mask() : 0;
        // Everything the item's shader depends on is known before it is stored, so each field of
        // the item is written once, into storage made before (nothing here takes the address of a
        // local, so the values stay in registers).
        shader::IShader* const shader = runs_.arrive(
            {mesh->layoutSignature(), bones.size(), materialMask, environment != nullptr ? environment->mask() : 0},
            position);
        DrawItem& item = items_[position];
        item.worldTransform = world;
        item.mesh = mesh;
        item.material = material;
        item.environment = environment;
        item.primitiveType = part.primitiveType;
        item.offset = part.offset;
        item.size = part.size;
        item.firstBone = 0;
        item.boneCount = 0;
        item.shader = shader;
        count_ = position + 1;
        if (!bones.empty()) copyBones(item, bones);
        if ((materialMask & material::BlendingAttribute::Type) != 0) [[unlikely]]
            noteBlending(*material, position);
        return item;
    }
    /// Keeps `owner` alive until the batch ends.
    template <class T>
    void hold(const std::shared_ptr<T>& owner) {
        if (owner != nullptr) held_.emplace_back(owner);
    }

    /// Gives every item from `first` on that waits for a shader the one `choose(key, item)` answers
    /// (`ShaderRuns::Key`, `const DrawItem&` → `shader::IShader*`, never null). When `choose`
    /// throws, the items from `first` on are left for `truncate`.
    template <class Choose>
    void chooseShaders(std::size_t first, Choose&& choose) {
        if (!runs_.waiting()) [[likely]]
            return;
        // Every waiting item is at a break; only those are looked at.
        const std::span<const std::uint32_t> breaks = runs_.breaks();
        auto at = std::lower_bound(breaks.begin(), breaks.end(), first);
        for (; at != breaks.end(); ++at) {
            DrawItem& item = items_[*at];
            if (item.shader != nullptr) continue;
            const ShaderRuns::Key key = keyOf(item);
            item.shader = choose(key, static_cast<const DrawItem&>(item));
            runs_.chose(key, item.shader);
        }
        runs_.settled(count_ == 0 ? nullptr : items_[count_ - 1].shader);
    }
    /// The shader key of `item`.
    static ShaderRuns::Key keyOf(const DrawItem& item) noexcept {
        return {item.mesh->layoutSignature(), item.boneCount,
                item.material != nullptr ? item.material->mask() : 0,
                item.environment != nullptr ? item.environment->mask() : 0};
    }

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    const DrawItem& operator[](std::size_t i) const noexcept { return items_[i]; }
    /// Every item, in arrival order.
    std::span<const DrawItem> items() const noexcept { return {items_.data(), count_}; }
    /// Ascending positions of the see-through items.
    std::span<const std::uint32_t> blended() const noexcept { return blended_; }
    /// Where the items' shaders change.
    const ShaderRuns& shaderRuns() const noexcept { return runs_; }
    /// Every item's bone matrices; an item's are `bonesOf(item)`.
    std::span<const math::Mat4> boneStore() const noexcept { return bones_; }
    std::span<const math::Mat4> bonesOf(const DrawItem& item) const noexcept {
        return {bones_.data() + item.firstBone, item.boneCount};
    }
    /// Number of owners held this frame.
    std::size_t heldCount() const noexcept { return held_.size(); }
    /// Drops the items from `first` on, with their bones (held owners stay until `clear`).
    void truncate(std::size_t first) noexcept;
    /// Empties the list (releasing the held owners), keeping the storage.
    void clear() noexcept;

private:
    [[noreturn]] static void noMesh(const mesh::MeshPart& part);
    /// Makes room for more items.
    void grow();
    void copyBones(DrawItem& item, std::span<const math::Mat4> bones);
    void noteBlending(const material::Material& material, std::size_t position);

    /// The items are `items_[0, count_)`; the rest is room, already made, for the next ones.
    std::vector<DrawItem> items_;
    std::size_t count_ = 0;
    /// `items_.size()`, kept beside it: `add`'s room check then compares two words instead of working
    /// the size out of the vector's pointers.
    std::size_t room_ = 0;
    ShaderRuns runs_;
    std::vector<std::uint32_t> blended_;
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
