/*
 * Turns each assimp animation into a velk node animation. Key times become milliseconds, and keys
 * are sorted with repeated times dropped. Values are checked for finiteness and placed like their
 * nodes. convertAnimation reads every node channel through keys, fits each track to the clip's
 * length with fitToLength, and merges a node's translation, rotation and scale tracks into one
 * list of keyframes by time. Dropped tracks, duplicate and cut keys, and the counts of clips, node
 * tracks and keyframes all go into the shared Report.
 */
#include "animations.h"

#include <assimp/anim.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace velk::convert {

namespace {

// Returns (milliseconds, value) pairs sorted by time. Among keys that share a time, the first in
// source order stays, because the sort is stable and std::unique keeps the first of each run. The
// removed count is added to duplicates, which sums over every track. Example at 40 ms per tick:
// ticks 0, 10, 10, 20 become 0, 400, 800 ms with one duplicate.
template <class Key, class Value>
std::vector<std::pair<double, Value>> keys(const Key* source, unsigned count, double msPerTick,
                                           const std::string& what, std::size_t& duplicates,
                                           Value (*convert)(const Key&)) {
    std::vector<std::pair<double, Value>> out;
    out.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        const double time = source[i].mTime * msPerTick;
        if (!std::isfinite(time))
            throw ConvertError(what + ": key " + std::to_string(i) + " has no finite time");
        out.emplace_back(time, convert(source[i]));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto end =
        std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
    duplicates += static_cast<std::size_t>(out.end() - end);
    out.erase(end, out.end());
    return out;
}

g3dj::Vec3 vectorKey(const aiVectorKey& key) { return {key.mValue.x, key.mValue.y, key.mValue.z}; }
// Normalises in double precision. A zero or NaN length yields an all-NaN quaternion, so the
// finiteness check in convertAnimation rejects the key as not a rotation.
g3dj::Quat rotationKey(const aiQuatKey& key) {
    const aiQuaternion& q = key.mValue;
    const double length =
        std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
    if (!(length > 0.0)) return {NAN, NAN, NAN, NAN};
    return {static_cast<float>(q.x / length), static_cast<float>(q.y / length),
            static_cast<float>(q.z / length), static_cast<float>(q.w / length)};
}

template <std::size_t N>
bool finiteArray(const std::array<float, N>& a) {
    return std::all_of(a.begin(), a.end(), [](float x) { return std::isfinite(x); });
}

template <class Value>
using Track = std::vector<std::pair<double, Value>>;

// Component-wise blend in double: t = 0 gives a and t = 1 gives b.
g3dj::Vec3 lerp(const g3dj::Vec3& a, const g3dj::Vec3& b, double t) {
    g3dj::Vec3 out;
    for (std::size_t i = 0; i < 3; ++i) out[i] = static_cast<float>(a[i] + (b[i] - a[i]) * t);
    return out;
}

/// The importer's own spherical interpolation, so that a cut track ends where the importer's does.
g3dj::Quat lerp(const g3dj::Quat& a, const g3dj::Quat& b, double t) {
    // g3dj::Quat stores x, y, z, w, while aiQuaternion's constructor takes w first, hence the
    // reordering in and out.
    aiQuaternion out;
    aiQuaternion::Interpolate(out, aiQuaternion(a[3], a[0], a[1], a[2]), aiQuaternion(b[3], b[0], b[1], b[2]),
                              static_cast<float>(t));
    out.Normalize();
    return {out.x, out.y, out.z, out.w};
}

/// Fits a track to the clip's length: keys after the end are cut and the track ends on its value at
/// the end; a track that stops earlier holds its last value to the end. A track whose keys all agree
/// keeps only its first and last key. Returns how many keys were cut.
template <class Value, class Same>
std::size_t fitToLength(Track<Value>& track, double length, Same same) {
    // A component the source never keyed stays without keys.
    if (track.empty()) return 0;
    std::size_t cut = 0;
    // This finds the first key later than the end. When every key is late, that key's value is
    // taken as is; otherwise it is interpolated with the key before it. Example: keys at 900 ms
    // (0) and 1100 ms (10) with length 1000 give t = 0.5 and an end value of 5.
    const auto after = std::find_if(track.begin(), track.end(), [&](const auto& k) { return k.first > length; });
    if (after != track.end()) {
        Value end = after->second;
        if (after != track.begin()) {
            const auto& before = *(after - 1);
            end = lerp(before.second, after->second, (length - before.first) / (after->first - before.first));
        }
        cut = static_cast<std::size_t>(track.end() - after);
        track.erase(after, track.end());
        // A key already exactly at the end is kept, not doubled.
        if (track.empty() || track.back().first < length) track.emplace_back(length, end);
    }
    // Holds the last value: a last key at 600 ms in a 1000 ms clip gains a copy at 1000 ms. From
    // here every non-empty track ends exactly at length.
    if (track.back().first < length) track.emplace_back(length, track.back().second);
    const bool constant =
        std::all_of(track.begin(), track.end(), [&](const auto& k) { return same(k.second, track.front().second); });
    if (constant && track.size() > 2) track.erase(track.begin() + 1, track.end() - 1);
    return cut;
}

} // namespace

// Keys are placed before they are fitted, so end values are interpolated between placed keys.
std::optional<g3dj::Animation> convertAnimation(const AnimationInput& input, const aiAnimation& source,
                                                Ids& animationIds) {
    Report& report = input.report;
    g3dj::Animation animation;
    animation.id = animationIds.unique(source.mName.C_Str(), "animation");
    const std::string what = "animation " + named(animation.id);
    // A missing, zero, negative or infinite rate falls back to 25 ticks per second. That fallback
    // also scales mDuration below.
    double ticksPerSecond = source.mTicksPerSecond;
    if (!(ticksPerSecond > 0.0) || !std::isfinite(ticksPerSecond)) {
        ticksPerSecond = 25.0;
        report.notes.push_back(what + ": gives no tick rate; read as 25 ticks per second");
    }
    const double msPerTick = 1000.0 / ticksPerSecond;
    if (source.mNumMeshChannels || source.mNumMorphMeshChannels)
        report.dropped.push_back(what + ": " +
                                  plural(source.mNumMeshChannels + source.mNumMorphMeshChannels,
                                         "mesh or morph track", "mesh and morph tracks") +
                                  " (velk animates nodes only)");
    std::size_t duplicates = 0, cut = 0;
    std::set<const aiNode*> animatedNodes;
    struct Channel {
        const aiNode* node;
        Track<g3dj::Vec3> translations;
        Track<g3dj::Quat> rotations;
        Track<g3dj::Vec3> scales;
    };
    std::vector<Channel> channels;
    double lastKey = 0.0;
    for (unsigned c = 0; c < source.mNumChannels; ++c) {
        const aiNodeAnim& channel = *source.mChannels[c];
        const aiNode* node = input.scene.mRootNode->FindNode(channel.mNodeName);
        const std::string track = what + ", track of " + named(channel.mNodeName.C_Str());
        if (!node) {
            report.dropped.push_back(track + ": names no node");
            continue;
        }
        // Only the first track naming a node is kept.
        if (!animatedNodes.insert(node).second) {
            report.dropped.push_back(track + ": a second track of the same node");
            continue;
        }
        Channel out{node,
                    keys(channel.mPositionKeys, channel.mNumPositionKeys, msPerTick, track, duplicates, vectorKey),
                    keys(channel.mRotationKeys, channel.mNumRotationKeys, msPerTick, track, duplicates, rotationKey),
                    keys(channel.mScalingKeys, channel.mNumScalingKeys, msPerTick, track, duplicates, vectorKey)};
        // A non-finite value fails the whole conversion rather than dropping the track.
        for (const auto& [time, value] : out.translations)
            if (!finiteArray(value)) throw ConvertError(track + ": a translation key is not a finite number");
        for (const auto& [time, value] : out.rotations)
            if (!finiteArray(value))
                throw ConvertError(track + ": a rotation key is not a rotation (zero or not finite)");
        for (const auto& [time, value] : out.scales)
            if (!finiteArray(value)) throw ConvertError(track + ": a scaling key is not a finite number");
        // Translations and rotations pass through the same placement as the nodes, told whether
        // this is the root node; scales are written as read. The callable builds a label such as
        // ": the translation key at 400 ms".
        const bool root = node == input.nodes.root;
        for (auto& [time, value] : out.translations)
            value = input.placement.translation(value, root, [&, at = time] {
                char text[48];
                std::snprintf(text, sizeof text, ": the translation key at %g ms", at);
                return track + text;
            });
        for (auto& [time, value] : out.rotations) value = input.placement.rotation(value, root);
        // Tracks are already sorted, so each back is its latest key. lastKey starts at 0 and
        // serves as the fallback length.
        for (const auto* keys : {&out.translations, &out.scales})
            if (!keys->empty()) lastKey = std::max(lastKey, keys->back().first);
        if (!out.rotations.empty()) lastKey = std::max(lastKey, out.rotations.back().first);
        // A keyless track is dropped, but its node stays in animatedNodes, so any later track of
        // that node is dropped too.
        if (out.translations.empty() && out.rotations.empty() && out.scales.empty()) {
            report.dropped.push_back(track + ": no keys");
            continue;
        }
        channels.push_back(std::move(out));
    }
    if (duplicates)
        report.dropped.push_back(what + ": " + plural(duplicates, "key", "keys") +
                                  " at the time of an earlier key");
    if (channels.empty()) {
        report.dropped.push_back(what + ": no node tracks");
        return std::nullopt;
    }
    // velk takes a clip's length from its last keytime: every track runs to the source's length.
    double length = source.mDuration * msPerTick;
    // Only a negative or non-finite duration gives way to the latest key. A finite duration
    // shorter than the keys cuts them in fitToLength.
    if (!std::isfinite(length) || length < 0.0) {
        report.notes.push_back(what + ": gives no length; it ends at its last key");
        length = lastKey;
    }
    const auto sameVector = [](const g3dj::Vec3& a, const g3dj::Vec3& b) { return nearlyEqual(a, b); };
    for (Channel& channel : channels) {
        cut += fitToLength(channel.translations, length, sameVector);
        cut += fitToLength(channel.rotations, length, sameRotation);
        cut += fitToLength(channel.scales, length, sameVector);
        // One keyframe per distinct time, carrying the components keyed at that time.
        const auto& translations = channel.translations;
        const auto& rotations = channel.rotations;
        const auto& scales = channel.scales;
        g3dj::NodeAnimation nodeAnimation;
        nodeAnimation.nodeId = input.nodes.id.at(channel.node);
        std::size_t t = 0, r = 0, s = 0;
        // Three-way merge by time. Each pass takes the earliest pending time, and every track
        // whose next key has exactly that time adds its value and advances, so each pass moves at
        // least one index. Example: translations at 0, 500, 1000 and rotations at 0, 1000 give
        // keyframes at 0 (T, R), 500 (T) and 1000 (T, R).
        while (t < translations.size() || r < rotations.size() || s < scales.size()) {
            double time = INFINITY;
            if (t < translations.size()) time = std::min(time, translations[t].first);
            if (r < rotations.size()) time = std::min(time, rotations[r].first);
            if (s < scales.size()) time = std::min(time, scales[s].first);
            g3dj::Keyframe keyframe;
            keyframe.keytime = time;
            if (t < translations.size() && translations[t].first == time)
                keyframe.translation = translations[t++].second;
            if (r < rotations.size() && rotations[r].first == time) keyframe.rotation = rotations[r++].second;
            if (s < scales.size() && scales[s].first == time) keyframe.scale = scales[s++].second;
            nodeAnimation.keyframes.push_back(keyframe);
        }
        report.keyframes += nodeAnimation.keyframes.size();
        animation.nodeAnimations.push_back(std::move(nodeAnimation));
    }
    if (cut) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f s", length / 1000.0);
        report.notes.push_back(what + ": " + plural(cut, "key", "keys") + " after its end (" + seconds +
                                ") cut; its tracks end on their values there");
    }
    // The fitted length in milliseconds, printed for each clip in the summary.
    report.animationIds.emplace_back(animation.id, length);
    report.nodeAnimations += animation.nodeAnimations.size();
    ++report.animations;
    return animation;
}

} // namespace velk::convert
