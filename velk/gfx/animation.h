// Node animation data of a model (module velk.gfx.animation): an `Animation` is a named set of
// keyframe tracks, one `NodeAnimation` per animated node, each with a translation, a rotation and a
// scaling track. The records are filled by their builders (the model and the model instance) and never
// change afterwards, which lets a model and its instances share the very same tracks.
#pragma once

#include "velk/math.h"

#include <memory>
#include <string>
#include <vector>

namespace velk::gfx::node {
class Node;
}

namespace velk::gfx::animation {

/// One key of a track: time in seconds and the value at that time.
template <class T>
struct NodeKeyframe {
    float keytime = 0.0f;
    T value{}; ///< all components 0 (for a `Quat` that is (0, 0, 0, 0), not the identity)
};

/// A keyframe track in ascending keytime order. Immutable once built, so it can be shared.
template <class T>
using Track = std::shared_ptr<const std::vector<NodeKeyframe<T>>>;

/// The empty track every new node animation starts with (one shared, immutable list per value type).
template <class T>
const Track<T>& emptyTrack() {
    static const Track<T> empty = std::make_shared<const std::vector<NodeKeyframe<T>>>();
    return empty;
}

/// The tracks of one animated node.
struct NodeAnimation {
    /// The animated node, in the tree that owns the animation; not kept alive by this record.
    std::weak_ptr<node::Node> node;
    Track<math::Vec3> translation = emptyTrack<math::Vec3>();
    Track<math::Quat> rotation = emptyTrack<math::Quat>();
    Track<math::Vec3> scaling = emptyTrack<math::Vec3>();
};

/// A named animation.
struct Animation {
    std::string id;
    float duration = 0.0f; ///< seconds: the largest keytime of its tracks
    std::vector<NodeAnimation> nodeAnimations;
};

} // namespace velk::gfx::animation
