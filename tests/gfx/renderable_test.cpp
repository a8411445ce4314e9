/*
 * Tests Renderable and RenderableList. A default Renderable starts with an all-NaN world transform
 * and null references, and set() copies every field into the target and returns it.
 * RenderableList::add flattens a mesh part and material into a draw item that points at them by
 * raw pointer, while the bone matrices are copied into the list's own storage. hold() keeps shared
 * owners alive, and a part with no mesh raises AssertError before anything is added. The tests
 * that build a mesh create a RecordingGl first.
 */
#include "velk/gfx/renderable.h"

#include "velk/error.h"

#include "support/message_of.h"
#include "support/recording_gl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using velk::gfx::mesh::Mesh;
using velk::gfx::mesh::MeshPart;
using velk::gfx::renderable::Renderable;
using velk::gfx::renderable::RenderableList;
using velk::math::Mat4;
using velk::test::messageOf;

// A shared mesh of three position-only vertices and no indices, enough to give a part a mesh.
std::shared_ptr<Mesh> aMesh() {
    return std::make_shared<Mesh>(
        true, 3, 0, velk::gfx::buffers::VertexAttributes{velk::gfx::buffers::VertexAttribute::position()});
}

TEST(Renderable, StartsWithNaNTransformAndEmptyReferences) {
    const Renderable r;
    // Every element is checked, so a matrix that is only partly set still fails.
    for (float v : r.worldTransform.m) EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(r.meshPart.mesh, nullptr);
    EXPECT_EQ(r.material, nullptr);
    EXPECT_EQ(r.environment, nullptr);
    EXPECT_TRUE(r.bones.empty());
}

TEST(Renderable, SetCopiesTheMeshPartFieldsAndSharesTheBoneList) {
    velk::test::RecordingGl gl;
    const std::vector<Mat4> boneList(3, Mat4::identity());
    Renderable source;
    source.worldTransform = Mat4::identity();
    source.worldTransform.m[12] = 5.0f;
    source.meshPart.set("part", aMesh(), 6, 9, 4);
    source.material = std::make_shared<velk::gfx::material::Material>("m");
    source.environment = std::make_shared<velk::gfx::material::Environment>();
    source.bones = boneList;

    Renderable target;
    // The returned reference is the target itself, so calls can be chained.
    EXPECT_EQ(&target.set(source), &target);
    EXPECT_EQ(target.meshPart.id, "part");
    EXPECT_EQ(target.meshPart.mesh, source.meshPart.mesh);
    EXPECT_EQ(target.meshPart.offset, 6);
    EXPECT_EQ(target.meshPart.size, 9);
    EXPECT_EQ(target.meshPart.primitiveType, 4);
    EXPECT_EQ(target.worldTransform.m[12], 5.0f);
    EXPECT_EQ(target.material, source.material);
    EXPECT_EQ(target.environment, source.environment);
    // Equal data pointers mean both renderables view boneList's storage, so that vector must
    // outlive them.
    EXPECT_EQ(target.bones.data(), boneList.data());
}

TEST(RenderableList, AnItemViewsTheMeshAndMaterialAndOwnsACopyOfTheBones) {
    velk::test::RecordingGl gl;
    RenderableList list;
    MeshPart part;
    part.set("p", aMesh(), 3, 6, 4);
    velk::gfx::material::Material material("m");
    std::vector<Mat4> bones(2, Mat4::identity());
    bones[1].m[12] = 7.0f;
    Mat4 world = Mat4::identity();
    world.m[13] = 2.0f;

    list.add(world, part, &material);
    // The first item is added without bones and the second with two; only the second gets a range
    // in the list's bone storage.
    list.add(world, part, &material, bones);
    bones.assign(5, Mat4()); // the scene changes its list: the item's copy stays

    ASSERT_EQ(list.size(), 2u);
    const auto& item = list[1];
    // The item holds raw pointers to the part's mesh and the caller's material, so both must stay
    // alive while the list is drawn.
    EXPECT_EQ(item.mesh, part.mesh.get());
    EXPECT_EQ(item.material, &material);
    EXPECT_EQ(item.environment, nullptr);
    EXPECT_EQ(item.offset, 3);
    EXPECT_EQ(item.size, 6);
    EXPECT_EQ(item.primitiveType, 4);
    EXPECT_EQ(item.worldTransform.m[13], 2.0f);
    EXPECT_EQ(item.shader, nullptr);
    EXPECT_EQ(list[0].boneCount, 0u);
    // bonesOf still yields the two matrices added (m[12] = 7 on the second) even though the source
    // vector now holds five default matrices.
    ASSERT_EQ(list.bonesOf(item).size(), 2u);
    EXPECT_EQ(list.bonesOf(item)[1].m[12], 7.0f);
}

TEST(RenderableList, HoldKeepsAnOwnerAliveAndSkipsNull) {
    velk::test::RecordingGl gl;
    RenderableList list;
    auto mesh = aMesh();
    std::weak_ptr<Mesh> watch = mesh;
    list.hold(mesh);
    // A null owner is ignored, so the held count below is 1, not 2.
    list.hold(std::shared_ptr<Mesh>());
    mesh.reset();
    // The test's own reference is gone, so only the list's hold keeps the mesh alive.
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(list.heldCount(), 1u);
}

TEST(RenderableList, APartWithoutAMeshFailsAnAssertionNamingIt) {
    RenderableList list;
    MeshPart hollow;
    hollow.id = "hollow";
    EXPECT_EQ(messageOf<velk::AssertError>([&] { list.add(Mat4::identity(), hollow, nullptr); }),
              "mesh part 'hollow' has no mesh: set its mesh before drawing it");
    // The assertion fires before the item is stored, so a failed add leaves the list unchanged.
    EXPECT_TRUE(list.empty());
}

} // namespace
