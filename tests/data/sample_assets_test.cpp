// The sample's figures in data/ (made by tools/asset_generator.cpp): they load, stand on y = 0 at
// about 2 units, face outwards counter-clockwise, use colours apart from black and the background,
// and the runner's skin and loop are sound.
#include "velk/gfx/model_loader.h"
#include "velk/gfx/texture.h"
#include "velk/platform/file.h"

#include "support/capture_logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace velk::gfx::modelloader;
using velk::math::Mat4;
using velk::math::Vec3;

// The trailing slash lets file names be appended directly. The texture test strips it again to
// match the loader's path.
const std::string kData = VELK_SOURCE_DIR "/data/";

// While the model loads, the loader's log records go to the scoped capture logger.
ModelData load(const std::string& file) {
    velk::test::ScopedCaptureLogger quiet;
    return loadModelData(kData + file);
}

// Builds the node's local matrix from its translation, its rotation quaternion given as x, y, z,
// w, and its scale.
Mat4 localOf(const ModelNode& node) {
    Mat4 m = Mat4::identity();
    m.setTranslationRotationScale(node.translation.x, node.translation.y, node.translation.z, node.rotation.x,
                                  node.rotation.y, node.rotation.z, node.rotation.w, node.scale.x,
                                  node.scale.y, node.scale.z);
    return m;
}

// Searches every mesh's parts for the id and reports the owning mesh through the out parameter.
// When nothing matches it returns null and leaves *mesh unchanged.
const ModelMeshPart* findPart(const ModelData& model, const std::string& id, const ModelMesh** mesh) {
    for (const ModelMesh& m : model.meshes) {
        for (const ModelMeshPart& p : m.parts) {
            if (p.id == id) {
                *mesh = &m;
                return &p;
            }
        }
    }
    return nullptr;
}

// Sums the component counts of all attributes, giving the stride in floats from one vertex to the
// next.
int floatsPerVertex(const ModelMesh& mesh) {
    int n = 0;
    for (const auto& a : mesh.attributes) n += a.numComponents;
    return n;
}

struct Triangle {
    Vec3 p[3];
    float u[3], v[3];
};

/// Every triangle of every node part in the rest pose, in model space (skinned parts are modelled
/// in model space; rigid parts are placed by their node's global transform).
std::vector<Triangle> restTriangles(const ModelData& model) {
    std::vector<Triangle> out;
    std::function<void(const ModelNode&, const Mat4&)> walk = [&](const ModelNode& node, const Mat4& parent) {
        // The recursion passes each node's global matrix down, so a child's global matrix is its
        // parent's times its own local one.
        const Mat4 global = parent * localOf(node);
        for (const ModelNodePart& np : node.parts) {
            const ModelMesh* mesh = nullptr;
            const ModelMeshPart* part = findPart(model, np.meshPartId, &mesh);
            if (part == nullptr) {
                ADD_FAILURE() << "node " << node.id << " names a missing mesh part " << np.meshPartId;
                continue;
            }
            const int stride = floatsPerVertex(*mesh);
            const Mat4 place = np.bones ? Mat4::identity() : global;
            // Steps through the indices three at a time. The i + 2 bound skips a trailing
            // incomplete triangle instead of reading past the end.
            for (std::size_t i = 0; i + 2 < part->indices.size(); i += 3) {
                Triangle t;
                for (int c = 0; c < 3; ++c) {
                    // Each index is read as an unsigned 16-bit value and then scaled by the stride
                    // to find its vertex's first float.
                    const float* v = &mesh->vertices[std::size_t(uint16_t(part->indices[i + c])) * stride];
                    t.p[c] = Vec3(v[0], v[1], v[2]).mul(place);
                    // Floats 6 and 7 of the vertex become u and v, and floats 0 to 2 the position.
                    t.u[c] = v[6];
                    t.v[c] = v[7];
                }
                out.push_back(t);
            }
        }
        for (const ModelNode& child : node.children) walk(child, global);
    };
    for (const ModelNode& root : model.nodes) walk(root, Mat4::identity());
    return out;
}

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Accumulates in double, since the volume is a sum of many small terms.
double dot(Vec3 a, Vec3 b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }

struct FigureCase {
    const char* name;
    const char* file;
    const char* texture;
};

class Figure : public testing::TestWithParam<FigureCase> {};

TEST_P(Figure, StandsOnTheGroundAboutTwoUnitsTallFacingOutwards) {
    const ModelData model = load(GetParam().file);
    const std::vector<Triangle> triangles = restTriangles(model);
    ASSERT_GT(triangles.size(), 500u) << "a figure, not a box";

    float low = 1e9f, high = -1e9f;
    double volume = 0;
    for (const Triangle& t : triangles) {
        for (const Vec3& p : t.p) {
            low = std::min(low, p.y);
            high = std::max(high, p.y);
        }
        // Closed shapes with counter-clockwise fronts enclose a positive volume.
        const double v = dot(t.p[0], cross(t.p[1], t.p[2])) / 6;
        volume += v;
    }
    // The feet must be within 0.01 of y = 0 and the top between 1.85 and 2.2.
    EXPECT_NEAR(low, 0.0f, 0.01f);
    EXPECT_GT(high, 1.85f);
    EXPECT_LT(high, 2.2f);
    EXPECT_GT(volume, 0.05);
}

TEST_P(Figure, TexelsInUseAreApartFromBlackAndTheBackground) {
    const ModelData model = load(GetParam().file);
    ASSERT_EQ(model.materials.size(), 1u);
    ASSERT_EQ(model.materials[0].textures.size(), 1u);
    // The loader reports the data directory without its trailing slash, joined to the texture
    // name.
    EXPECT_EQ(model.materials[0].textures[0].fileName,
              kData.substr(0, kData.size() - 1) + "/" + GetParam().texture);
    const auto image =
        velk::gfx::texture::Image::decode(velk::platform::readBinaryFile(kData + GetParam().texture));
    for (const Triangle& t : restTriangles(model)) {
        for (int c = 0; c < 3; ++c) {
            // UVs are scaled by the image size and clamped into range. For example, u = 1.0 on a
            // 256-wide image gives x = 256, clamped to 255.
            const int x = std::clamp(int(t.u[c] * image->width()), 0, image->width() - 1);
            const int y = std::clamp(int(t.v[c] * image->height()), 0, image->height() - 1);
            // Pixels are four bytes each in rows of width pixels. Only the first three bytes are
            // checked.
            const uint8_t* px = &image->pixels()[(std::size_t(y) * image->width() + x) * 4];
            const int sum = px[0] + px[1] + px[2];
            // Distance from the background colour 51, 76, 76, summed over three components. It
            // must exceed 30, and the component sum must exceed 90.
            const int fromBackground = std::abs(px[0] - 51) + std::abs(px[1] - 76) + std::abs(px[2] - 76);
            ASSERT_GT(sum, 90) << "texel (" << x << ", " << y << ") is nearly black";
            ASSERT_GT(fromBackground, 30) << "texel (" << x << ", " << y << ") looks like the background";
        }
    }
}

// The name lambda gives each instance its case name, knight or character, as the test suffix.
INSTANTIATE_TEST_SUITE_P(SampleData, Figure,
                         testing::Values(FigureCase{"knight", "knight.g3dj", "knight.png"},
                                         FigureCase{"character", "character_male_0.g3dj",
                                                    "character_male_0.png"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The knight has no animations and one root body with one part. Its three children, in the order
// helmet, sword, shield, each have one part and no bones, and each must sit at least 0.5 away in x
// plus y. No attribute alias may start with a_boneWeight.
TEST(SampleKnight, IsRigidWithHelmetSwordAndShieldPlacedByTheirNodes) {
    const ModelData model = load("knight.g3dj");
    EXPECT_TRUE(model.animations.empty());
    ASSERT_EQ(model.nodes.size(), 1u);
    const ModelNode& body = model.nodes[0];
    ASSERT_EQ(body.parts.size(), 1u);
    std::vector<std::string> children;
    for (const ModelNode& child : body.children) {
        children.push_back(child.id);
        ASSERT_EQ(child.parts.size(), 1u);
        EXPECT_EQ(child.parts[0].bones, nullptr);
        EXPECT_GT(std::abs(child.translation.x) + std::abs(child.translation.y), 0.5f) << child.id;
    }
    EXPECT_EQ(children, (std::vector<std::string>{"helmet", "sword", "shield"}));
    EXPECT_EQ(body.parts[0].bones, nullptr);
    for (const ModelMesh& mesh : model.meshes) {
        for (const auto& attribute : mesh.attributes) EXPECT_NE(attribute.alias.rfind("a_boneWeight", 0), 0u);
    }
}

TEST(SampleCharacter, SkinnedWithAtMostTwelveBonesAndWeightsThatSumToOne) {
    const ModelData model = load("character_male_0.g3dj");
    std::map<std::string, int> nodeIds;
    // Counts each node id across the whole tree, so each bone name can be checked to name exactly
    // one node.
    std::function<void(const ModelNode&)> collect = [&](const ModelNode& n) {
        ++nodeIds[n.id];
        for (const auto& c : n.children) collect(c);
    };
    for (const auto& root : model.nodes) collect(root);

    int skinnedParts = 0;
    std::function<void(const ModelNode&)> check = [&](const ModelNode& n) {
        for (const ModelNodePart& np : n.parts) {
            if (!np.bones) continue;
            ++skinnedParts;
            const int bones = np.bones->size;
            EXPECT_LE(bones, 12);
            for (int i = 0; i < bones; ++i) EXPECT_EQ(nodeIds[np.bones->keys[std::size_t(i)]], 1);
            const ModelMesh* mesh = nullptr;
            const ModelMeshPart* part = findPart(model, np.meshPartId, &mesh);
            ASSERT_NE(part, nullptr);
            ASSERT_EQ(mesh->attributes.size(), 5u);
            EXPECT_EQ(mesh->attributes[3].alias, "a_boneWeight0");
            EXPECT_EQ(mesh->attributes[4].alias, "a_boneWeight1");
            const int stride = floatsPerVertex(*mesh);
            for (std::size_t v = 0; v < mesh->vertices.size(); v += std::size_t(stride)) {
                // Floats 8 to 11 are taken as two pairs of bone index and weight. Both indices
                // must be below the bone count, and the two weights must sum to 1 within 1e-4.
                const float* w = &mesh->vertices[v + 8];
                ASSERT_GE(w[0], 0.0f);
                ASSERT_LT(w[0], float(bones));
                ASSERT_LT(w[2], float(bones));
                ASSERT_NEAR(w[1] + w[3], 1.0f, 1e-4f) << "vertex " << v / std::size_t(stride);
            }
        }
        for (const auto& c : n.children) check(c);
    };
    for (const auto& root : model.nodes) check(root);
    // Exactly one node part in the whole tree is skinned.
    EXPECT_EQ(skinnedParts, 1);
}

// The single animation, run_1h, must have at least ten tracks. Each track needs at least two
// translation keys rising strictly from 0 to 1.2, and its first translation, rotation and scaling
// values must equal its last.
TEST(SampleCharacter, RunLoopsSeamlesslyOverAboutOnePointTwoSeconds) {
    const ModelData model = load("character_male_0.g3dj");
    ASSERT_EQ(model.animations.size(), 1u);
    const ModelAnimation& run = model.animations[0];
    EXPECT_EQ(run.id, "run_1h");
    EXPECT_GE(run.nodeAnimations.size(), 10u);
    for (const ModelNodeAnimation& track : run.nodeAnimations) {
        SCOPED_TRACE(track.nodeId);
        ASSERT_GE(track.translation.size(), 2u);
        EXPECT_FLOAT_EQ(track.translation.front().keytime, 0.0f);
        EXPECT_FLOAT_EQ(track.translation.back().keytime, 1.2f);
        for (std::size_t k = 1; k < track.translation.size(); ++k) {
            EXPECT_GT(track.translation[k].keytime, track.translation[k - 1].keytime);
        }
        EXPECT_EQ(track.translation.front().value, track.translation.back().value);
        EXPECT_EQ(track.rotation.front().value, track.rotation.back().value);
        EXPECT_EQ(track.scaling.front().value, track.scaling.back().value);
    }
}

} // namespace
