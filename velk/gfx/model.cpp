#include "velk/gfx/model.h"

#include "velk/core.h"
#include "velk/error.h"
#include "velk/gfx/buffers.h"
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/texture.h"
#include "velk_internal/gfx/model_file_errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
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

/// A file's colour (0 to 1 per channel) as an opaque 8-bit colour; values outside 0 to 1 are clamped.
color::Color toColor(const modelloader::ModelColor& c) {
    const auto channel = [](float value) -> std::uint32_t {
        if (!(value > 0.0f)) return 0; // NaN too
        if (value >= 1.0f) return 255;
        return static_cast<std::uint32_t>(std::lround(value * 255.0f));
    };
    return color::Color(channel(c.r) << 24 | channel(c.g) << 16 | channel(c.b) << 8 | 0xFFu);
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

void Model::load(const modelloader::ModelData& data, const LoadOptions& options) {
    options_ = options;
    try {
        id = data.id;
        loadMeshes(data.meshes);
        loadMaterials(data.materials);
        loadNodes(data);
        loadAnimations(data.animations);
        calculateTransforms();
    } catch (const Exception& e) {
        modelloader::rethrowInFile(e, data.path);
    }
}

void Model::calculateTransforms() {
    for (const auto& node : nodes) node->calculateTransforms(true);
    for (const auto& node : nodes) node->calculateBoneTransforms(true);
}

namespace {

/// Where the default vertex stage puts `position`, read from `vertex`, of a skinned part: the weighted sum of its
/// bones' matrices applied to it (index truncated and clamped into `bones`), or the vertex as stored
/// when its weights add up to nothing.
math::Vec3 skinnedPosition(const float* vertex, const math::Vec3& position,
                           std::span<const std::size_t> weights, std::span<const math::Mat4> bones) {
    math::Mat4 skinning;
    skinning.m.fill(0.0f);
    float total = 0.0f;
    const int last = static_cast<int>(bones.size()) - 1;
    for (const std::size_t at : weights) {
        const float index = vertex[at];
        const float weight = vertex[at + 1];
        const int bone = index >= 0.0f ? std::min(static_cast<int>(std::min(index, 65536.0f)), last) : 0;
        const math::Mat4& matrix = bones[static_cast<std::size_t>(bone)];
        for (std::size_t e = 0; e < 16; ++e) skinning.m[e] += weight * matrix.m[e];
        total += weight;
    }
    return total > 0.00001f ? position.mul(skinning) : position;
}

void extendByNode(const node::Node& node, math::Vec3& min, math::Vec3& max) {
    std::vector<std::size_t> weights; // float offsets of the vertex's bone-weight pairs
    std::vector<math::Mat4> bones;    // the part's bone matrices in the current pose
    for (const auto& part : node.parts) {
        if (!part->enabled || !part->meshPart || !part->meshPart->mesh) continue;
        mesh::Mesh& mesh = *part->meshPart->mesh;
        const buffers::VertexAttributes& layout = mesh.vertexAttributes();
        const buffers::VertexAttribute* position = layout.findByUsage(buffers::Usage::Position);
        if (position == nullptr) continue;
        const std::vector<float>& vertices = mesh.vertices().buffer();
        const std::size_t stride = static_cast<std::size_t>(layout.vertexSize()) / sizeof(float);
        const std::size_t at = static_cast<std::size_t>(position->offset) / sizeof(float);
        const int components = position->numComponents;
        // Placed as an instance's draw item places the part: a part with bones by its bone matrices
        // alone (skinned through its vertices' weights, or as stored when its mesh has none), any other
        // part by its node's global transform. The matrices are worked out here from the bone map, as
        // `calculateTransforms` would: a model's own parts keep none.
        const node::BoneMap* map = part->invBoneBindTransforms.get();
        const bool boned = map != nullptr && map->size > 0;
        weights.clear();
        bones.clear();
        if (boned) {
            for (const buffers::VertexAttribute& attribute : layout)
                if (attribute.usage == buffers::Usage::BoneWeight)
                    weights.push_back(static_cast<std::size_t>(attribute.offset) / sizeof(float));
            for (std::int32_t b = 0; b < map->size; ++b) {
                const node::NodeRef& bone = map->keys[static_cast<std::size_t>(b)];
                bones.push_back(bone.alive() ? bone.unchecked().globalTransform *
                                                   map->values[static_cast<std::size_t>(b)]
                                             : math::Mat4::identity());
            }
        }
        // The part's range: indices of the index buffer, or vertices in order for a mesh without.
        const std::int32_t numIndices = mesh.getNumIndices();
        const std::int64_t first = part->meshPart->offset;
        const std::int64_t end = first + part->meshPart->size;
        const std::int64_t limit = numIndices > 0 ? numIndices : mesh.getNumVertices();
        if (first < 0 || end > limit) continue; // a part outside its mesh draws nothing
        const std::int16_t* indices = mesh.indices().getBuffer();
        // Nor does a part whose indices name a vertex the mesh lacks (a mesh filled in code may hold
        // any): checked here, once, so that the loop below reads only stored vertices.
        if (numIndices > 0) {
            const std::uint32_t vertexCount = static_cast<std::uint32_t>(mesh.getNumVertices());
            std::uint32_t highest = 0;
            for (std::int64_t i = first; i < end; ++i)
                highest = std::max<std::uint32_t>(highest, static_cast<std::uint16_t>(indices[i]));
            if (first < end && highest >= vertexCount) continue;
        }
        for (std::int64_t i = first; i < end; ++i) {
            const std::size_t vertex =
                numIndices > 0 ? static_cast<std::uint16_t>(indices[i]) : static_cast<std::size_t>(i);
            const float* data = vertices.data() + vertex * stride;
            const float* p = data + at;
            math::Vec3 v(p[0], components > 1 ? p[1] : 0.0f, components > 2 ? p[2] : 0.0f);
            if (!boned)
                v = v.mul(node.globalTransform);
            else if (!weights.empty())
                v = skinnedPosition(data, v, weights, bones);
            min = math::Vec3(std::min(min.x, v.x), std::min(min.y, v.y), std::min(min.z, v.z));
            max = math::Vec3(std::max(max.x, v.x), std::max(max.y, v.y), std::max(max.z, v.z));
        }
    }
    for (const auto& child : node.children()) extendByNode(*child, min, max);
}

} // namespace

math::BoundingBox calculateBoundingBox(std::span<const std::shared_ptr<node::Node>> nodes) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    math::BoundingBox box;
    box.min = math::Vec3(inf, inf, inf);
    box.max = math::Vec3(-inf, -inf, -inf);
    for (const auto& node : nodes) extendByNode(*node, box.min, box.max);
    box.center = (box.min + box.max) * 0.5f;
    box.dimensions = box.max - box.min;
    return box;
}

math::BoundingBox Model::calculateBoundingBox() const { return model::calculateBoundingBox(nodes); }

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
    for (std::size_t p = 0; p < record.parts.size(); ++p) {
        const auto& part = record.parts[p];
        for (std::size_t i = 0; i < part.indices.size(); ++i) {
            const auto index = static_cast<std::uint16_t>(part.indices[i]);
            if (index >= numVertices)
                throw modelloader::ModelFileError(
                    "", "parts[" + std::to_string(p) + "].indices[" + std::to_string(i) + "]",
                    "index " + std::to_string(index) + " of " + name + " part '" + part.id +
                        "' is not below the vertex count " + std::to_string(numVertices),
                    RaiseSite(SourceLocation::current()));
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
    if (!record.textures.empty()) {
        const std::string& fileName = record.textures[0].fileName;
        try {
            result->set(material::TextureAttribute::createDiffuse(textureFor(fileName)));
        } catch (const Exception& e) {
            if (!options_.skipUnreadableTextures) modelloader::rethrowWithin(e, "textures", 0);
            VELK_LOG(error, "Material %s is drawn without its texture: %s", record.id, e.what());
            if (std::find(missingTextures.begin(), missingTextures.end(), fileName) == missingTextures.end())
                missingTextures.push_back(fileName);
        }
    }
    if (record.diffuse) result->set(material::ColorAttribute::createDiffuse(toColor(*record.diffuse)));
    // A see-through material blends over what is behind it; an opacity of 1 (or more) stays opaque.
    if (record.opacity < 1.0f)
        result->set(std::make_shared<material::BlendingAttribute>(std::max(record.opacity, 0.0f)));
    materials.push_back(std::move(result));
}

std::shared_ptr<texture::Texture2D> Model::textureFor(const std::string& fileName) {
    std::string file = std::filesystem::path(fileName).lexically_normal().string();
    for (std::size_t i = 0; i < textureFiles_.size(); ++i)
        if (textureFiles_[i] == file) return textures[i];
    std::shared_ptr<texture::Texture2D> loaded;
    try {
        loaded = texture::Texture2D::load(fileName);
    } catch (const Exception& e) {
        // The image reader's text alone may not say which file it could not use.
        const std::string reason = e.what();
        if (reason.find(fileName) != std::string::npos) throw;
        throw Exception(fileName + ": " + reason, e.site());
    }
    loaded->setWrap(texture::TextureWrap::Repeat, texture::TextureWrap::Repeat);
    textures.push_back(loaded);
    textureFiles_.push_back(std::move(file));
    return loaded;
}

void Model::loadNodes(const modelloader::ModelData& data) {
    nodePartBones.clear();
    bonePartRecords_.clear();
    nodes.clear();
    nodes.reserve(data.nodes.size());
    try {
        for (const auto& record : data.nodes) nodes.push_back(loadNode(record));
    } catch (const Exception& e) {
        bonePartRecords_.clear();
        modelloader::rethrowWithin(e, "nodes", nodes.size());
    }
    // The records stay valid while this runs; no later step may read them.
    const std::vector<const modelloader::ModelNodePart*> records = std::move(bonePartRecords_);
    bonePartRecords_.clear();

    const node::NodeIndex index(nodes);
    for (std::size_t b = 0; b < nodePartBones.size(); ++b) {
        const auto& [part, boneList] = nodePartBones[b];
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
            // The bone list keeps one entry per distinct node: after an id named twice, entry j is a
            // later element of the file's list.
            const std::vector<std::int32_t>* places = b < records.size() ? &records[b]->bonePlaces : nullptr;
            const std::int32_t element = places != nullptr && static_cast<std::size_t>(j) < places->size()
                                             ? (*places)[std::size_t(j)]
                                             : j;
            modelloader::rethrowWithin(e, placeOfPart(nodes, part.get()) + ".bones[" +
                                              std::to_string(element) + "]");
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
            if (meshPart == nullptr) throw Exception("no mesh part with id '" + partRecord.meshPartId + "'");
            auto partMaterial = findById(materials, partRecord.materialId);
            if (partMaterial == nullptr)
                throw Exception("no material with id '" + partRecord.materialId + "'");
            auto part = std::make_shared<node::NodePart>();
            part->meshPart = std::move(meshPart);
            part->material = std::move(partMaterial);
            if (partRecord.bones != nullptr) {
                nodePartBones.emplace_back(part, partRecord.bones);
                bonePartRecords_.push_back(&partRecord);
            }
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
            if (!nodeRecord.translation.empty() || !nodeRecord.rotation.empty() ||
                !nodeRecord.scaling.empty())
                result->nodeAnimations.push_back(std::move(nodeAnimation));
        }
        if (!result->nodeAnimations.empty()) animations.push_back(std::move(result));
    }
}

} // namespace velk::gfx::model
