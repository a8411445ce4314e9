// Node animation of a model (module velk.gfx.animation): the animation records, the keyframe
// samplers, the `Transform` value used while blending and the functions that pose nodes from an
// animation at a given time.
//
// An `Animation` is a named set of keyframe tracks, one `NodeAnimation` per animated node, each with a
// translation, a rotation and a scaling track. The records are filled by their builders (the model and
// the model instance) and never change afterwards, which lets a model and its instances share the very
// same tracks. The controllers that play animations over time are in `animation_controller.h`.
//
// Rules:
// - Tracks are in ascending keytime order. A track is sampled between the first pair of keyframes that
//   brackets the time: linearly for translation and scale, spherically for rotation (within 1e-6 of
//   exact spherical interpolation: the angle of each key pair is found once, the sines per sample in
//   float arithmetic; every way of sampling gives the same bits). Before its first
//   keyframe a track holds the first value, after its last one the last value, and a NaN time counts as
//   before the first keyframe, so a pose is never extrapolated and never NaN from the time alone. Two
//   keyframes with the same keytime give the later one's value at that time.
// - An empty track leaves the node's own translation, rotation or scale; a one-key track is constant.
// - Posing a node sets its `isAnimated`, so its own translation, rotation and scale stop driving its
//   `localTransform` until the animation is removed (`BaseAnimationController::removeAnimation`).
// - A node animation whose node no longer exists is skipped.
// - A null track reads as an empty one.
// - Sampling and direct posing allocate nothing. Blending goes through a `TransformMap`, which keeps
//   its storage between blends.
//
// Use:
//
//     Transform pose = getNodeAnimationTransform(animation.nodeAnimations[0], 0.5f);
//     applyAnimation(nullptr, 1.0f, animation, 0.5f); // pose every animated node directly
//     instance->calculateTransforms();                 // then bring the tree up to date
#pragma once

#include "velk/gfx/node.h"
#include "velk/math.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::gfx::animation {

/// One key of a track: time in seconds and the value at that time.
template <class T>
struct NodeKeyframe {
    float keytime = 0.0f;
    T value{}; ///< all components 0 (for a `Quat` that is (0, 0, 0, 0), not the identity)
};

/// A keyframe track in ascending keytime order. Immutable once built, so it can be shared. A null
/// track reads as an empty one.
template <class T>
using Track = std::shared_ptr<const std::vector<NodeKeyframe<T>>>;

/// The empty track every new node animation starts with (one shared, immutable list per value type).
template <class T>
const Track<T>& emptyTrack() {
    static const Track<T> empty = std::make_shared<const std::vector<NodeKeyframe<T>>>();
    return empty;
}

/// Whether `track` has keys; a null track reads as an empty one.
template <class T>
bool hasKeys(const Track<T>& track) noexcept {
    return track != nullptr && !track->empty();
}

/// The tracks of one animated node.
struct NodeAnimation {
    /// The animated node, in the tree that owns the animation; not kept alive by this record.
    node::NodeRef node;
    Track<math::Vec3> translation = emptyTrack<math::Vec3>();
    Track<math::Quat> rotation = emptyTrack<math::Quat>();
    Track<math::Vec3> scaling = emptyTrack<math::Vec3>();
};

/// Whether `nodeAnimation` has a key on any track. One without keys carries no pose: model instances
/// and crowds both leave it out, so it never replaces the pose of a keyed one of the same node.
inline bool hasKeys(const NodeAnimation& nodeAnimation) noexcept {
    return hasKeys(nodeAnimation.translation) || hasKeys(nodeAnimation.rotation) || hasKeys(nodeAnimation.scaling);
}

/// A named animation.
struct Animation {
    std::string id;
    float duration = 0.0f; ///< seconds: the largest keytime of its tracks
    std::vector<NodeAnimation> nodeAnimations;
};

// ---------------------------------------------------------------------------------------------------

/// Translation, rotation and scale of one node, a plain value. The default is the identity transform.
struct Transform {
    math::Vec3 translation{0.0f, 0.0f, 0.0f};
    math::Quat rotation = math::Quat::identity(); ///< x, y, z, w; not normalised
    math::Vec3 scale{1.0f, 1.0f, 1.0f};

    /// Writes T x R x S into `out` (every element) and answers it. The rotation is used as stored.
    math::Mat4& toMatrix4(math::Mat4& out) const noexcept {
        out.setTranslationRotationScale(translation.x, translation.y, translation.z, rotation.x, rotation.y,
                                        rotation.z, rotation.w, scale.x, scale.y, scale.z);
        return out;
    }
    /// Makes this the identity transform and answers it.
    Transform& idt() noexcept {
        *this = Transform{};
        return *this;
    }
    /// Moves each field toward the given one by `alpha` (0 keeps this, 1 gives the given values):
    /// translation and scale linearly, rotation spherically. Answers this transform.
    Transform& lerp(const math::Vec3& targetTranslation, const math::Quat& targetRotation,
                    const math::Vec3& targetScale, float alpha) noexcept {
        translation = math::Vec3::lerp(translation, targetTranslation, alpha);
        rotation = math::Quat::slerp(rotation, targetRotation, alpha);
        scale = math::Vec3::lerp(scale, targetScale, alpha);
        return *this;
    }
    /// `lerp` toward the fields of `target`.
    Transform& lerpTransform(const Transform& target, float alpha) noexcept {
        return lerp(target.translation, target.rotation, target.scale, alpha);
    }

    /// Equal when all ten floats are equal.
    friend bool operator==(const Transform&, const Transform&) = default;
};

/// Transforms keyed by node identity, the working state of a blend. Clearing keeps the storage, so a
/// blend of no more nodes than an earlier one allocates nothing. Entries hold their nodes weakly.
class TransformMap {
public:
    struct Entry {
        node::NodeRef node;
        Transform transform;
    };

    /// The entry of `node`, or null.
    Transform* find(const node::Node& node) noexcept;
    /// Adds an entry for `node`, which must not have one yet, and answers its transform.
    Transform& insert(const node::NodeRef& node, const Transform& transform);
    /// Entries in the order they were added.
    std::span<Entry> entries() noexcept { return entries_; }
    std::span<const Entry> entries() const noexcept { return entries_; }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    /// Removes every entry; the storage stays.
    void clear() noexcept;

private:
    std::size_t slotOf(const node::Node* node) const noexcept;
    void growSlots();

    std::vector<Entry> entries_;
    std::vector<const node::Node*> keys_; ///< the node of entry i, for lookups without a liveness test
    std::vector<std::int32_t> slots_;     ///< open addressing over entry indexes; -1 is free
};

/// The message for an animation id that names none of the animations `known` lists (their ids, in
/// order): "Unknown animation: " and the id, then the ids there are, the first ten and "…" for more:
/// "Unknown animation: wlak (the model has: idle, walk)", "Unknown animation: x (the model has no
/// animations)".
std::string unknownAnimationMessage(std::string_view id, std::span<const std::string_view> known);

// ---------------------------------------------------------------------------------------------------
// Sampling. All times are in seconds.

/// Index i of the first pair of keyframes with keyframes[i].keytime <= time <= keyframes[i + 1].keytime,
/// scanning from the start; 0 when no pair brackets the time (before the first keyframe, after the last,
/// a NaN time, or fewer than two keyframes).
std::int32_t getFirstKeyframeIndexAtTime(std::span<const NodeKeyframe<math::Vec3>> keyframes,
                                         float time) noexcept;
std::int32_t getFirstKeyframeIndexAtTime(std::span<const NodeKeyframe<math::Quat>> keyframes,
                                         float time) noexcept;

/// The translation track at `time`; the node's own translation when the track is empty (zero when the
/// node no longer exists).
math::Vec3 getTranslationAtTime(const NodeAnimation& nodeAnimation, float time) noexcept;
/// The rotation track at `time`; the node's own rotation when the track is empty (identity when the node
/// no longer exists).
math::Quat getRotationAtTime(const NodeAnimation& nodeAnimation, float time) noexcept;
/// The scaling track at `time`; the node's own scale when the track is empty ((1, 1, 1) when the node
/// no longer exists).
math::Vec3 getScalingAtTime(const NodeAnimation& nodeAnimation, float time) noexcept;
/// The three samples at `time` as one transform.
Transform getNodeAnimationTransform(const NodeAnimation& nodeAnimation, float time) noexcept;

// ---------------------------------------------------------------------------------------------------
// Posing nodes.

/// Marks the node animated and writes the sampled transform into its `localTransform`.
void applyNodeAnimationDirectly(const NodeAnimation& nodeAnimation, float time) noexcept;

/// Blends the sample at `time` into the node's entry of `map`: with an entry, the entry moves toward
/// the sample by `alpha`; without one, a new entry moves from the node's own translation, rotation and
/// scale toward the sample by `alpha`. An `alpha` above 0.99999 stores the sample unchanged. Marks the
/// node animated.
void applyNodeAnimationBlending(const NodeAnimation& nodeAnimation, TransformMap& map, float alpha,
                                float time);

/// Poses every node of `animation` at `time`. Without a map, directly (`alpha` unused). With a map,
/// blended into it by `alpha`; nodes of the map that this animation does not touch keep their entries,
/// and every node of the map ends marked animated.
void applyAnimation(TransformMap* map, float alpha, const Animation& animation, float time);

/// What sampling an animation frame after frame can keep: for the two animations sampled last, where
/// each track was sampled, and the rotation constants of each rotation track's keyframe pairs (their
/// angle and its inverse sine, which depend on the pair alone). The next frame then mostly skips the
/// keyframe search and the inverse cosine. Results are exactly those of sampling without it.
///
/// The rotation constants are made once per keyframe list, for all its pairs, and shared by every
/// cache in the process that samples that list (the instances of a model share its lists), so a
/// cache itself holds only a few words per node animation. A cache holds the rotation tracks it has
/// constants for, so a track replaced in the animation is noticed. Once it has seen an animation,
/// sampling it again allocates nothing; caches on different threads may sample the same tracks.
class PoseCache {
public:
    PoseCache();
    ~PoseCache();
    PoseCache(PoseCache&&) noexcept;
    PoseCache& operator=(PoseCache&&) noexcept;

    class Impl;

private:
    friend void applyAnimation(TransformMap*, float, const Animation&, float, PoseCache&);
    std::unique_ptr<Impl> impl_;
};

/// `applyAnimation` that keeps its place in `cache` between calls.
void applyAnimation(TransformMap* map, float alpha, const Animation& animation, float time, PoseCache& cache);

namespace detail {
/// The constants of spherical interpolation between two rotation keys, made once per key pair and
/// shared per key list (defined where the sampling is).
struct Segment;
} // namespace detail

/// Samples one node animation into a local matrix frame after frame, for code that keeps its poses
/// in arrays of its own: one sampler per node animation serves every copy posed from it, each copy
/// keeping a `Cursor`. It holds the animation's tracks and the rotation constants shared per key
/// list (as a `PoseCache` does), so the matrix is, bit for bit, the `localTransform` that posing a
/// node with those values gives.
class NodeAnimationSampler {
public:
    /// Where each track was sampled last; any value is a valid start.
    struct Cursor {
        std::uint32_t translation = 0, rotation = 0, scaling = 0;
    };

    explicit NodeAnimationSampler(const NodeAnimation& nodeAnimation);

    /// The translation, rotation and scale at `time` as T x R x S into `out`; an empty track takes the
    /// value of `rest`. Allocates nothing.
    void sample(float time, Cursor& cursor, const Transform& rest, math::Mat4& out) const noexcept;

private:
    Track<math::Vec3> translation_;
    Track<math::Quat> rotation_;
    Track<math::Vec3> scaling_;
    /// The rotation constants of `rotation_`'s pairs; null with fewer than two keys.
    std::shared_ptr<const std::vector<detail::Segment>> segments_;
};

/// Samples a whole animation over a skeleton kept in arrays (a crowd's), straight into the nodes'
/// global matrices: nodes are indexes in walk order (a parent before its children), and each copy of
/// the skeleton keeps its own cursors. A list of key times that several tracks share (every track of
/// a clip sampled at a fixed rate, say) is searched once per copy and frame for all of them, and a
/// node's local matrix goes straight into the product with its parent's, never through memory of
/// its own. The matrices are, bit for bit, those that posing the nodes of an instance with the same
/// tracks and computing its transforms gives.
class AnimationSampler {
public:
    /// `nodeOf[i]` is the index of node animation i's node, or -1 to leave that node animation out;
    /// a node posed by several node animations takes the last one's tracks. Takes the tracks (and
    /// keeps them alive) as they are now.
    AnimationSampler(const Animation& animation, std::span<const std::int32_t> nodeOf, std::size_t nodeCount);
    AnimationSampler(AnimationSampler&&) noexcept;
    AnimationSampler& operator=(AnimationSampler&&) noexcept;
    ~AnimationSampler();

    /// How many cursors a copy keeps; any values are a valid start.
    std::size_t cursorCount() const noexcept;

    /// For every node i of the `nodeCount`: its local matrix, sampled at `time` (empty tracks taking
    /// the values of `rests[i]`), or `restLocals[i]` for a node the animation does not pose; then
    /// `globals[i]` = that matrix after the global of its parent `parents[i]` (-1: none, the local
    /// itself). `cursors` holds `cursorCount()` values. Allocates nothing; copies posed on different
    /// threads share nothing but what this sampler holds, which it only reads.
    void pose(float time, std::uint32_t* cursors, const Transform* rests, const math::Mat4* restLocals,
              const std::int32_t* parents, math::Mat4* globals) const noexcept;

private:
    struct Timeline;
    struct Channels;

    std::vector<float> times_;          ///< the key times of every timeline, one after another
    std::vector<Timeline> timelines_;   ///< distinct lists of key times, those shared by tracks first
    std::uint32_t sharedTimelines_ = 0; ///< how many lead `timelines_`, located once per pose
    std::vector<Channels> nodes_;       ///< per node
    // What the channels read, kept alive.
    std::vector<Track<math::Vec3>> heldVectors_;
    std::vector<Track<math::Quat>> heldRotations_;
    std::vector<std::shared_ptr<const std::vector<detail::Segment>>> heldSegments_;
};

} // namespace velk::gfx::animation
