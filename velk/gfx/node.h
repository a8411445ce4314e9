// Scene-graph nodes of a model (module velk.gfx.node).
//
// A `Node` has an id, a translation, a rotation and a scale, the local and global transforms computed
// from them, the drawable parts it carries and its children. A `NodePart` draws a mesh part with a
// material; a skinned part also holds the inverse bind pose of each bone that moves it and the bone
// matrices computed from them.
//
// Rules:
// - Children are owned by their parent (`std::shared_ptr`); the parent link is a plain back pointer
//   that the tree keeps right: `addChild`, `removeChild`, `detach`, `set` and the destructor of a
//   parent all clear or move it, so it never names a node that no longer holds the child.
// - Transforms are not recomputed when a field changes. Bring a tree up to date with
//   `calculateTransforms(true)` on every root, then `calculateBoneTransforms(true)` on every root.
// - A part's bone keys refer to nodes without owning them (a tree must not own itself). A skinned
//   part whose bone node has been destroyed fails the bone pass with a `velk::Exception`.
// - Nodes are not copyable as values: use `copy()` (a deep copy of the subtree) or `set`.
// - Each node carries the version of its subtree's shape (`structureVersion`): a change of shape
//   anywhere below a node gives it and every ancestor up to the root a new version, and nothing else
//   does. A walk that keeps a flat copy of a tree's order (a model instance's) compares its roots'
//   versions, so a node made, moved or destroyed in another tree costs it nothing.
//
// Use:
//
//     auto root = std::make_shared<Node>("root");
//     auto arm = std::make_shared<Node>("arm");
//     root->addChild(arm);
//     arm->translation = {1.0f, 0.0f, 0.0f};
//     root->calculateTransforms(true);
//     root->calculateBoneTransforms(true);
//     auto found = getNode(roots, "arm", true, false);
#pragma once

#include "velk/collections/array_map.h"
#include "velk/math.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk::gfx::mesh {
class MeshPart;
}
namespace velk::gfx::material {
class Material;
}
namespace velk::gfx::renderable {
class Renderable;
}

namespace velk::gfx::node {

class Node;

/// A non-owning reference to a node held by a `std::shared_ptr`, used as the key of bone maps. It can
/// tell whether the node still exists; two references are equal when they name the same node.
class NodeRef {
public:
    NodeRef() noexcept = default;
    NodeRef(const std::shared_ptr<Node>& node) noexcept : node_(node.get()), owner_(node) {}

    /// The node, or null when it never was set or has been destroyed.
    Node* get() const noexcept { return owner_.expired() ? nullptr : node_; }
    /// The node without the liveness test; only for callers that checked `alive()` just before.
    Node& unchecked() const noexcept { return *node_; }
    bool alive() const noexcept { return !owner_.expired(); }
    std::shared_ptr<Node> lock() const noexcept { return owner_.lock(); }

    friend bool operator==(const NodeRef& a, const NodeRef& b) noexcept { return a.node_ == b.node_; }

private:
    Node* node_ = nullptr;
    std::weak_ptr<Node> owner_;
};

/// Inverse bind poses of a skinned part: bone node to the inverse of its bind-pose matrix.
using BoneMap = collections::arraymap::ArrayMap<NodeRef, math::Mat4>;

/// The drawable piece of a node: a mesh part drawn with a material, optionally skinned.
class NodePart final {
public:
    NodePart() = default;
    NodePart(const NodePart&) = delete;
    NodePart& operator=(const NodePart&) = delete;

    /// Fills `out` with what a draw needs: the material, a copy of the mesh part's fields (into out's
    /// own mesh part) and a view of `bones` (the batch copies the matrices when `out` is handed to
    /// it). Leaves out's world transform and environment alone. Returns out.
    renderable::Renderable& setRenderable(renderable::Renderable& out) const;
    /// A new part made with `set` from this one.
    std::shared_ptr<NodePart> copy() const;
    /// Turns this part into a copy of `other`: an own copy of its mesh part, the same material, the
    /// same enabled flag, and for a skinned part a copy of its bone map (the same key nodes) with
    /// `bones` sized to the map (identity matrices whenever the length had to change).
    NodePart& set(const NodePart& other);

    /// True when `calculateBoneTransforms` computes this part: it has a bone map, and `bones` is not
    /// empty and as long as the map.
    bool isSkinReady() const noexcept {
        return invBoneBindTransforms != nullptr && !bones.empty() &&
               static_cast<std::size_t>(invBoneBindTransforms->size) == bones.size();
    }

    std::shared_ptr<mesh::MeshPart> meshPart;
    std::shared_ptr<material::Material> material; ///< shared, never copied
    /// For skinned parts, entry i = (bone node, inverse bind pose); null for rigid parts.
    std::unique_ptr<BoneMap> invBoneBindTransforms;
    /// Skinning matrices, entry i for entry i of the map; empty for rigid parts. Written in place.
    std::vector<math::Mat4> bones;
    bool enabled = true; ///< only enabled parts are drawn
};

/// One node of a model's tree.
class Node final {
    // The fields a frame reads first: every pass over a tree needs the links and the flags.
    Node* parent_ = nullptr;

public:
    Node() noexcept;
    explicit Node(std::string id);
    /// Clears the parent link of every child still held, so none can name a destroyed node.
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    /// `localTransform` = T x R x S from translation, rotation and scale, unless `isAnimated`.
    void calculateLocalTransform() noexcept {
        if (isAnimated) return;
        localTransform.setTranslationRotationScale(translation.x, translation.y, translation.z, rotation.x,
                                                   rotation.y, rotation.z, rotation.w, scale.x, scale.y,
                                                   scale.z);
    }
    /// `globalTransform` = parent's global x local when inheriting from a parent, else local. The
    /// parent's global transform is read as it stands.
    void calculateWorldTransform() noexcept {
        if (inheritTransform && parent_ != nullptr)
            globalTransform = parent_->globalTransform * localTransform;
        else
            globalTransform = localTransform;
    }
    /// Local, then world transform; with `recursive`, then the same for every child in order.
    void calculateTransforms(bool recursive) noexcept;
    /// For every part ready for skinning, bone i = global transform of bone node i x inverse bind pose
    /// i, written in place; with `recursive`, then the same for every child. Parts that are not ready
    /// (no map, no bones, or a length differing from the map's) are skipped and keep their matrices.
    /// Raises `velk::Exception` when a bone node has been destroyed (that part is left unchanged).
    void calculateBoneTransforms(bool recursive);

    /// Removes this node from its parent's children and answers the owning reference the parent held
    /// (null for a root), so that a caller can keep the node alive.
    std::shared_ptr<Node> detach();
    /// A new node made with `set` from this one: a deep copy of this node and its whole subtree. The
    /// copied parts' bone keys still name the bone nodes of this tree (see `NodePart::set`).
    std::shared_ptr<Node> copy() const;
    /// Turns this node into a copy of `other` and its subtree and answers it. This node is detached
    /// first (it ends as a root); its former children are detached too, so they become roots. `other`
    /// may be this node or any node of its tree.
    Node& set(const Node& other);
    /// Appends `child` (moving it from its current parent, or to the end when it is already a child
    /// here) and answers the number of children. Raises "Cannot add a parent as a child" when child
    /// is this node or one of its ancestors; the tree is then unchanged.
    std::int32_t addChild(std::shared_ptr<Node> child);
    /// Position of `child` among the children (identity), or -1.
    std::int32_t indexOf(const Node& child) const noexcept;
    /// Removes `child` from the children, keeping the order of the others, and clears its parent link;
    /// false (and nothing changes) when it is not a child of this node.
    bool removeChild(const Node& child);

    /// The version of the shape of the subtree under this node. It changes when a node is added to or
    /// removed from the subtree (`addChild`, `removeChild`, `detach`) or moved within it, and when
    /// `set` makes this node or one below it again; field edits (transforms, parts, ids) leave it
    /// alone. Versions come from one process-wide counter, so a
    /// node and a version together name one shape for good: a node made later at the address of a
    /// destroyed one starts with a version never seen before.
    std::uint64_t structureVersion() const noexcept { return structure_; }
    /// The node whose children hold this one, or null for a root.
    Node* parent() const noexcept { return parent_; }
    const std::vector<std::shared_ptr<Node>>& children() const noexcept { return children_; }

    // Declared in the order a frame touches them, so that the fields every pass reads share cache
    // lines; an animated node's own translation, rotation and scale are not read at all.
    bool inheritTransform = true; ///< compose the global transform with the parent's
    bool isAnimated = false;      ///< set by animation code: `localTransform` is written directly
    std::vector<std::shared_ptr<NodePart>> parts;        ///< in model-file order
    math::Mat4 localTransform = math::Mat4::identity();  ///< relative to the parent
    math::Mat4 globalTransform = math::Mat4::identity(); ///< relative to the root of the tree
    math::Vec3 translation{0.0f, 0.0f, 0.0f};
    math::Quat rotation = math::Quat::identity(); ///< used as stored, never normalised here
    math::Vec3 scale{1.0f, 1.0f, 1.0f};

private:
    /// Gives this node and every ancestor a new structure version.
    void reshaped() noexcept;

    std::vector<std::shared_ptr<Node>> children_;

public:
    std::string id; ///< compared by content, case-sensitively

private:
    // Read once per frame per root of a walk, so kept apart from the fields every pass reads.
    std::uint64_t structure_;
};

/// The first node of `nodes` whose id equals `id`; with `recursive`, when none does, the first answer
/// of the same search over each node's children in order (a whole level is searched before any
/// subtree). Null when nothing matches. `ignoreCase` true raises "not supported yet".
std::shared_ptr<Node> getNode(std::span<const std::shared_ptr<Node>> nodes, std::string_view id,
                              bool recursive, bool ignoreCase);

/// For every id in the trees under `nodes`, the node that `getNode(nodes, id, true, false)` answers,
/// found in one walk: loaders that resolve many ids use it instead of one search per id. The keys
/// view the nodes' ids, so the index is valid while no id changes and no node goes away.
class NodeIndex {
public:
    explicit NodeIndex(std::span<const std::shared_ptr<Node>> nodes);
    /// The node, or null when no node has that id.
    const std::shared_ptr<Node>& find(std::string_view id) const;

private:
    void add(std::span<const std::shared_ptr<Node>> nodes);
    std::unordered_map<std::string_view, std::shared_ptr<Node>> byId_;
};

} // namespace velk::gfx::node
