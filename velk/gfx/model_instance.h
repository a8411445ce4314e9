// Model instances (module velk.gfx.model): a placed, animatable copy of a `Model`.
//
// An instance owns a deep copy of the model's node tree (so each instance is posed on its own), its
// own copies of the model's animations bound to those nodes, and a world `transform` for the whole
// instance. Meshes, vertex and index data, materials and textures stay shared with the model, which
// the instance keeps alive. As an `IRenderableProvider` it hands the renderable batch one draw item
// per enabled node part.
//
// Rules:
// - After the animation code (or anything else) changes node translations, rotations or scales, call
//   `calculateTransforms`; `transform` needs no recomputation, it is applied when renderables are made.
// - A renderable of a rigid part is placed at `transform` x node global transform; a skinned part's
//   bone matrices already carry the nodes' global transforms, so its renderable is placed at
//   `transform` alone. The batch copies the bone matrices and the instance holds, in the batch's
//   list, each mesh and material its items view (once per run of parts sharing them), so the items
//   stay valid until the batch ends whatever happens to the instance or its nodes meanwhile.
// - Keyframe lists are shared with the model when `defaultShareKeyframes` (per thread, initially
//   true) is set at construction, copied otherwise.
// - Every pass (transforms, bones, draw items) walks a flat list of the tree's nodes kept between
//   frames. It is made again when the shape under one of its roots has changed (a node added, moved or
//   removed there: `Node::structureVersion`) or `nodes` holds other roots, so any edit of its own tree
//   between frames is followed, and nodes made, moved or destroyed in other trees cost it nothing;
//   fields of nodes and parts are read afresh each time.
// - Producing draw items allocates nothing once the batch's list has room.
//
// Use:
//
//     ModelInstance instance(model);
//     instance.transform.setTranslationRotation(0, 0, 0, q.x, q.y, q.z, q.w);
//     batch.render(instance);   // calls getRenderables
#pragma once

#include "velk/gfx/animation.h"
#include "velk/gfx/model.h"
#include "velk/gfx/node.h"
#include "velk/gfx/renderable.h"
#include "velk/math.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace velk::gfx::model {

class ModelInstance : public renderable::IRenderableProvider {
public:
    /// Copies the model's nodes (bone keys rebound to the copies) and animations, then computes every
    /// transform. `transform` starts as the identity. `model` must not be null.
    explicit ModelInstance(std::shared_ptr<Model> model);
    ModelInstance(const ModelInstance&) = delete;
    ModelInstance& operator=(const ModelInstance&) = delete;
    ModelInstance(ModelInstance&&) = default;
    ModelInstance& operator=(ModelInstance&&) = default;
    ~ModelInstance() override = default;

    /// Node transforms of the whole tree, then the bone matrices (all globals are current first).
    void calculateTransforms();
    /// Rebinds every skinned part's bone keys to this instance's nodes of the same ids. Raises "can't
    /// find node with id: <id>" when a bone's id names no node of this instance (ids edited by hand);
    /// that part then keeps its previous keys.
    void invalidate();
    /// The box around what this instance draws in its current pose, in the model's own space (without
    /// `transform`); see `model::calculateBoundingBox`. Call `calculateTransforms` after posing.
    math::BoundingBox calculateBoundingBox() const { return model::calculateBoundingBox(nodes); }
    /// The first animation whose id equals `id`, or null. `ignoreCase` true raises "Not supported yet".
    std::shared_ptr<animation::Animation> getAnimation(std::string_view id, bool ignoreCase = false) const;
    /// Appends one draw item per enabled node part: depth first, a node's parts before its children's,
    /// roots in order. A part without a mesh part or mesh fails an assertion naming it.
    void getRenderables(renderable::RenderableList& renderables) override;

    /// How many times the flat list every pass walks has been made: for the first pass, then once
    /// after each change of shape of this instance's own tree (or of its list of roots). A statistic
    /// for tests and profiling, like a batch's draw-call count.
    std::uint64_t walksMade() const noexcept { return walksMade_; }

    /// Whether new instances on this thread share the model's keyframe lists instead of copying them.
    static inline thread_local bool defaultShareKeyframes = true;

    /// Never filled: instance parts share the model's materials.
    std::vector<std::shared_ptr<material::Material>> materials;
    /// The roots of this instance's own node tree, one copy per root of the model, in order.
    std::vector<std::shared_ptr<node::Node>> nodes;
    /// This instance's animations, bound to its own nodes.
    std::vector<std::shared_ptr<animation::Animation>> animations;
    std::shared_ptr<Model> model;
    /// World transform of the whole instance; set freely.
    math::Mat4 transform = math::Mat4::identity();

    // The steps of construction and of producing renderables.
    void copyNodes(const Model& source);
    void copyAnimations(const Model& source);
    void copyAnimation(const animation::Animation& source, bool shareKeyframes);
    void copyAnimation(const animation::Animation& source, bool shareKeyframes, const node::NodeIndex& index);
    void invalidateNode(node::Node& node);
    void invalidateNode(node::Node& node, const node::NodeIndex& index);
    /// Items of the enabled parts of `node`, then of its subtree, depth first.
    void getRenderablesOfNode(const node::Node& node, renderable::RenderableList& renderables);
    /// Items of the enabled parts of `node` alone.
    void getRenderablesOfParts(const node::Node& node, renderable::RenderableList& renderables);
    /// Fills `out` for `part` of `node` (world transform, mesh part, material, bones view).
    renderable::Renderable& getRenderable(renderable::Renderable& out, const node::Node& node,
                                          const node::NodePart& part) const;
    /// Where `part` of `node` is drawn: the instance transform, times the node's global transform
    /// unless the part is skinned (its bone matrices place it).
    math::Mat4 worldTransformOf(const node::Node& node, const node::NodePart& part) const {
        return part.bones.empty() ? transform * node.globalTransform : transform;
    }

private:
    /// Every node of the tree, depth first with a node before its children and the roots in order:
    /// the order of every pass. Kept between frames and made again when a root's structure version
    /// differs from the one the walk was made with, or `nodes` holds other roots. A flat list lets a
    /// pass reach all the nodes without following the tree's links one after another.
    std::span<node::Node* const> walkOrder();
    void addToWalkOrder(node::Node& node);

    /// The roots the walk was made from, then the walk; one list, so checking it reads no more memory.
    std::vector<node::Node*> order_;
    std::vector<std::uint64_t> orderVersions_; ///< each root's structure version when the walk was made
    std::size_t orderRoots_ = 0;               ///< how many roots lead `order_`
    bool orderMade_ = false;
    std::uint64_t walksMade_ = 0;
    // The mesh and material last held in the list during the current `getRenderables`.
    const void* heldMesh_ = nullptr;
    const void* heldMaterial_ = nullptr;
};

} // namespace velk::gfx::model
