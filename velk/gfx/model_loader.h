// Model file reader (module velk.gfx.modelloader): reads a `.g3dj` model file, a JSON text, into the
// model data records below, which `Model` turns into meshes, materials, a node tree and animations.
//
// The reader is strict: every key it reads must have exactly the JSON type it expects (integer and
// floating numbers are told apart by how they are written: a vertex zero is written 0.0, a mesh index
// 12, not 12.0), a missing required key or a value of another type ends the load with the JSON
// reader's error, and every failure is a `velk::Exception` raised to the caller with no partial model.
// A material without textures is logged at error level and loaded without textures.
//
// The records are plain values forming a tree with no sharing, except the bone maps of node parts,
// which `Model` keeps after loading.
#pragma once

#include "velk/collections/array_map.h"
#include "velk/color.h"
#include "velk/gfx/buffers.h"
#include "velk/math.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {
class JsonValue;
class JsonArray;
class JsonDocument;
} // namespace velk::platform

namespace velk::gfx::modelloader {

/// One indexed primitive range of a mesh.
struct ModelMeshPart {
    std::string id;
    /// The file's indices (0 to 65535) as 16-bit two's-complement values: 65535 is stored as -1,
    /// 40000 as -25536; read as unsigned 16-bit values they are the file's values.
    std::vector<int16_t> indices;
    int32_t primitiveType =
        0; ///< OpenGL mode: GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES or GL_TRIANGLE_STRIP
};

/// One vertex array with its parts.
struct ModelMesh {
    std::string id;
    std::vector<buffers::VertexAttribute> attributes; ///< the vertex layout, in file order
    std::vector<float> vertices;                      ///< interleaved as `attributes` lay a vertex out
    std::vector<ModelMeshPart> parts;
};

/// One texture reference of a material.
struct ModelTexture {
    std::string id;
    std::string fileName; ///< the model file's directory, "/", then the file's "filename"
    math::Vec2 uvTranslation{0.0f, 0.0f};
    math::Vec2 uvScaling{0.0f, 0.0f};
    int32_t usage = 0; ///< texture usage code of the file's "type" (see `parseTextureUsage`)
};

/// One material.
struct ModelMaterial {
    /// Nothing sets or reads the material type; records hold the default.
    enum class MaterialType : int32_t { none = 0 };

    std::string id;
    MaterialType type = MaterialType::none;
    std::array<color::Color, 5> colors{};                      ///< never set; all components 0
    float shininess = std::numeric_limits<float>::quiet_NaN(); ///< never set
    float opacity = 1.0f;                                      ///< never set
    std::vector<ModelTexture> textures;
};

/// Bind poses of the bones of a node part: bone node id to its translation x rotation x scale matrix.
using BoneMap = collections::arraymap::ArrayMap<std::string, math::Mat4>;

/// One drawable part of a node: a mesh part drawn with a material, optionally skinned.
struct ModelNodePart {
    std::string materialId;
    std::string meshPartId;
    /// Null when the part has no "bones"; otherwise one entry per distinct bone node id, in file order.
    std::shared_ptr<BoneMap> bones;
    std::vector<std::string> extra; ///< never set
};

/// One node of the hierarchy.
struct ModelNode {
    std::string id;
    math::Vec3 translation{0.0f, 0.0f, 0.0f};
    math::Quat rotation{0.0f, 0.0f, 0.0f, 1.0f}; ///< as read, not normalised
    math::Vec3 scale{1.0f, 1.0f, 1.0f};
    std::string meshId; ///< nothing reads it
    std::vector<ModelNodePart> parts;
    std::vector<ModelNode> children;
};

/// One key of a track as read: time in seconds (NaN until read) and the value.
template <class T>
struct ModelNodeKeyframe {
    float keytime = std::numeric_limits<float>::quiet_NaN();
    T value{}; ///< all components 0 (for a `Quat` that is (0, 0, 0, 0), not the identity)
};

/// The keyframe tracks of one animated node; as read, the three tracks have one entry per keyframe of
/// the file, in file order.
struct ModelNodeAnimation {
    std::string nodeId;
    std::vector<ModelNodeKeyframe<math::Vec3>> translation;
    std::vector<ModelNodeKeyframe<math::Quat>> rotation;
    std::vector<ModelNodeKeyframe<math::Vec3>> scaling;
};

/// One named animation.
struct ModelAnimation {
    std::string id;
    std::vector<ModelNodeAnimation> nodeAnimations;
};

/// The whole model.
struct ModelData {
    std::string id; ///< the file's "id", or the path it was loaded from
    std::vector<ModelMesh> meshes;
    std::vector<ModelMaterial> materials;
    std::vector<ModelNode> nodes; ///< root nodes
    std::vector<ModelAnimation> animations;
};

/// Reads the model file at `path` (relative to the working directory unless absolute).
ModelData loadModelData(const std::string& path);

/// Reads a model from its text in memory as if it had been read from `path`: `path` gives the default
/// id and the directory the texture file names are joined to. The text gets the same checks as a file
/// (byte-order marks, UTF-8).
ModelData parseModelData(std::string_view text, const std::string& path);

/// Reads a model from a parsed document as if it had been read from `path`.
ModelData parseModelData(const platform::JsonDocument& document, const std::string& path);

void parseMeshes(ModelData& model, const platform::JsonValue& json);
/// Appends one attribute per recognised name. An unrecognised name is logged at error level
/// ("Unsupported attribute: %s") and fails the load: its floats would misalign every vertex.
void parseAttributes(ModelMesh& modelMesh, const platform::JsonArray& attributes);
void parseVertices(ModelMesh& modelMesh, const platform::JsonArray& vertices);
void parseMeshParts(ModelMesh& modelMesh, const platform::JsonArray& parts);
/// The OpenGL mode for "POINTS", "LINES", "LINE_STRIP", "TRIANGLES" and "TRIANGLE_STRIP";
/// anything else raises "Not supported type".
int32_t parsePrimitiveType(std::string_view name);
/// Stores each integer as its low 16 bits; an index outside 0 to 65535 fails the load.
void parseIndices(ModelMeshPart& part, const platform::JsonArray& indices);
void parseNodes(ModelData& model, const platform::JsonValue& json);
ModelNode parseNodesRecursively(const platform::JsonValue& json);
void parseMaterials(ModelData& model, const platform::JsonValue& json, const std::string& materialDir);
/// "NONE" 1, "DIFFUSE" 2, "EMISSIVE" 3, "AMBIENT" 4, "SPECULAR" 5, "SHININESS" 6, "NORMAL" 7, "BUMP" 8,
/// "TRANSPARENCY" 9, "REFLECTION" 10; anything else 0.
int32_t parseTextureUsage(std::string_view name);
void parseAnimations(ModelData& model, const platform::JsonValue& json);

/// Elements 0 to 2 as floating numbers; a shorter array fails.
math::Vec3 readVec3(const platform::JsonArray& json);
/// x, y, z, w from elements 0 to 3 as floating numbers, not normalised; a shorter array fails.
math::Quat readQuat(const platform::JsonArray& json);
/// Elements 0 and 1 as floating numbers; a shorter array fails.
math::Vec2 readVec2(const platform::JsonArray& json);

} // namespace velk::gfx::modelloader
