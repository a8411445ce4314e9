/*
 * Finds the box around the model's vertices in their rest pose, working from the written g3dj
 * records. restBounds indexes every mesh part by id. Walk::globals then composes each node's rest
 * transform down the tree, and Walk::draw walks the tree again, placing every vertex a node part's
 * indices name and growing the box. The two walks must run in that order, because draw reads node
 * and bone transforms from the map that globals fills.
 */
#include "bounds.h"

#include <assimp/matrix4x4.inl>
#include <assimp/quaternion.inl>
#include <assimp/vector3.inl>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::convert {

namespace {

using Matrix = aiMatrix4x4t<double>;
using Vector = aiVector3t<double>;

// aiQuaterniont takes w first while g3dj stores it last. Normalising keeps a slightly off rotation
// from scaling the matrix.
Matrix transformOf(const g3dj::Vec3& translation, const g3dj::Quat& rotation, const g3dj::Vec3& scale) {
    aiQuaterniont<double> q(rotation[3], rotation[0], rotation[1], rotation[2]);
    q.Normalize();
    return Matrix(Vector(scale[0], scale[1], scale[2]), q,
                  Vector(translation[0], translation[1], translation[2]));
}

// Affine only: the bottom row is ignored and there is no division by w.
Vector apply(const Matrix& m, const Vector& p) {
    return Vector(m.a1 * p.x + m.a2 * p.y + m.a3 * p.z + m.a4, m.b1 * p.x + m.b2 * p.y + m.b3 * p.z + m.b4,
                  m.c1 * p.x + m.c2 * p.y + m.c3 * p.z + m.c4);
}

/// Where each attribute of a mesh's vertex starts, in floats.
struct Layout {
    std::size_t stride = 0;
    std::size_t position = 0;
    std::vector<std::size_t> weights; ///< each BLENDWEIGHTn: bone index, weight
    bool known = true;
};

// Attribute sizes in floats: POSITION and NORMAL 3, COLOR 4, TEXCOORDn 2, BLENDWEIGHTn 2. Example:
// POSITION, NORMAL, TEXCOORD0, BLENDWEIGHT0, BLENDWEIGHT1 give position 0, weights at 8 and 10,
// and stride 12. Any other attribute, a missing position, or a stride unlike vertexFloats marks
// the layout unknown.
Layout layoutOf(const g3dj::Mesh& mesh) {
    Layout layout;
    bool hasPosition = false;
    for (const std::string& name : mesh.attributes) {
        const std::string_view n = name;
        std::size_t floats = 0;
        if (n == "POSITION") {
            layout.position = layout.stride;
            hasPosition = true;
            floats = 3;
        } else if (n == "NORMAL") {
            floats = 3;
        } else if (n == "COLOR") {
            floats = 4;
        } else if (n.rfind("TEXCOORD", 0) == 0) {
            floats = 2;
        } else if (n.rfind("BLENDWEIGHT", 0) == 0) {
            layout.weights.push_back(layout.stride);
            floats = 2;
        } else {
            layout.known = false;
        }
        layout.stride += floats;
    }
    layout.known = layout.known && hasPosition && layout.stride > 0 &&
                   layout.stride == static_cast<std::size_t>(mesh.vertexFloats);
    return layout;
}

struct Part {
    const g3dj::Mesh* mesh;
    const g3dj::MeshPart* part;
};

struct Walk {
    std::unordered_map<std::string, Part> parts;
    std::unordered_map<std::string, Matrix> global; ///< every node's rest transform, by id
    std::optional<Bounds> box;

    // On a repeated node id, emplace keeps the first transform.
    void globals(const g3dj::Node& node, const Matrix& parent) {
        const Matrix own = parent * transformOf(node.translation, node.rotation, node.scale);
        global.emplace(node.id, own);
        for (const g3dj::Node& child : node.children) globals(child, own);
    }

    void extend(const Vector& p) {
        if (!box) {
            box = Bounds{{p.x, p.y, p.z}, {p.x, p.y, p.z}};
            return;
        }
        for (unsigned i = 0; i < 3; ++i) {
            box->min[i] = std::min(box->min[i], p[i]);
            box->max[i] = std::max(box->max[i], p[i]);
        }
    }

    void draw(const g3dj::Node& node) {
        for (const g3dj::NodePart& nodePart : node.parts) {
            const auto found = parts.find(nodePart.meshPartId);
            if (found == parts.end()) continue;
            const g3dj::Mesh& mesh = *found->second.mesh;
            const Layout layout = layoutOf(mesh);
            if (!layout.known) continue;
            // Skinned vertices are placed through their bones alone, not through this node's
            // transform.
            const bool boned = nodePart.skinned && !nodePart.bones.empty();
            std::vector<Matrix> bones;
            if (boned)
                for (const g3dj::Bone& bone : nodePart.bones) {
                    const auto at = global.find(bone.node);
                    // A bone's matrix is its node's rest transform times the inverse bind pose. A
                    // bone naming no known node gets the identity.
                    Matrix bind = transformOf(bone.translation, bone.rotation, bone.scale);
                    bind.Inverse();
                    bones.push_back(at != global.end() ? at->second * bind : Matrix());
                }
            const Matrix& own = global.at(node.id);
            const std::size_t vertexCount = mesh.vertices.size() / layout.stride;
            for (const std::uint32_t index : found->second.part->indices) {
                // Indices past the last whole vertex are skipped.
                if (index >= vertexCount) continue;
                const float* v = mesh.vertices.data() + index * layout.stride;
                const Vector p(v[layout.position], v[layout.position + 1], v[layout.position + 2]);
                if (!boned) {
                    extend(apply(own, p));
                    continue;
                }
                // A skinned part without weight attributes contributes its positions unmoved.
                if (layout.weights.empty()) {
                    extend(p);
                    continue;
                }
                Matrix skin;
                for (unsigned r = 0; r < 4; ++r)
                    for (unsigned c = 0; c < 4; ++c) skin[r][c] = 0.0;
                double total = 0.0;
                for (const std::size_t at : layout.weights) {
                    // The stored bone index is clamped to the bone list and truncated. With 2
                    // bones, 2.7 reads as bone 1; with 5 bones, it reads as bone 2.
                    const double bone =
                        std::clamp(static_cast<double>(v[at]), 0.0, static_cast<double>(bones.size() - 1));
                    const double weight = v[at + 1];
                    const Matrix& m = bones[static_cast<std::size_t>(bone)];
                    for (unsigned r = 0; r < 4; ++r)
                        for (unsigned c = 0; c < 4; ++c) skin[r][c] += weight * m[r][c];
                    total += weight;
                }
                // The weighted bone matrices are summed without normalising. A total of about zero
                // leaves the position unmoved.
                extend(total > 0.00001 ? apply(skin, p) : p);
            }
        }
        for (const g3dj::Node& child : node.children) draw(child);
    }
};

} // namespace

// None when no vertex was placed, for example when every layout is unknown or no node has parts.
std::optional<Bounds> restBounds(const g3dj::Model& model) {
    Walk walk;
    for (const g3dj::Mesh& mesh : model.meshes)
        for (const g3dj::MeshPart& part : mesh.parts) walk.parts.emplace(part.id, Part{&mesh, &part});
    for (const g3dj::Node& root : model.nodes) walk.globals(root, Matrix());
    for (const g3dj::Node& root : model.nodes) walk.draw(root);
    return walk.box;
}

} // namespace velk::convert
