#include "velk/gfx/model.h"

#include "velk/error.h"
#include "velk/gfx/buffers.h"
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/texture.h"

#include <cstdint>
#include <limits>
#include <string_view>

namespace velk::gfx::model {

namespace {

/// Highest vertex count that 16-bit indices can address.
constexpr std::int64_t kMaxIndexedVertices = 65536;

std::string describeMesh(std::size_t index, const std::string& id) {
    return "mesh " + std::to_string(index) + " '" + id + "'";
}

template <class T>
std::shared_ptr<T> findById(const std::vector<std::shared_ptr<T>>& items, std::string_view id) {
    if (id.empty()) return nullptr;
    for (const auto& item : items)
        if (item->id == id) return item;
    return nullptr;
}

/// A new track holding the keyframes of `records`; raises `duration` to any larger keytime.
template <class T>
animation::Track<T> convertTrack(const std::vector<modelloader::ModelNodeKeyframe<T>>& records,
                                 float& duration) {
    auto keyframes = std::make_shared<std::vector<animation::NodeKeyframe<T>>>();
    keyframes->reserve(records.size());
    for (const auto& record : records) {
        if (record.keytime > duration) duration = record.keytime;
        keyframes->push_back({record.keytime, record.value});
    }
    return keyframes;
}

/// The place of `part` in the node tree, as a path of the file ("nodes[0].children[2].parts[1]");
/// empty when the tree does not hold it. Only failures ask, so a plain search is enough.
bool findPart(const std::vector<std::shared_ptr<node::Node>>& nodes, std::string_view key,
              const node::NodePart* part, std::string& place) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::size_t length = place.size();
        place += (place.empty() ? "" : ".") + std::string(key) + "[" + std::to_string(i) + "]";
        const node::Node& node = *nodes[i];
        for (std::size_t p = 0; p < node.parts.size(); ++p) {
            if (node.parts[p].get() == part) {
                place += ".parts[" + std::to_string(p) + "]";
                return true;
            }
        }
        if (findPart(node.children(), "children", part, place)) return true;
        place.resize(length);
    }
    return false;
}

std::string placeOfPart(const std::vector<std::shared_ptr<node::Node>>& nodes, const node::NodePart* part) {
    std::string place;
    findPart(nodes, "nodes", part, place);
    return place;
}

} // namespace

void Model::load(const modelloader::ModelData& data) {
    try {
        id = data.id;
        loadMeshes(data.meshes);
        loadMaterials(data.materials);
        loadNodes(data);
        loadAnimations(data.animations);
        calculateTransforms();
    } catch (modelloader::ModelFileError& e) {
        if (e.file().empty()) e.setFile(data.path);
        throw;
    }
}

void Model::calculateTransforms() {
    for (const auto& node : nodes) node->calculateTransforms(true);
    for (const auto& node : nodes) node->calculateBoneTransforms(true);
}

void Model::loadMeshes(const std::vector<modelloader::ModelMesh>& meshRecords) {
    std::size_t index = 0;
    try {
        for (const auto& record : meshRecords) {
            convertMesh(record);
            ++index;
        }
    } catch (const Exception& e) {
        modelloader::rethrowWithin(e, "meshes", index);
    }
}

void Model::convertMesh(const modelloader::ModelMesh& record) {
    const std::string name = describeMesh(meshes.size(), record.id);
    if (record.attributes.empty()) throw Exception(name + " has no vertex attributes");

    std::int64_t numIndices = 0;
    for (const auto& part : record.parts) numIndices += static_cast<std::int64_t>(part.indices.size());
    if (numIndices > std::numeric_limits<std::int32_t>::max())
        throw Exception(name + " has " + std::to_string(numIndices) + " indices, more than a mesh can hold");
    const bool indexed = numIndices > 0;

    auto attributes = std::make_shared<const buffers::VertexAttributes>(record.attributes);
    const std::int32_t vertexSize = attributes->vertexSize();
    if (vertexSize % 4 != 0)
        throw Exception(name + " has a vertex size of " + std::to_string(vertexSize) +
                        " bytes, not a whole number of floats");
    const std::int64_t numVertices = static_cast<std::int64_t>(record.vertices.size()) / (vertexSize / 4);
    if (numVertices > std::numeric_limits<std::int32_t>::max())
        throw Exception(name + " has " + std::to_string(numVertices) +
                        " vertices, more than a mesh can hold");
    if (indexed && numVertices > kMaxIndexedVertices)
        throw Exception(name + " has " + std::to_string(numVertices) +
                        " vertices; 16-bit indices address at most 65536");

    // Every index must name a stored vertex: the draw reads the vertex buffer unchecked.
    for (const auto& part : record.parts) {
        for (std::size_t i = 0; i < part.indices.size(); ++i) {
            const auto index = static_cast<std::uint16_t>(part.indices[i]);
            if (index >= numVertices)
                throw Exception(name + " part '" + part.id + "': index " + std::to_string(index) +
                                " at position " + std::to_string(i) + " is not below the vertex count " +
                                std::to_string(numVertices));
        }
    }

    auto mesh = std::make_shared<mesh::Mesh>(true, static_cast<std::int32_t>(numVertices),
                                             static_cast<std::int32_t>(numIndices), std::move(attributes));
    meshes.push_back(mesh);
    mesh->setVertices(record.vertices);

    std::vector<std::int16_t> indices;
    indices.reserve(static_cast<std::size_t>(numIndices));
    const std::size_t firstPart = meshParts.size();
    std::int32_t offset = 0;
    for (const auto& partRecord : record.parts) {
        auto part = std::make_shared<mesh::MeshPart>();
        part->id = partRecord.id;
        part->primitiveType = partRecord.primitiveType;
        part->mesh = mesh;
        if (indexed) {
            // The part's indices follow the earlier parts' in the mesh's one index buffer.
            part->offset = offset;
            part->size = static_cast<std::int32_t>(partRecord.indices.size());
            indices.insert(indices.end(), partRecord.indices.begin(), partRecord.indices.end());
            offset += part->size;
        } else {
            // Without indices nothing says which vertices belong to which part: each part draws the
            // whole vertex array, so none reaches past its end.
            part->offset = 0;
            part->size = static_cast<std::int32_t>(numVertices);
        }
        meshParts.push_back(std::move(part));
    }
    mesh->setIndices(indices);
    for (std::size_t i = firstPart; i < meshParts.size(); ++i) meshParts[i]->update();
}

void Model::loadMaterials(const std::vector<modelloader::ModelMaterial>& materialRecords) {
    std::size_t index = 0;
    try {
        for (const auto& record : materialRecords) {
            convertMaterial(record);
            ++index;
        }
    } catch (const Exception& e) {
        modelloader::rethrowWithin(e, "materials", index);
    }
}

void Model::convertMaterial(const modelloader::ModelMaterial& record) {
    auto result = std::make_shared<material::Material>(record.id);
    // The first texture is the diffuse texture, whatever usage the file gives it.
    if (!record.textures.empty())
        result->set(
            material::TextureAttribute::createDiffuse(texture::Texture2D::load(record.textures[0].fileName)));
    materials.push_back(std::move(result));
}

void Model::loadNodes(const modelloader::ModelData& data) {
    nodePartBones.clear();
    nodes.clear();
    nodes.reserve(data.nodes.size());
    try {
        for (const auto& record : data.nodes) nodes.push_back(loadNode(record));
    } catch (const Exception& e) {
        modelloader::rethrowWithin(e, "nodes", nodes.size());
    }

    const node::NodeIndex index(nodes);
    for (const auto& [part, boneList] : nodePartBones) {
        if (part->invBoneBindTransforms == nullptr)
            part->invBoneBindTransforms = std::make_unique<node::BoneMap>(true, 16);
        node::BoneMap& map = *part->invBoneBindTransforms;
        map.clear();
        map.resize(boneList->size);
        std::int32_t j = 0;
        try {
            for (; j < boneList->size; ++j) {
                const std::string& boneId = boneList->keys[static_cast<std::size_t>(j)];
                const auto& bone = index.find(boneId);
                if (bone == nullptr) throw Exception("can't find node with id: " + boneId);
                map.put(bone, math::Mat4::inv(boneList->values[static_cast<std::size_t>(j)]));
            }
        } catch (const Exception& e) {
            // Bones are resolved after the whole tree exists: find the part again to name its place.
            // The bone list keeps one entry per distinct node, so j is the entry, not the file's index.
            modelloader::rethrowWithin(e, placeOfPart(nodes, part.get()) + ".bones[" + std::to_string(j) + "]");
        }
    }
}

std::shared_ptr<node::Node> Model::loadNode(const modelloader::ModelNode& record) {
    auto result = std::make_shared<node::Node>(record.id);
    result->translation = record.translation;
    result->rotation = record.rotation;
    result->scale = record.scale;

    result->parts.reserve(record.parts.size());
    try {
        for (const auto& partRecord : record.parts) {
            auto meshPart = findById(meshParts, partRecord.meshPartId);
            auto partMaterial = findById(materials, partRecord.materialId);
            if (meshPart == nullptr || partMaterial == nullptr) throw Exception("invalid node");
            auto part = std::make_shared<node::NodePart>();
            part->meshPart = std::move(meshPart);
            part->material = std::move(partMaterial);
            if (partRecord.bones != nullptr) nodePartBones.emplace_back(part, partRecord.bones);
            result->parts.push_back(std::move(part));
        }
    } catch (const Exception& e) {
        modelloader::rethrowWithin(e, "parts", result->parts.size());
    }
    std::size_t child = 0;
    try {
        for (const auto& childRecord : record.children) {
            result->addChild(loadNode(childRecord));
            ++child;
        }
    } catch (const Exception& e) {
        modelloader::rethrowWithin(e, "children", child);
    }
    return result;
}

void Model::loadAnimations(const std::vector<modelloader::ModelAnimation>& animationRecords) {
    const node::NodeIndex index(nodes);
    for (const auto& record : animationRecords) {
        auto result = std::make_shared<animation::Animation>();
        result->id = record.id;
        result->duration = 0.0f;
        for (const auto& nodeRecord : record.nodeAnimations) {
            const auto& target = index.find(nodeRecord.nodeId);
            if (target == nullptr) continue;
            animation::NodeAnimation nodeAnimation;
            nodeAnimation.node = target;
            if (!nodeRecord.translation.empty())
                nodeAnimation.translation = convertTrack(nodeRecord.translation, result->duration);
            if (!nodeRecord.rotation.empty())
                nodeAnimation.rotation = convertTrack(nodeRecord.rotation, result->duration);
            if (!nodeRecord.scaling.empty())
                nodeAnimation.scaling = convertTrack(nodeRecord.scaling, result->duration);
            // Exporters write only the components that move: a track of rotation alone animates.
            if (!nodeRecord.translation.empty() || !nodeRecord.rotation.empty() || !nodeRecord.scaling.empty())
                result->nodeAnimations.push_back(std::move(nodeAnimation));
        }
        if (!result->nodeAnimations.empty()) animations.push_back(std::move(result));
    }
}

} // namespace velk::gfx::model
