#include "velk/gfx/model_loader.h"

#include "velk/core.h"
#include "velk/error.h"
#include "velk/platform/file.h"
#include "velk/platform/json.h"
#include "velk/platform/log.h"

#include <GL/glcorearb.h>

#include <unordered_map>
#include <utility>

namespace velk::gfx::modelloader {

using buffers::VertexAttribute;
using platform::JsonArray;
using platform::JsonDocument;
using platform::JsonValue;

// A text read from a file is parsed in place: its padding must cover the parser's read-ahead.
static_assert(platform::textPadding >= JsonDocument::padding);

namespace {

/// Fails the load when `array` has fewer than `count` elements, so no read passes its end.
void requireElements(const JsonArray& array, std::size_t count, std::string_view key,
                     std::size_t needed = 0) {
    if (array.size() < count) [[unlikely]] {
        const std::size_t size = array.size();
        throw Exception("Array \"" + std::string(key) + "\" has " + std::to_string(size) +
                        (size == 1 ? " element" : " elements") + ", needs " +
                        std::to_string(needed != 0 ? needed : count));
    }
}

float readFloat(const JsonValue& value) { return static_cast<float>(value.floating()); }

math::Vec3 readVec3(const JsonArray& json, std::string_view key) {
    requireElements(json, 3, key);
    auto it = json.begin();
    const float x = readFloat(*it);
    const float y = readFloat(*++it);
    const float z = readFloat(*++it);
    return {x, y, z};
}

math::Quat readQuat(const JsonArray& json, std::string_view key) {
    requireElements(json, 4, key);
    auto it = json.begin();
    const float x = readFloat(*it);
    const float y = readFloat(*++it);
    const float z = readFloat(*++it);
    const float w = readFloat(*++it);
    return {x, y, z, w};
}

std::string readString(const JsonValue& object, std::string_view key) {
    return std::string(object[key].str());
}

/// The bind pose of one bone object: translation x rotation x scale.
math::Mat4 readBindPose(const JsonValue& bone) {
    math::Mat4 pose = math::Mat4::identity();
    const JsonArray t = bone["translation"].array();
    const JsonArray r = bone["rotation"].array();
    const JsonArray s = bone["scale"].array();
    const math::Vec3 translation = readVec3(t, "translation");
    const math::Quat rotation = readQuat(r, "rotation");
    const math::Vec3 scale = readVec3(s, "scale");
    pose.setTranslationRotationScale(translation.x, translation.y, translation.z, rotation.x, rotation.y,
                                     rotation.z, rotation.w, scale.x, scale.y, scale.z);
    return pose;
}

/// The bone map of a node part: one entry per distinct node id in file order; an id named again keeps
/// its first slot and takes the later matrix, as `ArrayMap::put` would. The slots are found through a
/// hash index, so a part with very many bones still loads in linear time.
std::shared_ptr<BoneMap> readBones(const JsonArray& bones) {
    auto map = std::make_shared<BoneMap>(true, 16);
    map->resize(static_cast<int32_t>(bones.size()));
    std::unordered_map<std::string_view, int32_t> slots;
    slots.reserve(bones.size());
    for (const JsonValue bone : bones) {
        const std::string_view node = bone["node"].str();
        const math::Mat4 pose = readBindPose(bone);
        const auto [slot, added] = slots.try_emplace(node, map->size);
        if (added) {
            velk::at(map->keys, slot->second) = std::string(node);
            ++map->size;
        }
        velk::at(map->values, slot->second) = pose;
    }
    return map;
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

} // namespace

ModelData loadModelData(const std::string& path) {
    std::string text = platform::readUtf8File(path);
    const JsonDocument document = JsonDocument::parse(text, true);
    // The document holds everything it needs; drop the text before the records are built.
    std::string().swap(text);
    return parseModelData(document, path);
}

ModelData parseModelData(std::string_view text, const std::string& path) {
    return parseModelData(JsonDocument::parse(platform::checkUtf8(text, path)), path);
}

ModelData parseModelData(const JsonDocument& document, const std::string& path) {
    const JsonValue json = document.root();
    ModelData model;

    const JsonArray version = json["version"].array();
    requireElements(version, 1, "version", 2);
    version[0].integer();
    requireElements(version, 2, "version", 2);
    version[1].integer();

    model.id = json.hasKey("id") ? readString(json, "id") : path;

    parseMeshes(model, json);
    parseNodes(model, json);
    parseMaterials(model, json, platform::dirName(path));
    parseAnimations(model, json);
    return model;
}

void parseMeshes(ModelData& model, const JsonValue& json) {
    if (!json.hasKey("meshes")) return;
    const JsonArray meshes = json["meshes"].array();
    model.meshes.resize(meshes.size());
    std::size_t index = 0;
    for (const JsonValue mesh : meshes) {
        ModelMesh& modelMesh = model.meshes[index++];
        if (mesh.hasKey("id")) modelMesh.id = readString(mesh, "id");
        const JsonValue attributes = mesh["attributes"];
        const JsonValue vertices = mesh["vertices"];
        const JsonValue parts = mesh["parts"];
        parseAttributes(modelMesh, attributes.array());
        parseVertices(modelMesh, vertices.array());
        parseMeshParts(modelMesh, parts.array());
    }
}

void parseAttributes(ModelMesh& modelMesh, const JsonArray& attributes) {
    int32_t texCoordUnit = 0;
    int32_t blendWeightUnit = 0;
    for (const JsonValue value : attributes) {
        const std::string_view name = value.str();
        if (name.starts_with("TEXCOORD")) {
            modelMesh.attributes.push_back(VertexAttribute::texCoords(texCoordUnit++));
        } else if (name.starts_with("BLENDWEIGHT")) {
            modelMesh.attributes.push_back(VertexAttribute::boneWeight(blendWeightUnit++));
        } else if (name == "POSITION") {
            modelMesh.attributes.push_back(VertexAttribute::position());
        } else if (name == "NORMAL") {
            modelMesh.attributes.push_back(VertexAttribute::normal());
        } else if (name == "COLOR") {
            modelMesh.attributes.push_back(VertexAttribute::colorUnpacked());
        } else if (name == "COLORPACKED") {
            modelMesh.attributes.push_back(VertexAttribute::colorPacked());
        } else if (name == "TANGENT") {
            modelMesh.attributes.push_back(VertexAttribute::tangent());
        } else if (name == "BINORMAL") {
            modelMesh.attributes.push_back(VertexAttribute::binormal());
        } else {
            VELK_LOG(error, "Unsupported attribute: %s", name);
            // Its floats are still part of every vertex: without an entry for it the layout would
            // misread all vertices.
            throw Exception("Unsupported attribute: " + std::string(name));
        }
    }
}

void parseVertices(ModelMesh& modelMesh, const JsonArray& vertices) {
    modelMesh.vertices.resize(vertices.size());
    float* out = modelMesh.vertices.data();
    for (const JsonValue value : vertices) *out++ = readFloat(value);
}

void parseMeshParts(ModelMesh& modelMesh, const JsonArray& parts) {
    modelMesh.parts.resize(parts.size());
    std::size_t index = 0;
    for (const JsonValue part : parts) {
        ModelMeshPart& meshPart = modelMesh.parts[index++];
        meshPart.id = readString(part, "id");
        meshPart.primitiveType = parsePrimitiveType(part["type"].str());
        parseIndices(meshPart, part["indices"].array());
    }
}

int32_t parsePrimitiveType(std::string_view name) {
    if (name == "TRIANGLES") return GL_TRIANGLES;
    if (name == "LINES") return GL_LINES;
    if (name == "POINTS") return GL_POINTS;
    if (name == "TRIANGLE_STRIP") return GL_TRIANGLE_STRIP;
    if (name == "LINE_STRIP") return GL_LINE_STRIP;
    throw Exception("Not supported type");
}

void parseIndices(ModelMeshPart& part, const JsonArray& indices) {
    part.indices.resize(indices.size());
    int16_t* out = part.indices.data();
    for (const JsonValue value : indices) {
        const int64_t index = value.integer();
        if (index < 0 || index > 65535) [[unlikely]]
            throw Exception("Index " + std::to_string(index) + " of mesh part " + inQuotes(part.id) +
                            " is outside 0 to 65535");
        *out++ = static_cast<int16_t>(static_cast<uint16_t>(index));
    }
}

void parseNodes(ModelData& model, const JsonValue& json) {
    if (!json.hasKey("nodes")) return;
    const JsonArray nodes = json["nodes"].array();
    model.nodes.reserve(nodes.size());
    for (const JsonValue node : nodes) model.nodes.push_back(parseNodesRecursively(node));
}

ModelNode parseNodesRecursively(const JsonValue& json) {
    ModelNode node;
    node.id = readString(json, "id");
    if (json.hasKey("translation")) node.translation = readVec3(json["translation"].array(), "translation");
    if (json.hasKey("scale")) node.scale = readVec3(json["scale"].array(), "scale");
    if (json.hasKey("rotation")) node.rotation = readQuat(json["rotation"].array(), "rotation");
    if (json.hasKey("mesh")) node.meshId = readString(json, "mesh");

    if (json.hasKey("parts")) {
        const JsonArray parts = json["parts"].array();
        node.parts.resize(parts.size());
        std::size_t index = 0;
        for (const JsonValue part : parts) {
            ModelNodePart& nodePart = node.parts[index++];
            nodePart.meshPartId = readString(part, "meshpartid");
            nodePart.materialId = readString(part, "materialid");
            if (part.hasKey("bones")) {
                nodePart.bones = readBones(part["bones"].array());
            }
        }
    }

    if (json.hasKey("children")) {
        const JsonArray children = json["children"].array();
        node.children.reserve(children.size());
        for (const JsonValue child : children) node.children.push_back(parseNodesRecursively(child));
    }
    return node;
}

void parseMaterials(ModelData& model, const JsonValue& json, const std::string& materialDir) {
    const JsonArray materials = json["materials"].array();
    model.materials.resize(materials.size());
    VELK_LOG(info, "Model %s has %s materials !!", model.id, materials.size());
    std::size_t index = 0;
    for (const JsonValue material : materials) {
        ModelMaterial& modelMaterial = model.materials[index++];
        modelMaterial.id = readString(material, "id");
        if (material.hasKey("textures")) {
            const JsonArray textures = material["textures"].array();
            modelMaterial.textures.resize(textures.size());
            std::size_t textureIndex = 0;
            for (const JsonValue texture : textures) {
                ModelTexture& modelTexture = modelMaterial.textures[textureIndex++];
                modelTexture.id = readString(texture, "id");
                modelTexture.fileName = materialDir + "/" + readString(texture, "filename");
                modelTexture.uvTranslation = {0.0f, 0.0f};
                modelTexture.uvScaling = {1.0f, 1.0f};
                modelTexture.usage = parseTextureUsage(texture["type"].str());
            }
        } else {
            VELK_LOG(error, "Model %s has no texture !!", model.id);
        }
    }
}

int32_t parseTextureUsage(std::string_view name) {
    static constexpr std::pair<std::string_view, int32_t> usages[] = {
        {"NONE", 1},      {"DIFFUSE", 2}, {"EMISSIVE", 3}, {"AMBIENT", 4},      {"SPECULAR", 5},
        {"SHININESS", 6}, {"NORMAL", 7},  {"BUMP", 8},     {"TRANSPARENCY", 9}, {"REFLECTION", 10},
    };
    for (const auto& [usageName, code] : usages)
        if (name == usageName) return code;
    return 0;
}

void parseAnimations(ModelData& model, const JsonValue& json) {
    if (!json.hasKey("animations")) return;
    const JsonArray animations = json["animations"].array();
    model.animations.resize(animations.size());
    std::size_t index = 0;
    for (const JsonValue animation : animations) {
        const JsonArray bones = animation["bones"].array();
        ModelAnimation& modelAnimation = model.animations[index++];
        modelAnimation.id = readString(animation, "id");
        modelAnimation.nodeAnimations.resize(bones.size());
        std::size_t boneIndex = 0;
        for (const JsonValue bone : bones) {
            ModelNodeAnimation& nodeAnimation = modelAnimation.nodeAnimations[boneIndex++];
            nodeAnimation.nodeId = readString(bone, "boneId");
            const JsonArray keyframes = bone["keyframes"].array();
            nodeAnimation.translation.resize(keyframes.size());
            nodeAnimation.rotation.resize(keyframes.size());
            nodeAnimation.scaling.resize(keyframes.size());
            std::size_t k = 0;
            for (const JsonValue keyframe : keyframes) {
                const float keytime = static_cast<float>(keyframe["keytime"].floating() / 1000.0);
                const JsonValue translation = keyframe["translation"];
                const JsonValue rotation = keyframe["rotation"];
                const JsonValue scale = keyframe["scale"];
                nodeAnimation.translation[k] = {keytime, readVec3(translation.array(), "translation")};
                nodeAnimation.rotation[k] = {keytime, readQuat(rotation.array(), "rotation")};
                nodeAnimation.scaling[k] = {keytime, readVec3(scale.array(), "scale")};
                ++k;
            }
        }
    }
}

math::Vec3 readVec3(const JsonArray& json) { return readVec3(json, "vector"); }
math::Quat readQuat(const JsonArray& json) { return readQuat(json, "rotation"); }

math::Vec2 readVec2(const JsonArray& json) {
    requireElements(json, 2, "vector");
    auto it = json.begin();
    const float x = readFloat(*it);
    const float y = readFloat(*++it);
    return {x, y};
}

} // namespace velk::gfx::modelloader
