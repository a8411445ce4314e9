#include "convert.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "velk/error.h"
#include "velk/gfx/texture.h"

#include <stb/stb_image_write.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace velk::convert {

namespace fs = std::filesystem;

namespace {

using DMat = aiMatrix4x4t<double>;

// ---------------------------------------------------------------------------------------------------
// Names

/// `text` with every byte that is not part of a valid UTF-8 sequence replaced by '?': velk reads
/// model files as UTF-8 and refuses anything else, and names come from files of any encoding.
std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80           ? 1
                             : (byte >> 5) == 0x6  ? 2
                             : (byte >> 4) == 0xE  ? 3
                             : (byte >> 3) == 0x1E ? 4
                                                   : 0;
        bool valid = length != 0 && i + length <= text.size();
        std::uint32_t code = length == 1   ? byte
                             : length == 2 ? byte & 0x1Fu
                             : length == 3 ? byte & 0x0Fu
                                           : byte & 0x07u;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid either.
        if (valid &&
            ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
             (length == 4 && (code < 0x10000 || code > 0x10FFFF)) || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

/// Hands out distinct ids: the wanted name when it is free, otherwise the name with "_2", "_3", ...
class Ids {
public:
    std::string unique(std::string_view wanted, std::string_view fallback) {
        std::string base = validUtf8(wanted);
        if (base.empty()) base = fallback;
        if (used_.insert(base).second) return base;
        for (int n = 2;; ++n) {
            std::string candidate = base + "_" + std::to_string(n);
            if (used_.insert(candidate).second) return candidate;
        }
    }

private:
    std::set<std::string> used_;
};

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string named(std::string_view name) { return "'" + validUtf8(name) + "'"; }

std::string describeMesh(const aiMesh& mesh, unsigned index) {
    return mesh.mName.length ? "mesh " + named(mesh.mName.C_Str()) : "mesh " + std::to_string(index);
}

// ---------------------------------------------------------------------------------------------------
// Numbers

bool finite(const aiVector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

DMat toDouble(const aiMatrix4x4& m) {
    return DMat(m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4, m.d1, m.d2, m.d3,
                m.d4);
}

bool finite(const DMat& m) {
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c)
            if (!std::isfinite(m[r][c])) return false;
    return true;
}

struct Trs {
    g3dj::Vec3 translation{0.0f, 0.0f, 0.0f};
    g3dj::Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    g3dj::Vec3 scale{1.0f, 1.0f, 1.0f};
    bool exact = true; ///< translation x rotation x scale gives the matrix back (no shear)
};

/// The translation, rotation and scale of an affine matrix; `exact` is false when the matrix holds a
/// shear or a projection that these three cannot express.
Trs decompose(const DMat& m) {
    aiVector3t<double> scaling, position;
    aiQuaterniont<double> rotation;
    m.Decompose(scaling, rotation, position);
    const double length = std::sqrt(rotation.x * rotation.x + rotation.y * rotation.y +
                                    rotation.z * rotation.z + rotation.w * rotation.w);
    if (length > 0.0)
        rotation = aiQuaterniont<double>(rotation.w / length, rotation.x / length, rotation.y / length,
                                         rotation.z / length);
    Trs trs;
    trs.translation = {static_cast<float>(position.x), static_cast<float>(position.y),
                       static_cast<float>(position.z)};
    trs.rotation = {static_cast<float>(rotation.x), static_cast<float>(rotation.y),
                    static_cast<float>(rotation.z), static_cast<float>(rotation.w)};
    trs.scale = {static_cast<float>(scaling.x), static_cast<float>(scaling.y), static_cast<float>(scaling.z)};
    if (!(length > 0.0)) {
        trs.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
        trs.exact = false;
        return trs;
    }
    // translation x rotation x scale: the rotation's columns scaled, the translation beside them.
    const aiMatrix3x3t<double> r = rotation.GetMatrix();
    DMat back;
    for (unsigned row = 0; row < 3; ++row) {
        back[row][0] = r[row][0] * scaling.x;
        back[row][1] = r[row][1] * scaling.y;
        back[row][2] = r[row][2] * scaling.z;
        back[row][3] = position[row];
    }
    double size = 1.0, error = 0.0;
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c) {
            size = std::max(size, std::abs(m[r][c]));
            error = std::max(error, std::abs(m[r][c] - back[r][c]));
        }
    trs.exact = error <= 1e-4 * size;
    return trs;
}

bool nearlyEqual(float a, float b) {
    return std::abs(a - b) <= 1e-6f * std::max({1.0f, std::abs(a), std::abs(b)});
}

template <std::size_t N>
bool nearlyEqual(const std::array<float, N>& a, const std::array<float, N>& b) {
    for (std::size_t i = 0; i < N; ++i)
        if (!nearlyEqual(a[i], b[i])) return false;
    return true;
}

/// The same rotation: q and -q turn alike.
bool sameRotation(const g3dj::Quat& a, const g3dj::Quat& b) {
    return nearlyEqual(a, b) || nearlyEqual(a, g3dj::Quat{-b[0], -b[1], -b[2], -b[3]});
}

// ---------------------------------------------------------------------------------------------------
// Meshes

/// One part of a converted mesh: its own vertices (bone indices local to its bone list) and triangles.
struct Chunk {
    std::string partId;
    std::string layout; ///< the attribute names joined: chunks of one layout share a mesh
    std::vector<std::string> attributes;
    int vertexFloats = 0;
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices; ///< local to the chunk
    bool skinned = false;
    std::vector<g3dj::Bone> bones;
};

/// A bone of a source mesh: its node and its bind pose (the inverse of the importer's offset matrix).
struct BoneSlot {
    const aiNode* node = nullptr;
    DMat offset;
    std::string name;
    g3dj::Bone bone;
};

/// The node's transform relative to the root in the scene's rest pose.
DMat globalTransform(const aiNode* node) {
    DMat global;
    for (; node; node = node->mParent) global = toDouble(node->mTransformation) * global;
    return global;
}

struct Weight {
    std::uint32_t slot;
    float weight;
};

struct MaterialOut {
    std::string id;
    bool used = false;
};

class Converter {
public:
    Converter(const aiScene& scene, const Options& options, fs::path sourceDirectory, std::string outputStem)
        : scene_(scene), options_(options), sourceDirectory_(std::move(sourceDirectory)),
          outputStem_(std::move(outputStem)) {}

    Conversion run();

private:
    void nameNodes(const aiNode& node);
    void findMeshUsers(const aiNode& node);
    std::vector<Chunk> convertMesh(unsigned index);
    void packMeshes(std::vector<std::vector<Chunk>>& chunks);
    g3dj::Node convertNode(const aiNode& node);
    g3dj::Material convertMaterial(unsigned index);
    void convertTexture(const aiMaterial& source, g3dj::Material& material);
    std::optional<g3dj::Animation> convertAnimation(const aiAnimation& animation);
    const aiNode* findNode(const aiString& name) const { return scene_.mRootNode->FindNode(name); }

    const aiScene& scene_;
    const Options& options_;
    fs::path sourceDirectory_;
    std::string outputStem_;
    Conversion result_;
    Report& report_ = result_.report;

    Ids nodeIds_, partIds_, materialIds_, animationIds_;
    std::unordered_map<const aiNode*, std::string> nodeId_;
    std::unordered_map<const aiNode*, Trs> nodeTrs_;
    std::vector<const aiNode*> meshUser_;             ///< first node drawing each source mesh
    std::vector<std::vector<std::string>> meshParts_; ///< part ids of each source mesh
    std::vector<std::vector<std::vector<g3dj::Bone>>> meshPartBones_;
    std::vector<MaterialOut> materials_;
    std::map<std::string, std::string> textureNames_; ///< output file name -> source it holds
    std::size_t renamedNodes_ = 0;
};

void Converter::nameNodes(const aiNode& node) {
    const std::string id = nodeIds_.unique(node.mName.C_Str(), "node");
    if (id != std::string_view(node.mName.C_Str())) ++renamedNodes_;
    nodeId_[&node] = id;
    const Trs trs = decompose(toDouble(node.mTransformation));
    if (!finite(toDouble(node.mTransformation)))
        throw ConvertError("node " + named(node.mName.C_Str()) + ": its transform is not a finite number");
    if (!trs.exact && (node.mNumMeshes || node.mNumChildren))
        report_.notes.push_back(
            "node " + named(id) +
            ": its transform has a shear, written as the nearest translation, rotation and scale");
    nodeTrs_[&node] = trs;
    for (unsigned i = 0; i < node.mNumChildren; ++i) nameNodes(*node.mChildren[i]);
}

void Converter::findMeshUsers(const aiNode& node) {
    for (unsigned i = 0; i < node.mNumMeshes; ++i) {
        const unsigned mesh = node.mMeshes[i];
        if (mesh >= scene_.mNumMeshes)
            throw ConvertError("node " + named(nodeId_[&node]) + " names mesh " + std::to_string(mesh) +
                               " of " + std::to_string(scene_.mNumMeshes));
        if (!meshUser_[mesh]) meshUser_[mesh] = &node;
    }
    for (unsigned i = 0; i < node.mNumChildren; ++i) findMeshUsers(*node.mChildren[i]);
}

std::vector<Chunk> Converter::convertMesh(unsigned index) {
    const aiMesh& mesh = *scene_.mMeshes[index];
    const std::string name = describeMesh(mesh, index);
    const unsigned vertexCount = mesh.mNumVertices;
    if (!meshUser_[index]) {
        report_.dropped.push_back(name + ": no node draws it");
        return {};
    }
    std::size_t triangles = 0, others = 0;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) (mesh.mFaces[f].mNumIndices == 3 ? triangles : others) += 1;
    if (others)
        report_.dropped.push_back(name + ": " + plural(others, "point or line", "points and lines") +
                                  " (velk draws triangles only)");
    if (!triangles || !mesh.HasPositions() || vertexCount == 0) {
        if (!others) report_.dropped.push_back(name + ": no triangles");
        return {};
    }
    if (mesh.mNumAnimMeshes)
        report_.dropped.push_back(name + ": " + plural(mesh.mNumAnimMeshes, "morph target", "morph targets") +
                                  " (velk animates nodes only)");

    const bool hasNormals = mesh.HasNormals();
    const bool hasTexCoords = mesh.HasTextureCoords(0);
    const bool hasColors = mesh.HasVertexColors(0);
    if (mesh.GetNumUVChannels() > 1)
        report_.dropped.push_back(name + ": texture coordinate sets after the first (" +
                                  std::to_string(mesh.GetNumUVChannels() - 1) + ")");
    if (mesh.GetNumColorChannels() > 1)
        report_.dropped.push_back(name + ": vertex colour sets after the first (" +
                                  std::to_string(mesh.GetNumColorChannels() - 1) + ")");

    // Bone weights per vertex: largest first, at most maxWeights, renormalised.
    std::vector<BoneSlot> slots;
    std::vector<std::vector<Weight>> weights;
    std::optional<DMat> bake; // the mesh's rest transform, when it goes into the vertices
    std::size_t weightCount = 0;
    if (mesh.HasBones()) {
        std::unordered_map<const aiNode*, std::uint32_t> slotOf;
        weights.resize(vertexCount);
        auto slotFor = [&](const aiNode* node, const DMat& offset,
                           const std::string& boneName) -> std::uint32_t {
            if (const auto found = slotOf.find(node); found != slotOf.end()) return found->second;
            if (!finite(offset) || std::abs(offset.Determinant()) < 1e-30)
                throw ConvertError(name + ", bone " + named(boneName) +
                                   ": its offset matrix cannot be inverted, so the bone has no bind pose");
            BoneSlot slot;
            slot.node = node;
            slot.offset = offset;
            slot.name = boneName;
            slots.push_back(slot);
            slotOf.emplace(node, static_cast<std::uint32_t>(slots.size() - 1));
            return static_cast<std::uint32_t>(slots.size() - 1);
        };
        for (unsigned b = 0; b < mesh.mNumBones; ++b) {
            const aiBone& bone = *mesh.mBones[b];
            const aiNode* node = findNode(bone.mName);
            if (!node) {
                report_.dropped.push_back(name + ", bone " + named(bone.mName.C_Str()) +
                                          ": names no node; its weights are dropped");
                continue;
            }
            const std::uint32_t slot = slotFor(node, toDouble(bone.mOffsetMatrix), bone.mName.C_Str());
            for (unsigned w = 0; w < bone.mNumWeights; ++w) {
                const aiVertexWeight& weight = bone.mWeights[w];
                if (weight.mVertexId >= vertexCount)
                    throw ConvertError(name + ", bone " + named(bone.mName.C_Str()) + ": weight " +
                                       std::to_string(w) + " names vertex " +
                                       std::to_string(weight.mVertexId) + " of " +
                                       std::to_string(vertexCount));
                if (!std::isfinite(weight.mWeight))
                    throw ConvertError(name + ", bone " + named(bone.mName.C_Str()) + ": weight " +
                                       std::to_string(w) + " is not a finite number");
                if (weight.mWeight <= 0.0f) continue;
                auto& list = weights[weight.mVertexId];
                const auto same =
                    std::find_if(list.begin(), list.end(), [&](const Weight& x) { return x.slot == slot; });
                if (same != list.end())
                    same->weight += weight.mWeight;
                else
                    list.push_back({slot, weight.mWeight});
            }
        }
        std::size_t overLimit = 0, unweighted = 0;
        std::int64_t ownSlot = -1;
        for (auto& list : weights) {
            std::sort(list.begin(), list.end(), [](const Weight& a, const Weight& b) {
                return a.weight != b.weight ? a.weight > b.weight : a.slot < b.slot;
            });
            if (list.size() > static_cast<std::size_t>(options_.maxWeights)) {
                ++overLimit;
                list.resize(static_cast<std::size_t>(options_.maxWeights));
            }
            if (list.empty()) {
                // A vertex no bone moves follows the node that draws the mesh.
                if (ownSlot < 0) ownSlot = slotFor(meshUser_[index], DMat(), meshUser_[index]->mName.C_Str());
                list.push_back({static_cast<std::uint32_t>(ownSlot), 1.0f});
                ++unweighted;
            }
            float total = 0.0f;
            for (const Weight& w : list) total += w.weight;
            for (Weight& w : list) w.weight /= total;
            weightCount = std::max(weightCount, list.size());
        }
        // Bind poses: each bone's inverse offset as translation, rotation and scale. An offset that
        // holds the mesh's own non-uniform scale under a rotation (a shear no bind pose can express)
        // is taken apart: the mesh's rest transform goes into the vertices, the rest into the poses.
        auto bindPoses = [&](const DMat& inverseBake, std::vector<std::string>* sheared) {
            bool exact = true;
            for (BoneSlot& slot : slots) {
                DMat bind = slot.offset * inverseBake;
                bind.Inverse();
                const Trs trs = decompose(bind);
                slot.bone = {nodeId_.at(slot.node), trs.translation, trs.rotation, trs.scale};
                if (!trs.exact) {
                    exact = false;
                    if (sheared) sheared->push_back(slot.name);
                }
            }
            return exact;
        };
        if (!bindPoses(DMat(), nullptr)) {
            DMat meshTransform = globalTransform(meshUser_[index]);
            DMat inverse = meshTransform;
            if (std::abs(meshTransform.Determinant()) > 1e-30 && bindPoses(inverse.Inverse(), nullptr)) {
                bake = meshTransform;
                report_.notes.push_back(name +
                                        ": bone offsets hold the mesh's sheared transform; vertices written "
                                        "in the model's space so that bind poses are exact");
            } else {
                std::vector<std::string> sheared;
                bindPoses(DMat(), &sheared);
                for (const auto& bone : sheared)
                    report_.notes.push_back(
                        name + ", bone " + named(bone) +
                        ": its bind pose has a shear, written as the nearest translation, "
                        "rotation and scale");
            }
        }
        if (overLimit)
            report_.dropped.push_back(
                name + ": the smallest bone weights of " + plural(overLimit, "vertex", "vertices") +
                " (more than " + std::to_string(options_.maxWeights) + " per vertex; the rest renormalised)");
        if (unweighted)
            report_.notes.push_back(name + ": " + plural(unweighted, "vertex", "vertices") +
                                    " without bone weights, moved by the mesh's node " +
                                    named(nodeId_.at(meshUser_[index])));
    }

    std::vector<std::string> attributes = {"POSITION", "NORMAL"};
    if (hasTexCoords) attributes.push_back("TEXCOORD0");
    if (hasColors) attributes.push_back("COLOR");
    for (std::size_t w = 0; w < weightCount; ++w) attributes.push_back("BLENDWEIGHT" + std::to_string(w));
    const int vertexFloats =
        6 + (hasTexCoords ? 2 : 0) + (hasColors ? 4 : 0) + static_cast<int>(2 * weightCount);
    std::string layout;
    for (const auto& attribute : attributes) layout += attribute + ",";

    // Normals go through the inverse transpose of the baked transform.
    aiMatrix3x3t<double> normalMatrix;
    if (bake) normalMatrix = aiMatrix3x3t<double>(*bake).Inverse().Transpose();
    std::size_t badNormals = 0;
    std::vector<Chunk> chunks;
    // The parts being filled, each with its own vertex and bone numbering. A skinned mesh keeps every
    // part open and puts each triangle where it adds the fewest bones, so that parts gather the
    // triangles of neighbouring bones; other meshes fill one part after another.
    struct Filling {
        std::vector<std::int32_t> localVertex; ///< per source vertex, -1 when not in the part
        std::vector<std::int32_t> localBone;   ///< per bone slot, -1 when not in the part's list
    };
    std::vector<Filling> filling;
    const bool skinned = !slots.empty();

    auto startChunk = [&] {
        if (!skinned && !filling.empty()) filling.back() = Filling{}; // never filled again
        Chunk chunk;
        chunk.partId = partIds_.unique(mesh.mName.C_Str(), "part");
        chunk.layout = layout;
        chunk.attributes = attributes;
        chunk.vertexFloats = vertexFloats;
        chunk.skinned = skinned;
        chunks.push_back(std::move(chunk));
        filling.push_back(
            {std::vector<std::int32_t>(vertexCount, -1), std::vector<std::int32_t>(slots.size(), -1)});
    };
    auto emitVertex = [&](Chunk& chunk, const Filling& fill, unsigned v) {
        aiVector3D p = mesh.mVertices[v];
        if (!finite(p))
            throw ConvertError(name + ", vertex " + std::to_string(v) +
                               ": its position is not a finite number");
        aiVector3D n = hasNormals ? mesh.mNormals[v] : aiVector3D(0.0f, 0.0f, 0.0f);
        if (bake) {
            const aiVector3t<double> q = *bake * aiVector3t<double>(p.x, p.y, p.z);
            const aiVector3t<double> m = normalMatrix * aiVector3t<double>(n.x, n.y, n.z);
            const double length = m.Length();
            p = aiVector3D(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z));
            if (length > 0.0)
                n = aiVector3D(static_cast<float>(m.x / length), static_cast<float>(m.y / length),
                               static_cast<float>(m.z / length));
        }
        if (!finite(n)) {
            n = aiVector3D(0.0f, 0.0f, 0.0f);
            ++badNormals;
        }
        auto& out = chunk.vertices;
        out.insert(out.end(), {p.x, p.y, p.z, n.x, n.y, n.z});
        if (hasTexCoords) {
            const aiVector3D& t = mesh.mTextureCoords[0][v];
            if (!std::isfinite(t.x) || !std::isfinite(t.y))
                throw ConvertError(name + ", vertex " + std::to_string(v) +
                                   ": its texture coordinates are not finite numbers");
            // The importer's v = 0 is the bottom of the picture; velk samples its top row at v = 0.
            out.insert(out.end(), {t.x, options_.flipTexCoords ? t.y : 1.0f - t.y});
        }
        if (hasColors) {
            const aiColor4D& c = mesh.mColors[0][v];
            if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a))
                throw ConvertError(name + ", vertex " + std::to_string(v) +
                                   ": its colour is not a finite number");
            out.insert(out.end(), {c.r, c.g, c.b, c.a});
        }
        if (!slots.empty()) {
            const auto& list = weights[v];
            for (std::size_t w = 0; w < weightCount; ++w) {
                if (w < list.size())
                    out.insert(out.end(), {static_cast<float>(fill.localBone[list[w].slot]), list[w].weight});
                else
                    out.insert(out.end(), {0.0f, 0.0f});
            }
        }
    };

    const std::size_t maxVertices = static_cast<std::size_t>(options_.maxVertices);
    const std::size_t maxBones = static_cast<std::size_t>(options_.maxBones);
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        if (face.mNumIndices != 3) continue;
        const unsigned corners[3] = {face.mIndices[0], face.mIndices[1], face.mIndices[2]};
        for (const unsigned v : corners)
            if (v >= vertexCount)
                throw ConvertError(name + ", face " + std::to_string(f) + ": names vertex " +
                                   std::to_string(v) + " of " + std::to_string(vertexCount));
        // The triangle's distinct vertices and bones.
        unsigned distinct[3];
        std::size_t distinctCount = 0;
        for (const unsigned v : corners)
            if (std::find(distinct, distinct + distinctCount, v) == distinct + distinctCount)
                distinct[distinctCount++] = v;
        std::uint32_t bones[3 * 8];
        std::size_t boneCount = 0;
        if (skinned)
            for (std::size_t c = 0; c < distinctCount; ++c)
                for (const Weight& w : weights[distinct[c]])
                    if (std::find(bones, bones + boneCount, w.slot) == bones + boneCount)
                        bones[boneCount++] = w.slot;
        // The part it fits with the fewest new bones (the first of equals), or a new part.
        std::size_t best = chunks.size(), bestNewBones = maxBones + 1;
        for (std::size_t c = skinned ? 0 : (chunks.empty() ? 0 : chunks.size() - 1); c < chunks.size(); ++c) {
            const Filling& fill = filling[c];
            std::size_t newVertices = 0, newBones = 0;
            for (std::size_t k = 0; k < distinctCount; ++k) newVertices += fill.localVertex[distinct[k]] < 0;
            for (std::size_t k = 0; k < boneCount; ++k) newBones += fill.localBone[bones[k]] < 0;
            if (chunks[c].vertices.size() / static_cast<std::size_t>(vertexFloats) + newVertices >
                    maxVertices ||
                chunks[c].bones.size() + newBones > maxBones || newBones >= bestNewBones)
                continue;
            best = c;
            bestNewBones = newBones;
            if (newBones == 0) break;
        }
        if (best == chunks.size()) startChunk();
        Chunk& chunk = chunks[best];
        Filling& fill = filling[best];
        for (std::size_t k = 0; k < boneCount; ++k)
            if (fill.localBone[bones[k]] < 0) {
                fill.localBone[bones[k]] = static_cast<std::int32_t>(chunk.bones.size());
                chunk.bones.push_back(slots[bones[k]].bone);
            }
        for (const unsigned v : corners) {
            if (fill.localVertex[v] < 0) {
                fill.localVertex[v] =
                    static_cast<std::int32_t>(chunk.vertices.size() / static_cast<std::size_t>(vertexFloats));
                emitVertex(chunk, fill, v);
            }
            chunk.indices.push_back(static_cast<std::uint32_t>(fill.localVertex[v]));
        }
    }
    if (badNormals)
        report_.notes.push_back(name + ": " + plural(badNormals, "vertex normal", "vertex normals") +
                                " not a number (degenerate triangles), written as zero");
    if (chunks.size() > 1)
        report_.notes.push_back(name + ": split into " + std::to_string(chunks.size()) + " parts (at most " +
                                std::to_string(options_.maxBones) + " bones and " +
                                std::to_string(options_.maxVertices) + " vertices each)");
    report_.triangles += triangles;
    return chunks;
}

void Converter::packMeshes(std::vector<std::vector<Chunk>>& chunks) {
    std::map<std::string, std::size_t> openMesh; // layout -> mesh being filled
    auto& meshes = result_.model.meshes;
    meshParts_.assign(chunks.size(), {});
    meshPartBones_.assign(chunks.size(), {});
    for (std::size_t m = 0; m < chunks.size(); ++m) {
        for (Chunk& chunk : chunks[m]) {
            const std::size_t vertices = chunk.vertices.size() / static_cast<std::size_t>(chunk.vertexFloats);
            auto open = openMesh.find(chunk.layout);
            if (open == openMesh.end() ||
                meshes[open->second].vertices.size() / static_cast<std::size_t>(chunk.vertexFloats) +
                        vertices >
                    static_cast<std::size_t>(options_.maxVertices)) {
                g3dj::Mesh mesh;
                mesh.id = "mesh" + std::to_string(meshes.size());
                mesh.attributes = chunk.attributes;
                mesh.vertexFloats = chunk.vertexFloats;
                meshes.push_back(std::move(mesh));
                open = openMesh.insert_or_assign(chunk.layout, meshes.size() - 1).first;
            }
            g3dj::Mesh& mesh = meshes[open->second];
            const auto base = static_cast<std::uint32_t>(mesh.vertices.size() /
                                                         static_cast<std::size_t>(mesh.vertexFloats));
            mesh.vertices.insert(mesh.vertices.end(), chunk.vertices.begin(), chunk.vertices.end());
            g3dj::MeshPart part;
            part.id = chunk.partId;
            part.indices.reserve(chunk.indices.size());
            for (const std::uint32_t i : chunk.indices) part.indices.push_back(base + i);
            mesh.parts.push_back(std::move(part));
            meshParts_[m].push_back(chunk.partId);
            meshPartBones_[m].push_back(chunk.skinned ? std::move(chunk.bones) : std::vector<g3dj::Bone>{});
            if (chunk.skinned) {
                ++report_.skinnedParts;
                report_.maxPartBones = std::max(report_.maxPartBones, meshPartBones_[m].back().size());
            }
            report_.vertices += vertices;
            ++report_.parts;
        }
        chunks[m].clear();
    }
    report_.meshes = meshes.size();
}

g3dj::Node Converter::convertNode(const aiNode& source) {
    g3dj::Node node;
    node.id = nodeId_.at(&source);
    const Trs& trs = nodeTrs_.at(&source);
    node.translation = trs.translation;
    node.rotation = trs.rotation;
    node.scale = trs.scale;
    ++report_.nodes;
    for (unsigned i = 0; i < source.mNumMeshes; ++i) {
        const unsigned m = source.mMeshes[i];
        const std::string& material = materials_[scene_.mMeshes[m]->mMaterialIndex].id;
        for (std::size_t p = 0; p < meshParts_[m].size(); ++p) {
            g3dj::NodePart part;
            part.meshPartId = meshParts_[m][p];
            part.materialId = material;
            part.skinned = scene_.mMeshes[m]->HasBones();
            part.bones = meshPartBones_[m][p];
            node.parts.push_back(std::move(part));
        }
    }
    node.children.reserve(source.mNumChildren);
    for (unsigned i = 0; i < source.mNumChildren; ++i)
        node.children.push_back(convertNode(*source.mChildren[i]));
    return node;
}

std::optional<g3dj::Rgb> colour(const aiMaterial& material, const char* key, unsigned type, unsigned index) {
    aiColor4D value;
    if (material.Get(key, type, index, value) != AI_SUCCESS) return std::nullopt;
    if (!std::isfinite(value.r) || !std::isfinite(value.g) || !std::isfinite(value.b)) return std::nullopt;
    return g3dj::Rgb{value.r, value.g, value.b};
}

std::optional<float> number(const aiMaterial& material, const char* key, unsigned type, unsigned index) {
    ai_real value = 0;
    if (material.Get(key, type, index, value) != AI_SUCCESS || !std::isfinite(value)) return std::nullopt;
    return static_cast<float>(value);
}

/// A name safe as a file name on every system: letters, digits, '-', '_' and '.'.
std::string safeFileName(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        out.push_back(plain ? c : '_');
    }
    if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
    return out;
}

/// Why velk could not use `bytes` as a texture, or empty when it decodes them: the very decoder
/// that velk's model loading runs.
std::string undecodable(const std::vector<unsigned char>& bytes) {
    try {
        velk::gfx::texture::Image::decode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        return {};
    } catch (const velk::Exception& failure) {
        return failure.what();
    }
}

// The model is written here first and renamed to `output` once complete; a crashed run removes it.
fs::path temporaryOutput(const fs::path& output) {
    fs::path temporary = output;
    temporary += ".velk_convert.tmp";
    return temporary;
}

std::vector<unsigned char> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

g3dj::Material Converter::convertMaterial(unsigned index) {
    const aiMaterial& source = *scene_.mMaterials[index];
    g3dj::Material material;
    material.id = materials_[index].id;
    material.diffuse = colour(source, AI_MATKEY_COLOR_DIFFUSE);
    if (!material.diffuse) material.diffuse = colour(source, AI_MATKEY_BASE_COLOR);
    material.ambient = colour(source, AI_MATKEY_COLOR_AMBIENT);
    material.emissive = colour(source, AI_MATKEY_COLOR_EMISSIVE);
    material.specular = colour(source, AI_MATKEY_COLOR_SPECULAR);
    material.opacity = number(source, AI_MATKEY_OPACITY);
    material.shininess = number(source, AI_MATKEY_SHININESS);
    convertTexture(source, material);
    ++report_.materials;
    return material;
}

void Converter::convertTexture(const aiMaterial& source, g3dj::Material& material) {
    aiString path;
    if (source.GetTexture(aiTextureType_DIFFUSE, 0, &path) != AI_SUCCESS &&
        source.GetTexture(aiTextureType_BASE_COLOR, 0, &path) != AI_SUCCESS)
        return;
    const std::string what = "material " + named(material.id) + ", texture " + named(path.C_Str());
    // The material names `name`, the output file of the image.
    const auto use = [&material](const std::string& name) {
        g3dj::Texture texture;
        texture.id = fs::path(name).stem().string();
        texture.fileName = name;
        material.textures.push_back(texture);
    };
    // An image another material already uses is named again, not read, decoded and written again.
    const auto reuse = [&](const std::string& origin) {
        const auto written = std::find_if(textureNames_.begin(), textureNames_.end(),
                                          [&](const auto& entry) { return entry.second == origin; });
        if (written == textureNames_.end()) return false;
        use(written->first);
        return true;
    };
    OutputFile file;
    std::string origin; // what the image comes from: "*<index>" when embedded, else its file
    const auto [embedded, embeddedIndex] = scene_.GetEmbeddedTextureAndIndex(path.C_Str());
    if (embedded) {
        origin = "*" + std::to_string(embeddedIndex);
        if (reuse(origin)) return;
        if (embedded->mHeight == 0) {
            // Compressed (PNG, JPEG, ...): the file's own bytes.
            const auto* bytes = reinterpret_cast<const unsigned char*>(embedded->pcData);
            file.bytes.assign(bytes, bytes + embedded->mWidth);
            if (const std::string reason = undecodable(file.bytes); !reason.empty()) {
                report_.dropped.push_back(what + ": the embedded image is not one velk decodes (" + reason +
                                          ")");
                return;
            }
            std::string extension = safeFileName(std::string_view(embedded->achFormatHint));
            if (extension.empty() || extension[0] == '_') extension = "img";
            file.name = outputStem_ + "_texture" + std::to_string(embeddedIndex) + "." + extension;
        } else {
            // Uncompressed texels (BGRA): written as a PNG.
            std::vector<unsigned char> rgba(static_cast<std::size_t>(embedded->mWidth) * embedded->mHeight *
                                            4);
            for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
                const aiTexel& t = embedded->pcData[i];
                rgba[i * 4 + 0] = t.r;
                rgba[i * 4 + 1] = t.g;
                rgba[i * 4 + 2] = t.b;
                rgba[i * 4 + 3] = t.a;
            }
            stbi_write_png_to_func(
                [](void* context, void* data, int size) {
                    auto& out = *static_cast<std::vector<unsigned char>*>(context);
                    out.insert(out.end(), static_cast<unsigned char*>(data),
                               static_cast<unsigned char*>(data) + size);
                },
                &file.bytes, static_cast<int>(embedded->mWidth), static_cast<int>(embedded->mHeight), 4,
                rgba.data(), static_cast<int>(embedded->mWidth) * 4);
            if (file.bytes.empty()) {
                report_.dropped.push_back(what + ": the embedded image could not be encoded as PNG");
                return;
            }
            file.name = outputStem_ + "_texture" + std::to_string(embeddedIndex) + ".png";
        }
    } else {
        // A file: the path as written, relative to the source's directory, or only its name there.
        std::string written = path.C_Str();
        if (written.rfind("file://", 0) == 0) written.erase(0, 7);
        std::replace(written.begin(), written.end(), '\\', '/');
        const fs::path given(written);
        std::vector<fs::path> candidates;
        if (given.is_absolute()) candidates.push_back(given);
        candidates.push_back(sourceDirectory_ / given);
        candidates.push_back(sourceDirectory_ / given.filename());
        std::error_code error;
        const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const fs::path& candidate) {
            return !given.filename().empty() && fs::is_regular_file(candidate, error);
        });
        if (found == candidates.end()) {
            report_.dropped.push_back(what + ": file not found (looked for " + validUtf8(written) + " in " +
                                      validUtf8(sourceDirectory_.string()) + ")");
            return;
        }
        file.source = fs::weakly_canonical(*found, error);
        if (error) file.source = *found;
        origin = file.source.string();
        if (reuse(origin)) return;
        if (const std::string reason = undecodable(readBytes(*found)); !reason.empty()) {
            report_.dropped.push_back(what + ": " + validUtf8(found->string()) +
                                      " is not an image velk decodes (" + reason + ")");
            return;
        }
        // The file name as it is, with a suffix when another source already took it.
        const std::string wanted = safeFileName(validUtf8(given.filename().string()));
        std::string name = wanted;
        for (int n = 2;; ++n) {
            const auto taken = textureNames_.find(name);
            if (taken == textureNames_.end() || taken->second == origin) break;
            const fs::path w2(wanted);
            name = w2.stem().string() + "_" + std::to_string(n) + w2.extension().string();
        }
        file.name = name;
    }
    use(file.name);
    if (textureNames_.emplace(file.name, origin).second) {
        result_.files.push_back(std::move(file));
        ++report_.textures;
    }
}

template <class Key, class Value>
std::vector<std::pair<double, Value>> keys(const Key* source, unsigned count, double msPerTick,
                                           const std::string& what, std::size_t& duplicates,
                                           Value (*convert)(const Key&)) {
    std::vector<std::pair<double, Value>> out;
    out.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        const double time = source[i].mTime * msPerTick;
        if (!std::isfinite(time))
            throw ConvertError(what + ": key " + std::to_string(i) + " has no finite time");
        out.emplace_back(time, convert(source[i]));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto end =
        std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
    duplicates += static_cast<std::size_t>(out.end() - end);
    out.erase(end, out.end());
    return out;
}

g3dj::Vec3 vectorKey(const aiVectorKey& key) { return {key.mValue.x, key.mValue.y, key.mValue.z}; }
g3dj::Quat rotationKey(const aiQuatKey& key) {
    const aiQuaternion& q = key.mValue;
    const double length =
        std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
    if (!(length > 0.0)) return {NAN, NAN, NAN, NAN};
    return {static_cast<float>(q.x / length), static_cast<float>(q.y / length),
            static_cast<float>(q.z / length), static_cast<float>(q.w / length)};
}

template <std::size_t N>
bool finiteArray(const std::array<float, N>& a) {
    return std::all_of(a.begin(), a.end(), [](float x) { return std::isfinite(x); });
}

template <class Value>
using Track = std::vector<std::pair<double, Value>>;

g3dj::Vec3 lerp(const g3dj::Vec3& a, const g3dj::Vec3& b, double t) {
    g3dj::Vec3 out;
    for (std::size_t i = 0; i < 3; ++i) out[i] = static_cast<float>(a[i] + (b[i] - a[i]) * t);
    return out;
}

/// The importer's own spherical interpolation, so that a cut track ends where the importer's does.
g3dj::Quat lerp(const g3dj::Quat& a, const g3dj::Quat& b, double t) {
    aiQuaternion out;
    aiQuaternion::Interpolate(out, aiQuaternion(a[3], a[0], a[1], a[2]), aiQuaternion(b[3], b[0], b[1], b[2]),
                              static_cast<float>(t));
    out.Normalize();
    return {out.x, out.y, out.z, out.w};
}

/// Fits a track to the clip's length: keys after the end are cut and the track ends on its value at
/// the end; a track that stops earlier holds its last value to the end. A track whose keys all agree
/// keeps only its first and last key. Returns how many keys were cut.
template <class Value, class Same>
std::size_t fitToLength(Track<Value>& track, double length, Same same) {
    if (track.empty()) return 0;
    std::size_t cut = 0;
    const auto after = std::find_if(track.begin(), track.end(), [&](const auto& k) { return k.first > length; });
    if (after != track.end()) {
        Value end = after->second;
        if (after != track.begin()) {
            const auto& before = *(after - 1);
            end = lerp(before.second, after->second, (length - before.first) / (after->first - before.first));
        }
        cut = static_cast<std::size_t>(track.end() - after);
        track.erase(after, track.end());
        if (track.empty() || track.back().first < length) track.emplace_back(length, end);
    }
    if (track.back().first < length) track.emplace_back(length, track.back().second);
    const bool constant =
        std::all_of(track.begin(), track.end(), [&](const auto& k) { return same(k.second, track.front().second); });
    if (constant && track.size() > 2) track.erase(track.begin() + 1, track.end() - 1);
    return cut;
}

std::optional<g3dj::Animation> Converter::convertAnimation(const aiAnimation& source) {
    g3dj::Animation animation;
    animation.id = animationIds_.unique(source.mName.C_Str(), "animation");
    const std::string what = "animation " + named(animation.id);
    double ticksPerSecond = source.mTicksPerSecond;
    if (!(ticksPerSecond > 0.0) || !std::isfinite(ticksPerSecond)) {
        ticksPerSecond = 25.0;
        report_.notes.push_back(what + ": gives no tick rate; read as 25 ticks per second");
    }
    const double msPerTick = 1000.0 / ticksPerSecond;
    if (source.mNumMeshChannels || source.mNumMorphMeshChannels)
        report_.dropped.push_back(what + ": " +
                                  plural(source.mNumMeshChannels + source.mNumMorphMeshChannels,
                                         "mesh or morph track", "mesh and morph tracks") +
                                  " (velk animates nodes only)");
    std::size_t duplicates = 0, cut = 0;
    std::set<const aiNode*> animatedNodes;
    struct Channel {
        const aiNode* node;
        Track<g3dj::Vec3> translations;
        Track<g3dj::Quat> rotations;
        Track<g3dj::Vec3> scales;
    };
    std::vector<Channel> channels;
    double lastKey = 0.0;
    for (unsigned c = 0; c < source.mNumChannels; ++c) {
        const aiNodeAnim& channel = *source.mChannels[c];
        const aiNode* node = findNode(channel.mNodeName);
        const std::string track = what + ", track of " + named(channel.mNodeName.C_Str());
        if (!node) {
            report_.dropped.push_back(track + ": names no node");
            continue;
        }
        if (!animatedNodes.insert(node).second) {
            report_.dropped.push_back(track + ": a second track of the same node");
            continue;
        }
        Channel out{node,
                    keys(channel.mPositionKeys, channel.mNumPositionKeys, msPerTick, track, duplicates, vectorKey),
                    keys(channel.mRotationKeys, channel.mNumRotationKeys, msPerTick, track, duplicates, rotationKey),
                    keys(channel.mScalingKeys, channel.mNumScalingKeys, msPerTick, track, duplicates, vectorKey)};
        for (const auto& [time, value] : out.translations)
            if (!finiteArray(value)) throw ConvertError(track + ": a translation key is not a finite number");
        for (const auto& [time, value] : out.rotations)
            if (!finiteArray(value))
                throw ConvertError(track + ": a rotation key is not a rotation (zero or not finite)");
        for (const auto& [time, value] : out.scales)
            if (!finiteArray(value)) throw ConvertError(track + ": a scaling key is not a finite number");
        for (const auto* keys : {&out.translations, &out.scales})
            if (!keys->empty()) lastKey = std::max(lastKey, keys->back().first);
        if (!out.rotations.empty()) lastKey = std::max(lastKey, out.rotations.back().first);
        if (out.translations.empty() && out.rotations.empty() && out.scales.empty()) {
            report_.dropped.push_back(track + ": no keys");
            continue;
        }
        channels.push_back(std::move(out));
    }
    if (duplicates)
        report_.dropped.push_back(what + ": " + plural(duplicates, "key", "keys") +
                                  " at the time of an earlier key");
    if (channels.empty()) {
        report_.dropped.push_back(what + ": no node tracks");
        return std::nullopt;
    }
    // velk takes a clip's length from its last keytime: every track runs to the source's length.
    double length = source.mDuration * msPerTick;
    if (!std::isfinite(length) || length < 0.0) {
        report_.notes.push_back(what + ": gives no length; it ends at its last key");
        length = lastKey;
    }
    const auto sameVector = [](const g3dj::Vec3& a, const g3dj::Vec3& b) { return nearlyEqual(a, b); };
    for (Channel& channel : channels) {
        cut += fitToLength(channel.translations, length, sameVector);
        cut += fitToLength(channel.rotations, length, sameRotation);
        cut += fitToLength(channel.scales, length, sameVector);
        // One keyframe per distinct time, carrying the components keyed at that time.
        const auto& translations = channel.translations;
        const auto& rotations = channel.rotations;
        const auto& scales = channel.scales;
        g3dj::NodeAnimation nodeAnimation;
        nodeAnimation.nodeId = nodeId_.at(channel.node);
        std::size_t t = 0, r = 0, s = 0;
        while (t < translations.size() || r < rotations.size() || s < scales.size()) {
            double time = INFINITY;
            if (t < translations.size()) time = std::min(time, translations[t].first);
            if (r < rotations.size()) time = std::min(time, rotations[r].first);
            if (s < scales.size()) time = std::min(time, scales[s].first);
            g3dj::Keyframe keyframe;
            keyframe.keytime = time;
            if (t < translations.size() && translations[t].first == time)
                keyframe.translation = translations[t++].second;
            if (r < rotations.size() && rotations[r].first == time) keyframe.rotation = rotations[r++].second;
            if (s < scales.size() && scales[s].first == time) keyframe.scale = scales[s++].second;
            nodeAnimation.keyframes.push_back(keyframe);
        }
        report_.keyframes += nodeAnimation.keyframes.size();
        animation.nodeAnimations.push_back(std::move(nodeAnimation));
    }
    if (cut) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f s", length / 1000.0);
        report_.notes.push_back(what + ": " + plural(cut, "key", "keys") + " after its end (" + seconds +
                                ") cut; its tracks end on their values there");
    }
    report_.animationIds.emplace_back(animation.id, length);
    report_.nodeAnimations += animation.nodeAnimations.size();
    ++report_.animations;
    return animation;
}

Conversion Converter::run() {
    if (!scene_.mRootNode) throw ConvertError("the scene has no root node");
    nameNodes(*scene_.mRootNode);
    if (renamedNodes_)
        report_.notes.push_back(plural(renamedNodes_, "node", "nodes") +
                                " renamed: node ids must be unique and not empty");
    meshUser_.assign(scene_.mNumMeshes, nullptr);
    findMeshUsers(*scene_.mRootNode);

    // Materials of the drawn meshes get their ids first: parts name them.
    materials_.assign(scene_.mNumMaterials, {});
    std::vector<std::vector<Chunk>> chunks(scene_.mNumMeshes);
    for (unsigned m = 0; m < scene_.mNumMeshes; ++m) {
        const aiMesh* mesh = scene_.mMeshes[m];
        if (!mesh) throw ConvertError("mesh " + std::to_string(m) + " is missing");
        if (mesh->mMaterialIndex >= scene_.mNumMaterials)
            throw ConvertError(describeMesh(*mesh, m) + ": names material " +
                               std::to_string(mesh->mMaterialIndex) + " of " +
                               std::to_string(scene_.mNumMaterials));
        if (scene_.mFlags & AI_SCENE_FLAGS_INCOMPLETE) {
            report_.dropped.push_back(describeMesh(*mesh, m) +
                                      ": a placeholder the importer made for a file without meshes");
            continue;
        }
        chunks[m] = convertMesh(m);
        if (!chunks[m].empty()) materials_[mesh->mMaterialIndex].used = true;
    }
    std::size_t unusedMaterials = 0;
    for (unsigned i = 0; i < scene_.mNumMaterials; ++i) {
        aiString name;
        scene_.mMaterials[i]->Get(AI_MATKEY_NAME, name);
        if (materials_[i].used)
            materials_[i].id = materialIds_.unique(name.C_Str(), "material");
        else
            ++unusedMaterials;
    }
    if (unusedMaterials)
        report_.dropped.push_back(plural(unusedMaterials, "material", "materials") +
                                  " that no written part uses");

    packMeshes(chunks);
    for (unsigned i = 0; i < scene_.mNumMaterials; ++i)
        if (materials_[i].used) result_.model.materials.push_back(convertMaterial(i));
    result_.model.nodes.push_back(convertNode(*scene_.mRootNode));
    for (unsigned a = 0; a < scene_.mNumAnimations; ++a)
        if (auto animation = convertAnimation(*scene_.mAnimations[a]))
            result_.model.animations.push_back(std::move(*animation));

    std::set<std::string> boneNodes;
    for (const auto& parts : meshPartBones_)
        for (const auto& bones : parts)
            for (const auto& bone : bones) boneNodes.insert(bone.node);
    report_.bones = boneNodes.size();
    if (scene_.mNumCameras || scene_.mNumLights)
        report_.dropped.push_back(plural(scene_.mNumCameras, "camera", "cameras") + " and " +
                                  plural(scene_.mNumLights, "light", "lights") +
                                  " (a model file holds neither)");
    return std::move(result_);
}

// ---------------------------------------------------------------------------------------------------
// Files

void writeBytes(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (out) out.close();
    if (!out)
        throw ConvertError("cannot write " + path.string() + ": " + std::generic_category().message(errno));
}

/// The output folder's rules: a file that this run did not write is never replaced unless it holds
/// the very bytes that would be written; a picture whose name is taken gets a name of its own. On
/// failure, `undo` removes exactly what this run wrote and the folders it made.
class OutputFolder {
public:
    explicit OutputFolder(fs::path directory) : directory_(std::move(directory)) {}

    /// Makes the folder and its missing parents.
    void create() {
        std::error_code error;
        fs::path missing = directory_;
        std::vector<fs::path> made;
        while (!missing.empty() && !fs::exists(missing, error)) {
            made.push_back(missing);
            if (!missing.has_relative_path() || missing.parent_path() == missing) break;
            missing = missing.parent_path();
        }
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            if (!fs::create_directory(*it, error) && error)
                throw ConvertError("cannot make the output folder " + it->string() + ": " + error.message());
            made_.push_back(*it);
        }
        if (!fs::is_directory(directory_, error))
            throw ConvertError("cannot write there: " + directory_.string() + " is not a directory");
    }

    /// Writes `file` under its name or, when a different file has that name, under the first free
    /// `<stem>_<n><ext>`; a file of that name with the same bytes is used as it is. Returns the name.
    std::string place(const OutputFile& file) {
        const std::vector<unsigned char> bytes = file.source.empty() ? file.bytes : readBytes(file.source);
        const fs::path wanted(file.name);
        std::string name = file.name;
        for (int n = 2;; ++n) {
            const fs::path target = directory_ / name;
            std::error_code error;
            if (!taken_.contains(name)) {
                if (!fs::exists(target, error)) {
                    taken_.insert(name);
                    written(target);
                    writeBytes(target, bytes.data(), bytes.size());
                    return name;
                }
                if (fs::is_regular_file(target, error) && readBytes(target) == bytes) {
                    taken_.insert(name);
                    return name;
                }
            }
            name = wanted.stem().string() + "_" + std::to_string(n) + wanted.extension().string();
        }
    }

    /// Notes a file this run is about to write.
    void written(const fs::path& path) { written_.push_back(path); }

    void undo() noexcept {
        std::error_code error;
        for (const fs::path& path : written_) fs::remove(path, error);
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove(*it, error); // only if empty
    }

private:
    fs::path directory_;
    std::set<std::string> taken_;  ///< names this run wrote or took as they are
    std::vector<fs::path> written_;
    std::vector<fs::path> made_;
};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}


} // namespace

const aiScene& importScene(Assimp::Importer& importer, const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) throw ConvertError(path + ": no such file");
    if (fs::is_directory(status)) throw ConvertError(path + ": is a directory, not a model file");
    // Pivot helper nodes of FBX files are folded into their nodes: fewer nodes, the same poses.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    const aiScene* scene = importer.ReadFile(
        path, aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_JoinIdenticalVertices |
                  aiProcess_GenSmoothNormals | aiProcess_ValidateDataStructure);
    if (!scene) {
        const std::string reason = importer.GetErrorString();
        throw ConvertError(path +
                           ": the importer cannot read it: " + (reason.empty() ? "no reason given" : reason));
    }
    if (!scene->mRootNode) throw ConvertError(path + ": the importer gave a scene without nodes");
    // An incomplete scene (a file of only nodes, cameras or animations) carries the importer's
    // placeholder meshes, which draw its skeleton: they are not the file's content.
    const bool placeholderMeshes = (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0;
    if ((scene->mNumMeshes == 0 || placeholderMeshes) && scene->mNumAnimations == 0)
        throw ConvertError(path + ": nothing to convert: the file has no meshes and no animations");
    return *scene;
}

Conversion convertScene(const aiScene& scene, const Options& options, const fs::path& sourceDirectory,
                        const std::string& outputStem) {
    return Converter(scene, options, sourceDirectory, outputStem).run();
}

Report convertFile(const Options& options, std::ostream& log) {
    const auto start = std::chrono::steady_clock::now();
    log << "velk_convert: reading " << options.input << "\n";
    Assimp::Importer importer;
    const aiScene& scene = importScene(importer, options.input);
    log << "velk_convert: imported in " << std::lround(millisecondsSince(start))
        << " ms: " << plural(scene.mNumMeshes, "mesh", "meshes") << ", "
        << plural(scene.mNumMaterials, "material", "materials") << ", "
        << plural(scene.mNumAnimations, "animation", "animations") << "\n";

    const fs::path output(options.output);
    std::error_code sameError;
    if (fs::exists(output, sameError) && fs::equivalent(options.input, output, sameError))
        throw ConvertError(options.output + ": is the input file; the output needs a name of its own");
    fs::path outputDirectory = output.parent_path();
    if (outputDirectory.empty()) outputDirectory = ".";
    std::error_code error;
    if (fs::exists(outputDirectory, error) && !fs::is_directory(outputDirectory, error))
        throw ConvertError(options.output + ": cannot write there: " + outputDirectory.string() +
                           " is not a directory");
    const fs::path inputPath(options.input);
    Conversion conversion;
    try {
        conversion = convertScene(scene, options,
                                  inputPath.parent_path().empty() ? fs::path(".") : inputPath.parent_path(),
                                  safeFileName(output.stem().string()));
    } catch (const ConvertError& failure) {
        throw ConvertError(options.input + ": " + failure.what());
    }
    if (conversion.model.meshes.empty() && conversion.model.animations.empty()) {
        std::string reasons;
        for (const auto& line : conversion.report.dropped) reasons += "; " + line;
        throw ConvertError(options.input + ": nothing to convert: no triangles and no animations" + reasons);
    }
    conversion.model.id = validUtf8(inputPath.stem().string());

    // The output folder (made with its parents when missing), then the pictures, then the model under
    // a temporary name renamed into place. A failure removes what this run wrote and made, nothing else.
    OutputFolder folder(outputDirectory);
    std::string text;
    try {
        folder.create();
        std::map<std::string, std::string> renamed;
        for (const OutputFile& file : conversion.files) {
            const std::string name = folder.place(file);
            if (name == file.name) continue;
            renamed.emplace(file.name, name);
            conversion.report.notes.push_back("texture " + named(file.name) +
                                              ": the output folder holds another file of that name; written as " +
                                              named(name));
        }
        for (g3dj::Material& material : conversion.model.materials)
            for (g3dj::Texture& texture : material.textures)
                if (const auto found = renamed.find(texture.fileName); found != renamed.end()) {
                    texture.fileName = found->second;
                    texture.id = fs::path(found->second).stem().string();
                }
        text = g3dj::write(conversion.model);
        const fs::path temporary = temporaryOutput(output);
        folder.written(temporary);
        writeBytes(temporary, text.data(), text.size());
        fs::rename(temporary, output, error);
        if (error) throw ConvertError("cannot write " + options.output + ": " + error.message());
    } catch (...) {
        folder.undo();
        throw;
    }

    Report report = std::move(conversion.report);
    log << "velk_convert: wrote " << options.output << " (" << text.size() << " bytes) in "
        << std::lround(millisecondsSince(start)) << " ms\n";
    log << "  meshes      " << report.meshes << " (" << plural(report.parts, "part", "parts") << ", "
        << plural(report.vertices, "vertex", "vertices") << ", "
        << plural(report.triangles, "triangle", "triangles") << ")\n";
    log << "  bones       " << report.bones;
    if (report.skinnedParts)
        log << " (" << plural(report.skinnedParts, "skinned part", "skinned parts") << ", at most "
            << report.maxPartBones << " bones per part, limit " << options.maxBones << ")";
    log << "\n";
    log << "  materials   " << report.materials << " (" << plural(report.textures, "texture", "textures")
        << ")\n";
    log << "  nodes       " << report.nodes << "\n";
    log << "  animations  " << report.animations << " ("
        << plural(report.nodeAnimations, "node track", "node tracks") << ", "
        << plural(report.keyframes, "keyframe", "keyframes") << ")\n";
    for (const auto& [id, length] : report.animationIds) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f s", length / 1000.0);
        log << "    - " << named(id) << ", " << seconds << "\n";
    }
    if (!report.dropped.empty()) {
        log << "  dropped:\n";
        for (const auto& line : report.dropped) log << "    - " << line << "\n";
    }
    if (!report.notes.empty()) {
        log << "  notes:\n";
        for (const auto& line : report.notes) log << "    - " << line << "\n";
    }
    return report;
}

namespace {

/// The conversion with every failure turned into its message on `log` and exit status 1.
int convertReporting(const Options& options, std::ostream& log) {
    try {
        convertFile(options, log);
        return 0;
    } catch (const ConvertError& error) {
        log << "velk_convert: error: " << error.what() << "\n";
    } catch (const std::bad_alloc&) {
        log << "velk_convert: error: " << options.input << ": out of memory\n";
    } catch (const std::exception& error) {
        log << "velk_convert: error: " << options.input << ": " << error.what() << "\n";
    }
    return 1;
}

/// An output stream writing straight to a file descriptor (no buffering: nothing is lost if the
/// writing process dies).
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) {}

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char byte = static_cast<char>(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::streamsize done = 0;
        while (done < size) {
            const ssize_t written = ::write(fd_, data + done, static_cast<std::size_t>(size - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            done += written;
        }
        return done;
    }

private:
    int fd_;
};

/// The conversion in a child process: the importer parses whatever it is given, and a file that
/// crashes it ends the child, not this program, which then reports the crash and exits 1. The
/// child's progress lines come through a pipe as they are written.
int convertIsolated(const Options& options, std::ostream& err) {
    int pipeEnds[2];
    err.flush();
    std::fflush(nullptr);
    if (::pipe(pipeEnds) != 0) return convertReporting(options, err);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return convertReporting(options, err);
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        DescriptorBuffer buffer(pipeEnds[1]);
        std::ostream log(&buffer);
        const int status = convertReporting(options, log);
        ::_exit(status);
    }
    ::close(pipeEnds[1]);
    std::string output;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(chunk, static_cast<std::size_t>(got));
        err.write(chunk, got);
    }
    ::close(pipeEnds[0]);
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {}
    // The child exits 0 or 1 on its own; anything else is an abnormal end (a signal, or a checker
    // such as AddressSanitizer ending it with its own status).
    if (WIFEXITED(raw) && (WEXITSTATUS(raw) == 0 || WEXITSTATUS(raw) == 1)) return WEXITSTATUS(raw);
    const std::string name = WIFSIGNALED(raw) ? std::string(strsignal(WTERMSIG(raw)))
                             : WIFEXITED(raw) ? "exit status " + std::to_string(WEXITSTATUS(raw))
                                              : std::string("stopped");
    std::error_code error;
    fs::remove(temporaryOutput(options.output), error);
    if (output.find("velk_convert: imported") == std::string::npos)
        err << "velk_convert: error: " << options.input << ": the importer crashed reading it (" << name
            << "): the file is damaged or in a form the importer mishandles\n";
    else
        err << "velk_convert: error: " << options.input << ": velk_convert crashed converting it (" << name
            << "); please report this with the file\n";
    return 1;
}

} // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    Options options;
    try {
        options = parseArguments(arguments);
    } catch (const UsageError& error) {
        err << "velk_convert: " << error.what() << "\nTry 'velk_convert --help'.\n";
        return 1;
    }
    if (options.help) {
        out << helpText();
        return 0;
    }
    return options.inProcess ? convertReporting(options, err) : convertIsolated(options, err);
}

} // namespace velk::convert
