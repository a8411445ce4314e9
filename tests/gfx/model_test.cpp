// Models built from model records against the recording GL table: meshes, materials, the node tree
// with its bind poses, animations, and the refusal of broken input.
#include "velk/error.h"
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/model.h"
#include "velk/gfx/texture.h"

#include "support/message_of.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::model::Model;
using velk::math::Mat4;
using velk::math::Quat;
using velk::math::Vec3;
namespace ml = velk::gfx::modelloader;

// Position, normal and one set of texture coordinates: 8 floats, 32 bytes per vertex.
std::vector<VertexAttribute> layout32() {
    return {VertexAttribute::position(), VertexAttribute::normal(), VertexAttribute::texCoords(0)};
}

// Builds one part record. Empty `indices` means the part draws the whole vertex array, as
// PartsWithoutIndicesEachDrawTheWholeVertexArray checks. `primitiveType` is always 4, and
// PartsShareOneIndexArrayInOrder expects that value back unchanged on the loaded part.
ml::ModelMeshPart meshPart(const std::string& id, std::vector<int16_t> indices) {
    ml::ModelMeshPart part;
    part.id = id;
    part.primitiveType = 4;
    part.indices = std::move(indices);
    return part;
}

// The layout is position only, 3 floats per vertex, so the vertex array holds `vertexCount * 3`
// zeros; for example, 4 vertices give 12 floats. Tests that need real coordinates overwrite
// `vertices` after the call.
ml::ModelMesh mesh(const std::string& id, int vertexCount, std::vector<ml::ModelMeshPart> parts) {
    ml::ModelMesh m;
    m.id = id;
    m.attributes = {VertexAttribute::position()};
    // The count is widened to `size_t` before the multiply, so the product is taken in the type
    // `assign` expects.
    m.vertices.assign(static_cast<std::size_t>(vertexCount) * 3, 0.0f);
    m.parts = std::move(parts);
    return m;
}

// A material record with only an id and no textures; such a record loads into a material with no
// attributes.
ml::ModelMaterial material(const std::string& id) {
    ml::ModelMaterial m;
    m.id = id;
    return m;
}

// Transforms stay at the record's defaults; tests set `translation` afterwards where they need a
// placement.
ml::ModelNode modelNode(const std::string& id, std::vector<ml::ModelNodePart> parts = {},
                        std::vector<ml::ModelNode> children = {}) {
    ml::ModelNode n;
    n.id = id;
    n.parts = std::move(parts);
    n.children = std::move(children);
    return n;
}

// A bone map is made when `skinned` is set or when any bones are given, so `skinned` alone yields
// an empty map. Bones are put in the given order, and the load errors name them as `bones[i]` by
// that order.
ml::ModelNodePart nodePart(const std::string& meshPartId, const std::string& materialId,
                           std::vector<std::pair<std::string, Mat4>> bones = {}, bool skinned = false) {
    ml::ModelNodePart p;
    p.meshPartId = meshPartId;
    p.materialId = materialId;
    if (skinned || !bones.empty()) {
        p.bones = std::make_shared<ml::BoneMap>(true, static_cast<int32_t>(bones.size()));
        for (const auto& [id, pose] : bones) p.bones->put(id, pose);
    }
    return p;
}

// Makes one keyframe per time, all with the same value, in the given order without sorting.
// AnimationDurationAndBinding relies on this to tell the largest keytime from the last one.
template <class T>
std::vector<ml::ModelNodeKeyframe<T>> keys(std::vector<float> times, T value) {
    std::vector<ml::ModelNodeKeyframe<T>> out;
    for (float t : times) out.push_back({t, value});
    return out;
}

// Fills all three tracks with the same times. Tests clear single tracks afterwards to build
// partial records.
ml::ModelNodeAnimation nodeAnimation(const std::string& nodeId, std::vector<float> times) {
    ml::ModelNodeAnimation a;
    a.nodeId = nodeId;
    a.translation = keys(times, Vec3{1, 2, 3});
    a.rotation = keys(times, Quat::identity());
    a.scaling = keys(times, Vec3{1, 1, 1});
    return a;
}

/// One mesh "m" (4 vertices, part "tri"), one material "mat", for tests about nodes.
ml::ModelData basicData() {
    // Part "tri" uses indices 0 to 2, which are valid under 4 vertices. Nodes and animations are
    // left empty so each test adds its own.
    ml::ModelData data;
    data.id = "basic";
    data.meshes.push_back(mesh("m", 4, {meshPart("tri", {0, 1, 2})}));
    data.materials.push_back(material("mat"));
    return data;
}

// Returns the message of the `velk::Exception` that `load` throws. A fresh `Model` is used on each
// call, so the second call in BrokenRecordsRaiseNamedErrors starts from nothing.
std::string loadError(const ml::ModelData& data) {
    Model model;
    return velk::test::messageOf<velk::Exception>([&] { model.load(data); });
}

class ModelLoad : public testing::Test {
protected:
    // Held for the whole test, so every `load` made inside a test runs while this recording GL
    // table exists.
    velk::test::RecordingGl gl;
};

// Parts of one mesh are laid end to end in one index buffer. Part a takes 6 indices at offset 0
// and part b takes 3 at offset 6, for 9 in total, and each part points back at the one mesh.
TEST_F(ModelLoad, PartsShareOneIndexArrayInOrder) {
    ml::ModelData data;
    data.meshes.push_back(mesh("m", 10, {meshPart("a", {0, 1, 2, 2, 3, 0}), meshPart("b", {4, 5, 6})}));
    Model model;
    model.load(data);
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(model.meshes[0]->getNumIndices(), 9);
    const int16_t* indices = model.meshes[0]->indices().getBuffer();
    EXPECT_EQ(std::vector<int16_t>(indices, indices + 9), (std::vector<int16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6}));
    ASSERT_EQ(model.meshParts.size(), 2u);
    EXPECT_EQ(model.meshParts[0]->offset, 0);
    EXPECT_EQ(model.meshParts[0]->size, 6);
    EXPECT_EQ(model.meshParts[1]->offset, 6);
    EXPECT_EQ(model.meshParts[1]->size, 3);
    EXPECT_EQ(model.meshParts[1]->mesh, model.meshes[0]);
    EXPECT_EQ(model.meshParts[1]->primitiveType, 4);
}

TEST_F(ModelLoad, VertexCountFollowsTheLayout) {
    ml::ModelData data;
    ml::ModelMesh m;
    m.id = "m";
    m.attributes = layout32();
    // 800 floats over 8 floats per vertex gives 100 vertices. The part's index 99 is the last
    // valid one, so the load accepts it.
    m.vertices.assign(800, 0.5f);
    m.parts.push_back(meshPart("p", {99}));
    data.meshes.push_back(m);
    Model model;
    model.load(data);
    EXPECT_EQ(model.meshes[0]->getNumVertices(), 100);
    EXPECT_EQ(model.meshes[0]->vertexAttributes().vertexSize(), 32);
}

// Mesh parts are numbered across meshes in mesh order: a from m1, then b and c from m2. Node parts
// may name them in any order and still resolve to those same objects.
TEST_F(ModelLoad, MeshPartsOfSeveralMeshesInMeshOrder) {
    ml::ModelData data;
    data.meshes.push_back(mesh("m1", 3, {meshPart("a", {0, 1, 2})}));
    data.meshes.push_back(mesh("m2", 3, {meshPart("b", {2, 1, 0}), meshPart("c", {0})}));
    data.materials.push_back(material("mat"));
    data.nodes.push_back(modelNode("n", {nodePart("c", "mat"), nodePart("a", "mat")}));
    Model model;
    model.load(data);
    ASSERT_EQ(model.meshParts.size(), 3u);
    EXPECT_EQ(model.meshParts[0]->id, "a");
    EXPECT_EQ(model.meshParts[2]->id, "c");
    EXPECT_EQ(model.meshParts[2]->mesh, model.meshes[1]);
    // Node parts refer to the model's very mesh parts and materials.
    EXPECT_EQ(model.nodes[0]->parts[0]->meshPart, model.meshParts[2]);
    EXPECT_EQ(model.nodes[0]->parts[1]->meshPart, model.meshParts[0]);
    EXPECT_EQ(model.nodes[0]->parts[1]->material, model.materials[0]);
}

// With no indices, the mesh has an index count of 0, and every part spans offset 0 and size 5, the
// vertex count.
TEST_F(ModelLoad, PartsWithoutIndicesEachDrawTheWholeVertexArray) {
    ml::ModelData data;
    data.meshes.push_back(mesh("m", 5, {meshPart("a", {}), meshPart("b", {})}));
    Model model;
    model.load(data);
    EXPECT_EQ(model.meshes[0]->getNumIndices(), 0);
    for (const auto& part : model.meshParts) {
        EXPECT_EQ(part->offset, 0) << part->id;
        EXPECT_EQ(part->size, 5) << part->id;
    }
}

TEST_F(ModelLoad, FirstTextureBecomesTheDiffuseTexture) {
    // A real 1x1 RGBA PNG is written to the temp dir so that the first texture record names a file
    // that can be loaded.
    const std::string png = testing::TempDir() + "velk_model_first.png";
    const std::vector<uint8_t> pixel{255, 0, 0, 255};
    // `stbi_write_png` returns 0 on failure. The stride is 4 bytes, one RGBA pixel per row.
    ASSERT_NE(stbi_write_png(png.c_str(), 1, 1, 4, pixel.data(), 4), 0);

    ml::ModelData data;
    ml::ModelMaterial textured = material("textured");
    ml::ModelTexture normalMap;
    normalMap.fileName = png;
    normalMap.usage = 7;
    ml::ModelTexture second;
    second.fileName = testing::TempDir() + "velk_model_missing.png"; // never opened
    textured.textures = {normalMap, second};
    data.materials = {textured, material("plain")};
    Model model;
    model.load(data);
    ASSERT_EQ(model.materials.size(), 2u);
    using velk::gfx::material::TextureAttribute;
    const auto* diffuse = model.materials[0]->get<TextureAttribute>(TextureAttribute::Diffuse);
    ASSERT_NE(diffuse, nullptr);
    ASSERT_NE(diffuse->descriptor.texture, nullptr);
    // Only one attribute, the diffuse texture, comes from two texture records, whatever usage the
    // first one carries.
    EXPECT_EQ(model.materials[0]->attributes().size(), 1u);
    EXPECT_EQ(model.materials[0]->id, "textured");
    EXPECT_TRUE(model.materials[1]->attributes().empty());
}

// Rest pose: the child's global transform is the root's translation (1,0,0) composed with its own
// (0,1,0), which gives (1,1,0).
TEST_F(ModelLoad, RestPoseTransforms) {
    ml::ModelData data = basicData();
    ml::ModelNode child = modelNode("child");
    child.translation = {0, 1, 0};
    ml::ModelNode root = modelNode("root", {}, {child});
    root.translation = {1, 0, 0};
    data.nodes.push_back(root);
    Model model;
    model.load(data);
    EXPECT_EQ(model.nodes[0]->globalTransform, Mat4::translation(1, 0, 0));
    const auto& c = model.nodes[0]->children()[0];
    EXPECT_EQ(c->parent(), model.nodes[0].get());
    // Elements 12 to 14 hold the translation, as the column-major literal in node_test's
    // LocalTransformIsTranslationRotationScaleUnlessAnimated shows.
    EXPECT_EQ((Vec3{c->globalTransform.m[12], c->globalTransform.m[13], c->globalTransform.m[14]}),
              (Vec3{1, 1, 0}));
}

// Traced: root puts tri at (1,0,0),(3,0,0),(1,3,-1), and the child at (1,10,0) adds
// (1,10,0),(3,10,0),(1,13,-1). The skinned part adds the raw (0,0,0),(2,0,0),(0,3,-1) and ignores
// its z offset of 50. That gives min (0,0,-1) and max (3,13,0), so the center is the midpoint and
// the dimensions are max minus min.
TEST_F(ModelLoad, TheBoundingBoxHoldsTheVerticesThePartsDrawWhereTheirNodesPlaceThem) {
    ml::ModelData data = basicData();
    // Part "tri" draws vertices 0 to 2; vertex 3 is far out and drawn by no part.
    data.meshes[0].vertices = {0, 0, 0, 2, 0, 0, 0, 3, -1, 100, 100, 100};
    ml::ModelNode child = modelNode("child", {nodePart("tri", "mat")});
    child.translation = {0, 10, 0};
    ml::ModelNode root = modelNode("root", {nodePart("tri", "mat")}, {child});
    root.translation = {1, 0, 0};
    data.nodes.push_back(root);
    // A part with bones is placed by its bone matrices (here the root's, its mesh having no weights
    // to blend them: as stored), not by its node.
    ml::ModelNode skinned = modelNode("skinned", {nodePart("tri", "mat", {{"root", Mat4::identity()}})});
    skinned.translation = {0, 0, 50};
    data.nodes.push_back(skinned);
    Model model;
    model.load(data);

    velk::math::BoundingBox box = model.calculateBoundingBox();
    EXPECT_EQ(box.min, (Vec3{0, 0, -1}));
    EXPECT_EQ(box.max, (Vec3{3, 13, 0}));
    EXPECT_EQ(box.center, (Vec3{1.5f, 6.5f, -0.5f}));
    EXPECT_EQ(box.dimensions, (Vec3{3, 13, 1}));

    model.nodes[0]->children()[0]->parts[0]->enabled = false; // a disabled part draws nothing
    // With the child's part off, the largest y is 3, from root's (1,3,-1) and the raw (0,3,-1).
    EXPECT_EQ(model.calculateBoundingBox().max, (Vec3{3, 3, 0}));

    const float inf = std::numeric_limits<float>::infinity();
    // A model with nothing to draw adds no point, so the box keeps min at +inf and max at -inf.
    box = Model().calculateBoundingBox();
    EXPECT_EQ(box.min, (Vec3{inf, inf, inf}));
    EXPECT_EQ(box.max, (Vec3{-inf, -inf, -inf}));
}

// A mesh filled in code may hold indices that name no vertex of it. Such a part is left out of the
// box, as a part whose range leaves its mesh is; the row with good indices shows it counts otherwise.
TEST_F(ModelLoad, TheBoundingBoxLeavesOutAPartWhoseIndicesNameNoVertex) {
    // Each row overwrites the far mesh's indices after loading. Only the row with valid indices
    // lets the far vertices (up to 7,7,7) into the box; in every other row the max comes from the
    // near mesh alone.
    const struct {
        const char* what;
        std::vector<std::int16_t> indices; // of the 3-vertex mesh "far"
        Vec3 max;
    } cases[] = {
        {"every index names a vertex", {0, 1, 2}, {7, 7, 7}},
        {"one past the last vertex", {0, 1, 3}, {2, 3, 0}},
        {"far past the vertices", {0, static_cast<std::int16_t>(40000), 2}, {2, 3, 0}},
        {"the largest index", {-1, 0, 1}, {2, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ml::ModelData data = basicData();
        data.meshes[0] = mesh("m", 3, {meshPart("tri", {0, 1, 2})});
        data.meshes[0].vertices = {0, 0, 0, 2, 0, 0, 0, 3, -1};
        data.meshes.push_back(mesh("far", 3, {meshPart("farTri", {0, 1, 2})}));
        data.meshes[1].vertices = {5, 5, 5, 6, 6, 6, 7, 7, 7};
        data.nodes.push_back(modelNode("near", {nodePart("tri", "mat")}));
        data.nodes.push_back(modelNode("far", {nodePart("farTri", "mat")}));
        Model model;
        model.load(data);
        // Setting indices after `load` skips the checks `load` makes on index records, which is
        // how a mesh "filled in code" gets indices that name no vertex.
        model.meshes[1]->setIndices(c.indices);

        const velk::math::BoundingBox box = model.calculateBoundingBox();
        EXPECT_EQ(box.min, (Vec3{0, 0, -1}));
        EXPECT_EQ(box.max, c.max);
    }
}

// The map's keys are the model's own nodes, found by id: hip is root node 1 and knee is its child.
// The values are the inverses of the given bind poses, so each pose times its value is the
// identity within 1e-5.
TEST_F(ModelLoad, BonesAreInverseBindPosesKeyedByTheModelsNodes) {
    ml::ModelData data = basicData();
    Mat4 pose0;
    // Translation, rotation and non-uniform scale (1,2,1) together make the inversion more than a
    // plain negation.
    pose0.setTranslationRotationScale(1, 2, 3, 0.0f, 0.38268343f, 0.0f, 0.9238795f, 1, 2, 1);
    const Mat4 pose1 = Mat4::translation(0, 4, 0);
    data.nodes.push_back(modelNode("mesh", {nodePart("tri", "mat", {{"hip", pose0}, {"knee", pose1}})}));
    data.nodes.push_back(modelNode("hip", {}, {modelNode("knee")}));
    Model model;
    model.load(data);
    const auto& part = model.nodes[0]->parts[0];
    ASSERT_NE(part->invBoneBindTransforms, nullptr);
    const auto& map = *part->invBoneBindTransforms;
    ASSERT_EQ(map.size, 2);
    EXPECT_EQ(map.keys[0].get(), model.nodes[1].get());
    EXPECT_EQ(map.keys[1].get(), model.nodes[1]->children()[0].get());
    const Mat4 poses[] = {pose0, pose1};
    for (int i = 0; i < 2; ++i) {
        const Mat4 product = poses[i] * map.values[static_cast<std::size_t>(i)];
        for (int e = 0; e < 16; ++e) EXPECT_NEAR(product.m[e], Mat4::identity().m[e], 1e-5f) << i << "/" << e;
    }
    EXPECT_TRUE(part->bones.empty()); // the model's parts carry no bone matrices
    // One entry, matching the single node part here that has bones.
    ASSERT_EQ(model.nodePartBones.size(), 1u);
}

// Duration is the largest keytime over the kept tracks: walk has 0.5, 1.25 and 0.75, so 1.25. The
// ghost track names no node, so it is dropped and its 9.0 is not counted. "lost" keeps no track at
// all and is dropped entirely, which leaves 2 animations.
TEST_F(ModelLoad, AnimationDurationAndBinding) {
    ml::ModelData data = basicData();
    data.nodes.push_back(modelNode("a"));
    ml::ModelAnimation walk;
    walk.id = "walk";
    walk.nodeAnimations = {nodeAnimation("a", {0.5f, 1.25f, 0.75f}), nodeAnimation("ghost", {9.0f})};
    ml::ModelAnimation negative;
    negative.id = "negative";
    negative.nodeAnimations = {nodeAnimation("a", {-1.0f, -0.5f})};
    ml::ModelAnimation lost;
    lost.id = "lost";
    lost.nodeAnimations = {nodeAnimation("ghost", {1.0f})};
    data.animations = {walk, negative, lost};
    Model model;
    model.load(data);
    ASSERT_EQ(model.animations.size(), 2u);
    EXPECT_EQ(model.animations[0]->id, "walk");
    EXPECT_FLOAT_EQ(model.animations[0]->duration, 1.25f);
    ASSERT_EQ(model.animations[0]->nodeAnimations.size(), 1u);
    const auto& track = model.animations[0]->nodeAnimations[0];
    EXPECT_EQ(track.node.lock(), model.nodes[0]);
    ASSERT_EQ(track.translation->size(), 3u);
    // Keyframes keep record order, so index 2 is 0.75 and not the largest time.
    EXPECT_FLOAT_EQ((*track.translation)[2].keytime, 0.75f);
    EXPECT_EQ((*track.translation)[2].value, (Vec3{1, 2, 3}));
    // Keytimes that are all negative give a duration of 0, not -0.5.
    EXPECT_EQ(model.animations[1]->duration, 0.0f);
}

TEST_F(ModelLoad, NodeAnimationsWithAnyTrackAreKept) {
    // Exporters write only the components that move; every shape of track animates its node.
    struct Case {
        const char* tracks; // t, r, s present
        float lastKeytime;
    };
    const Case cases[] = {{"t", 1.0f},  {"r", 2.0f},  {"s", 3.0f},   {"tr", 4.0f},
                          {"rs", 5.0f}, {"ts", 6.0f}, {"trs", 7.0f}, {"", 99.0f}};
    ml::ModelData data = basicData();
    ml::ModelAnimation animation;
    animation.id = "partial";
    // Each case gets its own node "n_<tracks>", and the record clears the tracks the case leaves
    // out.
    for (const Case& c : cases) {
        const std::string id = std::string("n_") + c.tracks;
        data.nodes.push_back(modelNode(id));
        ml::ModelNodeAnimation record = nodeAnimation(id, {0.0f, c.lastKeytime});
        const std::string tracks = c.tracks;
        if (tracks.find('t') == std::string::npos) record.translation.clear();
        if (tracks.find('r') == std::string::npos) record.rotation.clear();
        if (tracks.find('s') == std::string::npos) record.scaling.clear();
        animation.nodeAnimations.push_back(record);
    }
    data.animations = {animation};
    Model model;
    model.load(data);
    ASSERT_EQ(model.animations.size(), 1u);
    const auto& kept = model.animations[0]->nodeAnimations;
    // The empty case is the last row, so kept[i] lines up with cases[i] for every kept index.
    ASSERT_EQ(kept.size(), 7u); // all but the one without keyframes
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string tracks = cases[i].tracks;
        SCOPED_TRACE(tracks);
        EXPECT_EQ(kept[i].node.lock()->id, "n_" + tracks);
        // A missing track is kept as an empty list rather than a null pointer, since the size is
        // read on every kept track.
        EXPECT_EQ(kept[i].translation->size(), tracks.find('t') != std::string::npos ? 2u : 0u);
        EXPECT_EQ(kept[i].rotation->size(), tracks.find('r') != std::string::npos ? 2u : 0u);
        EXPECT_EQ(kept[i].scaling->size(), tracks.find('s') != std::string::npos ? 2u : 0u);
    }
    EXPECT_EQ(model.animations[0]->duration, 7.0f); // the empty record adds no keytime
}

TEST_F(ModelLoad, BrokenRecordsRaiseNamedErrors) {
    struct Case {
        const char* what;
        std::function<void(ml::ModelData&)> damage;
        std::string message;
    };
    // Each message starts with the record path of the fault, with indices counted in file order
    // down through children and parts.
    const std::vector<Case> cases = {
        {"unknown material",
         [](ml::ModelData& d) { d.nodes.push_back(modelNode("n", {nodePart("tri", "nope")})); },
         "nodes[0].parts[0]: no material with id 'nope'"},
        {"empty mesh part id",
         [](ml::ModelData& d) { d.nodes.push_back(modelNode("n", {nodePart("", "mat")})); },
         "nodes[0].parts[0]: no mesh part with id ''"},
        {"unknown mesh part",
         [](ml::ModelData& d) {
             ml::ModelNode parent = modelNode("p");
             parent.children = {modelNode("c0"),
                                modelNode("c1", {nodePart("tri", "mat"), nodePart("x", "mat")})};
             d.nodes = {modelNode("n"), parent};
         },
         "nodes[1].children[1].parts[1]: no mesh part with id 'x'"},
        {"unknown bone",
         [](ml::ModelData& d) {
             d.nodes.push_back(modelNode(
                 "n", {nodePart("tri", "mat", {{"n", Mat4::identity()}, {"thigh", Mat4::identity()}})}));
         },
         "nodes[0].parts[0].bones[1]: can't find node with id: thigh"},
        {"first missing bone in file order",
         [](ml::ModelData& d) {
             std::vector<ml::ModelNode> many;
             for (int i = 0; i < 12; ++i)
                 many.push_back(modelNode(
                     "n" + std::to_string(i),
                     {nodePart("tri", "mat", {{"missing" + std::to_string(i), Mat4::identity()}})}));
             d.nodes = many;
         },
         "nodes[0].parts[0].bones[0]: can't find node with id: missing0"},
        {"singular bind pose",
         [](ml::ModelData& d) {
             // A scale of 0 on x gives a matrix with determinant 0, which has no inverse.
             d.nodes.push_back(modelNode("n", {nodePart("tri", "mat", {{"n", Mat4::scale(0, 1, 1)}})}));
         },
         "nodes[0].parts[0].bones[0]: non-invertible matrix"},
        {"no attributes", [](ml::ModelData& d) { d.meshes[0].attributes.clear(); },
         "meshes[0]: mesh 0 'm' has no vertex attributes"},
        {"index past the vertices",
         [](ml::ModelData& d) {
             d.meshes.push_back(mesh("second", 3, {meshPart("ok", {0, 1, 2}), meshPart("bad", {0, 3})}));
         },
         "meshes[1].parts[1].indices[1]: index 3 of mesh 1 'second' part 'bad' is not below the vertex count "
         "3"},
        {"index read as unsigned", [](ml::ModelData& d) { d.meshes[0].parts[0].indices = {-1}; },
         "meshes[0].parts[0].indices[0]: index 65535 of mesh 0 'm' part 'tri' is not below the vertex count "
         "4"},
        {"too many vertices for 16-bit indices",
         [](ml::ModelData& d) { d.meshes[0].vertices.assign(65537 * 3, 0.0f); },
         "meshes[0]: mesh 0 'm' has 65537 vertices; 16-bit indices address at most 65536"},
    };
    // Each case damages a fresh copy of basicData, so no case sees an earlier case's damage.
    for (const auto& c : cases) {
        ml::ModelData data = basicData();
        c.damage(data);
        EXPECT_EQ(loadError(data), c.message) << c.what;
        // Records read from a file name it first.
        data.path = "models/broken.g3dj";
        EXPECT_EQ(loadError(data), "models/broken.g3dj: " + c.message) << c.what;
    }
}

// A small skinned model as a person might write it; each case makes one mistake in it.
constexpr const char* kHandWritten = R"({
  "version": [0, 1], "id": "typo",
  "meshes": [{"attributes": ["POSITION"], "vertices": [0, 0, 0, 1, 0, 0, 0, 1, 0],
              "parts": [{"id": "body", "type": "TRIANGLES", "indices": [0, 1, 2]}]}],
  "materials": [{"id": "skin"}],
  "nodes": [
    {"id": "root"},
    {"id": "mesh", "parts": [{"meshpartid": "body", "materialid": "skin", "bones": [BONES]}]}
  ]
})";

// A bone entry with an identity pose for the named node, in the JSON form the test text uses.
std::string bone(const std::string& node) {
    return R"({"node": ")" + node +
           R"(", "translation": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";
}

// Each case replaces one piece of the text. A "BONES" placeholder still left afterwards becomes a
// single valid bone for root, so the only fault is the case's own.
TEST_F(ModelLoad, AMistakeInAFileIsNamedWhereItIs) {
    struct Case {
        const char* what;
        std::string from, to; ///< the mistake: `from` in the text replaced by `to`
        std::string message;
    };
    const Case cases[] = {
        {"a missing comma", R"("materials": [{"id": "skin"}],)", R"("materials": [{"id": "skin"}])",
         "models/typo.g3dj: line 6, column 3: JSON parse error: expected ',' or '}' after an object member, "
         "found '\"'"},
        {"a mesh part id mistyped", R"("meshpartid": "body")", R"("meshpartid": "bodyy")",
         "models/typo.g3dj: nodes[1].parts[0]: no mesh part with id 'bodyy'"},
        {"a material id mistyped", R"("materialid": "skin")", R"("materialid": "skn")",
         "models/typo.g3dj: nodes[1].parts[0]: no material with id 'skn'"},
        {"a bone naming no node", "BONES", bone("root") + ", " + bone("hip"),
         "models/typo.g3dj: nodes[1].parts[0].bones[1]: can't find node with id: hip"},
        {"a bone naming no node after one named twice", "BONES",
         bone("root") + ", " + bone("root") + ", " + bone("hip"),
         "models/typo.g3dj: nodes[1].parts[0].bones[2]: can't find node with id: hip"},
        {"the same, further on", "BONES",
         bone("root") + ", " + bone("mesh") + ", " + bone("root") + ", " + bone("mesh") + ", " + bone("hip"),
         "models/typo.g3dj: nodes[1].parts[0].bones[4]: can't find node with id: hip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = kHandWritten;
        text.replace(text.find(c.from), c.from.size(), c.to);
        const std::string bones = "BONES";
        if (const auto at = text.find(bones); at != std::string::npos)
            text.replace(at, bones.size(), bone("root"));
        EXPECT_EQ(velk::test::messageOf<velk::Exception>([&] {
                      Model model;
                      model.load(ml::parseModelData(text, "models/typo.g3dj"));
                  }),
                  c.message);
    }
}

// 65536 vertices is the most 16-bit indices can reach; the stored -1, read as 65535, names the
// last vertex. A mesh without indices has no such bound: 70000 vertices load, and its part spans
// all of them.
TEST_F(ModelLoad, LargestMeshesThatStillWork) {
    ml::ModelData data = basicData();
    data.meshes[0].vertices.assign(65536 * 3, 0.0f);
    data.meshes[0].parts[0].indices = {-1, 0, 1}; // 65535 is the last vertex
    data.meshes.push_back(mesh("plain", 70000, {meshPart("all", {})}));
    Model model;
    model.load(data);
    EXPECT_EQ(model.meshes[1]->getNumVertices(), 70000);
    EXPECT_EQ(model.meshParts[1]->size, 70000);
}

// Loads files from the source tree. The rigid child rests at x = 0.5, and the second mesh part
// starts after 3 indices.
TEST_F(ModelLoad, TestModelFilesLoadInTheirRestPose) {
    Model rigid;
    rigid.load(ml::loadModelData(VELK_SOURCE_DIR "/tests/gfx/data/scene/rigid.g3dj"));
    ASSERT_EQ(rigid.nodes.size(), 1u);
    EXPECT_EQ(rigid.nodes[0]->children()[0]->globalTransform, Mat4::translation(0.5f, 0, 0));
    EXPECT_EQ(rigid.meshParts[1]->offset, 3);

    Model skinned;
    skinned.load(ml::loadModelData(VELK_SOURCE_DIR "/tests/gfx/data/scene/skinned.g3dj"));
    const auto& map = *skinned.nodes[0]->parts[0]->invBoneBindTransforms;
    ASSERT_EQ(map.size, 2);
    // Because the files bind at rest, each global transform times its stored inverse is compared
    // exactly, not within a tolerance.
    for (int i = 0; i < 2; ++i) // bind pose = rest pose: every bone starts as the identity
        EXPECT_EQ(map.keys[static_cast<std::size_t>(i)].get()->globalTransform *
                      map.values[static_cast<std::size_t>(i)],
                  Mat4::identity());
    ASSERT_EQ(skinned.animations.size(), 1u);
    EXPECT_EQ(skinned.animations[0]->duration, 1.0f);
}

} // namespace
