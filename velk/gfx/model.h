// Models (module velk.gfx.model): the shared, read-only data built once from a loaded model file.
//
// `Model::load` turns the records of `modelloader::loadModelData` into engine objects: one static mesh
// per mesh record with its mesh parts, one material per material record (its diffuse colour, blending
// when its opacity is below 1, and its first texture loaded as the diffuse texture), the node tree
// with the inverse bind poses of its skinned parts, and the animations bound to the nodes. Instances (`ModelInstance`, model_instance.h) copy the nodes and
// animations and share the rest.
//
// Rules:
// - Loading needs a current OpenGL context: meshes and textures upload while the model is built.
// - A model file is outside input. Whatever the reader accepts either loads into a model that draws
//   only inside its buffers, or fails with a `velk::Exception` naming the problem: a mesh without
//   vertex attributes, an index at or above its mesh's vertex count, an indexed mesh of more vertices
//   than 16-bit indices reach, a node part naming no known mesh part ("no mesh part with id 'x'") or
//   material ("no material with id 'x'"), a bone naming no node ("can't find node with id: <id>"), a
//   singular bind pose, an unreadable texture. A failed load keeps what it converted before the
//   failure; nothing is rolled back.
// - Every failure is a `modelloader::ModelFileError` naming the model's file (`ModelData::path`,
//   when known) and the record's place as a JSON path of that file (`nodes[0].parts[1]: no mesh part
//   with id 'bodyy'`; a bone at its index in the file's "bones", counting ids named twice); a texture
//   that cannot be read or decoded is named too.
// - Materials naming the same image file share one texture, loaded once. Textures repeat on both
//   axes, so tiled surfaces (coordinates far outside 0 to 1) tile.
// - A node animation is kept when any of its tracks has keyframes.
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
#include <span>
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
namespace velk::gfx::texture {
class Texture2D;
}

namespace velk::gfx::model {

/// How `Model::load` treats what it may go on without.
struct LoadOptions {
    /// False (the default): a texture file that cannot be read or decoded fails the load, naming it.
    /// True: its material loads without that texture (drawn in its colour alone), the file is kept in
    /// `Model::missingTextures` and an error record naming it and the reason is logged (the engine logs
    /// at info and error only). For tools that show whatever a file holds, such as a model viewer.
    bool skipUnreadableTextures = false;
};

class Model {
public:
    Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    /// Fills this new model from `data`: meshes, materials, nodes, animations, then the transforms.
    void load(const modelloader::ModelData& data, const LoadOptions& options = {});
    /// Node transforms of the whole tree, then the bone matrices of ready skinned parts.
    void calculateTransforms();
    /// The axis-aligned box around what the model draws in its rest pose (see the free function
    /// below). A model that draws nothing answers an empty box: min +infinity, max -infinity. Reads the
    /// meshes' copies in memory: no OpenGL call.
    ///
    ///     const math::BoundingBox box = model->calculateBoundingBox();
    ///     camera.position = box.center + math::Vec3(0, 0, std::sqrt(box.dimensions.len2()) * 1.5f);
    math::BoundingBox calculateBoundingBox() const;

    std::string id;
    std::vector<std::shared_ptr<material::Material>> materials; ///< one per material record
    std::vector<std::shared_ptr<node::Node>> nodes;             ///< the root nodes, in file order
    /// The animations that bind to at least one node, in file order.
    std::vector<std::shared_ptr<animation::Animation>> animations;
    std::vector<std::shared_ptr<mesh::Mesh>> meshes;        ///< one per mesh record
    std::vector<std::shared_ptr<mesh::MeshPart>> meshParts; ///< all meshes' parts, mesh after mesh
    /// One texture per distinct image file, in the order materials first name them.
    std::vector<std::shared_ptr<texture::Texture2D>> textures;
    /// With `LoadOptions::skipUnreadableTextures`: each texture file that could not be used, once, in
    /// the order materials name them (as the file names them). Empty otherwise.
    std::vector<std::string> missingTextures;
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

private:
    /// The texture of image file `fileName`: loaded, set to repeat, and kept in `textures` on first
    /// use; the same object for every later use.
    std::shared_ptr<texture::Texture2D> textureFor(const std::string& fileName);

    LoadOptions options_; ///< of the load running
    /// The file of each of `textures`, normalised ("data/a/../b.png" is "data/b.png").
    std::vector<std::string> textureFiles_;
    /// While `loadNodes` runs: the record of each entry of `nodePartBones`, to name a bone's place.
    std::vector<const modelloader::ModelNodePart*> bonePartRecords_;
};

/// The axis-aligned box around the vertices that the enabled node parts of the trees under `nodes`
/// draw in their current pose, placed as the default vertex shader places them: a part with bone
/// matrices through the weighted sum of its vertices' bones (a vertex whose weights add up to nothing,
/// or a mesh without weights, as stored), any other part through its node's global transform. The
/// node and bone matrices are taken as they are: call `calculateTransforms` after posing. Empty (min
/// +infinity, max -infinity) when nothing is drawn. Nothing is raised: a part whose range leaves its
/// mesh's indices (or vertices), or whose indices name a vertex the mesh does not hold, is skipped.
math::BoundingBox calculateBoundingBox(std::span<const std::shared_ptr<node::Node>> nodes);

} // namespace velk::gfx::model
