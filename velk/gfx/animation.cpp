#include "velk/gfx/animation.h"

#include "velk/error.h"

#include <algorithm>
#include <cmath>

namespace velk::gfx::animation {
namespace {

using math::Quat;
using math::Vec3;

/// Blend weights above this store the sample as it is (the float nearest 0.99999).
constexpr float kStoreWeight = 0.99999f;

// ---------------------------------------------------------------------------------------------------
// Rotation interpolation between two keyframes.
//
// `Quat::slerp` takes the inverse cosine and three sines in double precision from float arguments and
// rounds each result to float. The samplers do the same arithmetic with two short double-precision
// approximations in place of the library calls: both are accurate to a few units in the last place
// of a double, far below half a float unit, so every rounded result matches the library's. They hold
// on the ranges the samplers reach (cosine in [0, 1), angles in [0, pi/2]); anything else goes to
// `Quat::slerp` itself.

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

/// Sine of x in [0, pi/2] by its Taylor series through x^21 (the next term is below 2e-18).
inline double sinQuadrant(double x) noexcept {
    // 1 / n! for n = 21, 19, ..., 3, with alternating signs, for Horner's scheme in x^2.
    static constexpr double kTerms[] = {1.0 / 51090942171709440000.0,
                                        -1.0 / 121645100408832000.0,
                                        1.0 / 355687428096000.0,
                                        -1.0 / 1307674368000.0,
                                        1.0 / 6227020800.0,
                                        -1.0 / 39916800.0,
                                        1.0 / 362880.0,
                                        -1.0 / 5040.0,
                                        1.0 / 120.0,
                                        -1.0 / 6.0};
    const double x2 = x * x;
    double p = 0.0;
    for (const double term : kTerms)
        p = p * x2 + term;
    return x + (x * x2) * p;
}

inline float sinRounded(float x) noexcept { return static_cast<float>(sinQuadrant(x)); }

/// `Quat::slerp(start, end, alpha)` for alpha in [0, 1].
inline Quat slerpKeys(const Quat& start, const Quat& end, float alpha) noexcept {
    float d = ((start.x * end.x + start.y * end.y) + start.z * end.z) + start.w * end.w;
    const bool negate = d < 0.0f;
    if (negate) d = -d;
    float w0, w1;
    if (d > 0.999999f) {
        w0 = 1.0f - alpha;
        w1 = alpha;
    } else if (d >= 0.0f) {
        const float theta = static_cast<float>(acosUnit(d));
        const float k = 1.0f / sinRounded(theta);
        w0 = sinRounded((1.0f - alpha) * theta) * k;
        w1 = sinRounded(alpha * theta) * k;
    } else {
        return Quat::slerp(start, end, alpha); // NaN
    }
    if (negate) w1 = -w1;
    return {start.x * w0 + end.x * w1, start.y * w0 + end.y * w1, start.z * w0 + end.z * w1,
            start.w * w0 + end.w * w1};
}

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

Vec3 mix(const Vec3& a, const Vec3& b, float t) noexcept { return Vec3::lerp(a, b, t); }
Quat mix(const Quat& a, const Quat& b, float t) noexcept { return slerpKeys(a, b, t); }

/// The value of `track` at `time`, or `own` for an empty track.
template <class T>
inline T sampleTrack(const Track<T>& track, const T& own, float time) noexcept {
    const std::vector<NodeKeyframe<T>>* list = track.get();
    if (list == nullptr || list->empty()) return own;
    const NodeKeyframe<T>* keys = list->data();
    const std::size_t n = list->size();
    if (n == 1 || !(time >= keys[0].keytime)) return keys[0].value; // also a NaN time
    if (time > keys[n - 1].keytime) return keys[n - 1].value;
    const std::size_t i = firstPairIndex(keys, n, time);
    const NodeKeyframe<T>& k0 = keys[i];
    const NodeKeyframe<T>& k1 = keys[i + 1];
    const float span = k1.keytime - k0.keytime;
    if (!(span > 0.0f)) return k1.value; // equal keytimes: the later key
    // In [0, 1] on an ascending track; the clamp keeps a track out of order (or with keytimes that
    // are not finite) between its keys, NaN going to 0.
    const float t = (time - k0.keytime) / span;
    return mix(k0.value, k1.value, t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f);
}

/// The transform of `nodeAnimation` at `time`, empty tracks taking the values of `own`.
inline Transform sampleNode(const NodeAnimation& nodeAnimation, const node::Node& own, float time) noexcept {
    Transform transform;
    transform.translation = sampleTrack(nodeAnimation.translation, own.translation, time);
    transform.rotation = sampleTrack(nodeAnimation.rotation, own.rotation, time);
    transform.scale = sampleTrack(nodeAnimation.scaling, own.scale, time);
    return transform;
}

template <class T>
std::int32_t firstBracket(std::span<const NodeKeyframe<T>> keyframes, float time) noexcept {
    for (std::size_t i = 0; i + 1 < keyframes.size(); ++i)
        if (keyframes[i].keytime <= time && time <= keyframes[i + 1].keytime)
            return static_cast<std::int32_t>(i);
    return 0;
}

} // namespace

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
        while (slots_[slot] >= 0)
            slot = (slot + 1) & (size - 1);
        slots_[slot] = static_cast<std::int32_t>(i);
    }
}

void TransformMap::clear() noexcept {
    entries_.clear();
    keys_.clear();
    std::fill(slots_.begin(), slots_.end(), -1);
}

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
    return sampleTrack(nodeAnimation.translation, node ? node->translation : Transform{}.translation, time);
}

Quat getRotationAtTime(const NodeAnimation& nodeAnimation, float time) noexcept {
    const node::Node* node = nodeAnimation.node.get();
    return sampleTrack(nodeAnimation.rotation, node ? node->rotation : Transform{}.rotation, time);
}

Vec3 getScalingAtTime(const NodeAnimation& nodeAnimation, float time) noexcept {
    const node::Node* node = nodeAnimation.node.get();
    return sampleTrack(nodeAnimation.scaling, node ? node->scale : Transform{}.scale, time);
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
    node->isAnimated = true;
    sampleNode(nodeAnimation, *node, time).toMatrix4(node->localTransform);
}

void applyNodeAnimationBlending(const NodeAnimation& nodeAnimation, TransformMap& map, float alpha,
                                float time) {
    node::Node* node = nodeAnimation.node.get();
    if (node == nullptr) return;
    node->isAnimated = true;
    const Transform sample = sampleNode(nodeAnimation, *node, time);
    if (Transform* entry = map.find(*node)) {
        if (alpha > kStoreWeight)
            *entry = sample;
        else
            entry->lerpTransform(sample, alpha);
    } else if (alpha > kStoreWeight) {
        map.insert(nodeAnimation.node, sample);
    } else {
        map.insert(nodeAnimation.node, Transform{node->translation, node->rotation, node->scale})
            .lerpTransform(sample, alpha);
    }
}

void applyAnimation(TransformMap* map, float alpha, const Animation& animation, float time) {
    if (map == nullptr) {
        for (const NodeAnimation& nodeAnimation : animation.nodeAnimations) {
            node::Node* node = nodeAnimation.node.get();
            if (node == nullptr) continue;
            node->isAnimated = true;
            sampleNode(nodeAnimation, *node, time).toMatrix4(node->localTransform);
        }
        return;
    }
    for (TransformMap::Entry& entry : map->entries())
        if (node::Node* node = entry.node.get()) node->isAnimated = false;
    for (const NodeAnimation& nodeAnimation : animation.nodeAnimations)
        applyNodeAnimationBlending(nodeAnimation, *map, alpha, time);
    for (TransformMap::Entry& entry : map->entries())
        if (node::Node* node = entry.node.get()) node->isAnimated = true;
}

} // namespace velk::gfx::animation
