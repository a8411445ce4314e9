// Loading real models beside the runtimes people would pick instead, in one loop so machine noise hits
// every side alike. The models are Debian's assimp test models, converted at start-up:
//   2CylinderEngine  glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb  5.2 MB, 55 843 vertices
//   ThomasFechten    CSM/ThomasFechten.csm (motion capture)                 9.6 MB, 104 877 keyframes
//   BCN_Epileptic    X/BCN_Epileptic.X (skinned, animated)                  0.7 MB
// Each source is read once by velk_convert's own import and conversion (the converter's library,
// built as a target) into a `.g3dj`, and the scene that import gave is written by libassimp's
// exporter as a `.glb`, so both runtimes load the same triangles, nodes and keys.
//
// Per load, each side reads its file from the page cache and builds its records:
//   velk      `loadModelData` of the `.g3dj`, on every core (the default)
//   velk1     the same on the calling thread alone (`.threads = 1`)
//   velk2     the same on at most two threads: what a two-core machine gets
//   assimp    `Assimp::Importer::ReadFile` of the `.glb`, no post-processing, then `FreeScene`
//   rawDom    the `.g3dj` read and parsed into a simdjson DOM by a parser kept between loads (the
//             text's floor for a DOM reader: no records built)
//   onDemand  the same records as velk's, read through simdjson On-Demand with a kept parser: what a
//             reader without a DOM would give (a bench reader: no error paths, fields in file order)
//   binary    the records' arrays (vertices, indices, keyframes) read from a flat binary file and
//             copied into vectors: the floor of a binary model file
// Counters: <side>_ms per load, velk_per_<side> for the references, velk1_per_rawDom,
// velk2_per_rawDom, onDemand_per_rawDom, and velk_threads (the threads the default load may use).
// Before timing, onDemand's records and those of the one- and two-thread loads are checked equal to
// velk's, field by field and bit by bit.
#include "convert.h"

#include "velk/gfx/model_loader.h"
#include "velk/platform/file.h"

#include "support/model_data_text.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>
#include <simdjson.h>

#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace od = simdjson::ondemand;
using namespace velk::gfx::modelloader;
using velk::gfx::buffers::VertexAttribute;
using velk::math::Mat4;
using velk::math::Quat;
using velk::math::Vec3;

// ---------------------------------------------------------------------------------------------
// The On-Demand reader: velk's records, fields taken in file order
// ---------------------------------------------------------------------------------------------

class OnDemandReader {
public:
    // Reads the whole file into a padded buffer, where value() throws if that fails, then walks
    // the top-level fields in file order. Unknown keys are skipped, and a missing id falls back to
    // the path.
    ModelData load(const std::string& path) {
        const simdjson::padded_string text = simdjson::padded_string::load(path).value();
        // The document borrows both text and parser_, so text must stay alive until the walk ends.
        // Reusing parser_ keeps its buffers between loads.
        od::document document = parser_.iterate(text);
        ModelData model;
        model.path = path;
        bool hasId = false;
        // Texture file names are joined to the model file's directory.
        const std::string dir = velk::platform::dirName(path);
        for (od::field field : document.get_object()) {
            const std::string_view key = field.unescaped_key();
            od::value value = field.value();
            if (key == "id") {
                model.id = std::string(std::string_view(value));
                hasId = true;
            } else if (key == "meshes") {
                // emplace_back builds each record in place and the reader fills it there, so no
                // record is copied.
                for (od::value mesh : value.get_array())
                    readMesh(model.meshes.emplace_back(), mesh.get_object());
            } else if (key == "nodes") {
                for (od::value node : value.get_array()) model.nodes.push_back(readNode(node.get_object()));
            } else if (key == "materials") {
                for (od::value material : value.get_array())
                    readMaterial(model.materials.emplace_back(), material.get_object(), dir);
            } else if (key == "animations") {
                for (od::value animation : value.get_array())
                    readAnimation(model.animations.emplace_back(), animation.get_object());
            }
        }
        if (!hasId) model.id = path;
        return model;
    }

private:
    // Every number is read as a double and narrowed, so integer and fractional JSON numbers both
    // load.
    static float number(od::value value) { return static_cast<float>(double(value)); }

    template <std::size_t N>
    static std::array<float, N> floats(od::value value) {
        // Every element is walked so the array is fully consumed. Elements past N are dropped and
        // fewer than N aborts: [1,2,3,4] read as 3 gives 1, 2, 3, and [1,2] aborts.
        std::array<float, N> out{};
        std::size_t i = 0;
        for (od::value element : value.get_array()) {
            if (i < N) out[i] = number(element);
            ++i;
        }
        if (i < N) std::abort();
        return out;
    }
    static Vec3 vec3(od::value value) {
        const auto v = floats<3>(value);
        return {v[0], v[1], v[2]};
    }
    static Quat quat(od::value value) {
        const auto v = floats<4>(value);
        return {v[0], v[1], v[2], v[3]};
    }
    static std::string string(od::value value) { return std::string(std::string_view(value)); }

    static void readMesh(ModelMesh& mesh, od::object object) {
        for (od::field field : object) {
            const std::string_view key = field.unescaped_key();
            od::value value = field.value();
            if (key == "id") {
                mesh.id = string(value);
            } else if (key == "attributes") {
                // TEXCOORD and BLENDWEIGHT entries are numbered in order of appearance, not by any
                // digits in the name. TEXCOORD0 then TEXCOORD1 give texCoords(0) and texCoords(1).
                // An unknown attribute name aborts.
                int32_t texCoords = 0, weights = 0;
                for (od::value element : value.get_array()) {
                    const std::string_view name = element;
                    if (name.starts_with("TEXCOORD"))
                        mesh.attributes.push_back(VertexAttribute::texCoords(texCoords++));
                    else if (name.starts_with("BLENDWEIGHT"))
                        mesh.attributes.push_back(VertexAttribute::boneWeight(weights++));
                    else if (name == "POSITION")
                        mesh.attributes.push_back(VertexAttribute::position());
                    else if (name == "NORMAL")
                        mesh.attributes.push_back(VertexAttribute::normal());
                    else if (name == "COLOR")
                        mesh.attributes.push_back(VertexAttribute::colorUnpacked());
                    else if (name == "COLORPACKED")
                        mesh.attributes.push_back(VertexAttribute::colorPacked());
                    else if (name == "TANGENT")
                        mesh.attributes.push_back(VertexAttribute::tangent());
                    else if (name == "BINORMAL")
                        mesh.attributes.push_back(VertexAttribute::binormal());
                    else
                        std::abort();
                }
            } else if (key == "vertices") {
                // Vertices are appended one float at a time, since the array's length is not read
                // first.
                for (od::value element : value.get_array()) mesh.vertices.push_back(number(element));
            } else if (key == "parts") {
                for (od::value element : value.get_array()) {
                    ModelMeshPart& part = mesh.parts.emplace_back();
                    for (od::field partField : element.get_object()) {
                        const std::string_view partKey = partField.unescaped_key();
                        od::value partValue = partField.value();
                        // Each index goes int64 → uint16 → int16, so values above 32767 keep their
                        // 16 bits: 40000 is stored as −25536.
                        if (partKey == "id")
                            part.id = string(partValue);
                        else if (partKey == "type")
                            part.primitiveType = parsePrimitiveType(std::string_view(partValue));
                        else if (partKey == "indices")
                            for (od::value index : partValue.get_array())
                                part.indices.push_back(
                                    static_cast<int16_t>(static_cast<uint16_t>(int64_t(index))));
                    }
                }
            }
        }
    }

    // Children recurse, so the tree's depth is the recursion depth. Each node is returned by value
    // into its parent's vector.
    static ModelNode readNode(od::object object) {
        ModelNode node;
        for (od::field field : object) {
            const std::string_view key = field.unescaped_key();
            od::value value = field.value();
            if (key == "id")
                node.id = string(value);
            else if (key == "translation")
                node.translation = vec3(value);
            else if (key == "scale")
                node.scale = vec3(value);
            else if (key == "rotation")
                node.rotation = quat(value);
            else if (key == "mesh")
                node.meshId = string(value);
            else if (key == "parts")
                for (od::value part : value.get_array())
                    readNodePart(node.parts.emplace_back(), part.get_object());
            else if (key == "children")
                for (od::value child : value.get_array())
                    node.children.push_back(readNode(child.get_object()));
        }
        return node;
    }

    static void readNodePart(ModelNodePart& part, od::object object) {
        for (od::field field : object) {
            const std::string_view key = field.unescaped_key();
            od::value value = field.value();
            if (key == "meshpartid")
                part.meshPartId = string(value);
            else if (key == "materialid")
                part.materialId = string(value);
            else if (key == "bones") {
                od::array bones = value.get_array();
                // count_elements walks the array once and leaves it ready to iterate again, so the
                // map can be sized before the bones are read.
                const std::size_t count = bones.count_elements();
                part.bones = std::make_shared<BoneMap>(true, 16);
                part.bones->resize(static_cast<int32_t>(count));
                for (od::value bone : bones) {
                    // A field absent from a bone leaves the default value of node, t, r or s.
                    std::string node;
                    Vec3 t, s;
                    Quat r;
                    for (od::field boneField : bone.get_object()) {
                        const std::string_view boneKey = boneField.unescaped_key();
                        od::value boneValue = boneField.value();
                        if (boneKey == "node")
                            node = string(boneValue);
                        else if (boneKey == "translation")
                            t = vec3(boneValue);
                        else if (boneKey == "rotation")
                            r = quat(boneValue);
                        else if (boneKey == "scale")
                            s = vec3(boneValue);
                    }
                    Mat4 pose = Mat4::identity();
                    // The bone's translation, rotation and scale become one pose matrix, starting
                    // from identity.
                    pose.setTranslationRotationScale(t.x, t.y, t.z, r.x, r.y, r.z, r.w, s.x, s.y, s.z);
                    BoneMap& map = *part.bones;
                    int32_t slot = 0;
                    while (slot < map.size && map.keys[static_cast<std::size_t>(slot)] != node) ++slot;
                    if (slot == map.size) map.keys[static_cast<std::size_t>(map.size++)] = node;
                    map.values[static_cast<std::size_t>(slot)] = pose;
                }
            }
        }
    }

    static void readMaterial(ModelMaterial& material, od::object object, const std::string& dir) {
        for (od::field field : object) {
            const std::string_view key = field.unescaped_key();
            od::value value = field.value();
            // A colour takes the first three numbers of its array; any fourth is dropped by
            // floats<3>.
            const auto colour = [&](std::optional<ModelColor>& out) {
                const auto v = floats<3>(value);
                out = ModelColor{v[0], v[1], v[2]};
            };
            if (key == "id")
                material.id = string(value);
            else if (key == "diffuse")
                colour(material.diffuse);
            else if (key == "ambient")
                colour(material.ambient);
            else if (key == "emissive")
                colour(material.emissive);
            else if (key == "specular")
                colour(material.specular);
            else if (key == "reflection")
                colour(material.reflection);
            else if (key == "opacity")
                material.opacity = number(value);
            else if (key == "shininess")
                material.shininess = number(value);
            else if (key == "textures")
                for (od::value element : value.get_array()) {
                    ModelTexture& texture = material.textures.emplace_back();
                    // uvScaling starts at 1 × 1, since none of the texture's fields read here sets
                    // it.
                    texture.uvScaling = {1.0f, 1.0f};
                    for (od::field textureField : element.get_object()) {
                        const std::string_view textureKey = textureField.unescaped_key();
                        od::value textureValue = textureField.value();
                        if (textureKey == "id")
                            texture.id = string(textureValue);
                        else if (textureKey == "filename")
                            texture.fileName = dir + "/" + string(textureValue);
                        else if (textureKey == "type")
                            texture.usage = parseTextureUsage(std::string_view(textureValue));
                    }
                }
        }
    }

    static void readAnimation(ModelAnimation& animation, od::object object) {
        for (od::field field : object) {
            const std::string_view key = field.unescaped_key();
            od::value value = field.value();
            if (key == "id") {
                animation.id = string(value);
            } else if (key == "bones") {
                for (od::value bone : value.get_array()) {
                    // Each entry of bones becomes one track, filled in place. Its keyframes are
                    // split across the translation, rotation and scaling lists.
                    ModelNodeAnimation& track = animation.nodeAnimations.emplace_back();
                    for (od::field boneField : bone.get_object()) {
                        const std::string_view boneKey = boneField.unescaped_key();
                        od::value boneValue = boneField.value();
                        if (boneKey == "boneId")
                            track.nodeId = string(boneValue);
                        else if (boneKey == "keyframes")
                            for (od::value keyframe : boneValue.get_array())
                                readKeyframe(track, keyframe.get_object());
                    }
                }
            }
        }
    }

    static void readKeyframe(ModelNodeAnimation& track, od::object object) {
        // The hot loop: keys compared in place (keyframe keys have no escapes), no copies.
        float keytime = 0;
        // Each component is optional, and a keyframe adds only to the lists of fields it has: a
        // rotation-only key adds one rotation entry at its time.
        std::optional<Vec3> t, s;
        std::optional<Quat> r;
        for (od::field field : object) {
            // field.key() is the raw key, and unsafe_is_equal compares its bytes directly against
            // the literal without unescaping.
            const od::raw_json_string key = field.key();
            od::value value = field.value();
            // The file's keytime is divided by 1000, so 500 becomes 0.5.
            if (key.unsafe_is_equal("keytime"))
                keytime = static_cast<float>(double(value) / 1000.0);
            else if (key.unsafe_is_equal("translation"))
                t = vec3(value);
            else if (key.unsafe_is_equal("rotation"))
                r = quat(value);
            else if (key.unsafe_is_equal("scale"))
                s = vec3(value);
        }
        if (t) track.translation.push_back({keytime, *t});
        if (r) track.rotation.push_back({keytime, *r});
        if (s) track.scaling.push_back({keytime, *s});
    }

    // Kept for the reader's lifetime, so each load reuses its buffers.
    od::parser parser_;
};

// ---------------------------------------------------------------------------------------------
// The binary floor: the records' arrays as they lie in memory, each behind its element count
// ---------------------------------------------------------------------------------------------

template <class T>
void writeArray(std::ofstream& out, const std::vector<T>& values) {
    // A uint64 count, then the elements' bytes as they lie in memory, in host byte order and the
    // type's own layout. Only BinaryReader reads them back.
    const uint64_t count = values.size();
    out.write(reinterpret_cast<const char*>(&count), sizeof count);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(count * sizeof(T)));
}

// Layout: the mesh count; per mesh, the vertices, the part count and each part's indices; then the
// animation count; per animation, the track count and each track's translation, rotation and
// scaling arrays. Ids, nodes and materials are not written.
void writeBinary(const ModelData& model, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    const auto count = [&](uint64_t n) { out.write(reinterpret_cast<const char*>(&n), sizeof n); };
    count(model.meshes.size());
    for (const ModelMesh& mesh : model.meshes) {
        writeArray(out, mesh.vertices);
        count(mesh.parts.size());
        for (const ModelMeshPart& part : mesh.parts) writeArray(out, part.indices);
    }
    count(model.animations.size());
    for (const ModelAnimation& animation : model.animations) {
        count(animation.nodeAnimations.size());
        for (const ModelNodeAnimation& track : animation.nodeAnimations) {
            writeArray(out, track.translation);
            writeArray(out, track.rotation);
            writeArray(out, track.scaling);
        }
    }
}

class BinaryReader {
public:
    // Reads the whole file into buffer_, then walks the layout writeBinary produces in the same
    // order. Reading in any other order would take element bytes as counts.
    ModelData load(const std::string& path) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) std::abort();
        std::fseek(file, 0, SEEK_END);
        // The size comes from seeking to the end. A failed open or a short read aborts.
        const auto size = static_cast<std::size_t>(std::ftell(file));
        std::fseek(file, 0, SEEK_SET);
        // buffer_ only grows, so later loads of a file that size or smaller allocate nothing for
        // the file.
        if (buffer_.size() < size) buffer_.resize(size);
        if (std::fread(buffer_.data(), 1, size, file) != size) std::abort();
        std::fclose(file);
        at_ = buffer_.data();
        ModelData model;
        model.path = path;
        model.meshes.resize(count());
        for (ModelMesh& mesh : model.meshes) {
            array(mesh.vertices);
            mesh.parts.resize(count());
            for (ModelMeshPart& part : mesh.parts) array(part.indices);
        }
        model.animations.resize(count());
        for (ModelAnimation& animation : model.animations) {
            animation.nodeAnimations.resize(count());
            for (ModelNodeAnimation& track : animation.nodeAnimations) {
                array(track.translation);
                array(track.rotation);
                array(track.scaling);
            }
        }
        return model;
    }

private:
    std::size_t count() {
        uint64_t n;
        // memcpy reads the count from any byte position in the buffer.
        std::memcpy(&n, at_, sizeof n);
        at_ += sizeof n;
        return static_cast<std::size_t>(n);
    }
    template <class T>
    void array(std::vector<T>& out) {
        // assign copies n elements out of the buffer, then the cursor skips their bytes.
        const std::size_t n = count();
        const auto* first = reinterpret_cast<const T*>(at_);
        out.assign(first, first + n);
        at_ += n * sizeof(T);
    }

    std::vector<char> buffer_;
    const char* at_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The models, made at start-up
// ---------------------------------------------------------------------------------------------

struct ConvertedModel {
    std::string name;
    std::string g3dj, glb, binary; // empty when the source is not installed
    std::size_t g3djBytes = 0, glbBytes = 0, binaryBytes = 0;
};

class ConvertedModels {
public:
    // The directory name carries the process id, so concurrent runs write to separate directories.
    ConvertedModels()
        : dir_(fs::temp_directory_path() / ("velk_bench_converted_" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        const char* sources[] = {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
                                 "CSM/ThomasFechten.csm", "X/BCN_Epileptic.X"};
        for (const char* relative : sources) {
            const fs::path source = fs::path("/usr/share/assimp/models") / relative;
            try {
                // A failed model is still pushed, with only its name, so models_[i] stays the i-th
                // source and each DenseRange index finds its own model.
                models_.push_back(make(source));
            } catch (const std::exception& e) { // the benchmark of this model reports it skipped
                std::fprintf(stderr, "cannot prepare %s: %s\n", source.c_str(), e.what());
                ConvertedModel skipped;
                skipped.name = source.stem().string();
                models_.push_back(skipped);
            }
        }
    }
    ~ConvertedModels() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const ConvertedModel& operator[](std::size_t i) const { return models_[i]; }

private:
    // Returns a name-only model with empty paths when the source is missing or the glb export
    // fails. Otherwise it returns the paths and sizes of the g3dj, glb and binary files.
    ConvertedModel make(const fs::path& source) {
        ConvertedModel model;
        model.name = source.stem().string();
        if (!fs::exists(source)) return model;
        velk::convert::Options options;
        options.input = source.string();
        options.output = (dir_ / (model.name + ".g3dj")).string();
        std::ostringstream log;
        // The converter's log goes to a local stream that is then discarded.
        velk::convert::convertFile(options, log);

        Assimp::Importer importer;
        // The scene belongs to importer, which lives until the export below is done.
        const aiScene& scene = velk::convert::importScene(importer, options.input);
        const std::string glb = (dir_ / (model.name + ".glb")).string();
        Assimp::Exporter exporter;
        if (exporter.Export(&scene, "glb2", glb) != aiReturn_SUCCESS) {
            std::fprintf(stderr, "cannot export %s as glb: %s\n", options.input.c_str(),
                         exporter.GetErrorString());
            return model;
        }
        const std::string binary = (dir_ / (model.name + ".bin")).string();
        // The binary file is made from velk's own load of the new g3dj, so its arrays are velk's
        // records.
        writeBinary(loadModelData(options.output), binary);
        // The paths are set only after all three files exist, so an empty g3dj path marks a
        // skipped model.
        model.g3dj = options.output;
        model.glb = glb;
        model.binary = binary;
        model.g3djBytes = fs::file_size(model.g3dj);
        model.glbBytes = fs::file_size(model.glb);
        model.binaryBytes = fs::file_size(model.binary);
        return model;
    }

    fs::path dir_;
    std::vector<ConvertedModel> models_;
};

const ConvertedModels& convertedModels() {
    // Conversion runs once, for the first benchmark that asks, and the directory is removed when
    // the static is destroyed at exit.
    static const ConvertedModels models;
    return models;
}

// ---------------------------------------------------------------------------------------------
// The benchmark
// ---------------------------------------------------------------------------------------------

struct Side {
    const char* name;
    std::function<void()> load;
    // Sum of this side's timed loads over all iterations.
    std::chrono::steady_clock::duration total{};
};

void BM_ConvertedModelLoad(benchmark::State& state) {
    // range(0) is 0, 1 or 2, the index of one of the three sources.
    const ConvertedModel& model = convertedModels()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(model.name);
    // An empty g3dj path means the source was missing or could not be exported.
    if (model.g3dj.empty()) {
        state.SkipWithError("model not installed (assimp-testmodels) or not exportable");
        return;
    }

    // The importer, the DOM parser and both readers outlive the loop, so their buffers persist
    // between loads.
    Assimp::Importer importer;
    simdjson::dom::parser domParser;
    OnDemandReader onDemand;
    BinaryReader binary;
    // ModelDataText turns records into text, so equal strings stand for equal records.
    const std::string records = velk::test::ModelDataText::of(loadModelData(model.g3dj));
    if (velk::test::ModelDataText::of(onDemand.load(model.g3dj)) != records) {
        state.SkipWithError("the On-Demand reader's records differ from velk's");
        return;
    }
    if (velk::test::ModelDataText::of(loadModelData(model.g3dj, {.threads = 1})) != records ||
        velk::test::ModelDataText::of(loadModelData(model.g3dj, {.threads = 2})) != records) {
        state.SkipWithError("the records of a load on one or two threads differ from velk's");
        return;
    }
    // The binary side is compared only by its number of animations.
    if (binary.load(model.binary).animations.size() != loadModelData(model.g3dj).animations.size()) {
        state.SkipWithError("the binary reader's records differ from velk's");
        return;
    }

    // The order is kept cyclic (each round starts one side later): after a load spread over threads,
    // oneTBB's workers spin for a while before they sleep, which slows single-threaded work right
    // after it (by some 6 % here), so each spread load is followed by a side no goal is measured on
    // (binary, onDemand) and the references and the one-thread load come later.
    std::vector<Side> sides = {
        {"velk", [&] { benchmark::DoNotOptimize(loadModelData(model.g3dj)); }},
        {"binary", [&] { benchmark::DoNotOptimize(binary.load(model.binary)); }},
        {"velk2", [&] { benchmark::DoNotOptimize(loadModelData(model.g3dj, {.threads = 2})); }},
        {"onDemand", [&] { benchmark::DoNotOptimize(onDemand.load(model.g3dj)); }},
        {"velk1", [&] { benchmark::DoNotOptimize(loadModelData(model.g3dj, {.threads = 1})); }},
        {"assimp",
         [&] {
             // Flags 0 ask for no post-processing. FreeScene drops the scene, so the next ReadFile
             // starts without one.
             const aiScene* scene = importer.ReadFile(model.glb, 0);
             if (scene == nullptr) std::abort();
             benchmark::DoNotOptimize(scene);
             importer.FreeScene();
         }},
        {"rawDom",
         [&] {
             const simdjson::padded_string text = simdjson::padded_string::load(model.g3dj).value();
             simdjson::dom::element root;
             // get returns an error code, nonzero on failure, and a failure aborts.
             if (domParser.parse(text).get(root)) std::abort();
             benchmark::DoNotOptimize(root);
         }},
    };
    for (Side& side : sides) side.load(); // warm: kept parsers and buffers at their size, files cached

    // first moves on by one each iteration. With seven sides, iteration 0 starts with velk,
    // iteration 1 starts with binary and ends with velk, and over seven iterations each side
    // starts once.
    std::size_t first = 0; // the side a round starts with
    for (auto _ : state) {
        for (std::size_t i = 0; i < sides.size(); ++i) {
            Side& side = sides[(first + i) % sides.size()];
            // Each load is timed on its own with the steady clock, while the benchmark's own time
            // covers all seven.
            const auto start = std::chrono::steady_clock::now();
            side.load();
            side.total += std::chrono::steady_clock::now() - start;
        }
        first = (first + 1) % sides.size();
    }
    // Mean milliseconds per load: each side runs once per iteration, so the total is divided by
    // the iteration count.
    const auto ms = [&](const Side& side) {
        return std::chrono::duration<double, std::milli>(side.total).count() /
               static_cast<double>(state.iterations());
    };
    const auto side = [&](std::string_view name) -> const Side& {
        // Looked up by name; every name passed below is one of the seven sides.
        return *std::find_if(sides.begin(), sides.end(), [&](const Side& s) { return s.name == name; });
    };
    for (const Side& s : sides) state.counters[std::string(s.name) + "_ms"] = ms(s);
    for (const char* reference : {"assimp", "rawDom", "onDemand", "binary"})
        state.counters[std::string("velk_per_") + reference] = ms(side("velk")) / ms(side(reference));
    state.counters["velk1_per_rawDom"] = ms(side("velk1")) / ms(side("rawDom"));
    state.counters["velk2_per_rawDom"] = ms(side("velk2")) / ms(side("rawDom"));
    state.counters["onDemand_per_rawDom"] = ms(side("onDemand")) / ms(side("rawDom"));
    // The threads of the current task arena, the limit for the default load.
    state.counters["velk_threads"] = static_cast<double>(oneapi::tbb::this_task_arena::max_concurrency());
    // File sizes in millions of bytes.
    state.counters["g3dj_MB"] = static_cast<double>(model.g3djBytes) / 1e6;
    state.counters["glb_MB"] = static_cast<double>(model.glbBytes) / 1e6;
    state.counters["binary_MB"] = static_cast<double>(model.binaryBytes) / 1e6;
}
// One run per model index, 0 to 2, reported in milliseconds, each lasting at least 2 s.
BENCHMARK(BM_ConvertedModelLoad)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
