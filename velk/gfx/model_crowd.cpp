/*
 * Flattens one model into a crowd: the constructor walks the node trees into walk-ordered arrays
 * (parents, rest locals, rest globals, rest transforms), turns enabled parts and their bone lists
 * into flat per-bone arrays, and builds one sampler per animation, keyed by walk index. Walk
 * indexes must exist before parts and clips are resolved, so that order is fixed. A member is only
 * a slot in each per-member array: `add` grows every array by one member's stride, `animate` sets
 * its `Play` and clears its cursors, and `update` advances time and then calls `pose`, which
 * writes that member's globals and bones. Drawing reads those slots: `holdShared` keeps meshes and
 * materials for the batch, then `appendItems` emits one item per part.
 */
#include "velk/gfx/model_crowd.h"

#include "velk/error.h"
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/node.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk::gfx::model {

/// One of the model's animations.
struct ModelCrowd::Clip {
    std::shared_ptr<const animation::Animation> animation; ///< for its id and duration
    animation::AnimationSampler sampler;                   ///< over the crowd's nodes
};

/// The threads of a spread update: an arena of the library's shared workers, capped at the crowd's
/// thread count, and which thread took which members last time, so that each tends to take the same
/// members again and finds their arrays in its caches.
struct ModelCrowd::Workers {
    explicit Workers(std::size_t threads) : arena(static_cast<int>(threads)) { arena.initialize(); }
    oneapi::tbb::task_arena arena;
    // The same partitioner object must be passed to every `parallel_for` for it to replay last
    // frame's thread-to-range assignment, which is why it lives here and not in `update`.
    oneapi::tbb::affinity_partitioner affinity;
};

namespace {

// Narrows a vector position to the 32-bit index that parts, bone lists and the node map store.
std::uint32_t index32(std::size_t i) { return static_cast<std::uint32_t>(i); }

/// Nodes a task poses at least: some 10 µs of work (about 40 ns a node), well above what handing a
/// task to a thread costs.
constexpr std::size_t kNodesPerTask = 256;
/// Tasks' worth of members a crowd needs before its update is spread: less work than that is done
/// sooner on the calling thread than by waking threads that sleep between frames.
constexpr std::size_t kTasksToSpread = 4;

} // namespace

ModelCrowd::ModelCrowd(std::shared_ptr<const Model> source) : model(std::move(source)) {
    check(model != nullptr, "object shouldn't be null");
    std::vector<const node::Node*> walk;
    // Roots get parent -1; `addNode` numbers each node by its position in `walk`.
    for (const auto& root : model->nodes) addNode(*root, -1, walk);
    // The rest pose's globals, what a member playing nothing stands in: walk order puts every parent
    // before its children.
    restGlobals_.resize(walk.size());
    // Example: root A and child B give restGlobals[0] = restLocals[0] and restGlobals[1] =
    // restGlobals[0] * restLocals[1]. A node that does not inherit has parent -1, so its global is
    // its local.
    for (std::size_t i = 0; i < walk.size(); ++i)
        restGlobals_[i] = parents_[i] < 0
                              ? restLocals_[i]
                              : restGlobals_[static_cast<std::size_t>(parents_[i])] * restLocals_[i];
    // The model's nodes by position, for its bone keys and its animations.
    std::unordered_map<const node::Node*, std::uint32_t> indexOf;
    // Bone keys and animation targets are node pointers; this map is how they become walk indexes.
    for (std::size_t i = 0; i < walk.size(); ++i) indexOf.emplace(walk[i], index32(i));

    for (std::size_t at = 0; at < walk.size(); ++at) {
        const node::Node& node = *walk[at];
        for (const auto& part : node.parts) {
            // Null and disabled parts are dropped here, so they take no bone slots and never draw.
            if (part == nullptr || !part->enabled) continue;
            if (part->meshPart == nullptr || part->meshPart->mesh == nullptr)
                throw Exception("a part of node '" + node.id + "' has no mesh part");
            Part made;
            made.meshPart = *part->meshPart;
            made.material = part->material;
            made.node = index32(at);
            // A part's bones are contiguous: a first skinned part of 20 bones takes slots 0 to 19,
            // and the next skinned part starts at 20.
            made.firstBone = index32(boneNodes_.size());
            // Without a bone map `boneCount` stays 0, and `appendItems` places the part by its
            // node's global transform.
            if (part->invBoneBindTransforms != nullptr) {
                const node::BoneMap& map = *part->invBoneBindTransforms;
                for (std::int32_t b = 0; b < map.size; ++b) {
                    const node::Node* bone = map.keys[static_cast<std::size_t>(b)].get();
                    if (bone == nullptr)
                        throw Exception("bone " + std::to_string(b) + " of node '" + node.id +
                                        "' has no node: it was destroyed or never set");
                    const auto found = indexOf.find(bone);
                    // A bone must be a node of this model's own trees; any other node fails the
                    // crowd.
                    if (found == indexOf.end()) throw Exception("can't find node with id: " + bone->id);
                    boneNodes_.push_back(found->second);
                    inverseBindPoses_.push_back(map.values[static_cast<std::size_t>(b)]);
                }
                made.boneCount = index32(map.size);
            }
            // What the items view, each once: a batch holds it for the frame.
            if (std::find(heldMeshes_.begin(), heldMeshes_.end(), made.meshPart.mesh) == heldMeshes_.end())
                heldMeshes_.push_back(made.meshPart.mesh);
            if (made.material != nullptr && std::find(heldMaterials_.begin(), heldMaterials_.end(),
                                                      made.material) == heldMaterials_.end())
                heldMaterials_.push_back(made.material);
            parts_.push_back(std::move(made));
        }
    }

    // One entry per node animation, in the order of `nodeAnimations`; -1 marks one the sampler
    // leaves out. The vector is reused across animations.
    std::vector<std::int32_t> nodeOf;
    for (const auto& animation : model->animations) {
        nodeOf.clear();
        for (const auto& nodeAnimation : animation->nodeAnimations) {
            const node::Node* target = nodeAnimation.node.get();
            const auto found = target != nullptr ? indexOf.find(target) : indexOf.end();
            // A node animation of a node gone is skipped, and so is one without keys, as an instance
            // skips them when it copies the model's animations: it carries no pose, so it must not
            // replace that of a keyed one of the same node.
            nodeOf.push_back(found == indexOf.end() || !animation::hasKeys(nodeAnimation)
                                 ? -1
                                 : static_cast<std::int32_t>(found->second));
        }
        Clip clip{animation, animation::AnimationSampler(*animation, nodeOf, nodeIds_.size())};
        // The widest clip sets the per-member cursor stride, so a member's slot fits whichever
        // clip it plays.
        maxCursors_ = std::max(maxCursors_, clip.sampler.cursorCount());
        clips_.push_back(std::move(clip));
    }
    // Starts with the default thread count, every core the process may use.
    setThreadCount(0);
}

ModelCrowd::~ModelCrowd() = default;

void ModelCrowd::addNode(const node::Node& node, std::int32_t parent, std::vector<const node::Node*>& walk) {
    const auto self = static_cast<std::int32_t>(nodeIds_.size());
    walk.push_back(&node);
    nodeIds_.push_back(node.id);
    // A node that does not inherit its parent's transform is treated as a root.
    parents_.push_back(node.inheritTransform ? parent : -1);
    math::Mat4 rest;
    rest.setTranslationRotationScale(node.translation.x, node.translation.y, node.translation.z,
                                     node.rotation.x, node.rotation.y, node.rotation.z, node.rotation.w,
                                     node.scale.x, node.scale.y, node.scale.z);
    restLocals_.push_back(rest);
    rests_.push_back({node.translation, node.rotation, node.scale});
    for (const auto& child : node.children()) addNode(*child, self, walk);
}

void ModelCrowd::reserve(std::size_t members) {
    plays_.reserve(members);
    cursors_.reserve(members * maxCursors_);
    globals_.reserve(members * nodeIds_.size());
    bones_.reserve(members * boneNodes_.size());
    transforms_.reserve(members);
    members_.reserve(members);
}

std::size_t ModelCrowd::add(const math::Mat4& transform) {
    const std::size_t index = size();
    // Growth is judged on `transforms_` and done through `reserve`, so every per-member array
    // grows together: the first add reserves 8 members, the ninth 16. A larger earlier `reserve`
    // avoids it.
    if (index == transforms_.capacity()) reserve(index < 8 ? 8 : 2 * index);
    plays_.emplace_back();
    cursors_.resize(cursors_.size() + maxCursors_);
    globals_.resize(globals_.size() + nodeIds_.size());
    bones_.resize(bones_.size() + boneNodes_.size());
    transforms_.push_back(transform);
    members_.emplace_back(*this, index);
    // Poses the new member at once, so its globals and bones hold the rest pose before any update.
    pose(index);
    return index;
}

void ModelCrowd::animate(std::size_t member, std::string_view id, float offset, float duration,
                         std::int32_t loopCount, float speed) {
    Play& play = plays_[checkIndex(member, plays_.size())];
    if (id.empty()) {
        play = Play{};
        pose(member);
        return;
    }
    const auto clip =
        std::find_if(clips_.begin(), clips_.end(), [id](const Clip& c) { return c.animation->id == id; });
    // Both this lookup and `playSpan` run before `play` is written, so a throw leaves the member
    // playing as before.
    if (clip == clips_.end()) [[unlikely]] {
        std::vector<std::string_view> known;
        for (const Clip& c : clips_) known.push_back(c.animation->id);
        throw Exception(animation::unknownAnimationMessage(id, known));
    }
    const float span = animation::playSpan(*clip->animation, offset, duration);
    play.clip = static_cast<std::int32_t>(clip - clips_.begin());
    play.loopCount = loopCount;
    play.speed = speed;
    play.offset = offset;
    play.duration = span;
    // Backwards play starts at the span's end: a 2 s span at speed -1 starts at time 2.
    play.time = speed < 0.0f ? span : 0.0f;
    // A loop count of 0 keeps the clip but poses nothing: `pose` copies the rest pose and
    // `isPlaying` answers false.
    play.posed = loopCount != 0;
    // Clears the member's whole cursor stride, so sampling of the new clip starts from its first
    // keys.
    std::fill_n(cursors_.begin() + static_cast<std::ptrdiff_t>(member * maxCursors_), maxCursors_, 0u);
    pose(member);
}

bool ModelCrowd::isPlaying(std::size_t member) const {
    const Play& play = plays_[checkIndex(member, plays_.size())];
    return play.clip >= 0 && play.loopCount != 0;
}

float ModelCrowd::time(std::size_t member) const { return plays_[checkIndex(member, plays_.size())].time; }

// Only this public entry checks the index; `step` and `pose` trust theirs.
void ModelCrowd::update(std::size_t member, float delta) { step(checkIndex(member, plays_.size()), delta); }

void ModelCrowd::update(float delta) {
    const std::size_t count = plays_.size();
    // Example: 64 nodes give 4 members per task, so spreading starts at 16 members. At 300 nodes
    // the quotient is 0 and becomes 1, and with no nodes it is 256.
    const std::size_t membersPerTask =
        std::max<std::size_t>(1, kNodesPerTask / std::max<std::size_t>(1, nodeIds_.size()));
    if (workers_ == nullptr || count < kTasksToSpread * membersPerTask) {
        stepRange(0, count, delta);
        return;
    }
    // Each member is posed wholly by one thread, in its own slots of the arrays, and posing needs no
    // scratch. Which thread takes which members changes nothing in the results.
    using Range = oneapi::tbb::blocked_range<std::size_t>;
    const auto stepMembers = [this, delta](const Range& range) {
        stepRange(range.begin(), range.end(), delta);
    };
    // `execute` confines the loop to this crowd's arena, capping its threads; `membersPerTask` is
    // the grain size.
    workers_->arena.execute(
        [&] { oneapi::tbb::parallel_for(Range(0, count, membersPerTask), stepMembers, workers_->affinity); });
}

void ModelCrowd::setThreadCount(std::size_t count) {
    // The library's default concurrency, which follows the process's CPU affinity.
    const auto available = static_cast<std::size_t>(oneapi::tbb::info::default_concurrency());
    const std::size_t threads = count == 0 ? available : std::min(count, available);
    // One thread leaves `workers_` null, so `update(delta)` always runs serially. Replacing
    // `workers_` destroys the previous arena.
    workers_ = threads > 1 ? std::make_unique<Workers>(threads) : nullptr;
    threads_ = threads;
}

void ModelCrowd::stepRange(std::size_t first, std::size_t last, float delta) {
    for (std::size_t member = first; member < last; ++member) step(member, delta);
}

void ModelCrowd::step(std::size_t member, float delta) {
    Play& play = plays_[member];
    // A member playing nothing keeps its time and is still posed, which copies the rest pose.
    if (play.clip >= 0) animation::advancePlay(play.time, play.loopCount, play.duration, play.speed, delta);
    pose(member);
}

void ModelCrowd::pose(std::size_t member) {
    const std::size_t nodes = nodeIds_.size();
    math::Mat4* global = globals_.data() + member * nodes;
    const Play& play = plays_[member];
    if (play.clip >= 0 && play.posed) {
        // Samples at `offset + time`: with offset 1 and time 0.5 the animation is read at 1.5 s.
        clips_[static_cast<std::size_t>(play.clip)].sampler.pose(
            play.offset + play.time, cursors_.data() + member * maxCursors_, rests_.data(),
            restLocals_.data(), parents_.data(), global);
    } else {
        std::copy(restGlobals_.begin(), restGlobals_.end(), global);
    }
    const std::size_t boneCount = boneNodes_.size();
    math::Mat4* bone = bones_.data() + member * boneCount;
    // A bone matrix is its node's global times its inverse bind pose, relative to the member's
    // root; the world transform is applied per item in `appendItems`.
    for (std::size_t b = 0; b < boneCount; ++b) bone[b] = global[boneNodes_[b]] * inverseBindPoses_[b];
}

math::Mat4& ModelCrowd::transform(std::size_t member) {
    return transforms_[checkIndex(member, transforms_.size())];
}

std::span<const math::Mat4> ModelCrowd::globalTransforms(std::size_t member) const {
    const std::size_t nodes = nodeIds_.size();
    return {globals_.data() + checkIndex(member, size()) * nodes, nodes};
}

std::span<const math::Mat4> ModelCrowd::bones(std::size_t member) const {
    const std::size_t count = boneNodes_.size();
    return {bones_.data() + checkIndex(member, size()) * count, count};
}

// Linear search; with duplicate ids the first in walk order wins.
std::int32_t ModelCrowd::nodeIndex(std::string_view id) const noexcept {
    for (std::size_t i = 0; i < nodeIds_.size(); ++i)
        if (nodeIds_[i] == id) return static_cast<std::int32_t>(i);
    return -1;
}

ModelCrowd::Member& ModelCrowd::member(std::size_t index) {
    return members_[checkIndex(index, members_.size())];
}

// Called once per batch call, not per member, so each shared object is held once per call.
void ModelCrowd::holdShared(renderable::RenderableList& renderables) const {
    for (const auto& mesh : heldMeshes_) renderables.hold(mesh);
    for (const auto& material : heldMaterials_) renderables.hold(material);
}

void ModelCrowd::appendItems(std::size_t member, renderable::RenderableList& renderables) const {
    const math::Mat4& world = transforms_[member];
    const math::Mat4* global = globals_.data() + member * nodeIds_.size();
    const math::Mat4* bone = bones_.data() + member * boneNodes_.size();
    for (const Part& part : parts_) {
        // A rigid part gets world times its node's global; a skinned part gets the world alone,
        // its bones carrying the node placement.
        if (part.boneCount == 0)
            renderables.add(world * global[part.node], part.meshPart, part.material.get());
        else
            renderables.add(world, part.meshPart, part.material.get(),
                            std::span<const math::Mat4>(bone + part.firstBone, part.boneCount));
    }
}

void ModelCrowd::getRenderables(renderable::RenderableList& renderables) {
    // An empty crowd adds nothing, not even held meshes.
    if (plays_.empty()) return;
    holdShared(renderables);
    for (std::size_t member = 0; member < plays_.size(); ++member) appendItems(member, renderables);
}

void ModelCrowd::getRenderables(std::size_t member, renderable::RenderableList& renderables) {
    // The index is checked before anything is held, so a bad index leaves the batch untouched.
    checkIndex(member, size());
    holdShared(renderables);
    appendItems(member, renderables);
}

void ModelCrowd::Member::getRenderables(renderable::RenderableList& renderables) {
    // The crowd checks the stored index, so a stale member raises `velk::RangeError`.
    crowd_->getRenderables(index_, renderables);
}

} // namespace velk::gfx::model
