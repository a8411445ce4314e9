// Model instances: own node trees and bone keys, animation copies, renderables and their placement.
#include "velk/error.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/model_instance.h"

#include "support/allocation_counter.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing::ElementsAre;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::model::Model;
using velk::gfx::model::ModelInstance;
using velk::gfx::node::Node;
using velk::gfx::renderable::RenderableList;
using velk::math::Mat4;
using velk::math::Quat;
using velk::math::Vec3;
namespace ml = velk::gfx::modelloader;

// Builds a loader node with the given id, parts and children. Its transform fields are left at
// their defaults.
ml::ModelNode modelNode(const std::string& id, std::vector<ml::ModelNodePart> parts = {},
                        std::vector<ml::ModelNode> children = {}) {
    ml::ModelNode n;
    n.id = id;
    n.parts = std::move(parts);
    n.children = std::move(children);
    return n;
}

// Every part uses material "mat", the one material makeModel adds. Skinned parts get a bone map
// holding one entry per bone id, each with translation(0, -1, 0), in the order given.
ml::ModelNodePart part(const std::string& meshPartId, std::vector<std::string> bones = {}) {
    ml::ModelNodePart p;
    p.meshPartId = meshPartId;
    p.materialId = "mat";
    if (!bones.empty()) {
        p.bones = std::make_shared<ml::BoneMap>(true, static_cast<int32_t>(bones.size()));
        for (const auto& id : bones) p.bones->put(id, Mat4::translation(0, -1, 0));
    }
    return p;
}

// Roots A (parts p1, p2; child C with part p3, and below it D with the skinned part p5) and B (p4).
// An animation "move" animates C and B.
std::shared_ptr<Model> makeModel() {
    ml::ModelData data;
    ml::ModelMesh mesh;
    mesh.id = "m";
    mesh.attributes = {VertexAttribute::position()};
    // One triangle of zeroed positions. Every part indexes the same three vertices, so parts can
    // be told apart only by their offset, and the rigid-part test expects p3 at offset 6.
    mesh.vertices.assign(3 * 3, 0.0f);
    for (const char* id : {"p1", "p2", "p3", "p4", "p5"}) {
        ml::ModelMeshPart mp;
        mp.id = id;
        mp.primitiveType = 4;
        mp.indices = {0, 1, 2};
        mesh.parts.push_back(mp);
    }
    data.meshes.push_back(mesh);
    ml::ModelMaterial material;
    material.id = "mat";
    data.materials.push_back(material);
    // D is skinned to C and then B. The ownership test checks that key order, and the rebinding
    // test relies on B being a bone.
    ml::ModelNode d = modelNode("D", {part("p5", {"C", "B"})});
    ml::ModelNode c = modelNode("C", {part("p3")}, {d});
    // Translations are local: A at (1,0,0), C one unit up within A, and B at (0,0,2).
    c.translation = {0, 1, 0};
    ml::ModelNode a = modelNode("A", {part("p1"), part("p2")}, {c});
    a.translation = {1, 0, 0};
    ml::ModelNode b = modelNode("B", {part("p4")});
    b.translation = {0, 0, 2};
    data.nodes = {a, b};
    ml::ModelAnimation move;
    move.id = "move";
    for (const char* id : {"C", "B"}) {
        ml::ModelNodeAnimation na;
        na.nodeId = id;
        // Keys at times 0 and 1 give the animation a duration of 1, as checked below.
        na.translation = {{0.0f, Vec3{0, 0, 0}}, {1.0f, Vec3{1, 1, 1}}};
        na.rotation = {{0.0f, Quat::identity()}, {1.0f, Quat::identity()}};
        na.scaling = {{0.0f, Vec3{1, 1, 1}}, {1.0f, Vec3{1, 1, 1}}};
        move.nodeAnimations.push_back(na);
    }
    data.animations.push_back(move);
    auto model = std::make_shared<Model>();
    model->load(data);
    return model;
}

std::shared_ptr<Node> find(const std::vector<std::shared_ptr<Node>>& roots, const std::string& id) {
    return velk::gfx::node::getNode(roots, id, true, false);
}

// The model's mesh-part id of each item, found by its mesh and range.
std::vector<std::string> partIds(const RenderableList& list, const Model& model) {
    std::vector<std::string> ids;
    for (const auto& item : list.items()) {
        std::string id = "?";
        for (const auto& part : model.meshParts)
            if (part->mesh.get() == item.mesh && part->offset == item.offset && part->size == item.size)
                id = part->id;
        ids.push_back(id);
    }
    return ids;
}

class Instance : public testing::Test {
protected:
    // Declared before model, so the recording GL exists while makeModel loads and is destroyed
    // only after the model.
    velk::test::RecordingGl gl;
    std::shared_ptr<Model> model = makeModel();
};

TEST_F(Instance, OwnsACopyOfTheTreeWithItsOwnBoneKeys) {
    const ModelInstance instance(model);
    EXPECT_EQ(instance.transform, Mat4::identity());
    ASSERT_EQ(instance.nodes.size(), 2u);
    for (const char* id : {"A", "B", "C", "D"}) {
        const auto mine = find(instance.nodes, id);
        const auto theirs = find(model->nodes, id);
        ASSERT_NE(mine, nullptr) << id;
        // Different pointers with equal global transforms show that the instance made a deep copy
        // of the tree, not a shared one.
        EXPECT_NE(mine, theirs) << id;
        EXPECT_EQ(mine->globalTransform, theirs->globalTransform) << id;
    }
    // The skinned part sits below a root without parts of its own path: its keys were rebound too.
    const auto& skinned = find(instance.nodes, "D")->parts[0];
    const auto& map = *skinned->invBoneBindTransforms;
    EXPECT_EQ(map.keys[0].get(), find(instance.nodes, "C").get());
    EXPECT_EQ(map.keys[1].get(), find(instance.nodes, "B").get());
    EXPECT_EQ(skinned->bones[0], find(instance.nodes, "C")->globalTransform * Mat4::translation(0, 1, 0));
    // Each instance gets its own mesh-part objects, while the material stays the model's own.
    EXPECT_NE(skinned->meshPart, find(model->nodes, "D")->parts[0]->meshPart);
    EXPECT_EQ(skinned->material, model->materials[0]);
}

TEST_F(Instance, PosingOneInstanceLeavesTheOthersAndTheModelAlone) {
    ModelInstance first(model);
    const ModelInstance second(model);
    // Copies the second instance's bone matrices so the later comparison cannot see any change
    // made through the first instance.
    const auto bonesBefore = find(second.nodes, "D")->parts[0]->bones;
    find(first.nodes, "C")->translation = {5, 5, 5};
    first.calculateTransforms();
    // C's global transform is A's translation (1,0,0) times C's new local (5,5,5). The model's C
    // keeps its (0,1,0).
    EXPECT_EQ(find(first.nodes, "C")->globalTransform,
              Mat4::translation(1, 0, 0) * Mat4::translation(5, 5, 5));
    EXPECT_NE(find(first.nodes, "D")->parts[0]->bones, bonesBefore);
    EXPECT_EQ(find(second.nodes, "D")->parts[0]->bones, bonesBefore);
    EXPECT_EQ(find(second.nodes, "C")->globalTransform, find(model->nodes, "C")->globalTransform);
    EXPECT_EQ(find(model->nodes, "C")->translation, (Vec3{0, 1, 0}));
}

TEST_F(Instance, AnimationsBindToOwnNodesAndShareKeyframesByTheFlag) {
    const ModelInstance shared(model);
    // The flag is read when an instance is built. It is set back to true so later tests see the
    // default.
    ModelInstance::defaultShareKeyframes = false;
    const ModelInstance copied(model);
    ModelInstance::defaultShareKeyframes = true;

    const auto& source = model->animations[0]->nodeAnimations;
    for (const ModelInstance* instance : {&shared, &copied}) {
        const auto animation = instance->getAnimation("move");
        ASSERT_NE(animation, nullptr);
        EXPECT_NE(animation, model->animations[0]);
        EXPECT_EQ(animation->duration, 1.0f);
        ASSERT_EQ(animation->nodeAnimations.size(), 2u);
        EXPECT_EQ(animation->nodeAnimations[0].node.lock(), find(instance->nodes, "C"));
        EXPECT_EQ(animation->nodeAnimations[1].node.lock(), find(instance->nodes, "B"));
    }
    const auto& s = shared.getAnimation("move")->nodeAnimations[0];
    // The sharing instance's keyframe pointers equal the model's. The copying instance has its own
    // keyframes with the same contents.
    EXPECT_EQ(s.translation, source[0].translation);
    EXPECT_EQ(s.rotation, source[0].rotation);
    const auto& c = copied.getAnimation("move")->nodeAnimations[0];
    EXPECT_NE(c.translation, source[0].translation);
    ASSERT_EQ(c.translation->size(), 2u);
    EXPECT_EQ((*c.translation)[1].keytime, 1.0f);
    EXPECT_EQ((*c.translation)[1].value, (Vec3{1, 1, 1}));

    // An unknown id gives null, while passing true as the second argument throws.
    EXPECT_EQ(shared.getAnimation("walk"), nullptr);
    try {
        (void)shared.getAnimation("move", true);
        FAIL() << "no exception";
    } catch (const velk::Exception& e) {
        EXPECT_STREQ(e.what(), "Not supported yet");
    }
}

TEST_F(Instance, RenderablesComeDepthFirstAndSkipDisabledParts) {
    ModelInstance instance(model);
    RenderableList list, again;
    instance.getRenderables(list);
    // Depth first: A's parts, then C's p3 and D's p5 below it, and only then the second root B's
    // p4.
    EXPECT_THAT(partIds(list, *model), ElementsAre("p1", "p2", "p3", "p5", "p4"));

    // Disables A's second part, p2. Only that item disappears from the next list.
    find(instance.nodes, "A")->parts[1]->enabled = false;
    instance.getRenderables(again);
    EXPECT_THAT(partIds(again, *model), ElementsAre("p1", "p3", "p5", "p4"));
}

TEST_F(Instance, RigidPartsArePlacedByTheirNodeSkinnedPartsByTheInstance) {
    ModelInstance instance(model);
    instance.transform = Mat4::scale(2, 2, 2);
    RenderableList list;
    instance.getRenderables(list);
    ASSERT_EQ(list.size(), 5u);
    const auto& rigid = list[2]; // p3 on C
    // A rigid part is placed by the instance transform times its node's global transform, and it
    // carries no bones.
    EXPECT_EQ(rigid.worldTransform, Mat4::scale(2, 2, 2) * find(instance.nodes, "C")->globalTransform);
    EXPECT_EQ(rigid.boneCount, 0u);
    EXPECT_EQ(rigid.material, model->materials[0].get());
    EXPECT_EQ(rigid.mesh, model->meshes[0].get());
    // p3 is the third part, after two parts of three indices each, so its offset is 0, 3, 6.
    EXPECT_EQ(rigid.offset, 6);

    const auto& skinned = list[3]; // p5 on D
    const auto& bones = find(instance.nodes, "D")->parts[0]->bones;
    // A skinned part gets only the instance transform, because its node placement is carried by
    // the bone matrices.
    EXPECT_EQ(skinned.worldTransform, Mat4::scale(2, 2, 2));
    ASSERT_EQ(list.bonesOf(skinned).size(), 2u);
    EXPECT_EQ(list.bonesOf(skinned)[1], bones[1]);
    EXPECT_NE(list.bonesOf(skinned).data(), bones.data()); // a copy: the scene may change meanwhile
}

// The enabled parts' ids depth first, and whether every node's global transform follows from its
// parent's, found by walking the tree itself.
void walk(const Node& node, const Node* parent, std::vector<std::string>& ids, bool& placed) {
    for (const auto& p : node.parts)
        if (p->enabled) ids.push_back(p->meshPart->id);
    Mat4 local;
    local.setTranslationRotationScale(node.translation.x, node.translation.y, node.translation.z,
                                      node.rotation.x, node.rotation.y, node.rotation.z, node.rotation.w,
                                      node.scale.x, node.scale.y, node.scale.z);
    placed = placed && node.globalTransform == (parent != nullptr ? parent->globalTransform * local : local);
    for (const auto& child : node.children()) walk(*child, &node, ids, placed);
}

TEST_F(Instance, PassesFollowTheTreeWhateverChangesItsShapeBetweenFrames) {
    ModelInstance instance(model);
    RenderableList list;
    std::vector<std::shared_ptr<Node>> keep; // nodes taken out of the tree stay alive here
    // Made before any frame: adding it as a root changes nothing but the instance's list of roots.
    const auto spare = std::make_shared<Node>("S");
    spare->parts.push_back(find(instance.nodes, "A")->parts[0]->copy());
    // The edits run in order, each on the tree the previous ones left. Later edits use nodes that
    // earlier ones made or kept, such as E and the removed C.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"nothing", [] {}},
        {"a new child with a part",
         [&] {
             auto extra = std::make_shared<Node>("E");
             extra->translation = {0, 0, 5};
             extra->parts.push_back(find(instance.nodes, "B")->parts[0]->copy());
             find(instance.nodes, "C")->addChild(extra);
         }},
        {"a subtree moved to another root",
         [&] { find(instance.nodes, "B")->addChild(find(instance.nodes, "D")); }},
        {"a subtree removed",
         [&] {
             auto c = find(instance.nodes, "C");
             // keep holds the removed C alive, so later edits can copy it or reinstall it.
             keep.push_back(c);
             c->parent()->removeChild(*c);
         }},
        {"a node turned into a copy of another", [&] { find(instance.nodes, "A")->set(*keep.back()); }},
        {"a root replaced", [&] { instance.nodes[0] = keep.back(); }},
        {"a node detached and dropped", [&] { find(instance.nodes, "E")->detach(); }},
        {"the roots cleared", [&] { instance.nodes.clear(); }},
        {"the roots back",
         [&] {
             instance.nodes = {keep.back(), std::make_shared<Node>("F")};
         }},
        {"a live node added as a root", [&] { instance.nodes.push_back(spare); }},
        {"two roots swapped", [&] { std::swap(instance.nodes.front(), instance.nodes.back()); }},
    };
    for (const auto& [what, edit] : edits) {
        // Each edit comes after a frame, so the instance has a walk of the tree as it was.
        instance.calculateTransforms();
        instance.getRenderables(list);
        list.clear();
        edit();
        // Moving every root changes every global transform, so a walk that kept stale transforms
        // would fail the placed check.
        for (const auto& root : instance.nodes) root->translation.x += 0.5f; // transforms must follow too
        instance.calculateTransforms();
        instance.getRenderables(list);
        std::vector<std::string> expected;
        bool placed = true;
        for (const auto& root : instance.nodes) walk(*root, nullptr, expected, placed);
        // Failures are labelled with the edit that caused them.
        EXPECT_EQ(partIds(list, *model), expected) << what;
        EXPECT_TRUE(placed) << what;
        list.clear();
    }
}

// Nodes made, moved and destroyed elsewhere every frame (a projectile spawned in the scene, another
// instance's tree edited) leave an instance's walk alone; an edit of its own tree, of a node outside
// its roots' subtrees moved in, is followed at once.
TEST_F(Instance, ItsWalkIsMadeAgainOnlyWhenItsOwnTreeChanges) {
    ModelInstance instance(model), other(model);
    RenderableList list;
    // A frame poses and lists both instances, so any walk rebuilt by the other instance's edits
    // would show up in its own count, not this one's.
    auto frame = [&] {
        for (ModelInstance* i : {&instance, &other}) {
            i->calculateTransforms();
            i->getRenderables(list);
        }
        list.clear();
    };
    frame();
    // The walk count after the first frame is the baseline. Neither instance should rebuild its
    // walk without an edit to its own tree.
    const std::uint64_t made = instance.walksMade();
    auto world = std::make_shared<Node>("world");
    for (int i = 0; i < 10; ++i) {
        auto shot = std::make_shared<Node>("shot");
        world->addChild(shot);
        // The other instance's tree gains a child every frame, which accounts for its ten extra
        // walks.
        find(other.nodes, "C")->addChild(std::make_shared<Node>("other's"));
        frame();
        world->removeChild(*shot);
    }
    world->addChild(instance.nodes[1]); // a root placed under a scene node: its own subtree is unchanged
    frame();
    EXPECT_EQ(instance.walksMade(), made);
    // Both instances start from the same model, so each made the same number of walks in the first
    // frame.
    EXPECT_EQ(other.walksMade(), made + 10);

    auto shot = std::make_shared<Node>("shot");
    shot->parts.push_back(find(instance.nodes, "B")->parts[0]->copy());
    // The new node sits below D, so its copied p4 comes right after p5 and before B's own p4.
    find(instance.nodes, "D")->addChild(shot); // two levels below a root
    frame();
    EXPECT_EQ(instance.walksMade(), made + 1);
    instance.getRenderables(list);
    EXPECT_THAT(partIds(list, *model), ElementsAre("p1", "p2", "p3", "p5", "p4", "p4"));
}

TEST_F(Instance, AMovedFromInstanceWalksTheTreeItIsGivenAfterwards) {
    ModelInstance instance(model);
    RenderableList list;
    instance.getRenderables(list);
    list.clear();
    // Moving leaves instance with no walk, and the roots assigned next are a different order of
    // the same nodes.
    ModelInstance moved(std::move(instance));
    // As many roots as before the move, and no node made or dropped: nothing but the moved-from
    // instance itself can tell that its walk went with the move.
    instance.nodes = {moved.nodes[1], moved.nodes[0]};
    instance.calculateTransforms();
    instance.getRenderables(list);
    // The reversed roots put B's p4 first, which shows the moved-from instance walked its new tree
    // afresh.
    EXPECT_THAT(partIds(list, *model), ElementsAre("p4", "p1", "p2", "p3", "p5"));
}

TEST_F(Instance, RenderablesAndTransformsAllocateNothingOnceWarm) {
    ModelInstance instance(model);
    RenderableList list;
    auto frame = [&] {
        instance.calculateTransforms();
        instance.getRenderables(list);
        list.clear();
    };
    // The first frame builds whatever the instance and the list keep. The three frames after it
    // must allocate nothing more.
    frame();
    const std::size_t before = velk::test::allocationCount();
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(velk::test::allocationCount(), before);
}

TEST_F(Instance, RebindingABoneWhoseNodeLeftTheTreeRaisesAndKeepsTheKeys) {
    ModelInstance instance(model);
    const auto b = instance.nodes[1];
    // Taking B out of the roots leaves the skinned part's bone B with no node in the tree to
    // rebind to. The local b keeps the node alive.
    instance.nodes.pop_back(); // B leaves the tree but stays alive here
    try {
        // invalidate rebinds bone keys by id, so the missing B throws with the id in the message.
        instance.invalidate();
        FAIL() << "no exception";
    } catch (const velk::Exception& e) {
        EXPECT_STREQ(e.what(), "can't find node with id: B");
    }
    const auto& map = *find(instance.nodes, "D")->parts[0]->invBoneBindTransforms;
    EXPECT_EQ(map.keys[0].get(), find(instance.nodes, "C").get());
    // After the failure the keys still point at the old C and B nodes, so the maps are not left
    // half rebound.
    EXPECT_EQ(map.keys[1].get(), b.get());
    instance.calculateTransforms(); // still safe: the keys name live nodes
}

} // namespace
