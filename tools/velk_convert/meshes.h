// Meshes as velk_convert writes them: each source mesh's triangles with their vertex attributes and
// bone weights, cut into parts that keep the bone and vertex limits, then packed into shared vertex
// arrays.
//
// - Vertices carry POSITION, NORMAL, TEXCOORD0 (as (u, 1 - v): velk samples a picture's top row at
//   v = 0, the importer puts v = 0 at the bottom; `-f` keeps v) and COLOR when the source has them,
//   and BLENDWEIGHT0..n-1 (bone index as a float, weight) for skinned meshes, each vertex keeping its
//   largest `maxWeights` weights, renormalised.
// - Normals that cannot light (all zero, or mostly facing away from their triangles' winding) are
//   replaced by smooth normals made from the winding.
// - A skinned mesh is cut into parts of at most `maxBones` bones, every mesh at `maxVertices`
//   vertices; meshes of one vertex layout share a vertex array until it is full.
//
//     std::vector<Chunk> chunks = convertMesh(input, m, partIds);
//     std::vector<g3dj::Mesh> meshes = packMeshes(chunksOfEveryMesh, options, partsOfMesh, report);
#pragma once

#include "names.h"
#include "scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velk::convert {

/// One part of a converted mesh: its own vertices (bone indices local to its bone list) and triangles.
struct Chunk {
    std::string partId;
    std::string layout; ///< the attribute names joined: chunks of one layout share a mesh
    std::vector<std::string> attributes;
    int vertexFloats = 0;
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices; ///< local to the chunk
    bool skinned = false;
    std::vector<g3dj::Bone> bones;
};

/// What converting a mesh reads.
struct MeshInput {
    const aiScene& scene;
    const SceneNodes& nodes;
    const Options& options;
    const Placement& placement;
    Report& report;
};

/// The parts of source mesh `index` (none when it is not drawn or has no triangles; what is left out
/// is reported). Raises `ConvertError` for data that cannot be written (positions, coordinates or
/// colours that are not finite, indices out of range, bones without a bind pose).
std::vector<Chunk> convertMesh(const MeshInput& input, unsigned index, Ids& partIds);

/// The part of a mesh as a node draws it: its id and, when skinned, its bones.
struct WrittenPart {
    std::string id;
    bool skinned = false;
    std::vector<g3dj::Bone> bones;
};

/// Packs every mesh's chunks into meshes of one layout each, at most `maxVertices` vertices per mesh.
/// `partsOfMesh[m]` receives the parts of source mesh m.
std::vector<g3dj::Mesh> packMeshes(std::vector<std::vector<Chunk>>& chunks, const Options& options,
                                   std::vector<std::vector<WrittenPart>>& partsOfMesh, Report& report);

} // namespace velk::convert
