#include "velk/gfx/model_loader.h"

#include "velk/core.h"
#include "velk/error.h"
#include "velk/platform/file.h"
#include "velk/platform/json.h"
#include "velk/platform/log.h"
#include "velk_internal/gfx/model_file_errors.h"
#include "velk_internal/gfx/model_file_format.h"
#include "velk_internal/gfx/model_loader_room.h"
#include "velk_internal/gfx/model_loader_spread.h"

#include <GL/glcorearb.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk::gfx::modelloader {

using buffers::VertexAttribute;
using platform::JsonArray;
using platform::JsonDocument;
using platform::JsonObject;
using platform::JsonParser;
using platform::JsonValue;

// A text read from a file is parsed in place: its padding must cover the parser's read-ahead.
static_assert(platform::textPadding >= JsonParser::padding);

// ---------------------------------------------------------------------------------------------
// Failures: the place is collected while the exception unwinds, one step per level, so reading
// a valid file pays nothing for it.
// ---------------------------------------------------------------------------------------------

ModelFileError::ModelFileError(std::string file, std::string place, std::string reason, RaiseSite site)
    : Exception(reason, std::move(site)), file_(std::move(file)), place_(std::move(place)),
      reason_(std::move(reason)) {
    compose();
}

void ModelFileError::enclose(std::string_view step) {
    if (step.empty()) return;
    if (place_.empty() || place_.front() == '[')
        place_.insert(0, step);
    else
        place_.insert(0, std::string(step) + ".");
    compose();
}

void ModelFileError::setFile(std::string file) {
    file_ = std::move(file);
    compose();
}

void ModelFileError::compose() {
    message_.clear();
    if (!file_.empty()) message_ += file_ + ": ";
    if (!place_.empty()) message_ += place_ + ": ";
    message_ += reason_;
}

void rethrowWithin(const Exception& current, std::string_view step) {
    if (const auto* located = dynamic_cast<const ModelFileError*>(&current)) {
        // The handled exception object itself: `throw;` below raises it again, updated.
        const_cast<ModelFileError*>(located)->enclose(step);
        throw;
    }
    throw ModelFileError("", std::string(step), current.what(), current.site());
}

void rethrowWithin(const Exception& current, std::string_view key, std::size_t index) {
    rethrowWithin(current, std::string(key) + "[" + std::to_string(index) + "]");
}

void rethrowInFile(const Exception& current, const std::string& file) {
    if (const auto* located = dynamic_cast<const ModelFileError*>(&current)) {
        // The handled exception object itself: `throw;` below raises it again, updated.
        auto* error = const_cast<ModelFileError*>(located);
        if (error->file().empty()) error->setFile(file);
        throw;
    }
    throw ModelFileError(file, "", current.what(), current.site());
}

namespace {

/// `step()`, a failure in it raised again as located at `key`.
template <class Step>
decltype(auto) within(std::string_view key, Step&& step) {
    try {
        return step();
    } catch (const Exception& e) {
        rethrowWithin(e, key);
    }
}

/// `read(element, i)` for element i of `array`, in order; a failure in it is raised again as located
/// at `key[i]` (at `[i]` for an empty key).
template <class Read>
void forEachElement(const JsonArray& array, std::string_view key, Read&& read) {
    std::size_t index = 0;
    try {
        for (const JsonValue element : array) {
            read(element, index);
            ++index;
        }
    } catch (const Exception& e) {
        rethrowWithin(e, key, index);
    }
}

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

/// A float field: a floating number, or an integer literal read as that number.
float readFloat(const JsonValue& value) { return static_cast<float>(value.number()); }

/// Reads the first `N` elements of `json` as floats into `out`; a failing element is named by its
/// index.
template <std::size_t N>
void readFloats(const JsonArray& json, std::string_view key, float (&out)[N]) {
    requireElements(json, N, key);
    std::size_t i = 0;
    try {
        for (auto it = json.begin(); i < N; ++it, ++i) out[i] = readFloat(*it);
    } catch (const Exception& e) {
        rethrowWithin(e, "", i);
    }
}

math::Vec3 readVec3(const JsonArray& json, std::string_view key) {
    float v[3];
    readFloats(json, key, v);
    return {v[0], v[1], v[2]};
}

math::Quat readQuat(const JsonArray& json, std::string_view key) {
    float v[4];
    readFloats(json, key, v);
    return {v[0], v[1], v[2], v[3]};
}

ModelColor readColor(const JsonArray& json, std::string_view key) {
    float v[3];
    readFloats(json, key, v);
    return {v[0], v[1], v[2]};
}

/// The object an element must be.
JsonObject objectOf(const JsonValue& value) { return value.object(); }

/// The value of a required key; a missing key is reported at that key.
JsonValue member(const JsonObject& object, std::string_view key) {
    return within(key, [&] { return object[key]; });
}

std::string readString(const JsonObject& object, std::string_view key) {
    return within(key, [&] { return std::string(object[key].str()); });
}

JsonArray readArray(const JsonObject& object, std::string_view key) {
    return within(key, [&] { return object[key].array(); });
}

/// The value of optional vector key `key` read by `read` into `out`; untouched when absent.
template <class T, class Read>
void readOptional(const JsonObject& object, std::string_view key, T& out, Read read) {
    if (const std::optional<JsonValue> value = object.find(key))
        within(key, [&] { out = read(value->array(), key); });
}

/// The value of optional float key `key`; untouched when absent.
void readOptionalFloat(const JsonObject& object, std::string_view key, float& out) {
    if (const std::optional<JsonValue> value = object.find(key))
        within(key, [&] { out = readFloat(*value); });
}

/// The bind pose of one bone object: translation x rotation x scale.
math::Mat4 readBindPose(const JsonObject& bone) {
    math::Mat4 pose = math::Mat4::identity();
    const JsonArray t = readArray(bone, "translation");
    const JsonArray r = readArray(bone, "rotation");
    const JsonArray s = readArray(bone, "scale");
    const math::Vec3 translation = within("translation", [&] { return readVec3(t, "translation"); });
    const math::Quat rotation = within("rotation", [&] { return readQuat(r, "rotation"); });
    const math::Vec3 scale = within("scale", [&] { return readVec3(s, "scale"); });
    pose.setTranslationRotationScale(translation.x, translation.y, translation.z, rotation.x, rotation.y,
                                     rotation.z, rotation.w, scale.x, scale.y, scale.z);
    return pose;
}

/// The bone map of a node part: one entry per distinct node id in file order; an id named again keeps
/// its first slot and takes the later matrix, as `ArrayMap::put` would. The slots are found through a
/// hash index, so a part with very many bones still loads in linear time.
std::shared_ptr<BoneMap> readBones(const JsonArray& bones, std::vector<std::int32_t>& places) {
    auto map = std::make_shared<BoneMap>(true, 16);
    map->resize(static_cast<int32_t>(bones.size()));
    std::unordered_map<std::string_view, int32_t> slots;
    slots.reserve(bones.size());
    places.clear();
    forEachElement(bones, "", [&](const JsonValue& element, std::size_t index) {
        const JsonObject bone = objectOf(element);
        const std::string_view node = within("node", [&] { return bone["node"].str(); });
        const math::Mat4 pose = readBindPose(bone);
        const auto [slot, added] = slots.try_emplace(node, map->size);
        if (added) {
            velk::at(map->keys, slot->second) = std::string(node);
            ++map->size;
            if (!places.empty()) places.push_back(static_cast<std::int32_t>(index));
        } else if (places.empty()) {
            // The first repeated id: from here on entries and elements part ways.
            for (std::int32_t j = 0; j < map->size; ++j) places.push_back(j);
        }
        velk::at(map->values, slot->second) = pose;
    });
    return map;
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

/// The name a model goes by in log lines: its id, or its file when the id is empty (as in most
/// exported files).
const std::string& logName(const ModelData& model) { return model.id.empty() ? model.path : model.id; }

/// The threads one load spreads its large steps over: those of the calling thread's arena, or an arena
/// of its own when the load may use fewer.
class Spread {
public:
    Spread(const LoadOptions& options, const SpreadSizes& sizes)
        : sizes_(sizes), available_(static_cast<std::size_t>(
                             std::max(1, oneapi::tbb::this_task_arena::max_concurrency()))),
          threads_(options.threads == 0 ? available_ : std::min(options.threads, available_)) {}
    Spread(const Spread&) = delete;
    Spread& operator=(const Spread&) = delete;

    /// 1 when everything runs on the calling thread.
    std::size_t threads() const noexcept { return threads_; }
    const SpreadSizes& sizes() const noexcept { return sizes_; }

    /// `step(i)` for each i below `count`, on up to `threads()` threads (the calling one among them);
    /// returns when every step is done. `step` must not throw.
    template <class Step>
    void forEach(std::size_t count, const Step& step) {
        const auto run = [&] {
            // Isolated: while it waits for the steps, the calling thread takes none of the arena's
            // other work (which could be another load, finding this thread's scratch in use).
            oneapi::tbb::this_task_arena::isolate([&] {
                oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, count, 1),
                                          [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                                              for (std::size_t i = range.begin(); i != range.end(); ++i)
                                                  step(i);
                                          });
            });
        };
        if (threads_ == available_) {
            run();
            return;
        }
        if (!arena_) arena_.emplace(static_cast<int>(threads_));
        arena_->execute(run);
    }

private:
    SpreadSizes sizes_;
    std::size_t available_; ///< threads of the calling thread's arena
    std::size_t threads_;
    std::optional<oneapi::tbb::task_arena> arena_; ///< made on first use when `threads_ < available_`
};

/// Runs `step(i)` for each i below `count` on the threads of `spread` and answers each step's failure
/// (null where it succeeded), so that the caller raises the one a walk in file order would meet first.
/// Steps after a failed one are skipped: a failure of theirs would come later.
template <class Step>
std::vector<std::exception_ptr> runSteps(Spread& spread, std::size_t count, const Step& step) {
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> firstFailed{count};
    spread.forEach(count, [&](std::size_t i) {
        if (i > firstFailed.load(std::memory_order_relaxed)) return;
        try {
            step(i);
        } catch (...) {
            failures[i] = std::current_exception();
            std::size_t first = firstFailed.load(std::memory_order_relaxed);
            while (i < first && !firstFailed.compare_exchange_weak(first, i, std::memory_order_relaxed)) {
            }
        }
    });
    return failures;
}

/// Parses `text`, the whole of a model file or of a text standing for one, whose byte-order mark has
/// not been checked. The parser validates the UTF-8 itself; when it refuses the text, a UTF-8 fault
/// is reported as the file reader reports it, before any other.
JsonValue parseText(JsonParser& parser, std::string_view text, const std::string& path, bool padded) {
    const std::string_view content = platform::checkByteOrderMark(text);
    try {
        return parser.parse(content, padded);
    } catch (const Exception&) {
        // A file of another format is named as such before its bytes are judged as a .g3dj's.
        refuseOtherFormat(text, path);
        platform::checkUtf8(text, path);
        throw;
    }
}

void parseMeshes(ModelData& model, const JsonValue& json, Spread& spread);
void parseAnimations(ModelData& model, const JsonValue& json, Spread& spread);

/// The model whose parsed text has `root`; failures name places, not the file.
ModelData readModel(const JsonValue& root, const std::string& path, Spread& spread) {
    const JsonObject json = objectOf(root);
    ModelData model;
    model.path = path;

    const JsonArray version = [&] {
        try {
            return readArray(json, "version");
        } catch (const Exception&) {
            refuseOtherJson(json, path); // a glTF text has no "version" of its own
            throw;
        }
    }();
    within("version", [&] {
        requireElements(version, 1, "version", 2);
        within("[0]", [&] { version[0].integer(); });
        requireElements(version, 2, "version", 2);
        within("[1]", [&] { version[1].integer(); });
    });

    model.id = json.hasKey("id") ? readString(json, "id") : path;

    parseMeshes(model, root, spread);
    parseNodes(model, root);
    parseMaterials(model, root, platform::dirName(path));
    parseAnimations(model, root, spread);
    return model;
}

/// `load()`, with every failure a `ModelFileError` of `path`: the reader's own and the memory's.
template <class Load>
ModelData loadingFile(const std::string& path, Load&& load) {
    try {
        return load();
    } catch (const Exception& e) {
        rethrowInFile(e, path);
    } catch (const std::bad_alloc&) {
        throw ModelFileError(path, "", "not enough memory to load the model",
                             RaiseSite(SourceLocation::current()));
    }
}

} // namespace

ModelData loadModelData(const std::string& path, const LoadOptions& options) {
    return loadingFile(path, [&] {
        LentRoom room;
        Spread spread(options, SpreadSizes());
        // A file longer than the parser takes is refused before any room is made for it.
        const std::string_view text =
            platform::readFileInto(path, room->text, spread.threads(), JsonParser::maxTextBytes);
        // The text is followed by the file reader's zero padding: it is parsed in place.
        return readModel(parseText(room->parser, text, path, true), path, spread);
    });
}

void releaseParser() { releaseKeptRoom(); }

std::size_t keptBytes() { return keptRoomBytes(); }

ModelData parseModelData(std::string_view text, const std::string& path, const LoadOptions& options,
                         const SpreadSizes& sizes) {
    return loadingFile(path, [&] {
        LentRoom room;
        Spread spread(options, sizes);
        return readModel(parseText(room->parser, text, path, false), path, spread);
    });
}

ModelData parseModelData(std::string_view text, const std::string& path, const LoadOptions& options) {
    return parseModelData(text, path, options, SpreadSizes());
}

ModelData parseModelData(const JsonDocument& document, const std::string& path, const LoadOptions& options) {
    return loadingFile(path, [&] {
        Spread spread(options, SpreadSizes());
        return readModel(document.root(), path, spread);
    });
}

namespace {

/// One mesh's arrays, found and not yet read.
struct MeshArrays {
    ModelMesh* out;
    JsonValue attributes;
    JsonValue vertices;
    JsonValue parts;
    std::size_t index; ///< the mesh's index in "meshes"
};

/// Raises the failure of `read()` located at mesh `index` and `key`.
template <class Read>
void withinMesh(std::size_t index, std::string_view key, Read&& read) {
    try {
        within(key, read);
    } catch (const Exception& e) {
        rethrowWithin(e, "meshes", index);
    }
}

/// The number of elements of `value` when it is an array, else 0.
std::size_t elementsOf(const JsonValue& value) noexcept {
    return value.type() == platform::JsonType::array ? value.array().size() : 0;
}

/// Gives a mesh the room for its vertices and its parts' indices, made on the calling thread (see
/// `reserveTracks`): sizes the parts as the walk would, and reserves what it would reserve.
void reserveMesh(const MeshArrays& mesh) {
    mesh.out->vertices.reserve(elementsOf(mesh.vertices));
    if (mesh.parts.type() != platform::JsonType::array) return;
    const JsonArray parts = mesh.parts.array();
    mesh.out->parts.resize(parts.size());
    std::size_t index = 0;
    for (const JsonValue part : parts) {
        if (part.type() == platform::JsonType::object)
            if (const std::optional<JsonValue> indices = part.object().find("indices"))
                mesh.out->parts[index].indices.reserve(elementsOf(*indices));
        ++index;
    }
}

/// Reads the vertices and the parts of each mesh on up to `spread.threads()` threads, then the
/// attributes on the calling thread, which logs the names it does not know: the log lines, and the
/// failure raised, are those of the walk in file order.
void readMeshesSpread(const std::vector<MeshArrays>& meshes, Spread& spread) {
    for (const MeshArrays& mesh : meshes) reserveMesh(mesh);
    // Step 2m reads mesh m's vertices, step 2m + 1 its parts.
    const std::vector<std::exception_ptr> failures = runSteps(spread, 2 * meshes.size(), [&](std::size_t i) {
        const MeshArrays& mesh = meshes[i / 2];
        if (i % 2 == 0)
            withinMesh(mesh.index, "vertices", [&] { parseVertices(*mesh.out, mesh.vertices.array()); });
        else
            withinMesh(mesh.index, "parts", [&] { parseMeshParts(*mesh.out, mesh.parts.array()); });
    });
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        const MeshArrays& mesh = meshes[m];
        withinMesh(mesh.index, "attributes", [&] { parseAttributes(*mesh.out, mesh.attributes.array()); });
        if (failures[2 * m]) std::rethrow_exception(failures[2 * m]);
        if (failures[2 * m + 1]) std::rethrow_exception(failures[2 * m + 1]);
    }
}

void parseMeshes(ModelData& model, const JsonValue& json, Spread& spread) {
    const JsonObject root = objectOf(json);
    if (!root.hasKey("meshes")) return;
    const JsonArray meshes = readArray(root, "meshes");
    model.meshes.resize(meshes.size());
    // Each mesh's own fields and the lookup of its three arrays in order; then its arrays: attributes,
    // vertices, parts, mesh after mesh, or the vertices and parts spread over threads when the meshes
    // hold many vertex numbers.
    std::vector<MeshArrays> found;
    std::size_t numbers = 0;
    std::exception_ptr stopped; // the failure of a mesh's own fields, which ends the list
    try {
        forEachElement(meshes, "meshes", [&](const JsonValue element, std::size_t index) {
            const JsonObject mesh = objectOf(element);
            ModelMesh& modelMesh = model.meshes[index];
            if (mesh.hasKey("id")) modelMesh.id = readString(mesh, "id");
            const JsonValue attributes = member(mesh, "attributes");
            const JsonValue vertices = member(mesh, "vertices");
            const JsonValue parts = member(mesh, "parts");
            found.push_back({&modelMesh, attributes, vertices, parts, index});
            numbers += elementsOf(vertices);
        });
    } catch (...) {
        // Raised once the meshes before it are read: a failure among them comes first.
        stopped = std::current_exception();
    }
    if (spread.threads() > 1 && numbers >= spread.sizes().numbers) {
        readMeshesSpread(found, spread);
    } else {
        for (const MeshArrays& mesh : found) {
            withinMesh(mesh.index, "attributes", [&] { parseAttributes(*mesh.out, mesh.attributes.array()); });
            withinMesh(mesh.index, "vertices", [&] { parseVertices(*mesh.out, mesh.vertices.array()); });
            withinMesh(mesh.index, "parts", [&] { parseMeshParts(*mesh.out, mesh.parts.array()); });
        }
    }
    if (stopped) std::rethrow_exception(stopped);
}

} // namespace

void parseMeshes(ModelData& model, const JsonValue& json, const LoadOptions& options) {
    Spread spread(options, SpreadSizes());
    parseMeshes(model, json, spread);
}

void parseAttributes(ModelMesh& modelMesh, const JsonArray& attributes) {
    int32_t texCoordUnit = 0;
    int32_t blendWeightUnit = 0;
    std::size_t index = 0;
    try {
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
            ++index;
        }
    } catch (const Exception& e) {
        rethrowWithin(e, "", index);
    }
}

void parseVertices(ModelMesh& modelMesh, const JsonArray& vertices) {
    // Room made, then filled: sizing the vector first would clear the whole block before it is written.
    std::vector<float>& out = modelMesh.vertices;
    out.clear();
    out.reserve(vertices.size());
    try {
        for (const JsonValue value : vertices) out.push_back(readFloat(value));
    } catch (const Exception& e) {
        rethrowWithin(e, "", out.size());
    }
}

void parseMeshParts(ModelMesh& modelMesh, const JsonArray& parts) {
    modelMesh.parts.resize(parts.size());
    forEachElement(parts, "", [&](const JsonValue& element, std::size_t index) {
        const JsonObject part = objectOf(element);
        ModelMeshPart& meshPart = modelMesh.parts[index];
        meshPart.id = readString(part, "id");
        meshPart.primitiveType = within("type", [&] { return parsePrimitiveType(part["type"].str()); });
        const JsonArray indices = readArray(part, "indices");
        within("indices", [&] { parseIndices(meshPart, indices); });
    });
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
    // Room made, then filled, as for vertices.
    std::vector<int16_t>& out = part.indices;
    out.clear();
    out.reserve(indices.size());
    try {
        for (const JsonValue value : indices) {
            const int64_t index = value.integer();
            if (index < 0 || index > 65535) [[unlikely]]
                throw Exception("Index " + std::to_string(index) + " of mesh part " + inQuotes(part.id) +
                                " is outside 0 to 65535");
            out.push_back(static_cast<int16_t>(static_cast<uint16_t>(index)));
        }
    } catch (const Exception& e) {
        rethrowWithin(e, "", out.size());
    }
}

void parseNodes(ModelData& model, const JsonValue& json) {
    const JsonObject root = objectOf(json);
    if (!root.hasKey("nodes")) return;
    const JsonArray nodes = readArray(root, "nodes");
    model.nodes.reserve(nodes.size());
    forEachElement(nodes, "nodes", [&](const JsonValue& node, std::size_t) {
        model.nodes.push_back(parseNodesRecursively(node));
    });
}

ModelNode parseNodesRecursively(const JsonValue& json) {
    const JsonObject object = objectOf(json);
    ModelNode node;
    node.id = readString(object, "id");
    readOptional(object, "translation", node.translation,
                 [](const JsonArray& a, std::string_view key) { return readVec3(a, key); });
    readOptional(object, "scale", node.scale,
                 [](const JsonArray& a, std::string_view key) { return readVec3(a, key); });
    readOptional(object, "rotation", node.rotation,
                 [](const JsonArray& a, std::string_view key) { return readQuat(a, key); });
    if (object.hasKey("mesh")) node.meshId = readString(object, "mesh");

    if (object.hasKey("parts")) {
        const JsonArray parts = readArray(object, "parts");
        node.parts.resize(parts.size());
        forEachElement(parts, "parts", [&](const JsonValue& element, std::size_t index) {
            const JsonObject part = objectOf(element);
            ModelNodePart& nodePart = node.parts[index];
            nodePart.meshPartId = readString(part, "meshpartid");
            nodePart.materialId = readString(part, "materialid");
            if (part.hasKey("bones")) {
                const JsonArray bones = readArray(part, "bones");
                nodePart.bones = within("bones", [&] { return readBones(bones, nodePart.bonePlaces); });
            }
        });
    }

    if (object.hasKey("children")) {
        const JsonArray children = readArray(object, "children");
        node.children.reserve(children.size());
        forEachElement(children, "children", [&](const JsonValue& child, std::size_t) {
            node.children.push_back(parseNodesRecursively(child));
        });
    }
    return node;
}

namespace {

/// The textures of one material, file names taken relative to `materialDir`.
void parseTextures(ModelMaterial& material, const JsonArray& textures, const std::string& materialDir) {
    material.textures.resize(textures.size());
    forEachElement(textures, "textures", [&](const JsonValue& element, std::size_t index) {
        const JsonObject texture = objectOf(element);
        ModelTexture& modelTexture = material.textures[index];
        modelTexture.id = readString(texture, "id");
        modelTexture.fileName = materialDir + "/" + readString(texture, "filename");
        modelTexture.uvTranslation = {0.0f, 0.0f};
        modelTexture.uvScaling = {1.0f, 1.0f};
        modelTexture.usage = within("type", [&] { return parseTextureUsage(texture["type"].str()); });
    });
}

} // namespace

void parseMaterials(ModelData& model, const JsonValue& json, const std::string& materialDir) {
    const JsonArray materials = readArray(objectOf(json), "materials");
    model.materials.resize(materials.size());
    VELK_LOG(info, "Model %s has %s materials !!", logName(model), materials.size());
    // A plain loop, not `forEachElement`: log lines name the function they are written from.
    std::size_t index = 0;
    try {
        for (const JsonValue element : materials) {
            const JsonObject material = objectOf(element);
            ModelMaterial& modelMaterial = model.materials[index];
            modelMaterial.id = readString(material, "id");
            const auto color = [](const JsonArray& a, std::string_view key) { return readColor(a, key); };
            readOptional(material, "diffuse", modelMaterial.diffuse, color);
            readOptional(material, "ambient", modelMaterial.ambient, color);
            readOptional(material, "emissive", modelMaterial.emissive, color);
            readOptional(material, "specular", modelMaterial.specular, color);
            readOptional(material, "reflection", modelMaterial.reflection, color);
            readOptionalFloat(material, "opacity", modelMaterial.opacity);
            readOptionalFloat(material, "shininess", modelMaterial.shininess);
            if (material.hasKey("textures"))
                parseTextures(modelMaterial, readArray(material, "textures"), materialDir);
            else
                VELK_LOG(info, "Model %s has no texture !!", logName(model)); // plain coloured: normal
            ++index;
        }
    } catch (const Exception& e) {
        rethrowWithin(e, "materials", index);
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

namespace {

/// Appends the keyframe of optional component `key` at `keytime`, when the keyframe has it.
/// Exporters write the same components in every keyframe of a track: a track gets room for all the
/// keyframes left when its first one comes, and none when its component never occurs.
template <class T, class Read>
void appendKeyframe(const std::optional<JsonValue>& value, std::string_view key, float keytime,
                    std::size_t keyframesLeft, std::vector<ModelNodeKeyframe<T>>& track, Read read) {
    if (!value) return;
    if (track.empty()) track.reserve(keyframesLeft);
    within(key, [&] { track.push_back({keytime, read(value->array(), key)}); });
}

void parseNodeAnimation(ModelNodeAnimation& nodeAnimation, const JsonObject& bone) {
    nodeAnimation.nodeId = readString(bone, "boneId");
    const JsonArray keyframes = readArray(bone, "keyframes");
    forEachElement(keyframes, "keyframes", [&](const JsonValue& element, std::size_t index) {
        const JsonObject keyframe = objectOf(element);
        // Keyframes are most of an animated file: one pass over each one's fields finds all four keys.
        const auto found = keyframe.findEach<4>({"keytime", "translation", "rotation", "scale"});
        const float keytime = within("keytime", [&] {
            // A missing key time fails with the reader's own message.
            const JsonValue value = found[0] ? *found[0] : keyframe["keytime"];
            return static_cast<float>(value.number() / 1000.0);
        });
        const std::size_t left = keyframes.size() - index;
        appendKeyframe(found[1], "translation", keytime, left, nodeAnimation.translation,
                       [](const JsonArray& a, std::string_view key) { return readVec3(a, key); });
        appendKeyframe(found[2], "rotation", keytime, left, nodeAnimation.rotation,
                       [](const JsonArray& a, std::string_view key) { return readQuat(a, key); });
        appendKeyframe(found[3], "scale", keytime, left, nodeAnimation.scaling,
                       [](const JsonArray& a, std::string_view key) { return readVec3(a, key); });
    });
}

/// One element of an animation's "bones", read into `out`.
struct BoneStep {
    ModelNodeAnimation* out;
    JsonValue bone;
    std::size_t animation; ///< its animation's index in "animations"
    std::size_t index;     ///< its index in its animation's "bones"
};

/// The number of keyframes `bone` holds, 0 when it is not what it should be (its step fails then).
std::size_t keyframesOf(const JsonValue& bone) noexcept {
    if (bone.type() != platform::JsonType::object) return 0;
    const std::optional<JsonValue> keyframes = bone.object().find("keyframes");
    if (!keyframes || keyframes->type() != platform::JsonType::array) return 0;
    return keyframes->array().size();
}

/// Gives the tracks of `step` the room its node animation's walk would give them, made on the calling
/// thread: a thread's allocations come from its own heap, and memory freed there goes back to the system,
/// so each load would fault it in anew. A track gets room for every keyframe when the first keyframe
/// has its component (the walk makes room itself where it does not).
void reserveTracks(const BoneStep& step) {
    if (step.bone.type() != platform::JsonType::object) return;
    const std::optional<JsonValue> keyframes = step.bone.object().find("keyframes");
    if (!keyframes || keyframes->type() != platform::JsonType::array) return;
    const JsonArray list = keyframes->array();
    if (list.empty() || (*list.begin()).type() != platform::JsonType::object) return;
    const auto found = (*list.begin()).object().findEach<3>({"translation", "rotation", "scale"});
    if (found[0]) step.out->translation.reserve(list.size());
    if (found[1]) step.out->rotation.reserve(list.size());
    if (found[2]) step.out->scaling.reserve(list.size());
}

/// Reads `step`; a failure is raised located at its animation and bone, as the walk in file order
/// would raise it.
void readBone(const BoneStep& step) {
    try {
        try {
            parseNodeAnimation(*step.out, objectOf(step.bone));
        } catch (const Exception& e) {
            rethrowWithin(e, "bones", step.index);
        }
    } catch (const Exception& e) {
        rethrowWithin(e, "animations", step.animation);
    }
}

/// Reads each step on up to `spread.threads()` threads. The failure raised is the one the walk in file
/// order meets first: the earliest step's.
void readBonesSpread(const std::vector<BoneStep>& steps, Spread& spread) {
    for (const BoneStep& step : steps) reserveTracks(step);
    for (const std::exception_ptr& failure :
         runSteps(spread, steps.size(), [&](std::size_t i) { readBone(steps[i]); }))
        if (failure) std::rethrow_exception(failure);
}

void parseAnimations(ModelData& model, const JsonValue& json, Spread& spread) {
    const JsonObject root = objectOf(json);
    if (!root.hasKey("animations")) return;
    const JsonArray animations = readArray(root, "animations");
    model.animations.resize(animations.size());
    // Each animation's own fields in order, then its node animations (its "bones"), which hold its
    // keyframes: those are read as steps, in order or spread over threads when there are many.
    std::vector<BoneStep> steps;
    std::size_t keyframes = 0;
    std::exception_ptr stopped; // the failure of an animation's own fields, which ends the list
    try {
        forEachElement(animations, "animations", [&](const JsonValue element, std::size_t index) {
            const JsonObject animation = objectOf(element);
            const JsonArray bones = readArray(animation, "bones");
            ModelAnimation& modelAnimation = model.animations[index];
            modelAnimation.id = readString(animation, "id");
            modelAnimation.nodeAnimations.resize(bones.size());
            std::size_t boneIndex = 0;
            for (const JsonValue bone : bones) {
                steps.push_back({&modelAnimation.nodeAnimations[boneIndex], bone, index, boneIndex});
                keyframes += keyframesOf(bone);
                ++boneIndex;
            }
        });
    } catch (...) {
        // Raised once the node animations before it are read: a failure among them comes first.
        stopped = std::current_exception();
    }
    if (spread.threads() > 1 && steps.size() > 1 && keyframes >= spread.sizes().keyframes) {
        readBonesSpread(steps, spread);
    } else {
        for (const BoneStep& step : steps) readBone(step);
    }
    if (stopped) std::rethrow_exception(stopped);
}

} // namespace

void parseAnimations(ModelData& model, const JsonValue& json, const LoadOptions& options) {
    Spread spread(options, SpreadSizes());
    parseAnimations(model, json, spread);
}

math::Vec3 readVec3(const JsonArray& json) { return readVec3(json, "vector"); }
math::Quat readQuat(const JsonArray& json) { return readQuat(json, "rotation"); }

math::Vec2 readVec2(const JsonArray& json) {
    float v[2];
    readFloats(json, "vector", v);
    return {v[0], v[1]};
}

ModelColor readColor(const JsonArray& json) { return readColor(json, "color"); }

} // namespace velk::gfx::modelloader
