#include "velk/gfx/node.h"

#include "velk/error.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/renderable.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace velk::gfx::node {

namespace {

// The source of structure versions: drawn when a node is made and when a subtree changes shape, never
// per frame. Atomic because nodes may be made on loading threads.
std::atomic<std::uint64_t> lastVersion{0};

inline std::uint64_t newVersion() noexcept { return lastVersion.fetch_add(1, std::memory_order_relaxed) + 1; }

} // namespace

// ---------------------------------------------------------------------------------------------------
// NodePart

renderable::Renderable& NodePart::setRenderable(renderable::Renderable& out) const {
    out.material = material;
    if (meshPart != nullptr)
        out.meshPart.setFrom(*meshPart);
    else
        out.meshPart.set("", nullptr, 0, 0, 0);
    out.bones = bones;
    return out;
}

std::shared_ptr<NodePart> NodePart::copy() const {
    auto part = std::make_shared<NodePart>();
    part->set(*this);
    return part;
}

NodePart& NodePart::set(const NodePart& other) {
    meshPart = other.meshPart ? std::make_shared<mesh::MeshPart>(*other.meshPart) : nullptr;
    material = other.material;
    enabled = other.enabled;
    if (other.invBoneBindTransforms == nullptr) {
        invBoneBindTransforms.reset();
        bones.clear();
        return *this;
    }
    const BoneMap& from = *other.invBoneBindTransforms;
    if (&from != invBoneBindTransforms.get()) {
        if (invBoneBindTransforms == nullptr)
            invBoneBindTransforms = std::make_unique<BoneMap>(true, from.size);
        invBoneBindTransforms->clear();
        invBoneBindTransforms->putAll(from);
    }
    const auto count = static_cast<std::size_t>(invBoneBindTransforms->size);
    if (bones.size() != count) bones.assign(count, math::Mat4::identity());
    return *this;
}

// ---------------------------------------------------------------------------------------------------
// Node

Node::Node() noexcept : structure_(newVersion()) {}

Node::Node(std::string id) : id(std::move(id)), structure_(newVersion()) {}

// A node in a tree is held by its parent, so it is destroyed only after it has left the tree (which
// reshaped the tree) or together with its parent: no version needs to change here.
Node::~Node() {
    for (const auto& child : children_)
        if (child->parent_ == this) child->parent_ = nullptr;
}

void Node::reshaped() noexcept {
    const std::uint64_t version = newVersion();
    for (Node* n = this; n != nullptr; n = n->parent_) n->structure_ = version;
}

void Node::calculateTransforms(bool recursive) noexcept {
    calculateLocalTransform();
    calculateWorldTransform();
    if (!recursive) return;
    for (const auto& child : children_) child->calculateTransforms(true);
}

void Node::calculateBoneTransforms(bool recursive) {
    for (const auto& part : parts) {
        if (!part->isSkinReady()) continue;
        const BoneMap& map = *part->invBoneBindTransforms;
        const auto count = static_cast<std::size_t>(map.size);
        // Check every bone node once, then compute without per-bone checks.
        for (std::size_t i = 0; i < count; ++i) {
            if (!map.keys[i].alive()) [[unlikely]]
                throw Exception("bone " + std::to_string(i) + " of node '" + id + "' part '" +
                                (part->meshPart ? part->meshPart->id : std::string()) +
                                "' has no node: it was destroyed or never set");
        }
        math::Mat4* bone = part->bones.data();
        for (std::size_t i = 0; i < count; ++i)
            bone[i] = map.keys[i].unchecked().globalTransform * map.values[i];
    }
    if (!recursive) return;
    for (const auto& child : children_) child->calculateBoneTransforms(true);
}

std::shared_ptr<Node> Node::detach() {
    if (parent_ == nullptr) return nullptr;
    Node* const from = parent_;
    from->reshaped();
    const std::int32_t i = from->indexOf(*this);
    if (i < 0) { // cannot happen while the tree keeps its links right; stay consistent anyway
        parent_ = nullptr;
        return nullptr;
    }
    const auto at = from->children_.begin() + i;
    std::shared_ptr<Node> owner = std::move(*at);
    from->children_.erase(at);
    parent_ = nullptr;
    return owner;
}

std::shared_ptr<Node> Node::copy() const {
    auto node = std::make_shared<Node>();
    node->set(*this);
    return node;
}

Node& Node::set(const Node& other) {
    // Copy everything first: `other` may be this node or one that detaching or dropping the children
    // below would destroy.
    std::vector<std::shared_ptr<NodePart>> newParts;
    newParts.reserve(other.parts.size());
    for (const auto& part : other.parts) newParts.push_back(part->copy());
    std::vector<std::shared_ptr<Node>> newChildren;
    newChildren.reserve(other.children_.size());
    for (const auto& child : other.children_) newChildren.push_back(child->copy());
    std::string newId = other.id;
    const bool newIsAnimated = other.isAnimated;
    const bool newInheritTransform = other.inheritTransform;
    const math::Vec3 newTranslation = other.translation;
    const math::Quat newRotation = other.rotation;
    const math::Vec3 newScale = other.scale;
    const math::Mat4 newLocal = other.localTransform;
    const math::Mat4 newGlobal = other.globalTransform;

    // Keeps this node alive until the end even when its parent held the only reference.
    const std::shared_ptr<Node> self = detach();
    reshaped(); // a root now: only this node's version changes
    id = std::move(newId);
    isAnimated = newIsAnimated;
    inheritTransform = newInheritTransform;
    translation = newTranslation;
    rotation = newRotation;
    scale = newScale;
    localTransform = newLocal;
    globalTransform = newGlobal;
    parts = std::move(newParts);
    std::vector<std::shared_ptr<Node>> former = std::move(children_);
    children_.clear();
    for (const auto& child : former) child->parent_ = nullptr;
    children_.reserve(newChildren.size());
    for (auto& child : newChildren) {
        child->parent_ = this;
        children_.push_back(std::move(child));
    }
    return *this;
}

std::int32_t Node::addChild(std::shared_ptr<Node> child) {
    check(child != nullptr, "object shouldn't be null");
    for (const Node* n = this; n != nullptr; n = n->parent_)
        if (n == child.get()) throw Exception("Cannot add a parent as a child");
    if (child->parent_ != nullptr && !child->parent_->removeChild(*child))
        throw Exception("Could not remove child from its current parent");
    reshaped();
    child->parent_ = this;
    children_.push_back(std::move(child));
    return static_cast<std::int32_t>(children_.size());
}

std::int32_t Node::indexOf(const Node& child) const noexcept {
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == &child) return static_cast<std::int32_t>(i);
    return -1;
}

bool Node::removeChild(const Node& child) {
    const std::int32_t i = indexOf(child);
    if (i < 0) return false;
    const auto at = children_.begin() + i;
    reshaped();
    // Held until the end: the child may be the last owner of nothing but itself, and is dropped here.
    const std::shared_ptr<Node> removed = std::move(*at);
    children_.erase(at);
    removed->parent_ = nullptr;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Lookup

std::shared_ptr<Node> getNode(std::span<const std::shared_ptr<Node>> nodes, std::string_view id,
                              bool recursive, bool ignoreCase) {
    if (ignoreCase) throw Exception("not supported yet");
    for (const auto& node : nodes)
        if (node->id == id) return node;
    if (recursive) {
        for (const auto& node : nodes)
            if (auto found = getNode(node->children(), id, true, false)) return found;
    }
    return nullptr;
}

NodeIndex::NodeIndex(std::span<const std::shared_ptr<Node>> nodes) { add(nodes); }

// Same order as getNode: a whole list first, then each node's subtree in list order; the first node
// seen with an id is the one kept.
void NodeIndex::add(std::span<const std::shared_ptr<Node>> nodes) {
    for (const auto& node : nodes) byId_.try_emplace(node->id, node);
    for (const auto& node : nodes) add(node->children());
}

const std::shared_ptr<Node>& NodeIndex::find(std::string_view id) const {
    static const std::shared_ptr<Node> none;
    const auto it = byId_.find(id);
    return it == byId_.end() ? none : it->second;
}

} // namespace velk::gfx::node
