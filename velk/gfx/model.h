// Models (module velk.gfx.model): the shared, read-only data built once from a loaded model file.
//
// `Model::load` turns the records of `modelloader::loadModelData` into engine objects: one static mesh
// per mesh record with its mesh parts, one material per material record (its first texture loaded as
// the diffuse texture), the node tree with the inverse bind poses of its skinned parts, and the
// animations bound to the nodes. Instances (`ModelInstance`, model_instance.h) copy the nodes and
// animations and share the rest.
//
// Rules:
// - Loading needs a current OpenGL context: meshes and textures upload while the model is built.
// - A model file is outside input. Whatever the reader accepts either loads into a model that draws
//   only inside its buffers, or fails with a `velk::Exception` naming the problem: a mesh without
//   vertex attributes, an index at or above its mesh's vertex count, an indexed mesh of more vertices
//   than 16-bit indices reach, a node part naming no known mesh part or material ("invalid node"), a
//   bone naming no node ("can't find node with id: <id>"), a singular bind pose, an unreadable
//   texture. A failed load keeps what it converted before the failure; nothing is rolled back.
// - A mesh without indices draws its vertices in order; each of its parts covers all of them.
// - Bone lists are resolved in file order, so the first missing bone of the file is the one reported.
// - A model owns its meshes and materials through `shared_ptr`s: when the model and every instance
//   and material that shares them are gone, the meshes' buffers and the textures are deleted from
//   OpenGL (see buffers.h and texture.h). Drop a model on the thread whose context made it.
//
// Use:
//
//     auto model = std::make_shared<Model>();
//     model->load(modelloader::loadModelData("data/knight.g3dj"));
//     ModelInstance instance(model);
#pragma once

#include "velk/gfx/animation.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/node.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velk::gfx::mesh {
class Mesh;
class MeshPart;
} // namespace velk::gfx::mesh
namespace velk::gfx::material {
class Material;
}

namespace velk::gfx::model {

class Model {
public:
    Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    /// Fills this new model from `data`: meshes, materials, nodes, animations, then the transforms.
    void load(const modelloader::ModelData& data);
    /// Node transforms of the whole tree, then the bone matrices of ready skinned parts.
    void calculateTransforms();

    std::string id;
    std::vector<std::shared_ptr<material::Material>> materials; ///< one per material record
    std::vector<std::shared_ptr<node::Node>> nodes;             ///< the root nodes, in file order
    /// The animations that bind to at least one node, in file order.
    std::vector<std::shared_ptr<animation::Animation>> animations;
    std::vector<std::shared_ptr<mesh::Mesh>> meshes;        ///< one per mesh record
    std::vector<std::shared_ptr<mesh::MeshPart>> meshParts; ///< all meshes' parts, mesh after mesh
    /// The bone list (bone node id to bind pose) of every skinned node part, in file order, kept from
    /// loading the node tree until its bones are resolved (and afterwards).
    std::vector<std::pair<std::shared_ptr<node::NodePart>, std::shared_ptr<const modelloader::BoneMap>>>
        nodePartBones;

    // The steps of `load`, in the order it runs them.
    void loadMeshes(const std::vector<modelloader::ModelMesh>& meshRecords);
    void convertMesh(const modelloader::ModelMesh& record);
    void loadMaterials(const std::vector<modelloader::ModelMaterial>& materialRecords);
    void convertMaterial(const modelloader::ModelMaterial& record);
    void loadNodes(const modelloader::ModelData& data);
    std::shared_ptr<node::Node> loadNode(const modelloader::ModelNode& record);
    void loadAnimations(const std::vector<modelloader::ModelAnimation>& animationRecords);
};

} // namespace velk::gfx::model
