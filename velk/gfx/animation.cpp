#include "velk/gfx/animation.h"

#include "velk/error.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace velk::gfx::animation {

std::string unknownAnimationMessage(std::string_view id, std::span<const std::string_view> known) {
    constexpr std::size_t kListed = 10;
    std::string message = "Unknown animation: " + std::string(id);
    if (known.empty()) return message + " (the model has no animations)";
    message += " (the model has: ";
    for (std::size_t i = 0; i < known.size() && i < kListed; ++i) {
        if (i > 0) message += ", ";
        message += known[i];
    }
    if (known.size() > kListed) message += ", \u2026";
    return message + ")";
}
namespace {

using math::Quat;
using math::Vec3;

/// Blend weights above this store the sample as it is (the float nearest 0.99999).
constexpr float kStoreWeight = 0.99999f;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Rotation interpolation between two keyframes.
//
// Spherical interpolation weighs the keys by sin((1 - t) theta) / sin(theta) and sin(t theta) /
// sin(theta), theta being the angle between them. The angle and its inverse sine depend on the pair
// alone: a `Segment` holds them, made once per pair (in double precision, from the library), and a
// `SegmentTable` those of every pair of one rotation key list. What remains per sample are the two
// sines of angles in [0, pi/2], taken in float arithmetic by a short polynomial: the weights stay
// within a few float units of the exact ones, the blended rotation within 1e-6 of exact slerp.

namespace detail {

/// The constants of spherical interpolation between two keys.
struct Segment {
    enum Kind : std::uint8_t { kLinear, kSpherical, kLibrary };
    float theta = 0.0f; ///< angle between the keys
    float k = 0.0f;     ///< 1 / sin(theta)
    Kind kind = kLibrary;
    bool negate = false; ///< the keys lie on opposite sides: blend toward the negated end

    static Segment between(const Quat& start, const Quat& end) noexcept {
        Segment s;
        float d = ((start.x * end.x + start.y * end.y) + start.z * end.z) + start.w * end.w;
        s.negate = d < 0.0f;
        if (s.negate) d = -d;
        if (d > 0.999999f) {
            s.kind = kLinear;
        } else if (d >= 0.0f) {
            s.kind = kSpherical;
            const double theta = std::acos(static_cast<double>(d));
            s.theta = static_cast<float>(theta);
            s.k = static_cast<float>(1.0 / std::sin(static_cast<double>(s.theta)));
        } else {
            s.kind = kLibrary; // NaN
        }
        return s;
    }

    /// Sines of the lanes of x, each in [0, pi/2]: the Taylor series through x^13 (the next term is
    /// below 1e-9) by Horner's rule in x^2, in float arithmetic lane by lane, so a lane gives the same
    /// bits whatever the others hold.
    static math::detail::F4 sinQuadrant(math::detail::F4 x) noexcept {
        using math::detail::splat;
        const math::detail::F4 y = x * x;
        const math::detail::F4 p =
            splat(-1.0f / 6.0f) +
            y * (splat(1.0f / 120.0f) +
                 y * (splat(-1.0f / 5040.0f) +
                      y * (splat(1.0f / 362880.0f) +
                           y * (splat(-1.0f / 39916800.0f) + y * splat(1.0f / 6227020800.0f)))));
        return x + (x * y) * p;
    }

    /// `start` x w0 + `end` x w1, `end` negated for keys on opposite sides.
    Quat weigh(const Quat& start, const Quat& end, float w0, float w1) const noexcept {
        if (negate) w1 = -w1;
        return {start.x * w0 + end.x * w1, start.y * w0 + end.y * w1, start.z * w0 + end.z * w1,
                start.w * w0 + end.w * w1};
    }

    /// Spherical interpolation from `start` to `end`, the keys this segment was made from, by alpha in
    /// [0, 1]: within 1e-6 of exact slerp, `Quat::slerp` itself for keys that are not numbers.
    Quat blend(const Quat& start, const Quat& end, float alpha) const noexcept {
        if (kind == kLinear) return weigh(start, end, 1.0f - alpha, alpha);
        if (kind != kSpherical) return Quat::slerp(start, end, alpha);
        const math::detail::F4 sines =
            sinQuadrant(math::detail::F4{(1.0f - alpha) * theta, alpha * theta, 0.0f, 0.0f});
        return weigh(start, end, sines[0] * k, sines[1] * k);
    }
};

} // namespace detail

namespace {

using detail::Segment;

// ---------------------------------------------------------------------------------------------------
// Track sampling.

/// The key times of a track read in place from its keyframes.
template <class T>
struct KeyframeTimes {
    const NodeKeyframe<T>* keys;
    float operator[](std::size_t k) const noexcept { return keys[k].keytime; }
};

/// Key times in an array of their own.
struct PlainTimes {
    const float* times;
    float operator[](std::size_t k) const noexcept { return times[k]; }
};

/// Index i of the first pair whose upper keytime is at least `time`, for n >= 2 key times with
/// times[0] <= time <= times[n - 1]. On an ascending track this is the first pair that brackets the
/// time. A branch-free lower bound over times[1 .. n - 1].
template <class Times>
inline std::size_t firstPairIndex(Times times, std::size_t n, float time) noexcept {
    std::size_t base = 1;
    std::size_t length = n - 1;
    while (length > 1) {
        const std::size_t half = length / 2;
        base = times[base + half] < time ? base + half : base;
        length -= half;
    }
    return base - 1 + (times[base] < time ? 1 : 0);
}

/// Where `time` falls on a track of n >= 1 keys (its key times). Answers true with the pair index i
/// and the factor t in [0, 1] when the value lies between keys i and i + 1; false with the index of
/// the key whose value holds (before the first key or at a NaN time, after the last key, at equal
/// keytimes). `cursor`, when given, is the pair found last time: it is tried first (and its
/// successor), and updated. Tracks with the same key times give the same answers.
template <class Times>
[[gnu::always_inline]] inline bool locate(Times times, std::size_t n, float time, std::uint32_t* cursor,
                                          std::size_t& i, float& t) noexcept {
    if (n == 1 || !(time >= times[0])) {
        i = 0;
        return false;
    }
    if (time > times[n - 1]) {
        i = n - 1;
        return false;
    }
    std::size_t c;
    if (cursor != nullptr) {
        // On an ascending track pair c is the first one that brackets the time exactly when its upper
        // key is not before the time and its lower key is (or c is 0).
        c = *cursor;
        if (!(c + 1 < n && times[c + 1] >= time && (c == 0 || times[c] < time))) {
            ++c;
            if (!(c + 1 < n && times[c + 1] >= time && times[c] < time)) c = firstPairIndex(times, n, time);
        }
        *cursor = static_cast<std::uint32_t>(c);
    } else {
        c = firstPairIndex(times, n, time);
    }
    const float span = times[c + 1] - times[c];
    if (!(span > 0.0f)) { // equal keytimes: the later key
        i = c + 1;
        return false;
    }
    // In [0, 1] on an ascending track; the clamp keeps a track out of order (or with keytimes that are
    // not finite) between its keys, NaN going to 0.
    const float f = (time - times[c]) / span;
    t = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
    i = c;
    return true;
}

template <class T>
inline const std::vector<NodeKeyframe<T>>* listOf(const Track<T>& track) noexcept {
    const std::vector<NodeKeyframe<T>>* list = track.get();
    return list != nullptr && !list->empty() ? list : nullptr;
}

/// The translation or scale track at `time`, or `own` for an empty track.
inline Vec3 sampleVec3(const Track<Vec3>& track, const Vec3& own, float time,
                       std::uint32_t* cursor) noexcept {
    const auto* list = listOf(track);
    if (list == nullptr) return own;
    const NodeKeyframe<Vec3>* keys = list->data();
    std::size_t i;
    float t;
    if (!locate(KeyframeTimes<Vec3>{keys}, list->size(), time, cursor, i, t)) return keys[i].value;
    return Vec3::lerp(keys[i].value, keys[i + 1].value, t);
}

/// The rotation track at `time`, or `own` for an empty track. `segments`, when given, holds the
/// constants of every pair of the track.
inline Quat sampleQuat(const Track<Quat>& track, const Quat& own, float time, std::uint32_t* cursor,
                       const Segment* segments) noexcept {
    const auto* list = listOf(track);
    if (list == nullptr) return own;
    const NodeKeyframe<Quat>* keys = list->data();
    std::size_t i;
    float t;
    if (!locate(KeyframeTimes<Quat>{keys}, list->size(), time, cursor, i, t)) return keys[i].value;
    const Quat& start = keys[i].value;
    const Quat& end = keys[i + 1].value;
    if (segments == nullptr) return Segment::between(start, end).blend(start, end, t);
    return segments[i].blend(start, end, t);
}

// ---------------------------------------------------------------------------------------------------
// Rotation constants, shared per key list.

using RotationKeys = std::vector<NodeKeyframe<Quat>>;

/// The segments of every pair of one rotation key list, pair i being keys i and i + 1. Made whole
/// before anyone sees it and never changed afterwards, so any number of threads may read it.
using SegmentTable = std::vector<Segment>;

/// The segment tables of the key lists alive, one per list, so that every cache sampling a list (all
/// the instances of a model, when they share its keyframes) reads the same constants. A table lives
/// as long as its list; tables of lists that have died are dropped as new ones come.
class SegmentTables {
public:
    /// The process's registry. Never destroyed, so that caches in objects destroyed at exit may still
    /// sample.
    static SegmentTables& process() {
        static SegmentTables& tables = *new SegmentTables;
        return tables;
    }

    /// The table of `keys`, which must not be null. Allocates only for a list met for the first time.
    std::shared_ptr<const SegmentTable> of(const Track<Quat>& keys) {
        {
            std::lock_guard lock(mutex_);
            if (auto table = find(keys.get())) return table;
        }
        auto made = std::make_shared<SegmentTable>();
        const NodeKeyframe<Quat>* k = keys->data();
        made->reserve(keys->size() > 1 ? keys->size() - 1 : 0);
        for (std::size_t i = 0; i + 1 < keys->size(); ++i)
            made->push_back(Segment::between(k[i].value, k[i + 1].value));
        std::lock_guard lock(mutex_);
        // Another thread may have made it meanwhile: the values are the same, one table is kept.
        if (auto table = find(keys.get())) return table;
        if (entries_.size() >= pruneAt_) prune();
        entries_.insert_or_assign(keys.get(), Entry{keys, made});
        return made;
    }

private:
    struct Entry {
        std::weak_ptr<const RotationKeys> keys;
        std::shared_ptr<const SegmentTable> table;
    };

    /// The table of the list alive at `keys`. An entry whose list has died belongs to an earlier list
    /// at that address, whatever the keys of the one there now.
    std::shared_ptr<const SegmentTable> find(const RotationKeys* keys) const noexcept {
        const auto found = entries_.find(keys);
        if (found == entries_.end() || found->second.keys.expired()) return nullptr;
        return found->second.table;
    }

    void prune() noexcept {
        std::erase_if(entries_, [](const auto& entry) { return entry.second.keys.expired(); });
        pruneAt_ = std::max<std::size_t>(kFirstPrune, 2 * entries_.size());
    }

    static constexpr std::size_t kFirstPrune = 64;
    std::mutex mutex_;
    std::unordered_map<const RotationKeys*, Entry> entries_;
    std::size_t pruneAt_ = kFirstPrune;
};

/// Per node animation, read every frame by cached sampling: the rotation key list the segments belong
/// to (null with none) and the pairs found last time.
struct Place {
    const RotationKeys* rotationKeys = nullptr;
    const Segment* segments = nullptr; ///< of `rotationKeys`; null with fewer than two keys
    NodeAnimationSampler::Cursor cursor;
};

/// The three tracks at `time` as T x R x S into `out`, empty tracks taking the values `ownT`, `ownR`
/// and `ownS`. With `cursor` the searches start from its pairs; with `segments` (which must be the
/// rotation track's) the rotation uses them. Straight into the matrix: through a `Transform` on the
/// stack the compiler writes the samples as pairs of floats and reads them back straddling those
/// pairs, a stall per node.
inline void sampleInto(const Track<Vec3>& translation, const Track<Quat>& rotation,
                       const Track<Vec3>& scaling, const Vec3& ownT, const Quat& ownR, const Vec3& ownS,
                       float time, NodeAnimationSampler::Cursor* cursor, const Segment* segments,
                       math::Mat4& out) noexcept {
    const Vec3 t = sampleVec3(translation, ownT, time, cursor != nullptr ? &cursor->translation : nullptr);
    const Quat r =
        sampleQuat(rotation, ownR, time, cursor != nullptr ? &cursor->rotation : nullptr, segments);
    const Vec3 s = sampleVec3(scaling, ownS, time, cursor != nullptr ? &cursor->scaling : nullptr);
    out.setTranslationRotationScale(t.x, t.y, t.z, r.x, r.y, r.z, r.w, s.x, s.y, s.z);
}

/// The transform of `nodeAnimation` at `time`, empty tracks taking the values of `own`. With `place`
/// the search starts from its pairs and the rotation uses its table, which must be the track's.
inline Transform sampleNode(const NodeAnimation& nodeAnimation, const node::Node& own, float time,
                            Place* place = nullptr) noexcept {
    NodeAnimationSampler::Cursor* cursor = place != nullptr ? &place->cursor : nullptr;
    Transform transform;
    transform.translation = sampleVec3(nodeAnimation.translation, own.translation, time,
                                       cursor != nullptr ? &cursor->translation : nullptr);
    transform.rotation = sampleQuat(nodeAnimation.rotation, own.rotation, time,
                                    cursor != nullptr ? &cursor->rotation : nullptr,
                                    place != nullptr ? place->segments : nullptr);
    transform.scale =
        sampleVec3(nodeAnimation.scaling, own.scale, time, cursor != nullptr ? &cursor->scaling : nullptr);
    return transform;
}

/// Marks `node`, the node of `nodeAnimation`, animated and writes the sample at `time` into its
/// `localTransform` (`place` as for `sampleNode`).
inline void poseNode(const NodeAnimation& nodeAnimation, node::Node& node, float time,
                     Place* place) noexcept {
    node.isAnimated = true;
    sampleInto(nodeAnimation.translation, nodeAnimation.rotation, nodeAnimation.scaling, node.translation,
               node.rotation, node.scale, time, place != nullptr ? &place->cursor : nullptr,
               place != nullptr ? place->segments : nullptr, node.localTransform);
}

template <class T>
std::int32_t firstBracket(std::span<const NodeKeyframe<T>> keyframes, float time) noexcept {
    for (std::size_t i = 0; i + 1 < keyframes.size(); ++i)
        if (keyframes[i].keytime <= time && time <= keyframes[i + 1].keytime)
            return static_cast<std::int32_t>(i);
    return 0;
}

void blendInto(TransformMap& map, const NodeAnimation& nodeAnimation, node::Node& node, float alpha,
               const Transform& sample) {
    node.isAnimated = true;
    if (Transform* entry = map.find(node)) {
        if (alpha > kStoreWeight)
            *entry = sample;
        else
            entry->lerpTransform(sample, alpha);
    } else if (alpha > kStoreWeight) {
        map.insert(nodeAnimation.node, sample);
    } else {
        map.insert(nodeAnimation.node, Transform{node.translation, node.rotation, node.scale})
            .lerpTransform(sample, alpha);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// NodeAnimationSampler

NodeAnimationSampler::NodeAnimationSampler(const NodeAnimation& nodeAnimation)
    : translation_(nodeAnimation.translation), rotation_(nodeAnimation.rotation),
      scaling_(nodeAnimation.scaling) {
    if (rotation_ != nullptr && rotation_->size() > 1) segments_ = SegmentTables::process().of(rotation_);
}

void NodeAnimationSampler::sample(float time, Cursor& cursor, const Transform& rest,
                                  math::Mat4& out) const noexcept {
    sampleInto(translation_, rotation_, scaling_, rest.translation, rest.rotation, rest.scale, time, &cursor,
               segments_ != nullptr ? segments_->data() : nullptr, out);
}

// ---------------------------------------------------------------------------------------------------
// AnimationSampler

/// A list of key times: `count` values from `first` in `times_`.
struct AnimationSampler::Timeline {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

/// The tracks that pose one node; a null key list is an empty track, which takes the rest value.
struct AnimationSampler::Channels {
    const NodeKeyframe<Vec3>* translation = nullptr;
    const NodeKeyframe<Quat>* rotation = nullptr;
    const NodeKeyframe<Vec3>* scaling = nullptr;
    const Segment* segments = nullptr;                                       ///< of the rotation keys' pairs
    std::uint32_t translationTimes = 0, rotationTimes = 0, scalingTimes = 0; ///< timelines
    bool posed = false;
};

namespace {

/// Where a timeline was found at a time: between keys `key` and `key` + 1 by `t` when `between`, else
/// at key `key`.
struct Found {
    std::uint32_t key;
    float t;
    bool between;
};

/// Nodes whose rotations a pose blends together before making their matrices.
constexpr std::size_t kRoundOfNodes = 16;

/// Shared timelines located up front per pose, at most; a list shared by more tracks beyond these gets
/// a timeline (and cursor) per track instead.
constexpr std::uint32_t kMostShared = 64;

/// Where `time` falls on the key times `times` + `first` of `timeline`, its cursor updated.
template <class Timeline>
[[gnu::always_inline]] inline Found locateTimeline(const float* times, const Timeline& timeline, float time,
                                                   std::uint32_t& cursor) noexcept {
    std::size_t key;
    float t = 0.0f;
    const bool between = locate(PlainTimes{times + timeline.first}, timeline.count, time, &cursor, key, t);
    return Found{static_cast<std::uint32_t>(key), t, between};
}

} // namespace

AnimationSampler::AnimationSampler(const Animation& animation, std::span<const std::int32_t> nodeOf,
                                   std::size_t nodeCount)
    : nodes_(nodeCount) {
    check(nodeOf.size() == animation.nodeAnimations.size(),
          "AnimationSampler: a node index per node animation");
    // The node animation that poses each node: the last one naming it.
    std::vector<const NodeAnimation*> posing(nodeCount, nullptr);
    for (std::size_t i = 0; i < nodeOf.size(); ++i) {
        if (nodeOf[i] < 0) continue;
        posing[checkIndex(static_cast<std::size_t>(nodeOf[i]), nodeCount)] = &animation.nodeAnimations[i];
    }

    // Distinct lists of key times, by their bits, and how many tracks use each.
    struct Distinct {
        std::vector<std::uint32_t> bits;
        std::uint32_t uses = 0;
    };
    std::vector<Distinct> distinct;
    std::unordered_map<std::size_t, std::vector<std::uint32_t>> byHash; // hash -> indexes into distinct
    auto timelineOf = [&](const auto& keys) -> std::uint32_t {
        std::vector<std::uint32_t> bits(keys.size());
        std::size_t hash = keys.size();
        for (std::size_t k = 0; k < keys.size(); ++k) {
            bits[k] = std::bit_cast<std::uint32_t>(keys[k].keytime);
            hash = hash * 0x9E3779B97F4A7C15ull + bits[k];
        }
        std::vector<std::uint32_t>& candidates = byHash[hash];
        for (const std::uint32_t c : candidates)
            if (distinct[c].bits == bits) {
                ++distinct[c].uses;
                return c;
            }
        candidates.push_back(static_cast<std::uint32_t>(distinct.size()));
        distinct.push_back({std::move(bits), 1});
        return candidates.back();
    };
    for (std::size_t node = 0; node < nodeCount; ++node) {
        const NodeAnimation* tracks = posing[node];
        if (tracks == nullptr) continue;
        Channels& channels = nodes_[node];
        channels.posed = true;
        if (const auto* keys = listOf(tracks->translation)) {
            channels.translation = keys->data();
            channels.translationTimes = timelineOf(*keys);
            heldVectors_.push_back(tracks->translation);
        }
        if (const auto* keys = listOf(tracks->rotation)) {
            channels.rotation = keys->data();
            channels.rotationTimes = timelineOf(*keys);
            heldRotations_.push_back(tracks->rotation);
            if (keys->size() > 1) {
                heldSegments_.push_back(SegmentTables::process().of(tracks->rotation));
                channels.segments = heldSegments_.back()->data();
            }
        }
        if (const auto* keys = listOf(tracks->scaling)) {
            channels.scaling = keys->data();
            channels.scalingTimes = timelineOf(*keys);
            heldVectors_.push_back(tracks->scaling);
        }
    }

    // The key times of each distinct list, once.
    std::vector<std::uint32_t> firstTime(distinct.size());
    for (std::size_t d = 0; d < distinct.size(); ++d) {
        firstTime[d] = static_cast<std::uint32_t>(times_.size());
        for (const std::uint32_t bits : distinct[d].bits) times_.push_back(std::bit_cast<float>(bits));
    }
    auto timeline = [&](std::size_t d) {
        return Timeline{firstTime[d], static_cast<std::uint32_t>(distinct[d].bits.size())};
    };
    // Timelines first for the lists several tracks use, up to the number located up front; then one
    // per track for the others, so each cursor follows the one track it serves, as a track's own does.
    std::vector<std::int64_t> sharedIndex(distinct.size(), -1);
    for (std::size_t d = 0; d < distinct.size() && sharedTimelines_ < kMostShared; ++d)
        if (distinct[d].uses > 1) {
            sharedIndex[d] = sharedTimelines_++;
            timelines_.push_back(timeline(d));
        }
    auto assign = [&](bool hasKeys, std::uint32_t& line) {
        if (!hasKeys) return;
        const std::size_t d = line;
        if (sharedIndex[d] >= 0) {
            line = static_cast<std::uint32_t>(sharedIndex[d]);
        } else {
            line = static_cast<std::uint32_t>(timelines_.size());
            timelines_.push_back(timeline(d));
        }
    };
    for (Channels& channels : nodes_) {
        assign(channels.translation != nullptr, channels.translationTimes);
        assign(channels.rotation != nullptr, channels.rotationTimes);
        assign(channels.scaling != nullptr, channels.scalingTimes);
    }
}

AnimationSampler::AnimationSampler(AnimationSampler&&) noexcept = default;
AnimationSampler& AnimationSampler::operator=(AnimationSampler&&) noexcept = default;
AnimationSampler::~AnimationSampler() = default;

std::size_t AnimationSampler::cursorCount() const noexcept { return timelines_.size(); }

void AnimationSampler::pose(float time, std::uint32_t* cursors, const Transform* rests,
                            const math::Mat4* restLocals, const std::int32_t* parents,
                            math::Mat4* globals) const noexcept {
    const float* times = times_.data();
    const Timeline* timelines = timelines_.data();
    Found shared[kMostShared];
    for (std::uint32_t line = 0; line < sharedTimelines_; ++line)
        shared[line] = locateTimeline(times, timelines[line], time, cursors[line]);
    const std::uint32_t sharedCount = sharedTimelines_;
    auto found = [&](std::uint32_t line) __attribute__((always_inline)) {
        return line < sharedCount ? shared[line]
                                  : locateTimeline(times, timelines[line], time, cursors[line]);
    };
    auto vector = [&](const NodeKeyframe<Vec3>* keys, std::uint32_t line, const Vec3& rest)
        __attribute__((always_inline)) {
        if (keys == nullptr) return rest;
        const Found at = found(line);
        return at.between ? Vec3::lerp(keys[at.key].value, keys[at.key + 1].value, at.t) : keys[at.key].value;
    };

    using math::detail::F4;
    using math::detail::load4;
    using math::detail::shuffle;
    using math::detail::store4;
    const std::size_t count = nodes_.size();
    const Channels* nodes = nodes_.data();
    F4 last0{}, last1{}, last2{}, last3{}; // the global of node i - 1
    for (std::size_t first = 0; first < count; first += kRoundOfNodes) {
        const std::size_t round = std::min(kRoundOfNodes, count - first);

        // The rotations of a round of nodes first, the spherical ones four at a time: the sines of
        // four pairs' weights in the lanes of one vector, by the very operations of `Segment::blend`.
        Quat rotations[kRoundOfNodes];
        // The spherical blends still to do: the node in the round, its key pair, factor and segment.
        std::uint32_t spherical[kRoundOfNodes];
        std::uint32_t pairs[kRoundOfNodes];
        float alphas[kRoundOfNodes];
        const Segment* segments[kRoundOfNodes];
        std::uint32_t pending = 0;
        for (std::uint32_t j = 0; j < round; ++j) {
            const Channels& node = nodes[first + j];
            if (node.rotation == nullptr) {
                rotations[j] = rests[first + j].rotation;
                continue;
            }
            const Found at = found(node.rotationTimes);
            if (!at.between) {
                rotations[j] = node.rotation[at.key].value;
            } else if (node.segments[at.key].kind != Segment::kSpherical) {
                rotations[j] = node.segments[at.key].blend(node.rotation[at.key].value,
                                                           node.rotation[at.key + 1].value, at.t);
            } else {
                spherical[pending] = j;
                pairs[pending] = at.key;
                alphas[pending] = at.t;
                segments[pending] = &node.segments[at.key];
                ++pending;
            }
        }
        for (std::uint32_t p = 0; p < pending; p += 4) {
            F4 x0{}, x1{};
            for (std::uint32_t lane = 0; lane < 4 && p + lane < pending; ++lane) {
                const float alpha = alphas[p + lane], theta = segments[p + lane]->theta;
                x0[lane] = (1.0f - alpha) * theta;
                x1[lane] = alpha * theta;
            }
            const F4 sines0 = Segment::sinQuadrant(x0), sines1 = Segment::sinQuadrant(x1);
            for (std::uint32_t lane = 0; lane < 4 && p + lane < pending; ++lane) {
                const std::uint32_t j = spherical[p + lane];
                const Channels& node = nodes[first + j];
                const Segment& segment = *segments[p + lane];
                const std::size_t key = pairs[p + lane];
                rotations[j] = segment.weigh(node.rotation[key].value, node.rotation[key + 1].value,
                                             sines0[lane] * segment.k, sines1[lane] * segment.k);
            }
        }

        // Then each local matrix, made as four columns in registers and multiplied into the parent's
        // global there, by the very operations of `Mat4::setTranslationRotationScale` and
        // `Mat4::operator*`. The global just made stays in registers too: in a chain of joints it is
        // the next one's parent.
        for (std::size_t i = first; i < first + round; ++i) {
            const Channels& node = nodes[i];
            F4 c0, c1, c2, c3;
            if (node.posed) {
                const Vec3 t = vector(node.translation, node.translationTimes, rests[i].translation);
                const Quat& r = rotations[i - first];
                const Vec3 s = vector(node.scaling, node.scalingTimes, rests[i].scale);
                const float X = r.x * 2.0f, Y = r.y * 2.0f, Z = r.z * 2.0f;
                c0 = F4{(1.0f - (r.y * Y + r.z * Z)) * s.x, (r.x * Y + r.w * Z) * s.x,
                        (r.x * Z - r.w * Y) * s.x, 0.0f};
                c1 = F4{(r.x * Y - r.w * Z) * s.y, (1.0f - (r.x * X + r.z * Z)) * s.y,
                        (r.y * Z + r.w * X) * s.y, 0.0f};
                c2 = F4{(r.x * Z + r.w * Y) * s.z, (r.y * Z - r.w * X) * s.z,
                        (1.0f - (r.x * X + r.y * Y)) * s.z, 0.0f};
                c3 = F4{t.x, t.y, t.z, 1.0f};
            } else {
                const float* rest = restLocals[i].m.data();
                c0 = load4(rest);
                c1 = load4(rest + 4);
                c2 = load4(rest + 8);
                c3 = load4(rest + 12);
            }
            if (const std::int32_t parent = parents[i]; parent >= 0) {
                F4 a0 = last0, a1 = last1, a2 = last2, a3 = last3;
                if (static_cast<std::size_t>(parent) + 1 != i) {
                    const float* p = globals[static_cast<std::size_t>(parent)].m.data();
                    a0 = load4(p);
                    a1 = load4(p + 4);
                    a2 = load4(p + 8);
                    a3 = load4(p + 12);
                }
                auto column = [&](F4 b) {
                    return ((a0 * shuffle<0, 0, 0, 0>(b) + a1 * shuffle<1, 1, 1, 1>(b)) +
                            a2 * shuffle<2, 2, 2, 2>(b)) +
                           a3 * shuffle<3, 3, 3, 3>(b);
                };
                c0 = column(c0);
                c1 = column(c1);
                c2 = column(c2);
                c3 = column(c3);
            }
            float* global = globals[i].m.data();
            store4(global, c0);
            store4(global + 4, c1);
            store4(global + 8, c2);
            store4(global + 12, c3);
            last0 = c0;
            last1 = c1;
            last2 = c2;
            last3 = c3;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// PoseCache

/// Two slots, one per animation sampled lately (a blend samples two each frame); the one used longest
/// ago is taken over by a third animation.
class PoseCache::Impl {
public:
    struct Slot {
        /// What a place's table belongs to, kept alive so that no other list can take its address.
        struct Held {
            Track<math::Quat> keys;
            std::shared_ptr<const SegmentTable> table;
        };

        const Animation* animation = nullptr;
        std::uint64_t used = 0;
        std::vector<Place> places; ///< per node animation
        std::vector<Held> held;    ///< per node animation

        /// Gives place i the table of `rotation`, the track now in that node animation.
        [[gnu::noinline]] void rebind(std::size_t i, const Track<math::Quat>& rotation) {
            Held next{rotation, rotation != nullptr ? SegmentTables::process().of(rotation) : nullptr};
            places[i].rotationKeys = rotation.get();
            places[i].segments = next.table != nullptr && !next.table->empty() ? next.table->data() : nullptr;
            places[i].cursor.rotation = 0;
            held[i] = std::move(next);
        }
    };

    /// The slot of `animation`, with a place per node animation. Its places' tables may still belong
    /// to other tracks: `pose` compares each with its track before sampling.
    Slot& bind(const Animation& animation) {
        ++clock_;
        const std::size_t count = animation.nodeAnimations.size();
        Slot* slot = slots_[0].animation == &animation   ? &slots_[0]
                     : slots_[1].animation == &animation ? &slots_[1]
                                                         : nullptr;
        if (slot == nullptr || slot->places.size() != count) {
            if (slot == nullptr) slot = slots_[0].used <= slots_[1].used ? &slots_[0] : &slots_[1];
            slot->animation = &animation;
            slot->places.assign(count, Place{});
            slot->held.assign(count, Slot::Held{});
        }
        slot->used = clock_;
        return *slot;
    }

private:
    // The clock first, beside the first slot's animation, use and places: what a frame of one
    // animation reads (the slot's `held` comes last, read only on rebinding).
    std::uint64_t clock_ = 0;
    Slot slots_[2];
};

PoseCache::PoseCache() : impl_(std::make_unique<Impl>()) {}
PoseCache::~PoseCache() = default;
PoseCache::PoseCache(PoseCache&&) noexcept = default;
PoseCache& PoseCache::operator=(PoseCache&&) noexcept = default;

// ---------------------------------------------------------------------------------------------------
// TransformMap

std::size_t TransformMap::slotOf(const node::Node* node) const noexcept {
    // Fibonacci hashing of the address; the low bits of an allocation carry no information.
    const auto address = reinterpret_cast<std::uintptr_t>(node);
    const auto hash = static_cast<std::uint64_t>(address >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(hash >> 32) & (slots_.size() - 1);
}

Transform* TransformMap::find(const node::Node& node) noexcept {
    if (slots_.empty()) return nullptr;
    for (std::size_t slot = slotOf(&node);; slot = (slot + 1) & (slots_.size() - 1)) {
        const std::int32_t index = slots_[slot];
        if (index < 0) return nullptr;
        if (keys_[static_cast<std::size_t>(index)] == &node)
            return &entries_[static_cast<std::size_t>(index)].transform;
    }
}

Transform& TransformMap::insert(const node::NodeRef& node, const Transform& transform) {
    const node::Node* key = node.get();
    check(key != nullptr, "TransformMap: no node");
    // At most half the slots in use keeps probe sequences short.
    if ((entries_.size() + 1) * 2 > slots_.size()) growSlots();
    std::size_t slot = slotOf(key);
    while (slots_[slot] >= 0) {
        check(keys_[static_cast<std::size_t>(slots_[slot])] != key, "TransformMap: node already present");
        slot = (slot + 1) & (slots_.size() - 1);
    }
    slots_[slot] = static_cast<std::int32_t>(entries_.size());
    keys_.push_back(key);
    entries_.push_back({node, transform});
    return entries_.back().transform;
}

void TransformMap::growSlots() {
    const std::size_t size = slots_.empty() ? 64 : slots_.size() * 2;
    slots_.assign(size, -1);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        std::size_t slot = slotOf(keys_[i]);
        while (slots_[slot] >= 0) slot = (slot + 1) & (size - 1);
        slots_[slot] = static_cast<std::int32_t>(i);
    }
}

void TransformMap::clear() noexcept {
    entries_.clear();
    keys_.clear();
    std::fill(slots_.begin(), slots_.end(), -1);
}

// ---------------------------------------------------------------------------------------------------
// ---------------------------------------------------------------------------------------------------
// Sampling

std::int32_t getFirstKeyframeIndexAtTime(std::span<const NodeKeyframe<Vec3>> keyframes, float time) noexcept {
    return firstBracket(keyframes, time);
}

std::int32_t getFirstKeyframeIndexAtTime(std::span<const NodeKeyframe<Quat>> keyframes, float time) noexcept {
    return firstBracket(keyframes, time);
}

Vec3 getTranslationAtTime(const NodeAnimation& nodeAnimation, float time) noexcept {
    const node::Node* node = nodeAnimation.node.get();
    return sampleVec3(nodeAnimation.translation, node ? node->translation : Transform{}.translation, time,
                      nullptr);
}

Quat getRotationAtTime(const NodeAnimation& nodeAnimation, float time) noexcept {
    const node::Node* node = nodeAnimation.node.get();
    return sampleQuat(nodeAnimation.rotation, node ? node->rotation : Transform{}.rotation, time, nullptr,
                      nullptr);
}

Vec3 getScalingAtTime(const NodeAnimation& nodeAnimation, float time) noexcept {
    const node::Node* node = nodeAnimation.node.get();
    return sampleVec3(nodeAnimation.scaling, node ? node->scale : Transform{}.scale, time, nullptr);
}

Transform getNodeAnimationTransform(const NodeAnimation& nodeAnimation, float time) noexcept {
    return {getTranslationAtTime(nodeAnimation, time), getRotationAtTime(nodeAnimation, time),
            getScalingAtTime(nodeAnimation, time)};
}

// ---------------------------------------------------------------------------------------------------
// Posing

void applyNodeAnimationDirectly(const NodeAnimation& nodeAnimation, float time) noexcept {
    node::Node* node = nodeAnimation.node.get();
    if (node == nullptr) return;
    poseNode(nodeAnimation, *node, time, nullptr);
}

void applyNodeAnimationBlending(const NodeAnimation& nodeAnimation, TransformMap& map, float alpha,
                                float time) {
    node::Node* node = nodeAnimation.node.get();
    if (node == nullptr) return;
    blendInto(map, nodeAnimation, *node, alpha, sampleNode(nodeAnimation, *node, time));
}

namespace {

/// The place of node animation i in `slot` (null without one), its rotation table first made the
/// track's own: a track replaced since the slot last saw it, or an animation built where another one
/// was, gets the table of its keys.
inline Place* placeOf(PoseCache::Impl::Slot* slot, std::size_t i, const NodeAnimation& nodeAnimation) {
    if (slot == nullptr) return nullptr;
    Place& place = slot->places[i];
    if (place.rotationKeys != nodeAnimation.rotation.get()) slot->rebind(i, nodeAnimation.rotation);
    return &place;
}

/// Node animations handled per round of `pose`.
constexpr std::size_t kRound = 16;

/// The nodes of the first `count` node animations, null for those that no longer exist, all looked up
/// before any is posed: the nodes of a crowd lie scattered in memory, and so their liveness tests and
/// local transforms are fetched together rather than one after another with a node's sampling
/// between them.
inline void gatherNodes(const NodeAnimation* nodeAnimations, std::size_t count, node::Node** nodes) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        node::Node* node = nodeAnimations[i].node.get();
        if (node != nullptr) {
            const auto* matrix = reinterpret_cast<const char*>(&node->localTransform);
            __builtin_prefetch(matrix, 1);
            __builtin_prefetch(matrix + sizeof(math::Mat4) - 1, 1);
        }
        nodes[i] = node;
    }
}

/// Calls `use(nodeAnimation, node, place)` for every node animation whose node still exists, in
/// order, the nodes gathered a round at a time (`place` from `slot`, null without one).
template <class Use>
inline void forEachNode(const std::vector<NodeAnimation>& nodeAnimations, PoseCache::Impl::Slot* slot,
                        Use use) {
    node::Node* nodes[kRound];
    for (std::size_t first = 0; first < nodeAnimations.size(); first += kRound) {
        const std::size_t count = std::min(kRound, nodeAnimations.size() - first);
        gatherNodes(nodeAnimations.data() + first, count, nodes);
        for (std::size_t j = 0; j < count; ++j) {
            if (nodes[j] == nullptr) continue;
            const std::size_t i = first + j;
            use(nodeAnimations[i], *nodes[j], placeOf(slot, i, nodeAnimations[i]));
        }
    }
}

/// `applyAnimation`, with `slot` (when given) holding a place per node animation.
void pose(TransformMap* map, float alpha, const Animation& animation, float time,
          PoseCache::Impl::Slot* slot) {
    if (map == nullptr) {
        forEachNode(animation.nodeAnimations, slot,
                    [time](const NodeAnimation& nodeAnimation, node::Node& node, Place* place) {
                        poseNode(nodeAnimation, node, time, place);
                    });
        return;
    }
    for (TransformMap::Entry& entry : map->entries())
        if (node::Node* node = entry.node.get()) node->isAnimated = false;
    forEachNode(animation.nodeAnimations, slot,
                [map, alpha, time](const NodeAnimation& nodeAnimation, node::Node& node, Place* place) {
                    blendInto(*map, nodeAnimation, node, alpha, sampleNode(nodeAnimation, node, time, place));
                });
    for (TransformMap::Entry& entry : map->entries())
        if (node::Node* node = entry.node.get()) node->isAnimated = true;
}

} // namespace

void applyAnimation(TransformMap* map, float alpha, const Animation& animation, float time) {
    pose(map, alpha, animation, time, nullptr);
}

void applyAnimation(TransformMap* map, float alpha, const Animation& animation, float time,
                    PoseCache& cache) {
    pose(map, alpha, animation, time, &cache.impl_->bind(animation));
}

} // namespace velk::gfx::animation
