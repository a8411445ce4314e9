/*
 * Builds a posable copy of a shared model: the constructor deep-copies each root's node tree,
 * rebinds skinned parts' bone keys to those copies by node id, copies the model's animations onto
 * the copied nodes, and computes every transform. Nodes must be copied before animations, because
 * animations find their targets by id in an index of this instance's nodes. Transform and draw
 * passes walk a flat node list that `walkOrder` caches between calls and rebuilds only when the
 * roots or their structure versions change. `getRenderables` emits one item per enabled part and
 * holds each mesh and material in the list once per run of parts that share them.
 */
#include "velk/gfx/model_instance.h"

#include "velk/error.h"

#include <string>
#include <utility>

namespace velk::gfx::model {

namespace {

template <class T>
animation::Track<T> copyTrack(const animation::Track<T>& source, bool share) {
    // Sharing, or a track with no keys, returns the source pointer itself; otherwise a new vector
    // is made from a copy of the keyframes. For example, with share false, a track of 5 keys gets
    // its own 5-key vector that later edits won't touch.
    if (share || !animation::hasKeys(source)) return source;
    return std::make_shared<const std::vector<animation::NodeKeyframe<T>>>(*source);
}

} // namespace

ModelInstance::ModelInstance(std::shared_ptr<Model> source) : model(std::move(source)) {
    check(model != nullptr, "object shouldn't be null");
    copyNodes(*model);
    copyAnimations(*model);
    calculateTransforms();
}

void ModelInstance::copyNodes(const Model& source) {
    nodes.clear();
    nodes.reserve(source.nodes.size());
    // The copies' bone keys are rebound by `invalidate` below, which looks up this instance's node
    // with the same id for each bone.
    for (const auto& root : source.nodes) nodes.push_back(root->copy());
    invalidate();
}

void ModelInstance::copyAnimations(const Model& source) {
    // One index serves all the animations, instead of one being built per animation as the
    // two-argument overload does.
    const node::NodeIndex index(nodes);
    for (const auto& animation : source.animations) copyAnimation(*animation, defaultShareKeyframes, index);
}

void ModelInstance::copyAnimation(const animation::Animation& source, bool shareKeyframes) {
    copyAnimation(source, shareKeyframes, node::NodeIndex(nodes));
}

void ModelInstance::copyAnimation(const animation::Animation& source, bool shareKeyframes,
                                  const node::NodeIndex& index) {
    auto copy = std::make_shared<animation::Animation>();
    copy->id = source.id;
    copy->duration = source.duration;
    for (const auto& nodeAnimation : source.nodeAnimations) {
        const auto sourceNode = nodeAnimation.node.lock();
        // A node animation whose source node is gone, or whose id has no copy here, is dropped
        // rather than failing the copy.
        if (sourceNode == nullptr) continue;
        const auto& target = index.find(sourceNode->id);
        if (target == nullptr) continue;
        animation::NodeAnimation copied;
        copied.node = target;
        copied.translation = copyTrack(nodeAnimation.translation, shareKeyframes);
        copied.rotation = copyTrack(nodeAnimation.rotation, shareKeyframes);
        copied.scaling = copyTrack(nodeAnimation.scaling, shareKeyframes);
        // Kept only if some track still has keys; an animation left with no node animations is not
        // added at all.
        if (animation::hasKeys(copied)) copy->nodeAnimations.push_back(std::move(copied));
    }
    if (!copy->nodeAnimations.empty()) animations.push_back(std::move(copy));
}

void ModelInstance::invalidate() {
    const node::NodeIndex index(nodes);
    for (const auto& root : nodes) invalidateNode(*root, index);
}

void ModelInstance::invalidateNode(node::Node& target) { invalidateNode(target, node::NodeIndex(nodes)); }

void ModelInstance::invalidateNode(node::Node& target, const node::NodeIndex& index) {
    for (const auto& part : target.parts) {
        if (part->invBoneBindTransforms == nullptr) continue;
        node::BoneMap& map = *part->invBoneBindTransforms;
        // Resolve every key before changing any, so a failure leaves the part as it was.
        std::vector<node::NodeRef> rebound;
        // Only the first `map.size` keys are live and rebound; the key storage may be longer than
        // that.
        rebound.reserve(static_cast<std::size_t>(map.size));
        for (std::int32_t j = 0; j < map.size; ++j) {
            const node::Node* bone = map.keys[static_cast<std::size_t>(j)].get();
            if (bone == nullptr)
                throw Exception("bone " + std::to_string(j) + " of node '" + target.id +
                                "' has no node: it was destroyed or never set");
            const auto& own = index.find(bone->id);
            if (own == nullptr) throw Exception("can't find node with id: " + bone->id);
            rebound.emplace_back(own);
        }
        for (std::size_t j = 0; j < rebound.size(); ++j) map.keys[j] = std::move(rebound[j]);
    }
    for (const auto& child : target.children()) invalidateNode(*child, index);
}

std::span<node::Node* const> ModelInstance::walkOrder() {
    const std::size_t roots = nodes.size();
    // The length tests keep a moved-from instance, whose lists went with the move, from reading them.
    bool current =
        orderMade_ && orderRoots_ == roots && order_.size() >= roots && orderVersions_.size() == roots;
    // Only roots are compared, so any change deeper in a tree must show up in its root's structure
    // version for the list to be rebuilt.
    for (std::size_t i = 0; current && i < roots; ++i)
        current = order_[i] == nodes[i].get() && orderVersions_[i] == nodes[i]->structureVersion();
    if (!current) {
        // Marked unmade first: a failure to grow the lists leaves them to be made again next time.
        orderMade_ = false;
        order_.clear();
        orderVersions_.clear();
        for (const auto& root : nodes) {
            order_.push_back(root.get());
            orderVersions_.push_back(root->structureVersion());
        }
        for (const auto& root : nodes) addToWalkOrder(*root);
        orderRoots_ = roots;
        orderMade_ = true;
        ++walksMade_;
    }
    // `order_` begins with the root pointers used by the check above; for example, 2 roots over 5
    // nodes give 7 entries, and the span returns the last 5.
    return std::span<node::Node* const>(order_).subspan(roots);
}

void ModelInstance::addToWalkOrder(node::Node& node) {
    order_.push_back(&node);
    for (const auto& child : node.children()) addToWalkOrder(*child);
}

void ModelInstance::calculateTransforms() {
    const std::span<node::Node* const> order = walkOrder();
    // Depth first, so a parent's global transform is current before its children read it.
    for (node::Node* node : order) {
        node->calculateLocalTransform();
        node->calculateWorldTransform();
    }
    // A separate pass, because a part's bones can be nodes anywhere in the tree, so every global
    // transform must be current before any bone matrix is computed.
    for (node::Node* node : order) node->calculateBoneTransforms(false);
}

std::shared_ptr<animation::Animation> ModelInstance::getAnimation(std::string_view id,
                                                                  bool ignoreCase) const {
    if (ignoreCase) throw Exception("Not supported yet");
    for (const auto& animation : animations)
        if (animation->id == id) return animation;
    return nullptr;
}

void ModelInstance::getRenderables(renderable::RenderableList& renderables) {
    // Reset so this call holds the first mesh and material it meets, even when they match the last
    // call's, because the list may belong to a new batch.
    heldMesh_ = nullptr;
    heldMaterial_ = nullptr;
    for (const node::Node* node : walkOrder())
        if (!node->parts.empty()) getRenderablesOfParts(*node, renderables);
}

void ModelInstance::getRenderablesOfNode(const node::Node& source, renderable::RenderableList& renderables) {
    getRenderablesOfParts(source, renderables);
    for (const auto& child : source.children()) getRenderablesOfNode(*child, renderables);
}

void ModelInstance::getRenderablesOfParts(const node::Node& source, renderable::RenderableList& renderables) {
    for (const auto& part : source.parts) {
        if (!part->enabled) continue;
        // A part that reaches this point must have a mesh part, since the mesh and the item both
        // come from it.
        if (part->meshPart == nullptr) [[unlikely]]
            raiseAssert("a part of node '" + source.id + "' has no mesh part");
        const mesh::MeshPart& meshPart = *part->meshPart;
        // Held once per run of parts sharing them: the items view these until the batch ends.
        if (meshPart.mesh.get() != heldMesh_) {
            renderables.hold(meshPart.mesh);
            heldMesh_ = meshPart.mesh.get();
        }
        if (part->material.get() != heldMaterial_) {
            renderables.hold(part->material);
            heldMaterial_ = part->material.get();
        }
        // Skinned parts get the instance transform alone, because their bone matrices already
        // carry the nodes' global transforms.
        renderables.add(worldTransformOf(source, *part), meshPart, part->material.get(), part->bones);
    }
}

renderable::Renderable& ModelInstance::getRenderable(renderable::Renderable& out, const node::Node& source,
                                                     const node::NodePart& part) const {
    part.setRenderable(out);
    // Set after `setRenderable`, so this placement, which follows the same skinned or rigid rule
    // as the batch path, overrides anything the part wrote there.
    out.worldTransform = worldTransformOf(source, part);
    return out;
}

} // namespace velk::gfx::model
