// A renderable batch allocates nothing per frame once warm: 100 renderables over three shaders,
// drawn for 1000 frames, counted through a replaced global operator new.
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
using velk::gfx::renderable::Renderable;
using velk::gfx::renderable::RenderableList;
using velk::gfx::renderable::RenderablePool;

gl::Table emptyTable() {
    gl::Table table = velk::test::emptyGlTable();
    return table;
}

// 100 renderables: rigid, textured and skinned parts in turn, each kind on its own mesh.
class Scene : public velk::gfx::renderable::IRenderableProvider {
public:
    Scene() {
        rigidMesh = std::make_shared<Mesh>(
            true, 4, 6, VertexAttributes{VertexAttribute::position(), VertexAttribute::normal()});
        texturedMesh = std::make_shared<Mesh>(
            true, 4, 6, VertexAttributes{VertexAttribute::position(), VertexAttribute::texCoords(0)});
        skinnedMesh = std::make_shared<Mesh>(
            true, 4, 6, VertexAttributes{VertexAttribute::position(), VertexAttribute::boneWeight(0)});
        plain = std::make_shared<Material>("plain");
        textured = std::make_shared<Material>("textured");
        textured->set(velk::gfx::material::TextureAttribute::createDiffuse(
            std::make_shared<velk::gfx::texture::Texture2D>(GL_TEXTURE_2D)));
    }

    void getRenderables(RenderableList& renderables, RenderablePool& pool) override {
        for (int i = 0; i < 100; ++i) {
            std::shared_ptr<Renderable> r = pool.obtain();
            switch (i % 3) {
                case 0:
                    r->meshPart.setFrom(part("rigid", rigidMesh));
                    r->material = plain;
                    break;
                case 1:
                    r->meshPart.setFrom(part("textured", texturedMesh));
                    r->material = textured;
                    break;
                default:
                    r->meshPart.setFrom(part("skinned", skinnedMesh));
                    r->material = plain;
                    r->bones = bones;
            }
            r->worldTransform.m[12] = static_cast<float>(i);
            renderables.push_back(std::move(r));
        }
    }

private:
    static velk::gfx::mesh::MeshPart part(const char* id, const std::shared_ptr<Mesh>& mesh) {
        velk::gfx::mesh::MeshPart p;
        p.set(id, mesh, 0, 6, GL_TRIANGLES);
        return p;
    }

    std::shared_ptr<Mesh> rigidMesh, texturedMesh, skinnedMesh;
    std::shared_ptr<Material> plain, textured;
    std::vector<velk::math::Mat4> bones = std::vector<velk::math::Mat4>(4, velk::math::Mat4::identity());
};

TEST(RenderableBatchFrame, AWarmBatchAllocatesNothing) {
    velk::test::RecordingGl recording;
    velk::test::FakeProgram program;
    program.install(recording);
    auto provider = std::make_shared<velk::gfx::shader::DefaultShaderProvider>("vertex", "fragment");
    velk::gfx::rendering::RenderableBatch batch(provider);
    velk::gfx::camera::OrthographicCamera camera(100, 100);
    Scene scene;
    auto frame = [&] {
        batch.begin(camera);
        batch.render(scene);
        batch.end();
    };
    frame(); // compiles the shaders and sets up the meshes
    ASSERT_EQ(provider->shaders().size(), 3u);

    const gl::Table quiet = emptyTable();
    const gl::Table* previous = gl::install(&quiet);
    frame();
    const std::size_t atStart = velk::test::allocationCount();
    for (int i = 0; i < 1000; ++i) frame();
    const std::size_t atEnd = velk::test::allocationCount();
    gl::install(previous);

    EXPECT_GT(atStart, 0u); // the counter sees the set-up
    EXPECT_EQ(atEnd - atStart, 0u) << "allocations in 1000 frames";
}

} // namespace
