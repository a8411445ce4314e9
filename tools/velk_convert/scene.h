// The scene's nodes as velk_convert writes them: unique ids, rest transforms as translation, rotation
// and scale, the node that draws each mesh, and where the whole model is placed (its up axis and
// scale).
//
// Placement: velk's up axis is +Y. A source that stands on +Z (Blender, STL, many CAD exports) is
// turned by -90 degrees about X, (x, y, z) -> (x, z, -y), at the root node, so that its front (-Y)
// faces +Z; nothing below the root changes. A scale factor multiplies every length of the model: node
// translations, vertex positions, bind pose translations and translation keys (rotations and node
// scales stay as they are), so that the written numbers are in the units asked for. Without
// `--scale`, a source that declares its unit (an FBX file's unit scale) is written in metres; a unit
// the importer already applies as the root node's scale (Collada's) is only reported, never applied
// a second time. A scaled length beyond the range of a 32-bit float fails the conversion.
//
//     const Placement placement = placementOf(scene, options, report);
//     const SceneNodes nodes = readNodes(scene, placement, report);
//     g3dj::Node root = writeNodes(*scene.mRootNode, nodes, partsOfMesh);
#pragma once

#include "convert.h"
#include "g3dj.h"

#include <assimp/scene.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velk::convert {

using DMat = aiMatrix4x4t<double>;

DMat toDouble(const aiMatrix4x4& m);
bool finite(const DMat& m);
bool finite(const aiVector3D& v);

struct Trs {
    g3dj::Vec3 translation{0.0f, 0.0f, 0.0f};
    g3dj::Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    g3dj::Vec3 scale{1.0f, 1.0f, 1.0f};
    bool exact = true; ///< translation x rotation x scale gives the matrix back (no shear)
};

/// The translation, rotation and scale of an affine matrix; `exact` is false when the matrix holds a
/// shear or a projection that these three cannot express.
Trs decompose(const DMat& m);

/// Equal within a millionth of the larger magnitude (at least 1).
bool nearlyEqual(float a, float b);
template <std::size_t N>
bool nearlyEqual(const std::array<float, N>& a, const std::array<float, N>& b) {
    for (std::size_t i = 0; i < N; ++i)
        if (!nearlyEqual(a[i], b[i])) return false;
    return true;
}
/// The same rotation: q and -q turn alike.
bool sameRotation(const g3dj::Quat& a, const g3dj::Quat& b);

/// The node's transform relative to the root in the scene's rest pose, as the source has it.
DMat globalTransform(const aiNode* node);

/// The unit a source declares, as the importer reports it.
struct SourceUnit {
    double metres = 1.0;        ///< the length of one of the source's units in metres
    bool appliedAtRoot = false; ///< the importer already scales the scene's root node by it (Collada)
};

/// The unit `scene` declares: an FBX file's unit scale, or the unit a Collada file declares (which
/// the importer applies as the root node's scale). None when the importer reports none.
std::optional<SourceUnit> declaredUnit(const aiScene& scene);

/// A unit's name: "centimetres", "inches", ..., or "units of 5 m".
std::string unitName(double metres);

/// Where the model is placed: its up axis turned to velk's +Y, its lengths scaled.
struct Placement {
    UpAxis up = UpAxis::Y;
    std::string upSource; ///< why: "as stored", "declared by the source", "--up-axis"
    double scale = 1.0;
    bool scaleAsked = false;         ///< the scale is `--scale`'s, not the source unit's
    std::optional<SourceUnit> unit;  ///< the unit the source declares

    /// A node's rest transform (`root`: the scene's root node, which carries the turn). `where()`
    /// names the node in the message of a translation that overflows when scaled.
    template <class Where>
    Trs node(Trs trs, bool root, Where&& where) const {
        trs.translation = translation(trs.translation, root, where);
        trs.rotation = rotation(trs.rotation, root);
        return trs;
    }
    template <class Where>
    g3dj::Vec3 translation(const g3dj::Vec3& t, bool root, Where&& where) const {
        const g3dj::Vec3 scaled = length(t, where);
        if (!root || up == UpAxis::Y) return scaled;
        return {scaled[0], scaled[2], -scaled[1]}; // (x, y, z) -> (x, z, -y)
    }
    g3dj::Quat rotation(const g3dj::Quat& q, bool root) const;
    /// A length of the model: a vertex position, a bind pose translation. Raises `ConvertError`
    /// beginning with `where()` when a component, scaled, lies beyond the range of a 32-bit float.
    template <class Where>
    g3dj::Vec3 length(const g3dj::Vec3& v, Where&& where) const {
        if (scale == 1.0) return v;
        g3dj::Vec3 out;
        for (std::size_t i = 0; i < 3; ++i) {
            const double scaled = static_cast<double>(v[i]) * scale;
            if (!(std::abs(scaled) <= static_cast<double>(std::numeric_limits<float>::max())))
                throw ConvertError(where() + ": " + overflow(v[i]));
            out[i] = static_cast<float>(scaled);
        }
        return out;
    }
    /// Why `value` cannot be written scaled: the value, the scale and where the scale comes from.
    std::string overflow(double value) const;
};

/// The placement `options` ask for; without `--up-axis`, the up axis the source declares (when the
/// importer reports one that can be turned to +Y) or the axes as stored.
Placement placementOf(const aiScene& scene, const Options& options, Report& report);

struct SceneNodes {
    std::unordered_map<const aiNode*, std::string> id;
    std::unordered_map<const aiNode*, Trs> rest;  ///< placed
    std::vector<const aiNode*> meshUser;          ///< first node drawing each source mesh, or null
    const aiNode* root = nullptr;
};

/// Ids (unique, renames reported), placed rest transforms and mesh users of every node. Raises
/// `ConvertError` for a transform that is not finite or a node naming a mesh that does not exist.
SceneNodes readNodes(const aiScene& scene, const Placement& placement, Report& report);

/// The node tree from `root`, each node drawing the parts `partsOfMesh[m]` of each source mesh m
/// it names.
g3dj::Node writeNodes(const aiNode& root, const SceneNodes& nodes,
                      const std::vector<std::vector<g3dj::NodePart>>& partsOfMesh, Report& report);

} // namespace velk::convert
