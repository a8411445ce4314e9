// Animations as velk_convert writes them: node tracks in milliseconds, placed like the nodes.
//
// velk takes a clip's length from its last keytime and fades only the nodes a clip has tracks for, so
// every node track of the source is written and runs to the source's length: a track ending early
// holds its last value to the end, keys after the end are cut (the track ends on its value there,
// reported), and a track whose keys all agree keeps its first and last key. A clip without node
// tracks (only mesh or morph tracks) is dropped and reported.
//
//     if (auto clip = convertAnimation(input, *scene.mAnimations[a], animationIds))
//         model.animations.push_back(std::move(*clip));
#pragma once

#include "names.h"
#include "scene.h"

#include <optional>

namespace velk::convert {

struct AnimationInput {
    const aiScene& scene;
    const SceneNodes& nodes;
    const Placement& placement;
    Report& report;
};

/// The clip, or none when it has no node track. Raises `ConvertError` for keys that are not finite.
std::optional<g3dj::Animation> convertAnimation(const AnimationInput& input, const aiAnimation& source,
                                                Ids& animationIds);

} // namespace velk::convert
