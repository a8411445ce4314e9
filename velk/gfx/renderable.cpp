/*
 * Implements the out-of-line parts of the per-frame draw list and its shader-run tracker: copying
 * a renderable, growing item storage by doubling, appending bone matrices to the shared store, and
 * recording see-through positions. It also clears or cuts back the list so its vectors keep their
 * capacity. Truncation keeps the item, break, blended and bone records consistent with one
 * another, so a failed append can be undone.
 */
#include "velk/gfx/renderable.h"

#include "velk/error.h"

namespace velk::gfx::renderable {

Renderable& Renderable::set(const Renderable& other) {
    worldTransform = other.worldTransform;
    material = other.material;
    meshPart.setFrom(other.meshPart);
    bones = other.bones;
    environment = other.environment;
    return *this;
}

RenderableList::RenderableList() {
    // Sixteen slots are made up front; add fills them in order and calls grow once count_ reaches
    // room_.
    items_.resize(16);
    room_ = items_.size();
}

void RenderableList::grow() {
    // Doubling gives 16, 32, 64 and so on slots; clear never shrinks items_, so a frame no larger
    // than the biggest seen never grows again.
    items_.resize(items_.size() * 2);
    room_ = items_.size();
}

void RenderableList::noMesh(const mesh::MeshPart& part) {
    raiseAssert("mesh part '" + part.id + "' has no mesh: set its mesh before drawing it");
}

void RenderableList::copyBones(DrawItem& item, std::span<const math::Mat4> bones) {
    // Bones are appended in item order, so an item's bones begin where the store ended; truncate
    // relies on this to cut the store at the first dropped skinned item.
    item.firstBone = static_cast<std::uint32_t>(bones_.size());
    item.boneCount = static_cast<std::uint32_t>(bones.size());
    bones_.insert(bones_.end(), bones.begin(), bones.end());
}

void RenderableList::noteBlending(const material::Material& material, std::size_t position) {
    const auto* blending = material.get<material::BlendingAttribute>(material::BlendingAttribute::Type);
    // Positions arrive in ascending order because add passes increasing positions, which
    // truncate's pop from the back relies on.
    if (blending != nullptr && blending->blended) blended_.push_back(static_cast<std::uint32_t>(position));
}

void RenderableList::clear() noexcept {
    runs_.clear();
    count_ = 0;
    blended_.clear();
    bones_.clear();
    held_.clear();
}

void RenderableList::truncate(std::size_t first) noexcept {
    runs_.truncate(first);
    while (!blended_.empty() && blended_.back() >= first) blended_.pop_back();
    // Blended positions and shader breaks are trimmed before this return, so they are cut even
    // when no item lies at or past first.
    if (first >= count_) return;
    const DrawItem* firstSkinned = nullptr;
    for (std::size_t i = first; i < count_ && firstSkinned == nullptr; ++i)
        if (items_[i].boneCount > 0) firstSkinned = &items_[i];
    // Every dropped item's bones lie at or after the first dropped skinned item's firstBone; when
    // no dropped item is skinned, the store is left whole.
    if (firstSkinned != nullptr) bones_.resize(firstSkinned->firstBone);
    count_ = first;
}

// ---------------------------------------------------------------------------------------------
// ShaderRuns

shader::IShader* ShaderRuns::arriveOther(std::uint64_t shape, std::uint64_t materialMask,
                                         std::uint64_t environmentMask, std::size_t position) {
    Key key;
    key.shape = shape;
    key.materialMask = materialMask;
    key.environmentMask = environmentMask;
    // Every item that misses the running key marks a break, whether it takes a shader now or
    // waits.
    markBreak(position);
    if (key == lastKey_) {
        // The last item took another shader (or there is none): the run of lastKey_ starts again.
        runKey_ = lastKey_;
        return lastShader_;
    }
    ++waiting_;
    // With runKey_ empty, the following items also miss arrive's fast path until settled runs.
    runKey_ = Key{};
    return nullptr;
}

void ShaderRuns::clear() noexcept {
    waiting_ = 0;
    runKey_ = Key{};
    breaks_.clear();
}

void ShaderRuns::truncate(std::size_t first) noexcept {
    // The items kept before first already have their shaders, so no item waits and the next
    // arrival marks a break.
    waiting_ = 0;
    runKey_ = Key{};
    while (!breaks_.empty() && breaks_.back() >= first) breaks_.pop_back();
}

} // namespace velk::gfx::renderable
