#include "velk/gfx/animation.h"

#include "velk/error.h"

#include <algorithm>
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

// ---------------------------------------------------------------------------------------------------
// Rotation interpolation between two keyframes.
//
// `Quat::slerp` takes the inverse cosine and three sines in double precision from float arguments and
// rounds each result to float. The samplers do the same arithmetic with short double-precision
// approximations in place of the library calls: both are accurate to a few units in the last place of
// a double, far below half a float unit, and every float they can be given on their ranges (cosines
// in [0, 1), angles in [0, pi/2]) rounds to the library's result. Anything outside those ranges goes
// to `Quat::slerp` itself.
//
// The angle between two keys and its inverse sine depend on the pair alone; a `Segment` holds them,
// and a `SegmentTable` those of every pair of one rotation key list, made once per list.

// Coefficients of the rational approximation asin(x) = x + x * R(x^2) on [0, 0.5].
constexpr double kPiOver2High = 1.57079632679489655800e+00;
constexpr double kPiOver2Low = 6.12323399573676603587e-17;
constexpr double kP0 = 1.66666666666666657415e-01, kP1 = -3.25565818622400915405e-01,
                 kP2 = 2.01212532134862925881e-01, kP3 = -4.00555345006794114027e-02,
                 kP4 = 7.91534994289814532176e-04, kP5 = 3.47933107596021167570e-05;
constexpr double kQ1 = -2.40339491173441421878e+00, kQ2 = 2.02094576023350569471e+00,
                 kQ3 = -6.88283971605453293030e-01, kQ4 = 7.70381505559019352791e-02;

inline double asinRatio(double z) noexcept {
    const double p = z * (kP0 + z * (kP1 + z * (kP2 + z * (kP3 + z * (kP4 + z * kP5)))));
    const double q = 1.0 + z * (kQ1 + z * (kQ2 + z * (kQ3 + z * kQ4)));
    return p / q;
}

/// Inverse cosine of d in [0, 1).
inline double acosUnit(double d) noexcept {
    if (d <= 0.5) return kPiOver2High - (d - (kPiOver2Low - d * asinRatio(d * d)));
    const double z = (1.0 - d) * 0.5; // exact for d in (0.5, 1)
    const double s = std::sqrt(z);
    return 2.0 * (s + s * asinRatio(z));
}

/// Two doubles in one SSE register (GCC and Clang vector extension), lane-wise IEEE arithmetic.
typedef double D2 __attribute__((vector_size(16)));

/// Sines of both lanes, each in [0, pi/2], by the Taylor series through x^21 (the next term is below
/// 2e-18), its polynomial in x^2 evaluated in a shallow tree so the two lanes finish quickly.
inline D2 sinQuadrant(D2 x) noexcept {
    // (-1)^(k+1) / (2k + 3)! for k = 0 .. 9.
    constexpr double c0 = -1.0 / 6.0, c1 = 1.0 / 120.0, c2 = -1.0 / 5040.0, c3 = 1.0 / 362880.0,
                     c4 = -1.0 / 39916800.0, c5 = 1.0 / 6227020800.0, c6 = -1.0 / 1307674368000.0,
                     c7 = 1.0 / 355687428096000.0, c8 = -1.0 / 121645100408832000.0,
                     c9 = 1.0 / 51090942171709440000.0;
    const D2 y = x * x;
    const D2 y2 = y * y, y4 = y2 * y2, y8 = y4 * y4;
    const D2 p01 = c0 + c1 * y, p23 = c2 + c3 * y, p45 = c4 + c5 * y, p67 = c6 + c7 * y, p89 = c8 + c9 * y;
    const D2 p = ((p01 + y2 * p23) + y4 * (p45 + y2 * p67)) + y8 * p89;
    return x + (x * y) * p;
}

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
            s.theta = static_cast<float>(acosUnit(d));
            s.k = 1.0f / static_cast<float>(sinQuadrant(D2{s.theta, s.theta})[0]);
        } else {
            s.kind = kLibrary; // NaN
        }
        return s;
    }

    /// `Quat::slerp(start, end, alpha)` for the keys this segment was made from, alpha in [0, 1].
    Quat blend(const Quat& start, const Quat& end, float alpha) const noexcept {
        float w0, w1;
        if (kind == kLinear) {
            w0 = 1.0f - alpha;
            w1 = alpha;
        } else if (kind == kSpherical) {
            const D2 s = sinQuadrant(D2{(1.0f - alpha) * theta, alpha * theta});
            w0 = static_cast<float>(s[0]) * k;
            w1 = static_cast<float>(s[1]) * k;
        } else {
            return Quat::slerp(start, end, alpha);
        }
        if (negate) w1 = -w1;
        return {start.x * w0 + end.x * w1, start.y * w0 + end.y * w1, start.z * w0 + end.z * w1,
                start.w * w0 + end.w * w1};
    }
};

// ---------------------------------------------------------------------------------------------------
// Track sampling.

/// Index i of the first pair whose upper keytime is at least `time`, for a track of n >= 2 keys with
/// keys[0].keytime <= time <= keys[n - 1].keytime. On an ascending track this is the first pair that
/// brackets the time. A branch-free lower bound over keys[1 .. n - 1].
template <class T>
inline std::size_t firstPairIndex(const NodeKeyframe<T>* keys, std::size_t n, float time) noexcept {
    const NodeKeyframe<T>* base = keys + 1;
    std::size_t length = n - 1;
    while (length > 1) {
        const std::size_t half = length / 2;
        base = base[half].keytime < time ? base + half : base;
        length -= half;
    }
    return static_cast<std::size_t>(base - keys) - 1 + (base->keytime < time ? 1 : 0);
}

/// Where `time` falls on a track of n >= 1 keys. Answers true with the pair index i and the factor t
/// in [0, 1] when the value lies between keys i and i + 1; false with the index of the key whose value
/// holds (before the first key or at a NaN time, after the last key, at equal keytimes). `cursor`, when
/// given, is the pair found last time: it is tried first (and its successor), and updated.
template <class T>
inline bool locate(const NodeKeyframe<T>* keys, std::size_t n, float time, std::uint32_t* cursor,
                   std::size_t& i, float& t) noexcept {
    if (n == 1 || !(time >= keys[0].keytime)) {
        i = 0;
        return false;
    }
    if (time > keys[n - 1].keytime) {
        i = n - 1;
        return false;
    }
    std::size_t c;
    if (cursor != nullptr) {
        // On an ascending track pair c is the first one that brackets the time exactly when its upper
        // key is not before the time and its lower key is (or c is 0).
        c = *cursor;
        if (!(c + 1 < n && keys[c + 1].keytime >= time && (c == 0 || keys[c].keytime < time))) {
            ++c;
            if (!(c + 1 < n && keys[c + 1].keytime >= time && keys[c].keytime < time))
                c = firstPairIndex(keys, n, time);
        }
        *cursor = static_cast<std::uint32_t>(c);
    } else {
        c = firstPairIndex(keys, n, time);
    }
    const float span = keys[c + 1].keytime - keys[c].keytime;
    if (!(span > 0.0f)) { // equal keytimes: the later key
        i = c + 1;
        return false;
    }
    // In [0, 1] on an ascending track; the clamp keeps a track out of order (or with keytimes that are
    // not finite) between its keys, NaN going to 0.
    const float f = (time - keys[c].keytime) / span;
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
    if (!locate(keys, list->size(), time, cursor, i, t)) return keys[i].value;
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
    if (!locate(keys, list->size(), time, cursor, i, t)) return keys[i].value;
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
    if (rotation_ != nullptr && rotation_->size() > 1) {
        auto table = SegmentTables::process().of(rotation_);
        segments_ = table->data();
        table_ = std::move(table);
    }
}

void NodeAnimationSampler::sample(float time, Cursor& cursor, const Transform& rest,
                                  math::Mat4& out) const noexcept {
    sampleInto(translation_, rotation_, scaling_, rest.translation, rest.rotation, rest.scale, time, &cursor,
               static_cast<const Segment*>(segments_), out);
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
