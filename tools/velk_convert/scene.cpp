/*
 * Turns the importer's scene into velk's node tree and works out where the whole model is placed.
 * Matrices are widened to double and split into translation, rotation and scale, with a check of
 * whether the three give the matrix back. Scene metadata (unit scale, source format, up axis) and
 * the options are combined into a `Placement`. `readNodes` walks the tree twice, first giving each
 * node its id and placed rest transform and then recording each mesh's first user. `writeNodes`
 * then builds the g3dj nodes, looking both maps up with `at`, so it must follow `readNodes` on the
 * same scene.
 */
#include "scene.h"

#include "names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velk::convert {

DMat toDouble(const aiMatrix4x4& m) {
    // The importer's matrix fields run row by row, a1 to d4, the same order the double constructor
    // takes, so each element keeps its place.
    return DMat(m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4, m.d1, m.d2, m.d3,
                m.d4);
}

bool finite(const DMat& m) {
    // The bottom row is checked too, so a NaN anywhere, projective part included, fails the node.
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c)
            if (!std::isfinite(m[r][c])) return false;
    return true;
}

bool finite(const aiVector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Trs decompose(const DMat& m) {
    aiVector3t<double> scaling, position;
    aiQuaterniont<double> rotation;
    // The importer's quaternion need not be of unit length; it is normalized here before the
    // narrowing to float.
    m.Decompose(scaling, rotation, position);
    const double length = std::sqrt(rotation.x * rotation.x + rotation.y * rotation.y +
                                    rotation.z * rotation.z + rotation.w * rotation.w);
    if (length > 0.0)
        rotation = aiQuaterniont<double>(rotation.w / length, rotation.x / length, rotation.y / length,
                                         rotation.z / length);
    Trs trs;
    trs.translation = {static_cast<float>(position.x), static_cast<float>(position.y),
                       static_cast<float>(position.z)};
    trs.rotation = {static_cast<float>(rotation.x), static_cast<float>(rotation.y),
                    static_cast<float>(rotation.z), static_cast<float>(rotation.w)};
    trs.scale = {static_cast<float>(scaling.x), static_cast<float>(scaling.y), static_cast<float>(scaling.z)};
    // Written as a negation so that a NaN length, like a zero one, falls back to the identity
    // rotation and is marked inexact.
    if (!(length > 0.0)) {
        trs.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
        trs.exact = false;
        return trs;
    }
    // translation x rotation x scale: the rotation's columns scaled, the translation beside them.
    const aiMatrix3x3t<double> r = rotation.GetMatrix();
    // A default `DMat` is the identity, so the bottom row of `back` stays (0, 0, 0, 1); a matrix
    // with a projective bottom row then differs there and is reported inexact.
    DMat back;
    for (unsigned row = 0; row < 3; ++row) {
        back[row][0] = r[row][0] * scaling.x;
        back[row][1] = r[row][1] * scaling.y;
        back[row][2] = r[row][2] * scaling.z;
        back[row][3] = position[row];
    }
    // `size` starts at 1, so the tolerance is at least 1e-4 absolute; with a largest entry of 200
    // it is 0.02.
    double size = 1.0, error = 0.0;
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c) {
            size = std::max(size, std::abs(m[r][c]));
            error = std::max(error, std::abs(m[r][c] - back[r][c]));
        }
    trs.exact = error <= 1e-4 * size;
    return trs;
}

bool nearlyEqual(float a, float b) {
    // Example: 1000 and 1000.0005 differ by 0.0005, within 1e-6 × 1000 = 0.001, so they count as
    // equal.
    return std::abs(a - b) <= 1e-6f * std::max({1.0f, std::abs(a), std::abs(b)});
}

bool sameRotation(const g3dj::Quat& a, const g3dj::Quat& b) {
    return nearlyEqual(a, b) || nearlyEqual(a, g3dj::Quat{-b[0], -b[1], -b[2], -b[3]});
}

DMat globalTransform(const aiNode* node) {
    DMat global;
    // Each parent is multiplied on the left while climbing, giving root × … × parent × node, the
    // root's own transformation included.
    for (; node; node = node->mParent) global = toDouble(node->mTransformation) * global;
    return global;
}

// ---------------------------------------------------------------------------------------------------
// Placement

std::string Placement::overflow(double value) const {
    // Output longer than the buffer is cut short by `snprintf` rather than overflowing.
    char text[160];
    std::snprintf(text, sizeof text, "%g times %s %g is %g, beyond the largest number a .g3dj file holds (%g)",
                  value, scaleAsked ? "--scale" : "the source's unit scale", scale, value * scale,
                  static_cast<double>(std::numeric_limits<float>::max()));
    return text;
}

g3dj::Quat Placement::rotation(const g3dj::Quat& q, bool root) const {
    // Only the root carries the turn; every node below inherits it through the root.
    if (!root || up == UpAxis::Y) return q;
    // -90 degrees about X, then q: r x q with r = (-sqrt(1/2), 0, 0, sqrt(1/2)).
    const double h = std::sqrt(0.5), rx = -h, rw = h;
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // The product r × q, where r has only x and w parts. Example: the identity q = (0, 0, 0, 1)
    // gives (−0.7071, 0, 0, 0.7071), the turn itself.
    const double ox = rw * x + rx * w, oy = rw * y - rx * z, oz = rw * z + rx * y, ow = rw * w - rx * x;
    // The result is renormalized in double before narrowing, so rounding in the product does not
    // leave a non-unit quaternion.
    const double n = std::sqrt(ox * ox + oy * oy + oz * oz + ow * ow);
    return {static_cast<float>(ox / n), static_cast<float>(oy / n), static_cast<float>(oz / n),
            static_cast<float>(ow / n)};
}

namespace {

/// The value of type `T` the importer's scene metadata holds under `key`, when it holds one of that
/// type.
template <class T>
std::optional<T> metadata(const aiScene& scene, const char* key) {
    T value{};
    // `Get` answers false when the stored entry has another type, so asking for a float does not
    // read a double entry.
    if (scene.mMetaData && scene.mMetaData->Get(key, value)) return value;
    return std::nullopt;
}

/// A factor stored as a 32-bit float, as its shortest decimal form reads (2.54f is 2.54, not
/// 2.5399999618530273).
double decimal(float value) {
    char text[32];
    // Example 2.54f: "3" and "2.5" read back as other floats, while "2.54" reads back as 2.54f, so
    // 2.54 is returned. Eight digits are the most tried; past that the float is widened as it is.
    for (int digits = 1; digits < 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        const double read = std::strtod(text, nullptr);
        if (static_cast<float>(read) == value) return read;
    }
    return static_cast<double>(value);
}

/// The number the importer's scene metadata holds under `key` (a float or a double, as importer
/// versions differ), when it holds one.
std::optional<double> metadataNumber(const aiScene& scene, const char* key) {
    // The float form is asked for first, and only that form goes through `decimal`; a double entry
    // is returned as stored.
    if (const auto value = metadata<float>(scene, key)) return decimal(*value);
    return metadata<double>(scene, key);
}

} // namespace

std::optional<SourceUnit> declaredUnit(const aiScene& scene) {
    // FBX: the unit scale counts centimetres per unit (1: centimetres, 100: metres). The importer
    // reports it and leaves the numbers as stored.
    if (const auto centimetres = metadataNumber(scene, "UnitScaleFactor"))
        if (std::isfinite(*centimetres) && *centimetres > 0.0) return SourceUnit{*centimetres / 100.0, false};
    // Collada: the importer scales the root node (made from the visual scene, which has no transform
    // of its own) by the declared unit, turned for the declared up axis.
    const auto format = metadata<aiString>(scene, "SourceAsset_Format");
    if (format && std::string_view(format->C_Str()) == "Collada Importer" && scene.mRootNode) {
        const Trs root = decompose(toDouble(scene.mRootNode->mTransformation));
        const float s = root.scale[0];
        // Only an exact, positive, uniform root scale is read as a unit; anything else is taken as
        // a transform of the scene's own.
        if (root.exact && s > 0.0f && nearlyEqual(root.scale[1], s) && nearlyEqual(root.scale[2], s))
            return SourceUnit{decimal(s), true};
    }
    return std::nullopt;
}

std::string unitName(double metres) {
    static const std::pair<double, const char*> names[] = {
        {0.001, "millimetres"}, {0.01, "centimetres"}, {0.1, "decimetres"}, {1.0, "metres"},
        {1000.0, "kilometres"}, {0.0254, "inches"},   {0.3048, "feet"},    {0.9144, "yards"}};
    for (const auto& [size, name] : names)
        if (std::abs(metres - size) <= 1e-6 * size) return name;
    char text[64];
    // Example: 5 gives "units of 5 m".
    std::snprintf(text, sizeof text, "units of %g m", metres);
    return text;
}

Placement placementOf(const aiScene& scene, const Options& options, Report& report) {
    Placement placement;
    placement.unit = declaredUnit(scene);
    placement.scaleAsked = options.scale.has_value();
    // `--scale` wins. Failing that, an FBX unit applies, while a Collada unit, already in the
    // root's scale, leaves the scale at 1.
    if (options.scale)
        placement.scale = *options.scale;
    else if (placement.unit && !placement.unit->appliedAtRoot)
        placement.scale = placement.unit->metres;
    // `--up-axis` replaces the declared axis entirely, and no note is made about what the source
    // declares.
    if (options.upAxis) {
        placement.up = *options.upAxis;
        placement.upSource = "--up-axis";
        return placement;
    }
    placement.upSource = "as stored";
    const auto axis = metadata<std::int32_t>(scene, "UpAxis");
    // A missing sign counts as positive.
    const int sign = metadata<std::int32_t>(scene, "UpAxisSign").value_or(1);
    if (!axis) return placement;
    // Only +Y (axis 1) and +Z (axis 2) can be turned to +Y. Any other axis leaves `up` at its
    // default Y and adds a note, e.g. axis 0 with sign −1 gives "-X up".
    if ((*axis == 1 || *axis == 2) && sign == 1) {
        placement.up = *axis == 1 ? UpAxis::Y : UpAxis::Z;
        placement.upSource = "declared by the source";
    } else {
        const char* const names[] = {"X", "Y", "Z"};
        report.notes.push_back(std::string("the source declares ") + (sign < 0 ? "-" : "+") +
                               (*axis >= 0 && *axis <= 2 ? names[*axis] : "an unknown axis") +
                               " up, which --up-axis cannot turn; the axes are kept as stored");
    }
    return placement;
}

// ---------------------------------------------------------------------------------------------------
// Nodes

namespace {

void nameNodes(const aiNode& node, const Placement& placement, SceneNodes& nodes, Ids& ids,
               std::size_t& renamed, Report& report) {
    const std::string id = ids.unique(node.mName.C_Str(), "node");
    if (id != std::string_view(node.mName.C_Str())) ++renamed;
    nodes.id[&node] = id;
    const DMat local = toDouble(node.mTransformation);
    // This is checked before decomposing, so a non-finite matrix raises instead of yielding NaN
    // parts.
    if (!finite(local))
        throw ConvertError("node " + named(node.mName.C_Str()) + ": its transform is not a finite number");
    const Trs trs = decompose(local);
    // A shear on a leaf node that draws nothing goes unreported.
    if (!trs.exact && (node.mNumMeshes || node.mNumChildren))
        report.notes.push_back(
            "node " + named(id) +
            ": its transform has a shear, written as the nearest translation, rotation and scale");
    // The root is recognised by pointer against `nodes.root`, which `readNodes` sets before the
    // walk.
    nodes.rest[&node] = placement.node(trs, &node == nodes.root,
                                       [&] { return "node " + named(id) + ": its translation"; });
    for (unsigned i = 0; i < node.mNumChildren; ++i)
        nameNodes(*node.mChildren[i], placement, nodes, ids, renamed, report);
}

void findMeshUsers(const aiScene& scene, const aiNode& node, SceneNodes& nodes) {
    for (unsigned i = 0; i < node.mNumMeshes; ++i) {
        const unsigned mesh = node.mMeshes[i];
        // Mesh indices come from the file, so one out of range raises rather than indexing past
        // `meshUser`.
        if (mesh >= scene.mNumMeshes)
            throw ConvertError("node " + named(nodes.id.at(&node)) + " names mesh " + std::to_string(mesh) +
                               " of " + std::to_string(scene.mNumMeshes));
        // The walk is pre-order, so the first node drawing a mesh in that order keeps it; later
        // users leave the entry alone.
        if (!nodes.meshUser[mesh]) nodes.meshUser[mesh] = &node;
    }
    for (unsigned i = 0; i < node.mNumChildren; ++i) findMeshUsers(scene, *node.mChildren[i], nodes);
}

} // namespace

SceneNodes readNodes(const aiScene& scene, const Placement& placement, Report& report) {
    SceneNodes nodes;
    nodes.root = scene.mRootNode;
    Ids ids;
    std::size_t renamed = 0;
    nameNodes(*scene.mRootNode, placement, nodes, ids, renamed, report);
    if (renamed)
        report.notes.push_back(plural(renamed, "node", "nodes") + " renamed: node ids must be unique and not empty");
    // `meshUser` is sized first because `findMeshUsers` indexes it directly by mesh number.
    nodes.meshUser.assign(scene.mNumMeshes, nullptr);
    findMeshUsers(scene, *scene.mRootNode, nodes);
    return nodes;
}

g3dj::Node writeNodes(const aiNode& source, const SceneNodes& nodes,
                      const std::vector<std::vector<g3dj::NodePart>>& partsOfMesh, Report& report) {
    g3dj::Node node;
    // `at` throws for a node that `readNodes` did not walk.
    node.id = nodes.id.at(&source);
    const Trs& trs = nodes.rest.at(&source);
    node.translation = trs.translation;
    node.rotation = trs.rotation;
    node.scale = trs.scale;
    ++report.nodes;
    for (unsigned i = 0; i < source.mNumMeshes; ++i)
        for (const g3dj::NodePart& part : partsOfMesh[source.mMeshes[i]]) node.parts.push_back(part);
    node.children.reserve(source.mNumChildren);
    for (unsigned i = 0; i < source.mNumChildren; ++i)
        node.children.push_back(writeNodes(*source.mChildren[i], nodes, partsOfMesh, report));
    return node;
}

} // namespace velk::convert
