// Model file reader (module velk.gfx.modelloader): reads a `.g3dj` model file, a JSON text, into the
// model data records below, which `Model` turns into meshes, materials, a node tree and animations.
//
// Rules:
// - Every key the reader reads must have the JSON type it expects. Where a float is read, an integer
//   literal is read as that number (a hand-edited file writes 0 for 0.0); integer fields (indices,
//   version) refuse fractions. A missing required key or a value of another type ends the load.
// - A keyframe carries its "keytime" and any subset of "translation", "rotation" and "scale", as
//   exporters write only the components that move: each present component becomes a keyframe of its
//   own track at that time, an absent one adds nothing. A present component of the wrong type or with
//   too few numbers fails the load.
// - Materials carry their colours ("diffuse", "ambient", "emissive", "specular", "reflection"),
//   "opacity" and "shininess" when the file has them. A material without textures is a plain coloured
//   one: it is logged at info level and loaded without textures.
// - A load reads and parses with room for the file's text and a JSON parser, about 15 bytes of memory
//   per byte of text of which 3 to 4 are resident, kept between loads so that a load pays for its text,
//   not for fresh memory. What is kept is bounded: a thread keeps at most `keptBytesPerThread` (8 MiB,
//   the room of a file of about 570 KB); larger room is kept once for the whole process, that of the
//   largest file loaded, and lent to one load at a time on whichever thread runs it. Loads one after
//   the other (on one thread or from oneTBB tasks) reuse it; loads at once beyond the first make room
//   of their own and give it back at their end. `keptBytes` tells what is kept, `releaseParser` frees
//   it all.
// - A large file is read with the cores of the calling thread's oneTBB arena (every core unless the
//   application runs the load in an arena of its own, or asks for fewer with `LoadOptions::threads`):
//   a file of a few megabytes is read from the disk cache in pieces at once, meshes with many
//   vertices have their vertices and their parts read as tasks, and animations with thousands of
//   keyframes are walked one node animation per task. The records, the failure raised and the log
//   lines (all written on the calling thread) are those of a load on one thread; a small file is read
//   on the calling thread alone. Loads may run on several threads at once, and from oneTBB tasks.
// - Every failure is a `ModelFileError` (a `velk::Exception`) whose message names the file, the place
//   in it as a JSON path and the reason, e.g. `data/knight.g3dj: meshes[0].parts[3].indices[17]:
//   JSONValue is not an integer`; a text that is not JSON is named by line and column instead
//   (`data/knight.g3dj: line 41, column 7: JSON parse error: expected ',' or '}' after an object
//   member, found '"'`). No partial model is returned.
// - A file of another format says what it looks like and how to convert it (`models/duck.glb: a binary
//   glTF model, not a .g3dj model file; convert it with: velk_convert models/duck.glb models/duck.g3dj`):
//   glTF (text or binary), FBX (binary or text), Collada, OBJ and 3DS models, PNG and JPEG pictures,
//   and "not a .g3dj (JSON) model file" for another text that does not begin as JSON does. A file of
//   more than `platform::JsonParser::maxTextBytes` (4 GiB) or than the machine's memory is refused
//   with its size before any room is made for it; a load whose memory runs out fails with "not enough
//   memory to load the model".
//
// The records are plain values forming a tree with no sharing, except the bone maps of node parts,
// which `Model` keeps after loading.
//
// Use:
//
//     const ModelData data = modelloader::loadModelData("data/knight.g3dj");
//     const ModelData alone = modelloader::loadModelData("data/knight.g3dj", {.threads = 1});
#pragma once

#include "velk/collections/array_map.h"
#include "velk/error.h"
#include "velk/gfx/buffers.h"
#include "velk/math.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {
class JsonValue;
class JsonArray;
class JsonDocument;
} // namespace velk::platform

namespace velk::gfx::modelloader {

/// A failed model load: the model file, the place in it as a JSON path (empty when the failure
/// concerns the whole file, such as an unreadable or malformed text) and the reason, the reader's
/// own text. `what()` is "<file>: <place>: <reason>", or "<file>: <reason>" without a place.
class ModelFileError : public Exception {
public:
    ModelFileError(std::string file, std::string place, std::string reason, RaiseSite site);

    const std::string& file() const noexcept { return file_; }
    const std::string& place() const noexcept { return place_; }
    const std::string& reason() const noexcept { return reason_; }
    const char* what() const noexcept override { return message_.c_str(); }

    /// Puts `step` in front of the place: "parts[3]" before "indices[17]" gives
    /// "parts[3].indices[17]", "indices" before "[17]" gives "indices[17]".
    void enclose(std::string_view step);
    /// Names the file, once the place is complete.
    void setFile(std::string file);

private:
    void compose();

    std::string file_;
    std::string place_;
    std::string reason_;
    std::string message_;
};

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

/// A colour as a file writes it: red, green and blue, 0 to 1 in a well-made file (not clamped here).
struct ModelColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;

    friend bool operator==(const ModelColor&, const ModelColor&) = default;
};

/// One material.
struct ModelMaterial {
    /// Nothing sets or reads the material type; records hold the default.
    enum class MaterialType : int32_t { none = 0 };

    std::string id;
    MaterialType type = MaterialType::none;
    // The colours the file gives ("diffuse", ...); none where it gives none.
    std::optional<ModelColor> diffuse;
    std::optional<ModelColor> ambient;
    std::optional<ModelColor> emissive;
    std::optional<ModelColor> specular;
    std::optional<ModelColor> reflection;
    float shininess = std::numeric_limits<float>::quiet_NaN(); ///< "shininess"; NaN when absent
    float opacity = 1.0f;                                      ///< "opacity"; 1 when absent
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
    /// For each entry of `bones`, the index of the element of the file's "bones" that first named its
    /// node, so a failure names its place; empty when no id is named twice (entry j is element j).
    std::vector<std::int32_t> bonePlaces;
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

/// The keyframe tracks of one animated node, in file order: each track has one entry per keyframe of
/// the file that carries its component, so tracks may differ in length and any of them may be empty.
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
    std::string id;   ///< the file's "id", or the path it was loaded from
    std::string path; ///< the path it was loaded from; empty for records built in memory
    std::vector<ModelMesh> meshes;
    std::vector<ModelMaterial> materials;
    std::vector<ModelNode> nodes; ///< root nodes
    std::vector<ModelAnimation> animations;
};

/// How a load may run.
struct LoadOptions {
    /// The most threads a load uses: 0 every thread of the calling thread's oneTBB arena (every core
    /// by default), 1 the calling thread alone, n at most n. The calling thread always takes part, and
    /// small files are read on it alone whatever the count.
    std::size_t threads = 0;
};

/// Reads the model file at `path` (relative to the working directory unless absolute). Every failure
/// is a `ModelFileError` naming `path`.
ModelData loadModelData(const std::string& path, const LoadOptions& options = {});

/// Frees the room for a file's text and the JSON parser that loads keep, on every thread and for the
/// whole process; the next loads make them anew. Room lent to a load running meanwhile (on another
/// thread, or the calling one's when called from a logger within a load) is freed when that load ends.
void releaseParser();

/// The most room for a file's text and a JSON parser a thread keeps between loads, in bytes.
inline constexpr std::size_t keptBytesPerThread = std::size_t{8} << 20;

/// Bytes of room kept between loads, over every thread and the room kept for the whole process: what
/// `releaseParser` frees. Room lent to running loads is not counted.
std::size_t keptBytes();

/// Reads a model from its text in memory as if it had been read from `path`: `path` gives the default
/// id and the directory the texture file names are joined to. The text gets the same checks as a file
/// (byte-order marks, UTF-8).
ModelData parseModelData(std::string_view text, const std::string& path, const LoadOptions& options = {});

/// Reads a model from a parsed document as if it had been read from `path`.
///
/// The parse functions below report failures with the place relative to the value they are given
/// (`parseIndices` with "[17]"); the three whole-model readers above name the file and the full path.
ModelData parseModelData(const platform::JsonDocument& document, const std::string& path,
                         const LoadOptions& options = {});

/// The vertices and the parts' indices of meshes with many numbers are read on up to
/// `options.threads` threads.
void parseMeshes(ModelData& model, const platform::JsonValue& json, const LoadOptions& options = {});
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
/// Node animations with thousands of keyframes in all are walked on up to `options.threads` threads.
void parseAnimations(ModelData& model, const platform::JsonValue& json, const LoadOptions& options = {});

/// Elements 0 to 2 as floating numbers (integer literals included, as everywhere a float is read);
/// a shorter array fails.
math::Vec3 readVec3(const platform::JsonArray& json);
/// x, y, z, w from elements 0 to 3 as floating numbers, not normalised; a shorter array fails.
math::Quat readQuat(const platform::JsonArray& json);
/// Elements 0 and 1 as floating numbers; a shorter array fails.
math::Vec2 readVec2(const platform::JsonArray& json);
/// Red, green, blue from elements 0 to 2 as floating numbers; further elements are not read.
ModelColor readColor(const platform::JsonArray& json);

} // namespace velk::gfx::modelloader
