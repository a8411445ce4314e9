// Scene-graph nodes: transforms, tree edits, copies, lookup and bone matrices.
#include "velk/error.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/node.h"

#include "support/math_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using velk::gfx::node::BoneMap;
using velk::gfx::node::getNode;
using velk::gfx::node::Node;
using velk::gfx::node::NodePart;
using velk::math::Mat4;
using velk::math::Quat;
using velk::math::Vec3;

// Nodes are made through `shared_ptr` because `addChild`, `detach` and `getNode` deal in shared
// pointers.
std::shared_ptr<Node> node(const std::string& id) { return std::make_shared<Node>(id); }

// Raw pointers let `ElementsAre` check both identity and order of children.
std::vector<const Node*> childrenOf(const Node& n) {
    std::vector<const Node*> out;
    for (const auto& c : n.children()) out.push_back(c.get());
    return out;
}

// Compares element by element within a tolerance, since matrices built from rotations carry
// rounding.
void expectNear(const Mat4& actual, const Mat4& expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

TEST(NodeTransforms, NewNodeIsIdentityRoot) {
    const Node n;
    EXPECT_EQ(n.localTransform, Mat4::identity());
    EXPECT_EQ(n.globalTransform, Mat4::identity());
    EXPECT_EQ(n.rotation, Quat::identity());
    EXPECT_EQ(n.scale, (Vec3{1, 1, 1}));
    EXPECT_TRUE(n.inheritTransform);
    EXPECT_FALSE(n.isAnimated);
    EXPECT_EQ(n.parent(), nullptr);
}

// The local transform holds scale 2 on the diagonal and the translation in elements 12 to 14. Once
// `isAnimated` is set, `calculateLocalTransform` keeps whatever `localTransform` holds.
TEST(NodeTransforms, LocalTransformIsTranslationRotationScaleUnlessAnimated) {
    Node n;
    n.translation = {1, 2, 3};
    n.scale = {2, 2, 2};
    n.calculateLocalTransform();
    EXPECT_EQ(n.localTransform, (Mat4{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}));

    n.isAnimated = true;
    n.localTransform = Mat4::scale(5, 5, 5);
    n.calculateLocalTransform();
    EXPECT_EQ(n.localTransform, Mat4::scale(5, 5, 5));
}

// A quarter turn about z turns the child's (1,0,0) into (0,1,0); added to the parent's (0,5,0),
// this puts the child at (0,6,0). With `inheritTransform` off, the child's global transform is its
// local one.
TEST(NodeTransforms, ChildComposesWithParentUnlessNotInheriting) {
    auto parent = node("parent");
    auto child = node("child");
    parent->addChild(child);
    parent->translation = {0, 5, 0};
    parent->rotation = Quat::fromAxisRad(0, 0, 1, 1.5707964f);
    child->translation = {1, 0, 0};
    parent->calculateTransforms(true);
    // Rotated 90 degrees about z: the child's +x offset points along +y.
    expectNear(child->globalTransform, parent->globalTransform * Mat4::translation(1, 0, 0));
    EXPECT_NEAR(child->globalTransform.m[12], 0.0f, 1e-6f);
    EXPECT_NEAR(child->globalTransform.m[13], 6.0f, 1e-6f);

    child->inheritTransform = false;
    parent->calculateTransforms(true);
    EXPECT_EQ(child->globalTransform, child->localTransform);
}

// Passing `false` updates the parent only, so the child keeps its initial identity global
// transform.
TEST(NodeTransforms, NonRecursiveLeavesChildrenAlone) {
    auto parent = node("parent");
    auto child = node("child");
    parent->addChild(child);
    child->translation = {1, 0, 0};
    parent->calculateTransforms(false);
    EXPECT_EQ(child->globalTransform, Mat4::identity());
}

// The returns here are 1, 2, then 2 again, because adding a second time moves a to the end instead
// of duplicating it.
TEST(NodeTree, AddChildAppendsAndMovesToEnd) {
    auto parent = node("p");
    auto a = node("a");
    auto b = node("b");
    EXPECT_EQ(parent->addChild(a), 1);
    EXPECT_EQ(parent->addChild(b), 2);
    EXPECT_EQ(parent->addChild(a), 2);
    EXPECT_THAT(childrenOf(*parent), testing::ElementsAre(b.get(), a.get()));
    EXPECT_EQ(a->parent(), parent.get());
}

// Adding b to another parent takes it out of its first parent, and the others keep their order.
// `indexOf` gives -1 for a node that is not a child, and c moves up to index 1.
TEST(NodeTree, MovingAChildKeepsTheOtherOrder) {
    auto from = node("from");
    auto to = node("to");
    auto a = node("a"), b = node("b"), c = node("c");
    from->addChild(a);
    from->addChild(b);
    from->addChild(c);
    to->addChild(b);
    EXPECT_THAT(childrenOf(*from), testing::ElementsAre(a.get(), c.get()));
    EXPECT_THAT(childrenOf(*to), testing::ElementsAre(b.get()));
    EXPECT_EQ(b->parent(), to.get());
    EXPECT_EQ(from->indexOf(*b), -1);
    EXPECT_EQ(from->indexOf(*c), 1);
}

// Both the node itself and its grandparent are refused with the same message, and neither attempt
// changes any link.
TEST(NodeTree, AddingSelfOrAncestorRaisesAndLeavesTreeAlone) {
    auto grand = node("g");
    auto parent = node("p");
    auto child = node("c");
    grand->addChild(parent);
    parent->addChild(child);
    for (const auto& target : {child, grand}) {
        try {
            child->addChild(target);
            FAIL() << "no exception";
        } catch (const velk::Exception& e) {
            EXPECT_STREQ(e.what(), "Cannot add a parent as a child");
        }
    }
    EXPECT_EQ(grand->parent(), nullptr);
    EXPECT_THAT(childrenOf(*parent), testing::ElementsAre(child.get()));
    EXPECT_TRUE(child->children().empty());
}

// `removeChild` returns false for a node that is not a child, and `detach` on a node with no
// parent returns null.
TEST(NodeTree, RemoveAndDetach) {
    auto parent = node("p");
    auto a = node("a");
    auto stranger = node("s");
    parent->addChild(a);
    EXPECT_FALSE(parent->removeChild(*stranger));
    EXPECT_EQ(stranger->detach(), nullptr);

    // The parent held the only other reference: detach hands it over.
    Node* raw = a.get();
    a.reset();
    // After `a.reset()`, only the parent's reference keeps the node alive. `detach` returns that
    // reference, so the node survives its removal.
    std::shared_ptr<Node> kept = raw->detach();
    EXPECT_EQ(kept.get(), raw);
    EXPECT_EQ(kept->parent(), nullptr);
    EXPECT_TRUE(parent->children().empty());
}

// The child's parent link lapses when the parent is destroyed, so the child reads as parentless
// and can be added elsewhere.
TEST(NodeTree, ParentLinkNeverOutlivesTheParent) {
    auto child = node("c");
    {
        auto parent = node("p");
        parent->addChild(child);
    }
    EXPECT_EQ(child->parent(), nullptr);
    auto other = node("o");
    EXPECT_EQ(other->addChild(child), 1);
}

// Two trees, a (a1 (a11), a2) and b (b1), and a free node f: each edit below is made on a fresh set,
// and exactly the nodes named must get a new structure version (the node whose children changed and
// its ancestors), every other node keeping its own.
TEST(NodeStructure, AChangeOfShapeRenewsTheVersionsFromWhereItHappensUpToTheRootOnly) {
    // Builds a fresh copy of both trees for each case. `versions` skips nodes a case has reset, so
    // destroyed nodes are not compared.
    struct Trees {
        std::map<std::string, std::shared_ptr<Node>> n;
        Trees() {
            for (const char* id : {"a", "a1", "a11", "a2", "b", "b1", "f"}) n[id] = node(id);
            n["a"]->addChild(n["a1"]);
            n["a1"]->addChild(n["a11"]);
            n["a"]->addChild(n["a2"]);
            n["b"]->addChild(n["b1"]);
        }
        std::map<std::string, std::uint64_t> versions() const {
            std::map<std::string, std::uint64_t> out;
            for (const auto& [id, x] : n)
                if (x) out[id] = x->structureVersion();
            return out;
        }
    };
    const struct {
        const char* what;
        void (*edit)(Trees&);
        std::set<std::string> renewed;
    } cases[] = {
        {"a node made elsewhere", [](Trees&) { node("x"); }, {}},
        {"a node destroyed elsewhere", [](Trees& t) { t.n["f"].reset(); }, {}},
        {"a child added below a1", [](Trees& t) { t.n["a1"]->addChild(node("x")); }, {"a1", "a"}},
        {"a root added below a1", [](Trees& t) { t.n["a1"]->addChild(t.n["f"]); }, {"a1", "a"}},
        {"a11 removed", [](Trees& t) { t.n["a1"]->removeChild(*t.n["a11"]); }, {"a1", "a"}},
        {"a11 detached", [](Trees& t) { t.n["a11"]->detach(); }, {"a1", "a"}},
        {"a1 and its subtree destroyed",
         [](Trees& t) {
             t.n["a1"]->detach();
             t.n["a1"].reset();
             t.n["a11"].reset();
         },
         {"a"}},
        {"a2 moved into the other tree", [](Trees& t) { t.n["b1"]->addChild(t.n["a2"]); }, {"a", "b1", "b"}},
        {"a1 moved behind its sibling", [](Trees& t) { t.n["a"]->addChild(t.n["a1"]); }, {"a"}},
        {"a1 made a copy of b", [](Trees& t) { t.n["a1"]->set(*t.n["b"]); }, {"a1", "a"}},
        {"fields and parts edited",
         [](Trees& t) {
             t.n["a1"]->translation = {1, 2, 3};
             t.n["a1"]->id = "renamed";
             t.n["a11"]->parts.push_back(std::make_shared<NodePart>());
         },
         {}},
        {"a refused add", [](Trees& t) { EXPECT_ANY_THROW(t.n["a11"]->addChild(t.n["a"])); }, {}},
    };
    // For each node still alive, the version changed exactly when the case lists it: moves renew
    // both old and new parent chains, reordering renews only the parent, and field or part edits
    // renew nothing.
    for (const auto& k : cases) {
        Trees t;
        const auto before = t.versions();
        k.edit(t);
        for (const auto& [id, version] : t.versions())
            EXPECT_EQ(version != before.at(id), k.renewed.contains(id)) << k.what << ": " << id;
    }
}

// Makes nodes until one reuses the freed address, at most 64 tries, and every new node must report
// a version other than the freed node's.
TEST(NodeStructure, ANewNodesVersionWasNeverSeenBefore) {
    // A node made where a destroyed one was still starts with a version of its own, so a walk that
    // kept the old node's address and version can tell them apart.
    auto first = node("first");
    const Node* const address = first.get();
    const std::uint64_t version = first->structureVersion();
    first.reset();
    for (int i = 0; i < 64; ++i) {
        auto again = node("again");
        EXPECT_NE(again->structureVersion(), version);
        if (again.get() == address) return;
    }
}

// The copy gets new child nodes, new parts and new mesh parts, but keeps their field values,
// including `enabled` set to false.
TEST(NodeCopy, DeepCopiesSubtreeAndParts) {
    auto root = node("root");
    auto child = node("child");
    root->addChild(child);
    root->translation = {1, 2, 3};
    auto part = std::make_shared<NodePart>();
    part->meshPart = std::make_shared<velk::gfx::mesh::MeshPart>();
    part->meshPart->id = "mp";
    part->enabled = false;
    child->parts.push_back(part);

    auto copy = root->copy();
    EXPECT_EQ(copy->id, "root");
    EXPECT_EQ(copy->translation, (Vec3{1, 2, 3}));
    ASSERT_EQ(copy->children().size(), 1u);
    const auto& copiedChild = copy->children()[0];
    EXPECT_NE(copiedChild, child);
    EXPECT_EQ(copiedChild->parent(), copy.get());
    ASSERT_EQ(copiedChild->parts.size(), 1u);
    EXPECT_NE(copiedChild->parts[0], part);
    EXPECT_NE(copiedChild->parts[0]->meshPart, part->meshPart);
    EXPECT_EQ(copiedChild->parts[0]->meshPart->id, "mp");
    EXPECT_FALSE(copiedChild->parts[0]->enabled);
}

// `set` takes the source's fields and copies of its children. The target's former children are
// detached and free to join another parent.
TEST(NodeCopy, SetDetachesFormerChildrenAndTakesOthersSubtree) {
    auto target = node("target");
    auto former = node("former");
    target->addChild(former);
    auto source = node("source");
    source->addChild(node("x"));

    target->set(*source);
    EXPECT_EQ(target->id, "source");
    EXPECT_EQ(former->parent(), nullptr);
    ASSERT_EQ(target->children().size(), 1u);
    EXPECT_EQ(target->children()[0]->id, "x");
    auto elsewhere = node("e");
    EXPECT_EQ(elsewhere->addChild(former), 1);
}

// Copying from a descendant works because mid's subtree is copied before root's children are
// dropped. `set` with the node itself leaves its data and links as they were.
TEST(NodeCopy, SetFromOwnDescendantOrSelf) {
    auto root = node("root");
    auto mid = node("mid");
    root->addChild(mid);
    mid->addChild(node("leaf"));
    root->set(*mid); // mid is dropped with root's former children; its subtree was copied first
    EXPECT_EQ(root->id, "mid");
    ASSERT_EQ(root->children().size(), 1u);
    EXPECT_EQ(root->children()[0]->id, "leaf");

    root->set(*root);
    EXPECT_EQ(root->id, "mid");
    ASSERT_EQ(root->children().size(), 1u);
    EXPECT_EQ(root->children()[0]->parent(), root.get());
}

// The search looks at a whole level before any subtree, so the root-level B wins over the deeper
// one. Matching is case sensitive, and with the third argument false only roots are searched. The
// fourth argument true throws.
TEST(NodeLookup, SearchesWholeLevelBeforeSubtrees) {
    auto a = node("A");
    auto b = node("B");
    auto deepB = node("B");
    auto onlyDeep = node("D");
    a->addChild(deepB);
    deepB->addChild(onlyDeep);
    const std::vector<std::shared_ptr<Node>> roots{a, b};
    EXPECT_EQ(getNode(roots, "B", true, false), b);
    EXPECT_EQ(getNode(roots, "D", true, false), onlyDeep);
    EXPECT_EQ(getNode(roots, "D", false, false), nullptr);
    EXPECT_EQ(getNode(roots, "b", true, false), nullptr);
    EXPECT_EQ(getNode({}, "A", true, false), nullptr);
    try {
        getNode({}, "A", true, true);
        FAIL() << "no exception";
    } catch (const velk::Exception& e) {
        EXPECT_STREQ(e.what(), "not supported yet");
    }
}

// An index built once from the roots must return, for every id, including duplicates and absent
// ones, the same node as `getNode`'s search.
TEST(NodeLookup, IndexAnswersWhatTheSearchAnswers) {
    // Duplicate ids at several depths: A(B(X(Y)), C(Y)), X(B), Y.
    auto a = node("A"), b = node("B"), x = node("X"), y1 = node("Y"), c = node("C"), y2 = node("Y");
    auto x2 = node("X"), b2 = node("B"), y3 = node("Y");
    a->addChild(b);
    b->addChild(x);
    x->addChild(y1);
    a->addChild(c);
    c->addChild(y2);
    x2->addChild(b2);
    const std::vector<std::shared_ptr<Node>> roots{a, x2, y3};
    const velk::gfx::node::NodeIndex index(roots);
    for (const char* id : {"A", "B", "C", "X", "Y", "none"})
        EXPECT_EQ(index.find(id), getNode(roots, id, true, false)) << id;
}

// Sets up root, bone0 and bone1 in a chain, with a part on root that holds a two-entry inverse
// bind map and two identity bone slots. `SetUp` computes global transforms so bone passes start
// from them.
class NodeBones : public testing::Test {
protected:
    std::shared_ptr<Node> root = node("root");
    std::shared_ptr<Node> bone0 = node("bone0");
    std::shared_ptr<Node> bone1 = node("bone1");
    std::shared_ptr<NodePart> part = std::make_shared<NodePart>();
    Mat4 inv0 = Mat4::translation(0, -1, 0);
    Mat4 inv1 = Mat4::scale(0.5f, 0.5f, 0.5f);

    void SetUp() override {
        root->addChild(bone0);
        bone0->addChild(bone1);
        bone0->translation = {0, 1, 0};
        bone1->translation = {2, 0, 0};
        part->invBoneBindTransforms = std::make_unique<BoneMap>(true, 2);
        part->invBoneBindTransforms->put(bone0, inv0);
        part->invBoneBindTransforms->put(bone1, inv1);
        part->bones.assign(2, Mat4::identity());
        root->parts.push_back(part);
        root->calculateTransforms(true);
    }
};

// Each bone matrix is its key node's global transform times that key's inverse bind matrix.
TEST_F(NodeBones, BoneIsGlobalTimesInverseBind) {
    root->calculateBoneTransforms(true);
    EXPECT_EQ(part->bones[0], bone0->globalTransform * inv0);
    EXPECT_EQ(part->bones[1], bone1->globalTransform * inv1);
}

// A bones list whose size differs from the map's, here 1 against 2, makes the pass skip the part
// and leave the marker in place.
TEST_F(NodeBones, PartNotReadyIsSkipped) {
    const Mat4 marker = Mat4::scale(3, 3, 3);
    part->bones.assign(1, marker); // map has 2 entries
    root->calculateBoneTransforms(true);
    EXPECT_EQ(part->bones[0], marker);

    // A copy sizes its bones to the map, as identity matrices.
    auto copy = part->copy();
    ASSERT_EQ(copy->bones.size(), 2u);
    EXPECT_EQ(copy->bones[1], Mat4::identity());
    EXPECT_EQ(copy->invBoneBindTransforms->keys[1], part->invBoneBindTransforms->keys[1]);
    EXPECT_EQ(copy->invBoneBindTransforms->values[1], inv1);

    // A copy of a rigid part drops its own map and bones.
    const NodePart rigid;
    // Taking the data of a part without a map clears both the map and the bones.
    copy->set(rigid);
    EXPECT_EQ(copy->invBoneBindTransforms, nullptr);
    EXPECT_TRUE(copy->bones.empty());
}

// With bone1 destroyed, its key no longer resolves, and the pass throws naming bone 1 and node
// 'root'. The whole bones list is compared, so even bone 0, ahead of the missing one, keeps its
// earlier value.
TEST_F(NodeBones, DestroyedBoneNodeFailsThePassWithoutTouchingTheMatrices) {
    bone0->removeChild(*bone1);
    bone1.reset();
    const std::vector<Mat4> before = part->bones;
    try {
        root->calculateBoneTransforms(true);
        FAIL() << "no exception";
    } catch (const velk::Exception& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("bone 1 of node 'root'"));
    }
    EXPECT_EQ(part->bones, before);
}

} // namespace
