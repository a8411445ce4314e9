#include "velk/gfx/renderable.h"

namespace velk::gfx::renderable {

Renderable& Renderable::set(const Renderable& other) {
    worldTransform = other.worldTransform;
    material = other.material;
    meshPart.setFrom(other.meshPart);
    bones = other.bones;
    environment = other.environment;
    shader = other.shader;
    return *this;
}

std::shared_ptr<Renderable> RenderablePool::obtain() {
    std::shared_ptr<Renderable> r = Pool::obtain();
    r->environment = nullptr;
    r->material = nullptr;
    // The same as meshPart.set("", nullptr, 0, 0, 0), without building temporaries.
    mesh::MeshPart& part = r->meshPart;
    part.id.clear();
    part.mesh.reset();
    part.offset = 0;
    part.size = 0;
    part.primitiveType = 0;
    part.center = math::Vec3();
    part.halfExtents = math::Vec3();
    part.radius = -1.0f;
    r->shader = nullptr;
    r->worldTransform.idt();
    r->bones = {};
    return r;
}

std::shared_ptr<Renderable> RenderablePool::newObject() { return std::make_shared<Renderable>(); }

} // namespace velk::gfx::renderable
