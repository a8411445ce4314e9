// A renderable batch allocates nothing per frame once warm, at any number of draw items (over three
// shaders, rigid, textured and skinned), counted through a replaced global operator new.
#include "velk/gfx/camera.h"
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"

#include "gfx/fake_program.h"
#include "support/allocation_counter.h"
#include "support/empty_gl.h"
#include "support/recording_gl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::material::Material;
using velk::gfx::mesh::Mesh;
using velk::gfx::renderable::RenderableList;

// A copy of the empty GL table, installed in place of the recording one while frames are counted.
gl::Table emptyTable() {
    gl::Table table = velk::test::emptyGlTable();
    return table;
}

// `count` draw items: rigid, textured, skinned and see-through parts in turn, each of the first three
// kinds on its own mesh (the glass on the rigid one).
class Scene : public velk::gfx::renderable::IRenderableProvider {
public:
    // The three meshes differ only in their second vertex attribute (normal, texture coordinates
    // or bone weight). The glass material carries a blending attribute at 0.5 opacity, and the
    // textured one a diffuse texture.
    explicit Scene(int count) : count(count) {
        rigid = part("rigid", std::make_shared<Mesh>(
                                  true, 4, 6,
                                  VertexAttributes{VertexAttribute::position(), VertexAttribute::normal()}));
        textured = part("textured", std::make_shared<Mesh>(true, 4, 6,
                                                           VertexAttributes{VertexAttribute::position(),
                                                                            VertexAttribute::texCoords(0)}));
        skinned = part("skinned", std::make_shared<Mesh>(true, 4, 6,
                                                         VertexAttributes{VertexAttribute::position(),
                                                                          VertexAttribute::boneWeight(0)}));
        plain = std::make_shared<Material>("plain");
        glass = std::make_shared<Material>("glass");
        glass->set(std::make_shared<velk::gfx::material::BlendingAttribute>(0.5f));
        texturedMaterial = std::make_shared<Material>("textured");
        texturedMaterial->set(velk::gfx::material::TextureAttribute::createDiffuse(
            std::make_shared<velk::gfx::texture::Texture2D>(GL_TEXTURE_2D)));
    }

    // Runs on every frame, so the owners are held again and all `count` items are re-added each
    // time. Item i sits at x = i; for i = 6, 6 % 4 = 2 gives a skinned item.
    void getRenderables(RenderableList& list) override {
        for (const auto& mesh : {rigid.mesh, textured.mesh, skinned.mesh}) list.hold(mesh);
        list.hold(plain);
        list.hold(texturedMaterial);
        list.hold(glass);
        velk::math::Mat4 world = velk::math::Mat4::identity();
        for (int i = 0; i < count; ++i) {
            world.m[12] = static_cast<float>(i);
            switch (i % 4) {
                case 0: list.add(world, rigid, plain.get()); break;
                case 1: list.add(world, textured, texturedMaterial.get()); break;
                // Each skinned item copies the four bone matrices into the list. At 10000 items
                // that is 2500 × 4 = 10000 matrices, which the list must keep between frames for
                // no allocation to occur.
                case 2: list.add(world, skinned, plain.get(), bones); break;
                default: list.add(world, rigid, glass.get());
            }
        }
    }

    int count;

private:
    static velk::gfx::mesh::MeshPart part(const char* id, const std::shared_ptr<Mesh>& mesh) {
        velk::gfx::mesh::MeshPart p;
        // Each part draws indices 0 to 5 of its mesh as triangles.
        p.set(id, mesh, 0, 6, GL_TRIANGLES);
        return p;
    }

    velk::gfx::mesh::MeshPart rigid, textured, skinned;
    std::shared_ptr<Material> plain, texturedMaterial, glass;
    std::vector<velk::math::Mat4> bones = std::vector<velk::math::Mat4>(4, velk::math::Mat4::identity());
};

// The parameter is the number of draw items per frame.
class RenderableBatchFrame : public testing::TestWithParam<int> {};

// The list keeps what its largest frame needed: past the old 1024-item pool bound too.
TEST_P(RenderableBatchFrame, AWarmBatchAllocatesNothing) {
    velk::test::RecordingGl recording;
    velk::test::FakeProgram program;
    program.install(recording);
    auto provider = std::make_shared<velk::gfx::shader::DefaultShaderProvider>("vertex", "fragment");
    velk::gfx::rendering::RenderableBatch batch(provider);
    velk::gfx::camera::OrthographicCamera camera(100, 100);
    Scene scene(GetParam());
    auto frame = [&] {
        batch.begin(camera);
        batch.render(scene);
        batch.end();
    };
    // This first frame is not counted, since building shaders and mesh state allocates.
    frame(); // compiles the shaders and sets up the meshes
    // Every parameter is at least 100, so all four kinds of item are in the frame.
    ASSERT_EQ(provider->shaders().size(), 4u);

    const gl::Table quiet = emptyTable();
    // install returns the table it replaces; it is put back after counting.
    const gl::Table* previous = gl::install(&quiet);
    // One frame under the new table runs before counting starts, so any first cost of the switch
    // falls outside the count.
    frame();
    // The count is cumulative across the process, so only the difference between the two readings
    // matters.
    const std::size_t atStart = velk::test::allocationCount();
    for (int i = 0; i < 200; ++i) frame();
    const std::size_t atEnd = velk::test::allocationCount();
    gl::install(previous);

    // A nonzero start shows that the replaced operator new is really counting.
    EXPECT_GT(atStart, 0u); // the counter sees the set-up
    EXPECT_EQ(atEnd - atStart, 0u) << "allocations in 200 frames of " << GetParam() << " items";
}

// 1025 lies just past 1024, and 10000 makes the list grow well beyond both smaller sizes.
INSTANTIATE_TEST_SUITE_P(Items, RenderableBatchFrame, testing::Values(100, 1025, 2000, 10000));

} // namespace
