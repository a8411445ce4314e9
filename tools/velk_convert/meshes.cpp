/*
 * Turns each imported mesh into chunks, parts that keep within the maxVertices and maxBones
 * limits, then packs the chunks into g3dj meshes. For one source mesh, convertMesh reads the skin
 * with readSkin and decides the normals with normalsThatLight. It then assigns each triangle to a
 * chunk that keeps its own vertex and bone numbering, and VertexWriter appends each vertex in the
 * chunk's layout. packMeshes runs after every mesh has been converted. It appends chunks that
 * share a layout to one mesh until the vertex limit, shifts their indices, moves the chunk bones
 * into partsOfMesh and empties the chunks.
 */
#include "meshes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>

namespace velk::convert {

namespace {

/// A bone of a source mesh: its node and its bind pose (the inverse of the importer's offset matrix).
struct BoneSlot {
    // The node is the key that joins the bones of one node into one slot.
    const aiNode* node = nullptr;
    // The importer's offset matrix as given. bindPoses removes any baked transform and inverts it
    // into `bone`.
    DMat offset;
    std::string name;
    g3dj::Bone bone;
};

struct Weight {
    // An index into Skin::slots, not a bone index of the part.
    std::uint32_t slot;
    float weight;
};

/// A mesh's skin: its bones with their bind poses and each vertex's weights.
struct Skin {
    std::vector<BoneSlot> slots;
    std::vector<std::vector<Weight>> weights; ///< per vertex: largest first, at most maxWeights, summing to 1
    std::size_t weightCount = 0;              ///< most weights of one vertex
    std::optional<DMat> bake;                 ///< the mesh's rest transform, when it goes into the vertices
};

/// The skin of source mesh `index` (empty when it has no bones).
Skin readSkin(const MeshInput& input, unsigned index, const std::string& name) {
    const aiMesh& mesh = *input.scene.mMeshes[index];
    const unsigned vertexCount = mesh.mNumVertices;
    const auto& meshUser = input.nodes.meshUser;
    const auto& nodeId = input.nodes.id;
    Report& report = input.report;
    const Options& options = input.options;
    std::vector<BoneSlot> slots;
    std::vector<std::vector<Weight>> weights;
    std::optional<DMat> bake; // the mesh's rest transform, when it goes into the vertices
    std::size_t weightCount = 0;
    if (mesh.HasBones()) {
        // Several aiBones naming one node share a slot. Their weights for the same vertex are
        // added together below.
        std::unordered_map<const aiNode*, std::uint32_t> slotOf;
        weights.resize(vertexCount);
        auto slotFor = [&](const aiNode* node, const DMat& offset,
                           const std::string& boneName) -> std::uint32_t {
            if (const auto found = slotOf.find(node); found != slotOf.end()) return found->second;
            // The offset is inverted by bindPoses, so a non-finite offset or one with a
            // determinant below 1e-30 stops the conversion here. The mesh's own node, added later
            // with an identity offset, always passes.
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
            // FindNode returns the first node of that name under the root.
            const aiNode* node = input.scene.mRootNode->FindNode(bone.mName);
            if (!node) {
                report.dropped.push_back(name + ", bone " + named(bone.mName.C_Str()) +
                                          ": names no node; its weights are dropped");
                continue;
            }
            const std::uint32_t slot = slotFor(node, toDouble(bone.mOffsetMatrix), bone.mName.C_Str());
            for (unsigned w = 0; w < bone.mNumWeights; ++w) {
                const aiVertexWeight& weight = bone.mWeights[w];
                // An out-of-range vertex or a non-finite weight aborts the conversion. A weight of
                // zero or less is skipped.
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
            // Largest first, with equal weights ordered by slot, so that truncation is
            // deterministic. Example, with maxWeights 4: weights 0.4, 0.3, 0.2, 0.05 (slot 2) and
            // 0.05 (slot 5) lose the slot 5 entry. The rest sum to 0.95, so 0.4 becomes about
            // 0.421.
            std::sort(list.begin(), list.end(), [](const Weight& a, const Weight& b) {
                return a.weight != b.weight ? a.weight > b.weight : a.slot < b.slot;
            });
            if (list.size() > static_cast<std::size_t>(options.maxWeights)) {
                ++overLimit;
                list.resize(static_cast<std::size_t>(options.maxWeights));
            }
            // meshUser[index] is non-null here because convertMesh returns before reading the skin
            // of a mesh no node draws. The slot is created once, with an identity offset, and
            // shared by every unweighted vertex.
            if (list.empty()) {
                // A vertex no bone moves follows the node that draws the mesh.
                if (ownSlot < 0) ownSlot = slotFor(meshUser[index], DMat(), meshUser[index]->mName.C_Str());
                list.push_back({static_cast<std::uint32_t>(ownSlot), 1.0f});
                ++unweighted;
            }
            // The total is positive: every kept weight is above 0, or the list holds the single
            // 1.0.
            float total = 0.0f;
            for (const Weight& w : list) total += w.weight;
            for (Weight& w : list) w.weight /= total;
            // weightCount sets how many BLENDWEIGHT attributes every vertex of the mesh carries.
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
                const g3dj::Vec3 translation = input.placement.length(
                    trs.translation, [&] { return name + ", bone " + named(slot.name) + ": its bind pose translation"; });
                slot.bone = {nodeId.at(slot.node), translation, trs.rotation, trs.scale};
                if (!trs.exact) {
                    exact = false;
                    if (sheared) sheared->push_back(slot.name);
                }
            }
            return exact;
        };
        // The first attempt uses no bake. If some pose is inexact, the mesh's global transform is
        // taken out of the offsets instead, and it is kept only when every pose then splits
        // exactly.
        if (!bindPoses(DMat(), nullptr)) {
            DMat meshTransform = globalTransform(meshUser[index]);
            DMat inverse = meshTransform;
            // Inverse() inverts `inverse` in place and returns it. The determinant test keeps a
            // singular transform from being inverted.
            if (std::abs(meshTransform.Determinant()) > 1e-30 && bindPoses(inverse.Inverse(), nullptr)) {
                bake = meshTransform;
                report.notes.push_back(name +
                                        ": bone offsets hold the mesh's sheared transform; vertices written "
                                        "in the model's space so that bind poses are exact");
            } else {
                std::vector<std::string> sheared;
                // Running it again with identity is needed because the failed bake attempt left
                // every slot's bone holding poses for vertices that will not be baked. This pass
                // also names the sheared bones.
                bindPoses(DMat(), &sheared);
                for (const auto& bone : sheared)
                    report.notes.push_back(
                        name + ", bone " + named(bone) +
                        ": its bind pose has a shear, written as the nearest translation, "
                        "rotation and scale");
            }
        }
        if (overLimit)
            report.dropped.push_back(
                name + ": the smallest bone weights of " + plural(overLimit, "vertex", "vertices") +
                " (more than " + std::to_string(options.maxWeights) + " per vertex; the rest renormalised)");
        if (unweighted)
            report.notes.push_back(name + ": " + plural(unweighted, "vertex", "vertices") +
                                    " without bone weights, moved by the mesh's node " +
                                    named(nodeId.at(meshUser[index])));
    }

    // A mesh without bones yields an empty skin with weightCount 0, which makes it unskinned
    // downstream.
    return Skin{std::move(slots), std::move(weights), weightCount, bake};
}

/// Calls `visit(corners, winding)` for each triangle of `mesh` whose corners are in range, `winding`
/// being the cross product of its edges (its area twice, facing the side it is wound to).
template <class Visit>
void forEachTriangle(const aiMesh& mesh, Visit visit) {
    // Faces that are not triangles and corners out of range are skipped quietly here; convertMesh
    // reports or rejects them itself.
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        if (face.mNumIndices != 3 || face.mIndices[0] >= mesh.mNumVertices ||
            face.mIndices[1] >= mesh.mNumVertices || face.mIndices[2] >= mesh.mNumVertices)
            continue;
        const aiVector3D& a = mesh.mVertices[face.mIndices[0]];
        // ^ is Assimp's cross product, so the winding's length is twice the triangle's area.
        visit(face.mIndices, (mesh.mVertices[face.mIndices[1]] - a) ^ (mesh.mVertices[face.mIndices[2]] - a));
    }
}

/// Smooth normals made from the winding (area-weighted, shared by the vertices at one place) when the
/// mesh's own cannot light it: missing, zero, or mostly facing away from their triangles' winding.
/// Empty when the mesh's own normals serve.
std::vector<aiVector3D> normalsThatLight(const aiMesh& mesh, const std::string& name, Report& report) {
    // Each corner of a non-degenerate triangle votes on whether its normal points along the
    // winding. Without normals every corner votes no.
    const bool hasNormals = mesh.HasNormals();
    std::size_t facing = 0, notFacing = 0;
    forEachTriangle(mesh, [&](const unsigned* corners, const aiVector3D& winding) {
        // The negated test also skips a winding whose squared length is NaN.
        if (!(winding.SquareLength() > 0.0f)) return;
        for (unsigned c = 0; c < 3; ++c) {
            const float along = hasNormals ? mesh.mNormals[corners[c]] * winding : 0.0f;
            (std::isfinite(along) && along > 0.0f ? facing : notFacing) += 1;
        }
    });
    // A tie keeps the mesh's own normals. Example: 30 corners split 14 facing and 16 not, so
    // normals are made.
    if (notFacing <= facing) return {};

    // Keying by exact position gives one normal to vertices split at the same place, such as UV
    // seams. Summing raw cross products weights each triangle by its area.
    std::map<std::array<float, 3>, aiVector3D> sum; // by place
    forEachTriangle(mesh, [&](const unsigned* corners, const aiVector3D& winding) {
        if (!finite(winding)) return;
        for (unsigned c = 0; c < 3; ++c) {
            const aiVector3D& p = mesh.mVertices[corners[c]];
            sum[{p.x, p.y, p.z}] += winding;
        }
    });
    std::vector<aiVector3D> made(mesh.mNumVertices);
    for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
        const aiVector3D& p = mesh.mVertices[v];
        if (!finite(p)) continue; // refused when written; a NaN would not order as a key
        const auto found = sum.find({p.x, p.y, p.z});
        const aiVector3D n = found != sum.end() ? found->second : aiVector3D();
        const float length = n.Length();
        // A vertex with no finite non-zero sum gets a zero normal.
        made[v] = length > 0.0f && std::isfinite(length) ? n / length : aiVector3D();
    }
    report.notes.push_back(name +
                           ": its normals are zero or mostly face away from their triangles' winding; smooth "
                           "normals made from the winding");
    return made;
}

/// Writes source vertices in the written layout: the position (through the baked transform, placed),
/// the normal (through the baked transform's inverse transpose), (u, 1 - v) (or (u, v) with `-f`),
/// the colour, and the weights with bone indices local to the part.
class VertexWriter {
public:
    // NORMAL is always in the layout; a mesh without normals writes zeros. The per-vertex float
    // count is 3 for position, 3 for normal, 2 for texture coordinates, 4 for colour and 2 per
    // weight. Example: texture coordinates, no colour and weightCount 2 give 12 floats.
    VertexWriter(const MeshInput& input, const aiMesh& mesh, std::string name, const Skin& skin,
                 std::vector<aiVector3D> madeNormals)
        : mesh_(mesh), name_(std::move(name)), skin_(skin), placement_(input.placement),
          flipTexCoords_(input.options.flipTexCoords), madeNormals_(std::move(madeNormals)),
          hasNormals_(mesh.HasNormals()), hasTexCoords_(mesh.HasTextureCoords(0)),
          hasColors_(mesh.HasVertexColors(0)) {
        attributes_ = {"POSITION", "NORMAL"};
        if (hasTexCoords_) attributes_.push_back("TEXCOORD0");
        if (hasColors_) attributes_.push_back("COLOR");
        for (std::size_t w = 0; w < skin.weightCount; ++w) attributes_.push_back("BLENDWEIGHT" + std::to_string(w));
        floats_ = 6 + (hasTexCoords_ ? 2 : 0) + (hasColors_ ? 4 : 0) + static_cast<int>(2 * skin.weightCount);
        // A layout string such as "POSITION,NORMAL,TEXCOORD0," is the key by which packMeshes
        // groups chunks.
        for (const auto& attribute : attributes_) layout_ += attribute + ",";
        // Normals under a baked transform need the inverse transpose of its 3x3 part. Without a
        // bake the matrix is never used.
        if (skin.bake) normalMatrix_ = aiMatrix3x3t<double>(*skin.bake).Inverse().Transpose();
    }

    const std::vector<std::string>& attributes() const noexcept { return attributes_; }
    int floats() const noexcept { return floats_; }
    const std::string& layout() const noexcept { return layout_; }
    /// Normals that were not numbers (degenerate triangles), written as zero.
    std::size_t badNormals() const noexcept { return badNormals_; }

    /// Appends vertex `v`; `localBone` numbers the bone slots in the part's own list.
    void write(std::vector<float>& out, unsigned v, const std::vector<std::int32_t>& localBone) {
        // A non-finite position aborts the conversion instead of writing NaN into the model.
        aiVector3D p = mesh_.mVertices[v];
        if (!finite(p))
            throw ConvertError(name_ + ", vertex " + std::to_string(v) + ": its position is not a finite number");
        aiVector3D n = !madeNormals_.empty() ? madeNormals_[v]
                       : hasNormals_         ? mesh_.mNormals[v]
                                             : aiVector3D(0.0f, 0.0f, 0.0f);
        // The baked position and normal are computed in double precision. The normal is made unit
        // length again, and a zero normal is left as it is.
        if (skin_.bake) {
            const aiVector3t<double> q = *skin_.bake * aiVector3t<double>(p.x, p.y, p.z);
            const aiVector3t<double> m = normalMatrix_ * aiVector3t<double>(n.x, n.y, n.z);
            const double length = m.Length();
            p = aiVector3D(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z));
            if (length > 0.0)
                n = aiVector3D(static_cast<float>(m.x / length), static_cast<float>(m.y / length),
                               static_cast<float>(m.z / length));
        }
        // Made and baked normals are checked alike; each zeroed one is counted for a note.
        if (!finite(n)) {
            n = aiVector3D(0.0f, 0.0f, 0.0f);
            ++badNormals_;
        }
        const g3dj::Vec3 placed = placement_.length(
            {p.x, p.y, p.z}, [&] { return name_ + ", vertex " + std::to_string(v) + ": its position"; });
        out.insert(out.end(), {placed[0], placed[1], placed[2], n.x, n.y, n.z});
        if (hasTexCoords_) {
            const aiVector3D& t = mesh_.mTextureCoords[0][v];
            if (!std::isfinite(t.x) || !std::isfinite(t.y))
                throw ConvertError(name_ + ", vertex " + std::to_string(v) +
                                   ": its texture coordinates are not finite numbers");
            // The importer's v = 0 is the bottom of the picture; velk samples its top row at v = 0.
            out.insert(out.end(), {t.x, flipTexCoords_ ? t.y : 1.0f - t.y});
        }
        if (hasColors_) {
            const aiColor4D& c = mesh_.mColors[0][v];
            if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a))
                throw ConvertError(name_ + ", vertex " + std::to_string(v) + ": its colour is not a finite number");
            out.insert(out.end(), {c.r, c.g, c.b, c.a});
        }
        // Each weight is written as a pair: the bone index local to the part, then the weight.
        // Missing pairs are written as (0, 0) up to weightCount. localBone must already hold every
        // slot of this vertex, which convertMesh ensures by adding a triangle's bones before its
        // vertices.
        if (skin_.weightCount == 0) return;
        const auto& list = skin_.weights[v];
        for (std::size_t w = 0; w < skin_.weightCount; ++w) {
            if (w < list.size())
                out.insert(out.end(), {static_cast<float>(localBone[list[w].slot]), list[w].weight});
            else
                out.insert(out.end(), {0.0f, 0.0f});
        }
    }

private:
    const aiMesh& mesh_;
    std::string name_;
    const Skin& skin_;
    const Placement& placement_;
    bool flipTexCoords_;
    std::vector<aiVector3D> madeNormals_; ///< when not empty, in place of the mesh's own
    bool hasNormals_, hasTexCoords_, hasColors_;
    std::vector<std::string> attributes_;
    int floats_ = 0;
    std::string layout_;
    aiMatrix3x3t<double> normalMatrix_;
    std::size_t badNormals_ = 0;
};

} // namespace

std::vector<Chunk> convertMesh(const MeshInput& input, unsigned index, Ids& partIds) {
    const aiMesh& mesh = *input.scene.mMeshes[index];
    const auto& meshUser = input.nodes.meshUser;
    Report& report = input.report;
    const Options& options = input.options;
    const std::string name = describeMesh(mesh, index);
    const unsigned vertexCount = mesh.mNumVertices;
    // A mesh no node uses has nothing to place it, so it is dropped with a note rather than
    // written.
    if (!meshUser[index]) {
        report.dropped.push_back(name + ": no node draws it");
        return {};
    }
    std::size_t triangles = 0, others = 0;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) (mesh.mFaces[f].mNumIndices == 3 ? triangles : others) += 1;
    if (others)
        report.dropped.push_back(name + ": " + plural(others, "point or line", "points and lines") +
                                  " (velk draws triangles only)");
    // When faces exist but none are triangles, the message about points and lines is the only one
    // reported.
    if (!triangles || !mesh.HasPositions() || vertexCount == 0) {
        if (!others) report.dropped.push_back(name + ": no triangles");
        return {};
    }
    // Morph targets and extra channels are reported, and the mesh is still written without them.
    if (mesh.mNumAnimMeshes)
        report.dropped.push_back(name + ": " + plural(mesh.mNumAnimMeshes, "morph target", "morph targets") +
                                  " (velk animates nodes only)");

    if (mesh.GetNumUVChannels() > 1)
        report.dropped.push_back(name + ": texture coordinate sets after the first (" +
                                  std::to_string(mesh.GetNumUVChannels() - 1) + ")");
    if (mesh.GetNumColorChannels() > 1)
        report.dropped.push_back(name + ": vertex colour sets after the first (" +
                                  std::to_string(mesh.GetNumColorChannels() - 1) + ")");

    const Skin skin = readSkin(input, index, name);
    const auto& slots = skin.slots;
    const auto& weights = skin.weights;

    // The normals are decided once, before any vertex is written.
    VertexWriter writer(input, mesh, name, skin, normalsThatLight(mesh, name, report));
    const int vertexFloats = writer.floats();

    std::vector<Chunk> chunks;
    // The parts being filled, each with its own vertex and bone numbering. A skinned mesh keeps every
    // part open and puts each triangle where it adds the fewest bones, so that parts gather the
    // triangles of neighbouring bones; other meshes fill one part after another.
    struct Filling {
        // This is the part's vertex index for each source vertex, so a vertex shared by triangles
        // of one part is written only once.
        std::vector<std::int32_t> localVertex; ///< per source vertex, -1 when not in the part
        std::vector<std::int32_t> localBone;   ///< per bone slot, -1 when not in the part's list
    };
    std::vector<Filling> filling;
    // A mesh whose bones all name no node has no slots, so it is treated as unskinned.
    const bool skinned = !slots.empty();

    auto startChunk = [&] {
        // Unskinned meshes only ever add to the last part, so the previous part's numbering is
        // released.
        if (!skinned && !filling.empty()) filling.back() = Filling{}; // never filled again
        Chunk chunk;
        chunk.partId = partIds.unique(mesh.mName.C_Str(), "part");
        chunk.layout = writer.layout();
        chunk.attributes = writer.attributes();
        chunk.vertexFloats = vertexFloats;
        chunk.skinned = skinned;
        chunks.push_back(std::move(chunk));
        filling.push_back(
            {std::vector<std::int32_t>(vertexCount, -1), std::vector<std::int32_t>(slots.size(), -1)});
    };
    const std::size_t maxVertices = static_cast<std::size_t>(options.maxVertices);
    const std::size_t maxBones = static_cast<std::size_t>(options.maxBones);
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
        // A triangle that repeats a vertex counts it once, so capacity is not overestimated.
        for (const unsigned v : corners)
            if (std::find(distinct, distinct + distinctCount, v) == distinct + distinctCount)
                distinct[distinctCount++] = v;
        std::uint32_t bones[3 * 8];
        std::size_t boneCount = 0;
        // These are the distinct bone slots of the triangle's vertices.
        if (skinned)
            for (std::size_t c = 0; c < distinctCount; ++c)
                for (const Weight& w : weights[distinct[c]])
                    if (std::find(bones, bones + boneCount, w.slot) == bones + boneCount)
                        bones[boneCount++] = w.slot;
        // The part it fits with the fewest new bones (the first of equals), or a new part.
        std::size_t best = chunks.size(), bestNewBones = maxBones + 1;
        // A skinned mesh scans every part, while an unskinned one tries only the last.
        for (std::size_t c = skinned ? 0 : (chunks.empty() ? 0 : chunks.size() - 1); c < chunks.size(); ++c) {
            const Filling& fill = filling[c];
            std::size_t newVertices = 0, newBones = 0;
            for (std::size_t k = 0; k < distinctCount; ++k) newVertices += fill.localVertex[distinct[k]] < 0;
            for (std::size_t k = 0; k < boneCount; ++k) newBones += fill.localBone[bones[k]] < 0;
            // A part is skipped if it would go over either limit, or if it adds no fewer new bones
            // than the best part so far, which keeps the first of equals. Example: part A needs 2
            // new bones and part B needs 0, so B is taken and the scan stops.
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
        // Bones are added before vertices because write() reads localBone for their indices.
        for (std::size_t k = 0; k < boneCount; ++k)
            if (fill.localBone[bones[k]] < 0) {
                fill.localBone[bones[k]] = static_cast<std::int32_t>(chunk.bones.size());
                chunk.bones.push_back(slots[bones[k]].bone);
            }
        for (const unsigned v : corners) {
            // A vertex used by several parts is written again in each one.
            if (fill.localVertex[v] < 0) {
                fill.localVertex[v] =
                    static_cast<std::int32_t>(chunk.vertices.size() / static_cast<std::size_t>(vertexFloats));
                writer.write(chunk.vertices, v, fill.localBone);
            }
            chunk.indices.push_back(static_cast<std::uint32_t>(fill.localVertex[v]));
        }
    }
    if (const std::size_t badNormals = writer.badNormals())
        report.notes.push_back(name + ": " + plural(badNormals, "vertex normal", "vertex normals") +
                                " not a number (degenerate triangles), written as zero");
    if (chunks.size() > 1)
        report.notes.push_back(name + ": split into " + std::to_string(chunks.size()) + " parts (at most " +
                                std::to_string(options.maxBones) + " bones and " +
                                std::to_string(options.maxVertices) + " vertices each)");
    // Only triangle faces are counted; the dropped points and lines are not.
    report.triangles += triangles;
    return chunks;
}

std::vector<g3dj::Mesh> packMeshes(std::vector<std::vector<Chunk>>& chunks, const Options& options,
                                   std::vector<std::vector<WrittenPart>>& partsOfMesh, Report& report) {
    // Only the latest mesh of each layout takes chunks. When it is full, insert_or_assign points
    // the layout at a new mesh.
    std::map<std::string, std::size_t> openMesh; // layout -> mesh being filled
    std::vector<g3dj::Mesh> meshes;
    partsOfMesh.assign(chunks.size(), {});
    for (std::size_t m = 0; m < chunks.size(); ++m) {
        for (Chunk& chunk : chunks[m]) {
            const std::size_t vertices = chunk.vertices.size() / static_cast<std::size_t>(chunk.vertexFloats);
            auto open = openMesh.find(chunk.layout);
            // Example with maxVertices 1000: an open mesh holding 700 vertices cannot take a
            // 400-vertex chunk, so a new mesh is started.
            if (open == openMesh.end() ||
                meshes[open->second].vertices.size() / static_cast<std::size_t>(chunk.vertexFloats) +
                        vertices >
                    static_cast<std::size_t>(options.maxVertices)) {
                g3dj::Mesh mesh;
                // Ids come from the running mesh count: "mesh0", "mesh1", and so on.
                mesh.id = "mesh" + std::to_string(meshes.size());
                mesh.attributes = chunk.attributes;
                mesh.vertexFloats = chunk.vertexFloats;
                meshes.push_back(std::move(mesh));
                open = openMesh.insert_or_assign(chunk.layout, meshes.size() - 1).first;
            }
            g3dj::Mesh& mesh = meshes[open->second];
            // The mesh's vertex count before appending. Adding it to each index makes the part's
            // indices point into the shared vertex array.
            const auto base = static_cast<std::uint32_t>(mesh.vertices.size() /
                                                         static_cast<std::size_t>(mesh.vertexFloats));
            mesh.vertices.insert(mesh.vertices.end(), chunk.vertices.begin(), chunk.vertices.end());
            g3dj::MeshPart part;
            part.id = chunk.partId;
            part.indices.reserve(chunk.indices.size());
            for (const std::uint32_t i : chunk.indices) part.indices.push_back(base + i);
            mesh.parts.push_back(std::move(part));
            // The chunk's bones are moved out, so they are empty in the chunk afterwards.
            partsOfMesh[m].push_back({chunk.partId, chunk.skinned, std::move(chunk.bones)});
            if (chunk.skinned) {
                ++report.skinnedParts;
                report.maxPartBones = std::max(report.maxPartBones, partsOfMesh[m].back().bones.size());
            }
            report.vertices += vertices;
            ++report.parts;
        }
        // The caller's chunks are used up here to free their vertices; only partsOfMesh keeps what
        // the parts need.
        chunks[m].clear();
    }
    report.meshes = meshes.size();
    return meshes;
}

} // namespace velk::convert
