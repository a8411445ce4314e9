#include "velk/gfx/renderable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using velk::gfx::mesh::Mesh;
using velk::gfx::renderable::Renderable;
using velk::gfx::renderable::RenderablePool;
using velk::math::Mat4;

TEST(Renderable, StartsWithNaNTransformAndEmptyReferences) {
    const Renderable r;
    for (float v : r.worldTransform.m) EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(r.meshPart.mesh, nullptr);
    EXPECT_EQ(r.material, nullptr);
    EXPECT_EQ(r.environment, nullptr);
    EXPECT_TRUE(r.bones.empty());
    EXPECT_EQ(r.shader, nullptr);
}

TEST(Renderable, SetCopiesIntoOwnMeshPartAndSharesTheBoneList) {
    const std::vector<Mat4> boneList(3, Mat4::identity());
    Renderable source;
    source.worldTransform = Mat4::identity();
    source.worldTransform.m[12] = 5.0f;
    source.meshPart.id = "part";
    source.meshPart.offset = 6;
    source.meshPart.size = 9;
    source.meshPart.primitiveType = 4;
    source.material = std::make_shared<velk::gfx::material::Material>("m");
    source.environment = std::make_shared<velk::gfx::material::Environment>();
    source.bones = boneList;
    auto* shader = reinterpret_cast<velk::gfx::shader::IShader*>(0x10);
    source.shader = shader;

    Renderable target;
    const velk::gfx::mesh::MeshPart* ownPart = &target.meshPart;
    EXPECT_EQ(&target.set(source), &target);

    EXPECT_EQ(&target.meshPart, ownPart);
    EXPECT_EQ(target.meshPart.id, "part");
    EXPECT_EQ(target.meshPart.offset, 6);
    EXPECT_EQ(target.meshPart.size, 9);
    EXPECT_EQ(target.meshPart.primitiveType, 4);
    EXPECT_EQ(target.worldTransform.m[12], 5.0f);
    EXPECT_EQ(target.material, source.material);
    EXPECT_EQ(target.environment, source.environment);
    EXPECT_EQ(target.bones.data(), boneList.data());
    EXPECT_EQ(target.bones.size(), 3u);
    EXPECT_EQ(target.shader, shader);
}

TEST(RenderablePool, ObtainAnswersAResetRenderableWhateverItHeld) {
    RenderablePool pool;
    const std::vector<Mat4> boneList(2, Mat4::identity());
    std::shared_ptr<Renderable> r = pool.obtain();
    r->worldTransform.m[0] = 7.0f;
    r->meshPart.set("p", nullptr, 3, 4, 4);
    r->material = std::make_shared<velk::gfx::material::Material>("m");
    r->environment = std::make_shared<velk::gfx::material::Environment>();
    r->bones = boneList;
    r->shader = reinterpret_cast<velk::gfx::shader::IShader*>(0x10);
    Renderable* object = r.get();
    pool.free(std::move(r));

    std::shared_ptr<Renderable> again = pool.obtain();
    ASSERT_EQ(again.get(), object);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(again->worldTransform.m[i], Mat4::identity().m[i]);
    EXPECT_EQ(again->meshPart.id, "");
    EXPECT_EQ(again->meshPart.mesh, nullptr);
    EXPECT_EQ(again->meshPart.offset, 0);
    EXPECT_EQ(again->meshPart.size, 0);
    EXPECT_EQ(again->meshPart.primitiveType, 0);
    EXPECT_EQ(again->material, nullptr);
    EXPECT_EQ(again->environment, nullptr);
    EXPECT_TRUE(again->bones.empty());
    EXPECT_EQ(again->shader, nullptr);
    EXPECT_EQ(boneList.size(), 2u); // the list the view referred to keeps its contents
}

TEST(RenderablePool, KeepsAtMost1024FreeRenderables) {
    RenderablePool pool;
    std::vector<std::shared_ptr<Renderable>> out;
    for (int i = 0; i < 1030; ++i) out.push_back(pool.obtain());
    for (auto& r : out) pool.free(std::move(r));
    EXPECT_EQ(pool.freeObjects.size(), 1024u);
}

} // namespace
