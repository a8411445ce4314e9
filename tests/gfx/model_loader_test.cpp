/*
 * Checks the .g3dj model loader from outside: what it reads from a hand-made golden file, the
 * exact file, place and reason of each failure, and the log lines it writes. Edits of the golden
 * text are applied as string replacements that must match exactly once, so each failure case stays
 * tied to one spot in the file. The same texts are then read with the thread's kept parser, with a
 * parser made for the text alone, and spread over several threads, and every path must give the
 * same records, the same failure and the same log lines. File-level cases such as byte order
 * marks, files of other formats, huge sparse files and deep nesting, and a few record defaults,
 * close the file.
 */
#include "velk/gfx/model_loader.h"

#include "velk/gfx/animation.h"
#include "velk/platform/file.h"
#include "velk/platform/json.h"
#include "velk_internal/gfx/model_loader_spread.h"

#include "support/capture_logger.h"
#include "support/message_of.h"
#include "support/model_data_text.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using velk::test::kNothingRaised;
using velk::test::messageOf;
using namespace velk::gfx::modelloader;
using velk::gfx::buffers::VertexAttribute;
using velk::math::Mat4;
using velk::math::Quat;
using velk::math::Vec2;
using velk::math::Vec3;
using velk::platform::JsonDocument;
using velk::platform::JsonParser;
using velk::platform::LogLevel;
using velk::test::ScopedCaptureLogger;

// Adjacent string literals join at compile time, so the golden file is found through
// VELK_SOURCE_DIR rather than through the working directory the tests run in.
const std::string kGoldenPath = VELK_SOURCE_DIR "/tests/gfx/data/golden.g3dj";
// The directory the golden textures are expected to resolve into: a texture's "filename" is joined
// to the model file's own directory, as the Materials test shows.
const std::string kGoldenDir = VELK_SOURCE_DIR "/tests/gfx/data";

// Reads the golden file again on each call, so every mutation test edits its own copy and no test
// sees another's changes.
std::string goldenText() { return velk::platform::readUtf8File(kGoldenPath); }

// Builds the expected bind-pose matrix of a bone from its translation, rotation and scale,
// starting from identity so that no entry is left over from an earlier value.
Mat4 trs(Vec3 t, Quat r, Vec3 s) {
    Mat4 m = Mat4::identity();
    m.setTranslationRotationScale(t.x, t.y, t.z, r.x, r.y, r.z, r.w, s.x, s.y, s.z);
    return m;
}

// ---------------------------------------------------------------------------------------------
// The golden file, record by record
// ---------------------------------------------------------------------------------------------

class GoldenModel : public testing::Test {
protected:
    // The golden file is loaded once for the whole suite; the capture logger lives only for this
    // load, so records_ holds exactly the lines the load wrote and nothing from later tests.
    static void SetUpTestSuite() {
        ScopedCaptureLogger capture;
        // Held on the heap through static pointers so the model and its log records outlive this
        // function and are shared by every test of the fixture until TearDownTestSuite deletes
        // them.
        model_ = new ModelData(loadModelData(kGoldenPath));
        records_ = new std::vector<velk::test::CapturedRecord>(capture.records());
    }
    // Frees both objects made in SetUpTestSuite; the pointers are not reset, which is harmless
    // because no test of the fixture runs after this.
    static void TearDownTestSuite() {
        delete model_;
        delete records_;
    }
    // Dereferences model_ without a check, so it is only valid inside the fixture's tests, after
    // SetUpTestSuite has run.
    static const ModelData& model() { return *model_; }

    // The model loaded once from the golden file; null before the suite starts.
    static ModelData* model_;
    // Copies of the records captured while the golden file loaded, in the order they were written.
    static std::vector<velk::test::CapturedRecord>* records_;
};

// Static members need one definition outside the class; both stay null until SetUpTestSuite sets
// them.
ModelData* GoldenModel::model_ = nullptr;
std::vector<velk::test::CapturedRecord>* GoldenModel::records_ = nullptr;

// Meshes keep the file's order, and each mesh's attributes, vertices and parts are read as the
// file gives them.
TEST_F(GoldenModel, Meshes) {
    ASSERT_EQ(model().id, "golden");
    ASSERT_EQ(model().meshes.size(), 2u);

    const ModelMesh& skin = model().meshes[0];
    EXPECT_EQ(skin.id, "skin");
    // The layout follows the order of the attribute names in the file; a different order in the
    // file would give a different vector here.
    const std::vector<VertexAttribute> skinLayout{
        VertexAttribute::position(), VertexAttribute::normal(), VertexAttribute::texCoords(0),
        VertexAttribute::boneWeight(0), VertexAttribute::boneWeight(1)};
    EXPECT_EQ(skin.attributes, skinLayout);
    // The vertex numbers are stored flat, in file order, with no split per vertex; any change in
    // the golden file's "vertices" must be made here too.
    const std::vector<float> skinVertices{0.0f, 1.0f, 2.0f, 0.0f,  0.0f,   1.0f,   0.25f, 0.75f, 0.0f,
                                          1.0f, 1.0f, 0.0f, -0.0f, 0.001f, 100.0f, 0.0f,  1.0f,  0.0f,
                                          0.5f, 0.5f, 1.0f, 0.5f,  2.0f,   0.5f,   3.5f,  -4.5f, 5.0f,
                                          1.0f, 0.0f, 0.0f, 1.0f,  0.0f,   0.0f,   0.25f, 1.0f,  0.75f};
    EXPECT_EQ(skin.vertices, skinVertices);
    // EXPECT_EQ on floats treats -0.0 and 0.0 as equal, so only signbit shows that the file's
    // negative zero kept its sign.
    EXPECT_TRUE(std::signbit(skin.vertices[12]));
    ASSERT_EQ(skin.parts.size(), 2u);
    EXPECT_EQ(skin.parts[0].id, "skin_tris");
    EXPECT_EQ(skin.parts[0].primitiveType, GL_TRIANGLES);
    EXPECT_EQ(skin.parts[0].indices, (std::vector<int16_t>{0, 1, 2}));
    EXPECT_EQ(skin.parts[1].id, "skin_lines");
    EXPECT_EQ(skin.parts[1].primitiveType, GL_LINES);
    // Indices are kept as int16_t, so values above 32767 wrap: 65535 - 65536 = -1 and 40000 -
    // 65536 = -25536, while the real range accepted is 0 to 65535.
    EXPECT_EQ(skin.parts[1].indices, (std::vector<int16_t>{0, -1, -25536})); // 65535 and 40000

    const ModelMesh& flat = model().meshes[1];
    // A mesh with no "id" in the file gets an empty id rather than failing the load.
    EXPECT_EQ(flat.id, "");
    const std::vector<VertexAttribute> flatLayout{
        VertexAttribute::position(),  VertexAttribute::colorUnpacked(), VertexAttribute::colorPacked(),
        VertexAttribute::tangent(),   VertexAttribute::binormal(),      VertexAttribute::texCoords(0),
        VertexAttribute::texCoords(1)};
    EXPECT_EQ(flat.attributes, flatLayout);
    // Only the count and two sample values are checked for this mesh, so a change of its layout
    // shows up through the size first.
    EXPECT_EQ(flat.vertices.size(), 18u);
    EXPECT_EQ(flat.vertices[4], 0.2f);
    EXPECT_EQ(flat.vertices[7], -1.0f);
    ASSERT_EQ(flat.parts.size(), 3u);
    EXPECT_EQ(flat.parts[0].primitiveType, GL_POINTS);
    EXPECT_EQ(flat.parts[1].primitiveType, GL_LINE_STRIP);
    // A part with an empty "indices" array is kept with no indices; it is not dropped.
    EXPECT_TRUE(flat.parts[1].indices.empty());
    EXPECT_EQ(flat.parts[2].id, "flat_tristrip");
    EXPECT_EQ(flat.parts[2].primitiveType, GL_TRIANGLE_STRIP);
    EXPECT_EQ(flat.parts[2].indices, (std::vector<int16_t>{0, 0, 0}));
}

// Materials are read in file order with their textures, colours, opacity and shininess.
TEST_F(GoldenModel, Materials) {
    ASSERT_EQ(model().materials.size(), 3u);
    const ModelMaterial& body = model().materials[0];
    EXPECT_EQ(body.id, "body");
    ASSERT_EQ(body.textures.size(), 2u);
    EXPECT_EQ(body.textures[0].id, "body_diffuse");
    // A texture's file name is joined to the directory of the model file, not to the working
    // directory.
    EXPECT_EQ(body.textures[0].fileName, kGoldenDir + "/body.png");
    EXPECT_EQ(body.textures[0].uvTranslation, Vec2(0.0f, 0.0f));
    EXPECT_EQ(body.textures[0].uvScaling, Vec2(1.0f, 1.0f));
    // The code 2 is the one parseTextureUsage gives for "DIFFUSE" in the NameTables test below.
    EXPECT_EQ(body.textures[0].usage, 2);
    EXPECT_EQ(body.textures[1].id, "body_bump");
    // A file name with a subdirectory keeps it under the model's directory.
    EXPECT_EQ(body.textures[1].fileName, kGoldenDir + "/sub/bump.png");
    EXPECT_EQ(body.textures[1].usage, 0); // "diffuse" in lower case is not a known usage
    // Colours of three numbers (integer literals read as numbers; a fourth is not read), opacity and
    // shininess as the file gives them.
    EXPECT_EQ(body.diffuse, (ModelColor{1.0f, 0.5f, 0.25f}));
    EXPECT_EQ(body.ambient, (ModelColor{0.125f, 0.25f, 0.5f}));
    EXPECT_EQ(body.emissive, (ModelColor{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(body.specular, (ModelColor{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(body.reflection, (ModelColor{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(body.opacity, 0.75f);
    EXPECT_EQ(body.shininess, 8.0f);
    EXPECT_EQ(body.type, ModelMaterial::MaterialType::none); // nothing sets it

    const ModelMaterial& bare = model().materials[1];
    EXPECT_EQ(bare.id, "bare");
    EXPECT_TRUE(bare.textures.empty());
    // A material without colours keeps the defaults: no colours, opaque, no shininess.
    EXPECT_FALSE(bare.diffuse || bare.ambient || bare.emissive || bare.specular || bare.reflection);
    EXPECT_EQ(bare.opacity, 1.0f);
    // NaN marks shininess as not given; isnan is needed because NaN never compares equal, even to
    // itself.
    EXPECT_TRUE(std::isnan(bare.shininess));
    EXPECT_EQ(model().materials[2].id, "empty");
    EXPECT_TRUE(model().materials[2].textures.empty());
}

// Nodes keep the file's tree: the root's children and grandchildren, the root's parts with their
// bone maps, and a second top-level node.
TEST_F(GoldenModel, Nodes) {
    ASSERT_EQ(model().nodes.size(), 2u);
    const ModelNode& root = model().nodes[0];
    EXPECT_EQ(root.id, "root");
    EXPECT_EQ(root.translation, Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(root.rotation, Quat(0.0f, 0.0f, 1.0f, 1.0f)); // not normalised
    EXPECT_EQ(root.scale, Vec3(2.0f, 2.0f, 2.0f));
    EXPECT_EQ(root.meshId, "skin");

    ASSERT_EQ(root.parts.size(), 2u);
    const ModelNodePart& skinned = root.parts[0];
    EXPECT_EQ(skinned.meshPartId, "skin_tris");
    EXPECT_EQ(skinned.materialId, "body");
    // ASSERT rather than EXPECT, because the lines below dereference bones and must not run when
    // it is null.
    ASSERT_NE(skinned.bones, nullptr);
    // "hip" listed twice: its first position, the matrix of its last occurrence; capacity = bone count.
    EXPECT_EQ(skinned.bones->size, 2);
    // Three bone entries in the file but two distinct names: the map is sized to the number of
    // entries read, not to the number of keys kept.
    EXPECT_EQ(skinned.bones->capacity(), 3);
    EXPECT_EQ(skinned.bones->keys[0], "hip");
    EXPECT_EQ(skinned.bones->keys[1], "leg");
    // The matrix of "hip" is built from its last listed translation and scale; the earlier entry's
    // values are overwritten while its slot stays first.
    EXPECT_EQ(skinned.bones->values[0].m, trs({0, 0, 5}, Quat::identity(), {3, 3, 3}).m);
    EXPECT_EQ(skinned.bones->values[1].m, Mat4::translation(0.0f, 2.0f, 0.0f).m);
    EXPECT_EQ(root.parts[1].meshPartId, "flat_points");
    EXPECT_EQ(root.parts[1].materialId, "bare");
    // A part without a "bones" key has no map at all, unlike the empty array below that gives an
    // empty map.
    EXPECT_EQ(root.parts[1].bones, nullptr);

    ASSERT_EQ(root.children.size(), 2u);
    const ModelNode& hip = root.children[0];
    EXPECT_EQ(hip.id, "hip");
    EXPECT_EQ(hip.translation, Vec3(0.5f, 0.25f, 0.125f)); // the fourth number is not read
    EXPECT_EQ(hip.rotation, Quat::identity());
    EXPECT_EQ(hip.scale, Vec3(1.0f, 1.0f, 1.0f));
    ASSERT_EQ(hip.children.size(), 1u);
    // The chain root → hip → leg shows children are read recursively with the same rules as
    // top-level nodes.
    const ModelNode& leg = hip.children[0];
    EXPECT_EQ(leg.id, "leg");
    // A node without transform keys gets zero translation, identity rotation and unit scale.
    EXPECT_EQ(leg.translation, Vec3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(leg.rotation, Quat(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(leg.scale, Vec3(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(leg.meshId, "");
    EXPECT_TRUE(leg.parts.empty());
    EXPECT_TRUE(leg.children.empty());

    const ModelNode& prop = root.children[1];
    ASSERT_EQ(prop.parts.size(), 1u);
    ASSERT_NE(prop.parts[0].bones, nullptr); // an empty "bones" array: an empty map, not null
    EXPECT_EQ(prop.parts[0].bones->size, 0);
    EXPECT_EQ(prop.parts[0].bones->capacity(), 0);

    EXPECT_EQ(model().nodes[1].id, "lone");
}

// Animations keep file order; each node animation holds separate translation, rotation and scale
// tracks built from the file's keyframes.
TEST_F(GoldenModel, Animations) {
    ASSERT_EQ(model().animations.size(), 2u);
    const ModelAnimation& run = model().animations[0];
    EXPECT_EQ(run.id, "run");
    ASSERT_EQ(run.nodeAnimations.size(), 3u);
    const ModelNodeAnimation& hip = run.nodeAnimations[0];
    EXPECT_EQ(hip.nodeId, "hip");
    ASSERT_EQ(hip.translation.size(), 3u);
    ASSERT_EQ(hip.rotation.size(), 3u);
    ASSERT_EQ(hip.scaling.size(), 3u);
    // Keytimes in the file are in milliseconds: 33.0 becomes 33.0 / 1000.0 = 0.033 seconds and
    // 1500.0 becomes 1.5. The division is done in double and then cast, and the loaded keytime
    // must equal that float exactly.
    const float keytimes[] = {0.0f, static_cast<float>(33.0 / 1000.0), 1.5f};
    for (std::size_t k = 0; k < 3; ++k) {
        // Streaming k into the assertion names the failing keyframe index in the test output.
        EXPECT_EQ(hip.translation[k].keytime, keytimes[k]) << k;
        EXPECT_EQ(hip.rotation[k].keytime, keytimes[k]) << k;
        EXPECT_EQ(hip.scaling[k].keytime, keytimes[k]) << k;
    }
    EXPECT_EQ(hip.translation[1].value, Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(hip.rotation[1].value, Quat(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_EQ(hip.scaling[1].value, Vec3(2.0f, 2.0f, 2.0f));
    EXPECT_EQ(hip.translation[2].value, Vec3(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(hip.rotation[2].value, Quat(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(hip.scaling[2].value, Vec3(0.5f, 0.25f, 0.125f));
    // Keyframes carrying some components: each present one joins its own track at the keytime.
    const ModelNodeAnimation& leg = run.nodeAnimations[1];
    EXPECT_EQ(leg.nodeId, "leg");
    // The leg's keyframes carry no translation, so its translation track stays empty rather than
    // being filled with defaults.
    EXPECT_TRUE(leg.translation.empty());
    ASSERT_EQ(leg.rotation.size(), 2u);
    EXPECT_EQ(leg.rotation[0].keytime, 0.0f); // integer keytimes read as numbers
    EXPECT_EQ(leg.rotation[0].value, Quat(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(leg.rotation[1].keytime, 0.25f);
    EXPECT_EQ(leg.rotation[1].value, Quat(0.0f, 1.0f, 0.0f, 0.0f));
    // Only one of the leg's keyframes carries a scale, so the scale track has one entry at that
    // keyframe's keytime of 0.5 seconds.
    ASSERT_EQ(leg.scaling.size(), 1u);
    EXPECT_EQ(leg.scaling[0].keytime, 0.5f);
    EXPECT_EQ(leg.scaling[0].value, Vec3(2.0f, 2.0f, 2.0f));

    EXPECT_EQ(run.nodeAnimations[2].nodeId, "missing_node"); // ids are not resolved here
    EXPECT_TRUE(run.nodeAnimations[2].translation.empty());

    EXPECT_EQ(model().animations[1].id, "still");
    // An animation with an empty "bones" array loads with no node animations.
    EXPECT_TRUE(model().animations[1].nodeAnimations.empty());
}

// The suite's load must write exactly two info lines: the material count, then the note that a
// material has no texture.
TEST_F(GoldenModel, LogLines) {
    ASSERT_EQ(records_->size(), 2u);
    // The first record is the material count line, written before the per-material notes.
    const auto& count = (*records_)[0];
    EXPECT_EQ(count.level, LogLevel::info);
    EXPECT_EQ(count.function, "velk.gfx.modelloader.parseMaterials");
    EXPECT_EQ(count.message, "Model golden has 3 materials !!");
    const auto& noTexture = (*records_)[1];
    EXPECT_EQ(noTexture.level, LogLevel::info); // an untextured material is a normal one
    EXPECT_EQ(noTexture.function, "velk.gfx.modelloader.parseMaterials");
    EXPECT_EQ(noTexture.message, "Model golden has no texture !!"); // the model's id, not the material's
}

// An unknown attribute name writes an error line and then fails the whole load with the place of
// the name.
TEST(ModelLoaderLog, UnsupportedAttributeIsLoggedThenFailsTheLoad) {
    std::string text = goldenText();
    const std::string from = R"(["POSITION", "NORMAL", "TEXCOORD0")";
    // The golden text must contain this exact attribute list; inserting "FOO" after "POSITION"
    // puts the unknown name at index 1 of meshes[0].attributes.
    text.replace(text.find(from), from.size(), R"(["POSITION", "FOO", "NORMAL", "TEXCOORD0")");
    ScopedCaptureLogger capture;
    // The raised message reads file, then JSON place, then reason, joined with ": ".
    EXPECT_EQ(messageOf<velk::Exception>([&] { parseModelData(text, kGoldenPath); }),
              kGoldenPath + ": meshes[0].attributes[1]: Unsupported attribute: FOO");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u); // meshes are read before materials: nothing follows
    EXPECT_EQ(records[0].level, LogLevel::error);
    // The logged message carries the reason alone; the file and place are only in the raised
    // error.
    EXPECT_EQ(records[0].function, "velk.gfx.modelloader.parseAttributes");
    EXPECT_EQ(records[0].message, "Unsupported attribute: FOO");
}

// With the capture set to fatal, the info lines of a normal load are refused and nothing is
// recorded, while the load itself still reads all three materials.
TEST(ModelLoaderLog, RefusedLevelsWriteNothing) {
    ScopedCaptureLogger capture(LogLevel::fatal);
    EXPECT_EQ(parseModelData(goldenText(), kGoldenPath).materials.size(), 3u);
    EXPECT_TRUE(capture.records().empty());
}

// ---------------------------------------------------------------------------------------------
// Mutations of the golden file, each with its exact failure
// ---------------------------------------------------------------------------------------------

struct Mutation {
    // The case's label, used in SCOPED_TRACE and in the messages of mutate's own checks.
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits; // each `from` must occur exactly once
    std::string place;                                      // where the failure is, as a JSON path
    std::string reason;                                     // the reader's own text
};

// Applies the edits in order to a copy of the text, so a later edit sees the result of earlier
// ones. A `from` that is missing or occurs twice records a test failure; a missing one leaves the
// text unchanged so the remaining edits still run.
std::string mutate(std::string text, const Mutation& mutation) {
    for (const auto& [from, to] : mutation.edits) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << mutation.name << ": " << from;
        // Searching again from one past the first match finds any second occurrence, which would
        // make the edit's place ambiguous.
        EXPECT_EQ(text.find(from, at + 1), std::string::npos) << mutation.name << ": " << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

/// The failure of `body` as (file, place, reason); ("", "", kNothingRaised) when it loads.
std::tuple<std::string, std::string, std::string> partsOf(const std::function<void()>& body) {
    // errorOf gives an empty optional when body raises nothing, and this function turns that into
    // the ("", "", kNothingRaised) tuple.
    const std::optional<ModelFileError> error = velk::test::errorOf<ModelFileError>(body);
    if (!error) return {"", "", kNothingRaised};
    // Splitting the error into file, place and reason lets a mismatch show which part differs
    // instead of one long message.
    return {error->file(), error->place(), error->reason()};
}

/// The failure of reading `text` with a parser made for it alone, as (file, place, reason); ("", "",
/// kNothingRaised) when it loads.
std::tuple<std::string, std::string, std::string> freshFailureOf(const std::string& text,
                                                                 const std::string& path) {
    // Uses a JsonDocument made for this text alone, after checkUtf8, instead of the thread's kept
    // parser that parseModelData(text, path) uses.
    try {
        parseModelData(JsonDocument::parse(velk::platform::checkUtf8(text, path)), path);
    } catch (const ModelFileError& e) {
        return {e.file(), e.place(), e.reason()};
    } catch (const velk::Exception& e) { // the text itself: no place, the file not yet named
        // The path is filled in here so a text-level failure compares with the same tuple shape as
        // partsOf gives; the "truncated text" case expects (kGoldenPath, "", its parse message).
        return {path, "", e.what()};
    }
    return {"", "", kNothingRaised};
}

/// The golden file's mutations, each with its exact failure.
const std::vector<Mutation>& mutations() {
    // A function-local static is built once, on the first call, and the same table is used by both
    // mutation tests. Places are JSON paths with zero-based indices:
    // "animations[0].bones[0].keyframes[2].keytime" is the third keyframe of the first node
    // animation, whose keytime 1500.0 the first edit removes.
    static const std::vector<Mutation> table = {
        {"no materials",
         {{R"("materials": [)", R"("materialz": [)"}},
         "materials",
         "Key not found: materials"},
        {"no version", {{R"("version": [0, 1, 99],)", ""}}, "version", "Key not found: version"},
        {"keyframe without keytime",
         {{R"("keytime": 1500.0, )", ""}},
         "animations[0].bones[0].keyframes[2].keytime",
         "Key not found: keytime"},
        {"bone without translation",
         {{R"({"node": "leg", "translation": [0.0, 2.0, 0.0], )", R"({"node": "leg", )"}},
         "nodes[0].parts[0].bones[1].translation",
         "Key not found: translation"},
        {"string keytime",
         {{R"("keytime": 33.0)", R"("keytime": "33")"}},
         "animations[0].bones[0].keyframes[1].keytime",
         "JSONValue is not a floating type"},
        {"string among vertices",
         {{"0.0, 1.0, 2.0,   0.0, 0.0, 1.0,", R"(0.0, 1.0, 2.0,   "0", 0.0, 1.0,)"}},
         "meshes[0].vertices[3]",
         "JSONValue is not a floating type"},
        {"keyframe rotation that is no array",
         {{"[0.5, 0.5, 0.5, 0.5]", "0.5"}},
         "animations[0].bones[0].keyframes[1].rotation",
         "JSONValue is not an array"},
        {"keyframe rotation element that is no number",
         {{"[0.5, 0.5, 0.5, 0.5]", "[0.5, true, 0.5, 0.5]"}},
         "animations[0].bones[0].keyframes[1].rotation[1]",
         "JSONValue is not a floating type"},
        {"short keyframe scale of a partial track",
         {{R"("scale": [2, 2, 2])", R"("scale": [2, 2])"}},
         "animations[0].bones[1].keyframes[2].scale",
         R"(Array "scale" has 2 elements, needs 3)"},
        {"floating version", {{"[0, 1, 99]", "[0.1, 1]"}}, "version[0]", "JSONValue is not an integer"},
        {"floating index",
         {{"[0, 1, 2]", "[0, 1.0, 2]"}},
         "meshes[0].parts[0].indices[1]",
         "JSONValue is not an integer"},
        {"unsigned 64-bit index",
         {{"[0, 1, 2]", "[0, 9223372036854775808, 2]"}},
         "meshes[0].parts[0].indices[1]",
         "JSONValue is not an integer"},
        {"triangle fan",
         {{R"("TRIANGLES")", R"("TRIANGLE_FAN")"}},
         "meshes[0].parts[0].type",
         "Not supported type"},
        {"lower-case triangles",
         {{R"("TRIANGLES")", R"("triangles")"}},
         "meshes[0].parts[0].type",
         "Not supported type"},
        {"string id",
         {{R"({"id": "bare"})", R"({"id": 7})"}},
         "materials[1].id",
         "JSONValue is not a string"},
        {"null id",
         {{R"({"id": "bare"})", R"({"id": null})"}},
         "materials[1].id",
         "JSONValue is not a string"},
        {"null textures",
         {{R"("textures": [])", R"("textures": null)"}},
         "materials[2].textures",
         "JSONValue is not an array"},
        {"texture without filename",
         {{R"("filename": "sub/bump.png", )", ""}},
         "materials[0].textures[1].filename",
         "Key not found: filename"},
        {"short diffuse colour",
         {{"[1, 0.5, 0.25]", "[1, 0.5]"}},
         "materials[0].diffuse",
         R"(Array "diffuse" has 2 elements, needs 3)"},
        {"string opacity",
         {{R"("opacity": 0.75)", R"("opacity": "0.75")"}},
         "materials[0].opacity",
         "JSONValue is not a floating type"},
        {"mesh that is no object",
         {{R"("meshes": [)", R"("meshes": [1, )"}},
         "meshes[0]",
         "JSONValue is not an object"},
        {"null children",
         {{R"("children": [{"id": "leg"}])", R"("children": null)"}},
         "nodes[0].children[0].children",
         "JSONValue is not an array"},
        {"child without id",
         {{R"([{"id": "leg"}])", R"([{"ID": "leg"}])"}},
         "nodes[0].children[0].children[0].id",
         "Key not found: id"},
        // All three arrays of a mesh are looked up before any is read.
        {"bad attribute and no parts",
         {{R"("COLORPACKED")", R"("SPARKLE")"},
          {R"("parts": [
        {"id": "flat_points")",
           R"("partz": [
        {"id": "flat_points")"}},
         "meshes[1].parts",
         "Key not found: parts"},
        {"unsupported attribute",
         {{R"("TANGENT")", R"("FOO")"}},
         "meshes[1].attributes[3]",
         "Unsupported attribute: FOO"},
        {"index above 65535",
         {{"[0, 65535, 40000]", "[0, 65536, 40000]"}},
         "meshes[0].parts[1].indices[1]",
         R"(Index 65536 of mesh part "skin_lines" is outside 0 to 65535)"},
        {"negative index",
         {{"[0, 65535, 40000]", "[0, -1, 40000]"}},
         "meshes[0].parts[1].indices[1]",
         R"(Index -1 of mesh part "skin_lines" is outside 0 to 65535)"},
        {"version of one element",
         {{"[0, 1, 99]", "[0]"}},
         "version",
         R"(Array "version" has 1 element, needs 2)"},
        {"empty version", {{"[0, 1, 99]", "[]"}}, "version", R"(Array "version" has 0 elements, needs 2)"},
        {"short node translation",
         {{"[0.5, 0.25, 0.125, 99.0]", "[0.5, 0.25]"}},
         "nodes[0].children[0].translation",
         R"(Array "translation" has 2 elements, needs 3)"},
        {"short node rotation",
         {{"[0.0, 0.0, 1.0, 1.0]", "[0.0, 0.0, 1.0]"}},
         "nodes[0].rotation",
         R"(Array "rotation" has 3 elements, needs 4)"},
        {"short bone scale",
         {{"[3.0, 3.0, 3.0]", "[3.0, 3.0]"}},
         "nodes[0].parts[0].bones[2].scale",
         R"(Array "scale" has 2 elements, needs 3)"},
        {"short keyframe rotation",
         {{"[0.5, 0.5, 0.5, 0.5]", "[]"}},
         "animations[0].bones[0].keyframes[1].rotation",
         R"(Array "rotation" has 0 elements, needs 4)"},
        {"truncated text",
         {{"    {\"id\": \"still\", \"bones\": []}\n  ]\n}", "    {\"id\": \"still\""}},
         "",
         "line 99, column 1: JSON parse error: the text ends inside an object"},
    };
    // Returned by reference; EachMutationFailsAsOnOneThread copies it before appending its own
    // cases.
    return table;
}

// Each mutation is checked three ways: the split error parts, the full message text and a load
// with a parser made for the text alone.
TEST(ModelLoaderMutations, EachFailsNamingFilePlaceAndReason) {
    const std::string golden = goldenText();
    for (const Mutation& mutation : mutations()) {
        SCOPED_TRACE(mutation.name);
        const std::string text = mutate(golden, mutation);
        // partsOf runs the load through the thread's kept parser, which the earlier loop rounds
        // have already used on other failing texts.
        EXPECT_EQ(partsOf([&] { parseModelData(text, kGoldenPath); }),
                  std::make_tuple(kGoldenPath, mutation.place, mutation.reason));
        // The message reads file, place, reason.
        const std::string message = messageOf<velk::Exception>([&] { parseModelData(text, kGoldenPath); });
        EXPECT_EQ(message, kGoldenPath + ": " + (mutation.place.empty() ? "" : mutation.place + ": ") +
                               mutation.reason);
        // A parser made for this text alone fails the same way: the thread's kept parser carries
        // nothing over from the texts read before.
        EXPECT_EQ(freshFailureOf(text, kGoldenPath),
                  std::make_tuple(kGoldenPath, mutation.place, mutation.reason));
    }
    // The golden text wrapped in an array is valid JSON whose root is not an object; the failure
    // has no place, only the path and reason.
    EXPECT_EQ(messageOf<velk::Exception>([&] { parseModelData("[" + golden + "]", kGoldenPath); }),
              kGoldenPath + ": JSONValue is not an object");
    // The unedited golden text must load after all the failing texts, so the kept parser is still
    // usable after every failure above.
    EXPECT_EQ(messageOf<velk::Exception>([&] { parseModelData(golden, kGoldenPath); }), kNothingRaised);
}

// Variations that real exporters write must load: a keyframe without scale, and integer literals
// where floats are read.
TEST(ModelLoaderMutations, WhatRealFilesWriteLoads) {
    const std::string golden = goldenText();
    // A keyframe without scale: the scale track simply has one keyframe less.
    const ModelData noScale = parseModelData(
        mutate(golden, {"keyframe without scale", {{R"(, "scale": [0.5, 0.25, 0.125]})", "}"}}, "", ""}),
        kGoldenPath);
    // The removed scale was the third keyframe's (0.5, 0.25, 0.125), so the track keeps keyframes
    // 0 and 1, and the second one still has keytime 0.033.
    const ModelNodeAnimation& hip = noScale.animations[0].nodeAnimations[0];
    EXPECT_EQ(hip.translation.size(), 3u);
    EXPECT_EQ(hip.rotation.size(), 3u);
    ASSERT_EQ(hip.scaling.size(), 2u);
    EXPECT_EQ(hip.scaling[1].keytime, static_cast<float>(33.0 / 1000.0));

    // Integer literals where floats are read: vertices, keytimes, node vectors, bind poses.
    const ModelData integers = parseModelData(
        mutate(golden, {"integers",
                        {{"0.0, 1.0, 2.0,   0.0, 0.0, 1.0,", "0, 1, 2,   0.0, 0.0, 1.0,"},
                         {R"("keytime": 33.0)", R"("keytime": 33)"},
                         {"\"translation\": [1.0, 2.0, 3.0],\n", "\"translation\": [1, 2, 3],\n"},
                         {"[0.0, 0.0, 5.0]", "[0, 0, 5]"}},
                        "",
                        ""}),
        kGoldenPath);
    // Integer vertex literals 1 and 2 read as the floats 1.0 and 2.0 rather than failing as "not a
    // floating type".
    EXPECT_EQ(integers.meshes[0].vertices[1], 1.0f);
    EXPECT_EQ(integers.meshes[0].vertices[2], 2.0f);
    // The integer keytime 33 is scaled like 33.0, to 0.033 seconds.
    EXPECT_EQ(integers.animations[0].nodeAnimations[0].rotation[1].keytime,
              static_cast<float>(33.0 / 1000.0));
    EXPECT_EQ(integers.nodes[0].translation, Vec3(1.0f, 2.0f, 3.0f));
    // Integer literals in a bone's translation give the same matrix as the float form in the
    // golden file.
    EXPECT_EQ(integers.nodes[0].parts[0].bones->values[0].m, trs({0, 0, 5}, Quat::identity(), {3, 3, 3}).m);
}

// ---------------------------------------------------------------------------------------------
// The thread's kept parser: the records of a parser made for each text alone, whatever came before
// ---------------------------------------------------------------------------------------------

TEST(ModelLoaderKeptParser, GivesTheRecordsOfAFreshParser) {
    // Larger and smaller files in turn, so the kept parser is reused both after growing and with room
    // to spare, and after failed texts that stopped it half way.
    const std::string source = VELK_SOURCE_DIR;
    // Files of different sizes in turn, so the kept parser is reused both after it has grown and
    // with room to spare.
    const std::vector<std::string> paths = {
        source + "/tests/gfx/data/golden.g3dj",
        source + "/data/knight.g3dj",
        source + "/tests/gfx/data/exported/partial_tracks.g3dj",
        source + "/tests/gfx/data/scene/skinned.g3dj",
        source + "/data/character_male_0.g3dj",
        source + "/tests/gfx/data/exported/materials.g3dj",
        source + "/tests/gfx/data/scene/rigid.g3dj",
        source + "/tests/gfx/data/exported/tiled_floor.g3dj",
    };
    const std::string golden = goldenText();
    // Three failing texts taken in turn, i % 3, each stopping the parser at a different point:
    // mid-text, at a wrong value type and at the nesting limit.
    const std::string failing[] = {
        golden.substr(0, golden.size() / 2), // a truncated text
        mutate(golden, {"string keytime", {{R"("keytime": 33.0)", R"("keytime": "33")"}}, "", ""}),
        std::string(100000, '['), // too deep
    };
    ScopedCaptureLogger quiet; // the loads' log lines are checked elsewhere
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            const std::string text = velk::platform::readUtf8File(paths[i]);
            // The reference rendering, from a document parsed for this text alone, which the
            // kept-parser loads must match.
            const std::string fresh =
                velk::test::ModelDataText::of(parseModelData(JsonDocument::parse(text), paths[i]));
            // loadModelData reads from disk and parseModelData(text, path) takes the text, and
            // both go through the thread's kept parser.
            EXPECT_EQ(velk::test::ModelDataText::of(loadModelData(paths[i])), fresh);
            EXPECT_EQ(velk::test::ModelDataText::of(parseModelData(text, paths[i])), fresh);
            const std::string& bad = failing[i % std::size(failing)];
            // A failing text after each good one, so the next file is read by a kept parser that
            // stopped half way through its last text.
            EXPECT_NE(messageOf<velk::Exception>([&] { parseModelData(bad, kGoldenPath); }), kNothingRaised);
        }
        releaseParser(); // the second round starts with a new kept parser
    }
}

// ---------------------------------------------------------------------------------------------
// Loads spread over threads: the records, failure and log lines of a load on one thread
// ---------------------------------------------------------------------------------------------

/// Spread from the first keyframe on, so that the small test files take the spread path too.
constexpr SpreadSizes kSpreadAlways{.keyframes = 0, .numbers = 0};
// One thread, then two and eight, all compared with the plain one-thread result.
constexpr std::size_t kThreadCounts[] = {1, 2, 8};

/// The log lines of `records` as "<level> <function>: <message>".
std::vector<std::string> logLinesOf(const std::vector<velk::test::CapturedRecord>& records) {
    // Joins level, function and message into one string per record, so two runs' log lines compare
    // as whole vectors.
    std::vector<std::string> lines;
    for (const auto& record : records)
        lines.push_back(std::to_string(static_cast<int>(record.level)) + " " + record.function + ": " +
                        record.message);
    return lines;
}

/// A model with one mesh of `bones` x `keyframes` vertices (positions) in two parts, and one animation
/// of `bones` node animations of `keyframes` keyframes each, every value different; node animation b
/// carries translation, rotation and scale keys in turns (b % 3 = 0: all three; 1: rotation alone; 2:
/// translation and scale, the scale from the second keyframe on).
std::string manyKeyframes(std::size_t bones, std::size_t keyframes) {
    // Every vertex has three numbers, so manyKeyframes(40, 50) gives 2000 vertices, 6000 vertex
    // numbers and 40 × 50 = 2000 keyframes.
    const std::size_t vertices = bones * keyframes;
    std::string text = R"({"version": [0, 1], "id": "many", "meshes": [{"attributes": ["POSITION"], "vertices": [)";
    for (std::size_t v = 0; v < vertices; ++v)
        text += (v == 0 ? "" : ", ") + std::to_string(v) + ".5, -" + std::to_string(v) + ".25, 1e-3";
    text += R"(], "parts": [{"id": "front", "type": "TRIANGLES", "indices": [)";
    // The % vertices keeps each index inside the mesh and % 65536 inside the accepted index range;
    // for the sizes used here, 2000 and 24000 vertices, the second modulo changes nothing.
    for (std::size_t i = 0; i < vertices; ++i) text += (i == 0 ? "" : ", ") + std::to_string((i * 7) % vertices % 65536);
    text += R"(]}, {"id": "back", "type": "POINTS", "indices": [)";
    // The second part lists the vertices in order, so the two parts differ for every mesh of more
    // than one vertex.
    for (std::size_t i = 0; i < vertices; ++i) text += (i == 0 ? "" : ", ") + std::to_string(i % 65536);
    text += R"(]}]}], "materials": [], "animations": [{"id": "take", "bones": [)";
    for (std::size_t b = 0; b < bones; ++b) {
        text += (b == 0 ? "\n" : ",\n") + std::string(R"({"boneId": "node)") + std::to_string(b) +
                R"(", "keyframes": [)";
        for (std::size_t k = 0; k < keyframes; ++k) {
            // The value text is "bone.keyframe", for example bone 7, keyframe 100 gives "7.100",
            // which is how the two-failure edit below finds one keyframe.
            const std::string v = std::to_string(b) + "." + std::to_string(k);
            // Keytimes are k × 33 plus ".5": keyframe 100 has keytime 3300.5.
            text += (k == 0 ? "" : ", ") + std::string(R"({"keytime": )") + std::to_string(k * 33) + ".5";
            if (b % 3 != 1) text += R"(, "translation": [)" + v + ", -" + v + ", 1.25]";
            if (b % 3 != 2) text += R"(, "rotation": [0.5, )" + v + ", 0.25, -" + v + "]";
            // Bone 2 (2 % 3 = 2) gets no scale on keyframe 0 and a scale from keyframe 1 on, so
            // its scale track is one shorter than its translation track.
            if (b % 3 == 0 || (b % 3 == 2 && k > 0)) text += R"(, "scale": [)" + v + ", 2.0, 3.0]";
            text += "}";
        }
        text += "]}";
    }
    // Closes the bones array, the animation, the animations array and the root object.
    return text + "]}]}\n";
}

// Each text is loaded once on one thread without forced spreading, and then with every thread
// count forcing the spread, and the records and log lines must match.
TEST(ModelLoaderSpread, GivesTheRecordsAndLogLinesOfOneThread) {
    const std::string source = VELK_SOURCE_DIR;
    std::vector<std::pair<std::string, std::string>> texts; // path, text
    for (const char* file : {"/tests/gfx/data/golden.g3dj", "/data/knight.g3dj",
                             "/tests/gfx/data/exported/partial_tracks.g3dj", "/tests/gfx/data/scene/skinned.g3dj",
                             "/data/character_male_0.g3dj", "/tests/gfx/data/exported/materials.g3dj"})
        texts.emplace_back(source + file, velk::platform::readUtf8File(source + file));
    // A generated text under a plain name; the name is only used in messages and ids, nothing is
    // read from disk.
    texts.emplace_back("many.g3dj", manyKeyframes(40, 50));
    for (const auto& [path, text] : texts) {
        SCOPED_TRACE(path);
        std::string alone;
        std::vector<std::string> aloneLines;
        {
            ScopedCaptureLogger capture;
            // threads = 1 with the default spread sizes gives the one-thread reference.
            alone = velk::test::ModelDataText::of(parseModelData(text, path, {.threads = 1}));
            aloneLines = logLinesOf(capture.records());
        }
        for (const std::size_t threads : kThreadCounts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            ScopedCaptureLogger capture;
            // kSpreadAlways sets both sizes to zero, so even the small golden file takes the
            // spread path.
            EXPECT_EQ(velk::test::ModelDataText::of(parseModelData(text, path, {.threads = threads}, kSpreadAlways)),
                      alone);
            EXPECT_EQ(logLinesOf(capture.records()), aloneLines);
        }
    }
}

// The golden mutations plus cases with several failures, where a spread load must still raise the
// first one in file order.
TEST(ModelLoaderSpread, EachMutationFailsAsOnOneThread) {
    std::vector<Mutation> cases = mutations();
    // Failures in several node animations, and after them: the first in file order is raised.
    const std::pair<std::string, std::string> shortScale = {R"("scale": [2, 2, 2])", R"("scale": [2, 2])"};
    const std::pair<std::string, std::string> stillWithoutBones = {R"({"id": "still", "bones": []})",
                                                                   R"({"id": "still"})"};
    // The hip's missing keytime comes before the leg's short scale in the file, so it is the one
    // raised.
    cases.push_back({"first and second node animation fail",
                     {{R"("keytime": 1500.0, )", ""}, shortScale},
                     "animations[0].bones[0].keyframes[2].keytime",
                     "Key not found: keytime"});
    // The leg's short scale in the first animation comes before the "still" animation's numeric
    // id.
    cases.push_back({"second node animation and the next animation fail",
                     {shortScale, {R"({"id": "still", "bones": []})", R"({"id": 7, "bones": []})"}},
                     "animations[0].bones[1].keyframes[2].scale",
                     R"(Array "scale" has 2 elements, needs 3)"});
    // The last node animation lacks "keyframes" and the next animation lacks "bones"; the earlier
    // one is raised.
    cases.push_back({"last node animation and the next animation fail",
                     {{R"({"boneId": "missing_node", "keyframes": []})", R"({"boneId": "missing_node"})"},
                      stillWithoutBones},
                     "animations[0].bones[2].keyframes",
                     "Key not found: keyframes"});
    cases.push_back({"node animation that is no object", {{R"({"boneId": "missing_node", "keyframes": []})", "[]"}},
                     "animations[0].bones[2]",
                     "JSONValue is not an object"});
    cases.push_back({"the next animation fails", {stillWithoutBones}, "animations[1].bones", "Key not found: bones"});
    // Failures in the first mesh's vertices or parts and the second mesh's attributes or fields: the
    // first in file order is raised, and the second mesh's unknown attribute is logged only when the
    // first mesh is sound.
    const std::pair<std::string, std::string> unknownAttribute = {R"("TANGENT")", R"("FOO")"};
    // The first mesh's float index is raised, and the second mesh's unknown attribute is never
    // reached, so no error line is logged.
    cases.push_back({"first mesh's index and second mesh's attribute fail",
                     {{"[0, 1, 2]", "[0, 1.0, 2]"}, unknownAttribute},
                     "meshes[0].parts[0].indices[1]",
                     "JSONValue is not an integer"});
    cases.push_back({"first mesh's vertex fails and second mesh has no vertices",
                     {{"0.0, 1.0, 2.0,   0.0, 0.0, 1.0,", R"(0.0, 1.0, 2.0,   "0", 0.0, 1.0,)"},
                      {"\"vertices\": [\n        1.0, 2.0, 3.0,", "\"vertisses\": [\n        1.0, 2.0, 3.0,"}},
                     "meshes[0].vertices[3]",
                     "JSONValue is not a floating type"});
    // Attributes are read before vertices within a mesh, so the unknown attribute wins over the
    // string vertex after it.
    cases.push_back({"second mesh's attribute and vertex fail",
                     {unknownAttribute, {"1.0, 2.0, 3.0,   0.1", R"("1", 2.0, 3.0,   0.1)"}},
                     "meshes[1].attributes[3]",
                     "Unsupported attribute: FOO"});
    cases.push_back({"second mesh's vertex fails",
                     {{"1.0, 2.0, 3.0,   0.1", R"("1", 2.0, 3.0,   0.1)"}},
                     "meshes[1].vertices[0]",
                     "JSONValue is not a floating type"});
    const std::string golden = goldenText();
    for (const Mutation& mutation : cases) {
        SCOPED_TRACE(mutation.name);
        const std::string text = mutate(golden, mutation);
        std::vector<std::string> aloneLines;
        {
            ScopedCaptureLogger capture;
            // The one-thread load must already give the table's place and reason; the spread runs
            // are then compared with both.
            EXPECT_EQ(partsOf([&] { parseModelData(text, kGoldenPath, {.threads = 1}); }),
                      std::make_tuple(kGoldenPath, mutation.place, mutation.reason));
            aloneLines = logLinesOf(capture.records());
        }
        for (const std::size_t threads : kThreadCounts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            ScopedCaptureLogger capture;
            EXPECT_EQ(partsOf([&] { parseModelData(text, kGoldenPath, {.threads = threads}, kSpreadAlways); }),
                      std::make_tuple(kGoldenPath, mutation.place, mutation.reason));
            // Log lines must match too, so a spread load may not log an unknown attribute that the
            // one-thread load would not reach.
            EXPECT_EQ(logLinesOf(capture.records()), aloneLines);
        }
    }
}

// manyKeyframes(60, 400) gives 60 × 400 = 24000 vertices, so 72000 vertex numbers and 24000
// keyframes, which the loader splits with its own sizes, not kSpreadAlways.
TEST(ModelLoaderSpread, LoadsFromTasksAndSeveralThreadsAtOnce) {
    // A file large enough to be read in pieces and walked on several threads with the loader's own
    // sizes (some 3 MB, 24 000 keyframes, 72 000 vertex numbers).
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("velk_model_loader_spread_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "many.g3dj").string();
    std::ofstream(path, std::ios::binary) << manyKeyframes(60, 400);
    const std::string alone = velk::test::ModelDataText::of(loadModelData(path, {.threads = 1}));
    const std::string failing = (dir / "failing.g3dj").string();
    // Two failures, the first in file order in an earlier node animation but a later keyframe.
    const std::string bad = mutate(manyKeyframes(60, 400),
                                   {"two failures",
                                    {{R"({"keytime": 3300.5, "rotation": [0.5, 7.100,)", R"({"rotation": [0.5, 7.100,)"},
                                     {R"("translation": [30.1, -30.1, 1.25])", R"("translation": [30.1, -30.1])"}},
                                    "",
                                    ""});
    std::ofstream(failing, std::ios::binary) << bad;
    const auto failureAlone = partsOf([&] { loadModelData(failing, {.threads = 1}); });
    // Confirms the expected first failure on one thread before the spread loads are compared with
    // failureAlone.
    EXPECT_EQ(std::get<1>(failureAlone), "animations[0].bones[7].keyframes[100].keytime");

    // Default options let the loader choose the spread; the result must equal the one-thread
    // rendering.
    EXPECT_EQ(velk::test::ModelDataText::of(loadModelData(path)), alone);
    // From oneTBB tasks, each load spreading its own work among the others'.
    std::vector<std::string> fromTasks(8);
    std::vector<std::tuple<std::string, std::string, std::string>> failuresFromTasks(8);
    // Eight oneTBB tasks each load the good file and then the failing one, so each load's spread
    // work runs among the other tasks.
    oneapi::tbb::parallel_for(std::size_t{0}, fromTasks.size(), [&](std::size_t i) {
        fromTasks[i] = velk::test::ModelDataText::of(loadModelData(path));
        failuresFromTasks[i] = partsOf([&] { loadModelData(failing); });
    });
    for (std::size_t i = 0; i < fromTasks.size(); ++i) {
        EXPECT_EQ(fromTasks[i], alone) << i;
        EXPECT_EQ(failuresFromTasks[i], failureAlone) << i;
    }
    // From plain threads at once, with every thread count.
    std::vector<std::string> fromThreads(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < fromThreads.size(); ++i)
        threads.emplace_back([&, i] { fromThreads[i] = velk::test::ModelDataText::of(loadModelData(path, {.threads = i})); });
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < fromThreads.size(); ++i) EXPECT_EQ(fromThreads[i], alone) << i;
    // In an arena of the application's with two threads.
    oneapi::tbb::task_arena arena(2);
    arena.execute([&] { EXPECT_EQ(velk::test::ModelDataText::of(loadModelData(path)), alone); });
    // The directory is removed only at the end, since both files are read by every part of the
    // test.
    std::filesystem::remove_all(dir);
}

// Writes test files into a directory named with the process id, so test processes running at the
// same time do not share files.
class ModelLoaderFiles : public testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::path(testing::TempDir()) / ("velk_model_loader_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    // Removes the directory and everything the test wrote into it.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode writes the bytes exactly, so byte order marks, invalid UTF-8 and control bytes
    // reach the reader unchanged; a second write with the same name replaces the file.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path dir_;
};

// Byte order marks and invalid UTF-8 must fail with the file reader's message, prefixed by the
// model's path.
TEST_F(ModelLoaderFiles, ByteOrderMarksAndBadUtf8) {
    using namespace std::string_literals;
    const std::string golden = goldenText();
    const std::string note = R"("note": "keys)";
    std::string badUtf8 = golden;
    // Inserts a two-byte sequence that is not valid UTF-8 at the start of the note's text.
    badUtf8.replace(badUtf8.find(note), note.size(), "\"note\": \"\xC3\x28keys");
    // The offset of the first bad byte: the inserted bytes sit right after `"note": "`, whose
    // position is the same in golden and badUtf8 because the text before it is unchanged.
    const std::size_t badAt = golden.find(note) + std::string(R"("note": ")").size();
    struct Case {
        const char* name;
        std::string bytes;
        std::string message; // "%s" stands for the path
    };
    const Case cases[] = {
        {"utf-16 le", "\xFF\xFE"s + golden, "UTF-8 requested. BOM is for UTF-16"},
        {"utf-16 be", "\xFE\xFF"s + golden, "UTF-8 requested. BOM is for UTF-16"},
        {"utf-32 le", "\xFF\xFE\x00\x00"s + golden, "UTF-8 requested. BOM is for UTF-32"},
        {"utf-32 be", "\x00\x00\xFE\xFF"s + golden, "UTF-8 requested. BOM is for UTF-32"},
        {"bad utf-8", badUtf8, "Invalid UTF-8 in %s at byte " + std::to_string(badAt)},
        // The parser checks the UTF-8 while it parses; a refused text is reported as the file reader
        // reports it: the offset counts the mark, and a bad byte comes before a syntax error.
        {"utf-8 mark, bad utf-8", "\xEF\xBB\xBF"s + badUtf8,
         "Invalid UTF-8 in %s at byte " + std::to_string(badAt + 3)},
        {"bad utf-8 and truncated", badUtf8.substr(0, badUtf8.size() - 3),
         "Invalid UTF-8 in %s at byte " + std::to_string(badAt)},
        {"utf-8 mark", "\xEF\xBB\xBF"s + golden, kNothingRaised},
    };
    // Each case is read from disk and from memory, and both must give the same reason after their
    // own name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("model.g3dj", c.bytes);
        std::string expected = c.message;
        // Puts the file's real path where the message's "%s" stands.
        if (const std::size_t at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, path);
        // The file reader's text follows the model's path; there is no place inside the file.
        EXPECT_EQ(messageOf<velk::Exception>([&] { loadModelData(path); }),
                  c.message == kNothingRaised ? expected : path + ": " + expected);
        if (const std::size_t at = c.message.find("%s"); at != std::string::npos) {
            expected = c.message;
            // The in-memory read uses the name "memory.g3dj" both in the prefix and inside the
            // reason.
            expected.replace(at, 2, "memory.g3dj");
        }
        EXPECT_EQ(messageOf<velk::Exception>([&] { parseModelData(c.bytes, "memory.g3dj"); }),
                  c.message == kNothingRaised ? expected : "memory.g3dj: " + expected);
    }
}

// A missing file names the path twice: once as the model's path, once in the file reader's own
// message.
TEST_F(ModelLoaderFiles, MissingFileIsNamed) {
    const std::string path = (dir_ / "absent.g3dj").string();
    EXPECT_EQ(messageOf<velk::Exception>([&] { loadModelData(path); }),
              path + ": Cannot read file: " + path + " (No such file or directory)");
}

// Files beyond the reader's limit fail from their size alone, before any room is made for their
// text.
TEST_F(ModelLoaderFiles, AFileLargerThanTheReaderTakesIsNamedWithItsSize) {
    // Sparse files: nothing is written, and the reader must make no room for them either.
    const std::uint64_t sizes[] = {std::uint64_t{100} << 30, std::uint64_t{JsonParser::maxTextBytes} + 1};
    for (const std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string path = write("huge.g3dj", "");
        // truncate extends the empty file to the size without writing data, so the file takes no
        // disk space for its contents.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
        EXPECT_EQ(messageOf<ModelFileError>([&] { loadModelData(path); }),
                  path + ": Cannot read file: " + path + " (" + std::to_string(size) +
                      " bytes: larger than the 4294967295 bytes the reader takes)");
    }
}

// Files of other formats are recognised from their contents and named with a velk_convert command
// line; real .g3dj mistakes keep their own message.
TEST_F(ModelLoaderFiles, AModelOfAnotherFormatIsNamedWithTheWayToConvertIt) {
    using namespace std::string_literals;
    // %s stands for the input path and %o for the suggested output, both filled in by the expected
    // lambda below.
    const std::string convert = ", not a .g3dj model file; convert it with: velk_convert %s %o";
    const std::string picture = ", not a model: pass a .g3dj model file (velk_convert MODEL OUT.g3dj makes one)";
    const std::string other =
        "not a .g3dj (JSON) model file; if it is a model of another format, convert it with: velk_convert %s %o";
    struct Case {
        const char* file;
        std::string bytes;
        std::string reason; // %s stands for the path, %o for the suggested output
    };
    const Case cases[] = {
        {"duck.gltf", R"({"asset": {"version": "2.0"}, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}]})",
         R"(a glTF model (JSON with an "asset" object))" + convert},
        {"duck.glb", "glTF\x02\x00\x00\x00\x1c\x00\x00\x00\x08\x00\x00\x00JSON{\"a\": 1}"s,
         "a binary glTF model" + convert},
        {"rig.fbx", "Kaydara FBX Binary  \x00\x1a\x00\xe8\x1c\x00\x00"s, "a binary FBX model" + convert},
        {"rig_text.fbx", "; FBX 7.4.0 project file\n; ----\n\nFBXHeaderExtension:  {\n", "an FBX model (text)" + convert},
        {"duck.dae",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
         "COLLADASchema\" version=\"1.4.1\">\n",
         "a Collada model (XML)" + convert},
        {"box.obj", "# a box\nmtllib box.mtl\no Box\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n",
         "a Wavefront OBJ model" + convert},
        {"box.3ds", "\x4D\x4D\x10\x00\x00\x00\x02\x00\x0A\x00\x00\x00\x03\x00\x00\x00"s, "a 3DS model" + convert},
        {"skin.png", "\x89PNG\r\n\x1a\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x01"s, "a PNG picture" + picture},
        {"skin.jpg", "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01"s, "a JPEG picture" + picture},
        {"notes.txt", "Hello, world\n", other},
        {"noise", "\x01\x02\x03\xFF\xFE"s, other},
        {"model.g3dj", "\x7F" "ELF\x02\x01\x01"s, other},
        // A .g3dj with a mistake keeps the message that points at it.
        {"truncated.g3dj", R"({"version": [0, 1], "materials": [)", "line 1, column 35: JSON parse error: the text ends inside an array"},
        {"no_version.g3dj", R"({"materials": []})", "version: Key not found: version"},
        {"array.g3dj", "[1, 2]", "JSONValue is not an object"},
        {"empty.g3dj", "", "line 1, column 1: JSON parse error: the text ends where a value was expected"},
        {"spaces.g3dj", " \n\t ", "line 2, column 3: JSON parse error: the text ends where a value was expected"},
        {"bad_utf8.g3dj", "{\"id\": \"\xC3\x28\"}"s, "Invalid UTF-8 in %s at byte 8"},
        {"utf16.g3dj", "\xFF\xFE{\x00}\x00"s, "UTF-8 requested. BOM is for UTF-16"},
    };
    // Builds the full expected message from a case's reason and path, filling in the input and the
    // suggested output.
    const auto expected = [](std::string reason, const std::string& path) {
        const std::size_t dot = path.rfind('.');
        // A dot counts only when no '/' follows it, so for "noise" a dot in a directory name is
        // ignored and the stem is the whole path, giving "noise.g3dj".
        const bool hasExtension = dot != std::string::npos && path.find('/', dot) == std::string::npos;
        const std::string stem = hasExtension ? path.substr(0, dot) : path;
        // "duck.gltf" suggests "duck.g3dj", while "model.g3dj" suggests "model_converted.g3dj" so
        // the output never has the input's own name.
        const std::string out = stem + (path.ends_with(".g3dj") ? "_converted.g3dj" : ".g3dj");
        // Only the first occurrence of each mark is replaced, which covers every reason here since
        // none has a mark twice.
        for (const auto& [mark, text] : {std::pair<std::string, std::string>{"%s", path}, {"%o", out}})
            if (const std::size_t at = reason.find(mark); at != std::string::npos) reason.replace(at, 2, text);
        return path + ": " + reason;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = write(c.file, c.bytes);
        EXPECT_EQ(messageOf<ModelFileError>([&] { loadModelData(path); }), expected(c.reason, path));
        // The in-memory name has a directory part, so the suggested output keeps "models/" in
        // front of the stem.
        const std::string inMemory = std::string("models/") + c.file;
        EXPECT_EQ(messageOf<ModelFileError>([&] { parseModelData(c.bytes, inMemory); }),
                  expected(c.reason, inMemory));
    }
}

// The model's id is the path it was loaded under, and texture names resolve against that path's
// directory.
TEST_F(ModelLoaderFiles, IdAndTexturePathsFollowTheModelPath) {
    const std::string text = R"({"version": [0, 1], "materials": [
        {"id": "m", "textures": [{"id": "t", "filename": "body.png", "type": "DIFFUSE"}]}]})";
    const std::string path = write("knight.g3dj", text);
    ModelData model = loadModelData(path);
    EXPECT_EQ(model.id, path);
    EXPECT_EQ(model.materials[0].textures[0].fileName, dir_.string() + "/body.png");

    // A name with no directory gives "./body.png", and "data/knight.g3dj" gives "data/body.png".
    model = parseModelData(text, "knight.g3dj");
    EXPECT_EQ(model.id, "knight.g3dj");
    EXPECT_EQ(model.materials[0].textures[0].fileName, "./body.png");
    EXPECT_EQ(parseModelData(text, "data/knight.g3dj").materials[0].textures[0].fileName, "data/body.png");
}

// ---------------------------------------------------------------------------------------------
// Smaller behaviours
// ---------------------------------------------------------------------------------------------

ModelData parse(const std::string& text) { return parseModelData(text, "data/test.g3dj"); }

// The smallest accepted model has only "version" and "materials"; every other list stays empty and
// the count line still names the model by its path.
TEST(ModelLoader, SmallestModelLogsCountZero) {
    ScopedCaptureLogger capture;
    ModelData model = parse(R"({"version": [0, 1], "materials": []})");
    EXPECT_EQ(model.id, "data/test.g3dj");
    EXPECT_TRUE(model.meshes.empty());
    EXPECT_TRUE(model.nodes.empty());
    EXPECT_TRUE(model.animations.empty());
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Model data/test.g3dj has 0 materials !!"});
}

// Attribute units are counted per kind in order of appearance, ignoring any digits in the name:
// "BLENDWEIGHT7", "TEXCOORD9", "BLENDWEIGHTS", "TEXCOORD" give bone weight 0, texture coordinates
// 0, bone weight 1, texture coordinates 1.
TEST(ModelLoader, AttributeUnitsCountOccurrencesPerKind) {
    struct Case {
        const char* names;
        std::vector<VertexAttribute> expected;
    };
    const Case cases[] = {
        {R"("TEXCOORD3")", {VertexAttribute::texCoords(0)}},
        {R"("POSITION", "NORMAL", "TEXCOORD0", "BLENDWEIGHT0", "BLENDWEIGHT1")",
         {VertexAttribute::position(), VertexAttribute::normal(), VertexAttribute::texCoords(0),
          VertexAttribute::boneWeight(0), VertexAttribute::boneWeight(1)}},
        {R"("BLENDWEIGHT7", "TEXCOORD9", "BLENDWEIGHTS", "TEXCOORD")",
         {VertexAttribute::boneWeight(0), VertexAttribute::texCoords(0), VertexAttribute::boneWeight(1),
          VertexAttribute::texCoords(1)}},
        {R"("COLORPACKED", "COLOR")", {VertexAttribute::colorPacked(), VertexAttribute::colorUnpacked()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        const std::string mesh =
            std::string(R"({"attributes": [)") + c.names + R"(], "vertices": [], "parts": []})";
        ModelData model =
            parse(R"({"version": [0, 1], "materials": [], "meshes": [)" + mesh + "," + mesh + "]}");
        ASSERT_EQ(model.meshes.size(), 2u);
        EXPECT_EQ(model.meshes[0].attributes, c.expected);
        EXPECT_EQ(model.meshes[1].attributes, c.expected); // units start again for each mesh
    }
    // Attribute names are matched by case: "position" is refused with its place and reason.
    EXPECT_EQ(
        messageOf<velk::Exception>([] {
            parse(
                R"({"version":[0,1],"materials":[],"meshes":[{"attributes":["position"],"vertices":[],"parts":[]}]})");
        }),
        "data/test.g3dj: meshes[0].attributes[0]: Unsupported attribute: position");
}

// The primitive and texture usage names are matched exactly, with no case folding or trimming of
// spaces.
TEST(ModelLoader, NameTables) {
    const std::pair<const char*, int> primitives[] = {{"POINTS", GL_POINTS},
                                                      {"LINES", GL_LINES},
                                                      {"LINE_STRIP", GL_LINE_STRIP},
                                                      {"TRIANGLES", GL_TRIANGLES},
                                                      {"TRIANGLE_STRIP", GL_TRIANGLE_STRIP}};
    for (const auto& [name, mode] : primitives) EXPECT_EQ(parsePrimitiveType(name), mode) << name;
    // Unknown or loosely written names raise "Not supported type" without a place; the place is
    // added only when called from a mesh part.
    for (const char* name :
         {"TRIANGLE_FAN", "LINE_LOOP", "triangles", " TRIANGLES", "TRIANGLES ", "TRIANGLESX", ""})
        EXPECT_EQ(messageOf<velk::Exception>([&] { parsePrimitiveType(name); }), "Not supported type")
            << name;

    const char* usages[] = {"NONE",      "DIFFUSE", "EMISSIVE", "AMBIENT",      "SPECULAR",
                            "SHININESS", "NORMAL",  "BUMP",     "TRANSPARENCY", "REFLECTION"};
    // Usage codes run from 1 for "NONE" to 10 for "REFLECTION", in the order of the array, so
    // "DIFFUSE" gives 2.
    for (int code = 1; code <= 10; ++code) EXPECT_EQ(parseTextureUsage(usages[code - 1]), code);
    // Unlike primitive types, an unknown usage is not an error and gives 0.
    for (const char* name : {"diffuse", "Diffuse", "DIFFUSE ", "", "UNKNOWN"})
        EXPECT_EQ(parseTextureUsage(name), 0) << name;
}

// Indices 0 to 65535 are accepted and kept in 16 bits: values from 32768 on are stored minus
// 65536, so 32768 gives -32768 and 65535 gives -1.
TEST(ModelLoader, IndexRange) {
    struct Case {
        const char* index;
        int16_t stored;
    };
    for (Case c : {Case{"0", 0}, Case{"32767", 32767}, Case{"32768", -32768}, Case{"40000", -25536},
                   Case{"65535", -1}}) {
        SCOPED_TRACE(c.index);
        ModelData model = parse(
            std::string(R"({"version":[0,1],"materials":[],"meshes":[{"attributes":[],"vertices":[],)") +
            R"("parts":[{"id":"p","type":"POINTS","indices":[)" + c.index + "]}]}]}");
        EXPECT_EQ(model.meshes[0].parts[0].indices, std::vector<int16_t>{c.stored});
    }
    // Anything outside 0 to 65535 is refused with the part's id; -32768 is refused even though it
    // would fit in 16 bits.
    for (const char* index : {"65536", "65537", "-1", "-32768", "9223372036854775807"}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(
            messageOf<velk::Exception>([&] {
                parse(std::string(
                          R"({"version":[0,1],"materials":[],"meshes":[{"attributes":[],"vertices":[],)") +
                      R"("parts":[{"id":"p","type":"POINTS","indices":[)" + index + "]}]}]}");
            }),
            std::string("data/test.g3dj: meshes[0].parts[0].indices[0]: Index ") + index +
                " of mesh part \"p\" is outside 0 to 65535");
    }
}

// The readers take the leading elements they need and ignore any extra ones, and a short array
// names its element count and the count needed.
TEST(ModelLoader, VectorReaders) {
    auto document = velk::platform::JsonDocument::parse(
        R"([[1.0, 2.0, 3.0, 4.0, 5.0], [1.0, 2.0], [1.0, 2], [], [1.0, 2.0, "3"]])");
    const velk::platform::JsonArray arrays = document.root().array();
    // The five-element array gives its first three numbers as a Vec3, its first four as a Quat and
    // its first two as a Vec2.
    EXPECT_EQ(readVec3(arrays[0].array()), Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(readQuat(arrays[0].array()), Quat(1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_EQ(readVec2(arrays[0].array()), Vec2(1.0f, 2.0f));
    EXPECT_EQ(readVec2(arrays[1].array()), Vec2(1.0f, 2.0f));
    // The array name in the message is the reader's own, "vector", since no key names the array
    // here.
    EXPECT_EQ(messageOf<velk::Exception>([&] { readVec3(arrays[1].array()); }),
              R"(Array "vector" has 2 elements, needs 3)");
    EXPECT_EQ(messageOf<velk::Exception>([&] { readQuat(arrays[1].array()); }),
              R"(Array "rotation" has 2 elements, needs 4)");
    EXPECT_EQ(readVec2(arrays[2].array()), Vec2(1.0f, 2.0f)); // an integer literal reads as its number
    EXPECT_EQ(readColor(arrays[0].array()), (ModelColor{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(messageOf<velk::Exception>([&] { readColor(arrays[1].array()); }),
              R"(Array "color" has 2 elements, needs 3)");
    EXPECT_EQ(messageOf<velk::Exception>([&] { readVec2(arrays[3].array()); }),
              R"(Array "vector" has 0 elements, needs 2)");
    // Read on its own, a failing element is named by its index alone.
    EXPECT_EQ(messageOf<velk::Exception>([&] { readVec3(arrays[4].array()); }),
              "[2]: JSONValue is not a floating type");
}

// 3000 bone entries naming 1000 nodes, each node three times with x translations 0, 1 and 2.
TEST(ModelLoader, ManyBonesKeepFirstSlotsAndLastMatrices) {
    // 3000 bones naming 1000 nodes, each node three times with growing x translations.
    std::string bones;
    for (int round = 0; round < 3; ++round)
        for (int n = 0; n < 1000; ++n)
            bones += std::string(bones.empty() ? "" : ",") + R"({"node": "b)" + std::to_string(n) +
                     R"(", "translation": [)" + std::to_string(round) +
                     R"(.0, 0.0, 0.0], "rotation": [0.0, 0.0, 0.0, 1.0], "scale": [1.0, 1.0, 1.0]})";
    ModelData model = parse(R"({"version": [0, 1], "materials": [], "nodes": [{"id": "n", "parts": [)"
                            R"({"meshpartid": "p", "materialid": "m", "bones": [)" +
                            bones + "]}]}]}");
    const BoneMap& map = *model.nodes[0].parts[0].bones;
    // Each name keeps the slot of its first occurrence, so "b0" to "b999" sit at indices 0 to 999.
    ASSERT_EQ(map.size, 1000);
    // Capacity follows the 3000 entries read, though only 1000 keys are kept.
    EXPECT_EQ(map.capacity(), 3000);
    // Samples nodes 0, 111, …, 999; each value is the matrix of the third round, with x = 2.
    for (int n = 0; n < 1000; n += 111) {
        EXPECT_EQ(map.keys[static_cast<std::size_t>(n)], "b" + std::to_string(n));
        EXPECT_EQ(map.values[static_cast<std::size_t>(n)].m, Mat4::translation(2.0f, 0.0f, 0.0f).m);
    }
    EXPECT_EQ(map.indexOfKey("b999"), 999);
}

// Nests `levels` nodes, each the only child of the one before, the innermost with an empty
// children array.
std::string nodeChain(int levels) {
    std::string text = R"({"version": [0, 1], "materials": [], "nodes": [)";
    for (int i = 0; i < levels; ++i) text += R"({"id": "n", "children": [)";
    for (int i = 0; i < levels; ++i) text += "]}";
    return text + "]}";
}

// The JSON parser bounds nesting at 512 containers: each node level opens an object and an array,
// so with the root object and "nodes" array 200 levels make 402 and pass, while 300 levels make
// 602 and fail.
TEST(ModelLoader, NestingDepthIsBounded) {
    ModelData model = parse(nodeChain(200));
    int depth = 0;
    for (const ModelNode* node = &model.nodes[0]; !node->children.empty(); node = &node->children[0]) ++depth;
    // 200 nested nodes give 199 parent-to-child steps.
    EXPECT_EQ(depth, 199);
    EXPECT_EQ(
        messageOf<velk::Exception>([] { parse(nodeChain(300)); }),
        "data/test.g3dj: line 1, column 6423: JSON parse error: containers nest deeper than 512 levels");
    // With one container per bracket, the 513th bracket at column 513 is the first past 512
    // levels.
    EXPECT_EQ(messageOf<velk::Exception>([] { parse(std::string(100000, '[')); }),
              "data/test.g3dj: line 1, column 513: JSON parse error: containers nest deeper than 512 levels");
}

// Default values of records made without a file, for the loader's records and for the animation
// types.
TEST(ModelRecords, Defaults) {
    const ModelNodeKeyframe<Quat> keyframe;
    // A keyframe made without a file has NaN keytime and an all-zero quaternion value, not
    // identity.
    EXPECT_TRUE(std::isnan(keyframe.keytime));
    EXPECT_EQ(keyframe.value, Quat(0.0f, 0.0f, 0.0f, 0.0f));
    const ModelNode node;
    EXPECT_EQ(node.rotation, Quat::identity());
    EXPECT_EQ(node.scale, Vec3(1.0f, 1.0f, 1.0f));
    const ModelTexture texture;
    // A default texture has zero UV scaling, not (1, 1).
    EXPECT_EQ(texture.uvScaling, Vec2(0.0f, 0.0f));
    EXPECT_EQ(ModelNodePart().bones, nullptr);

    const velk::gfx::animation::Animation animation;
    EXPECT_EQ(animation.id, "");
    EXPECT_EQ(animation.duration, 0.0f);
    EXPECT_TRUE(animation.nodeAnimations.empty());
    const velk::gfx::animation::NodeKeyframe<Quat> nodeKeyframe;
    EXPECT_EQ(nodeKeyframe.keytime, 0.0f);
    EXPECT_EQ(nodeKeyframe.value, Quat(0.0f, 0.0f, 0.0f, 0.0f));
    const velk::gfx::animation::NodeAnimation nodeAnimation;
    // The tracks are reached through ->, and a default node animation already has all three, each
    // empty.
    EXPECT_TRUE(nodeAnimation.translation->empty());
    EXPECT_TRUE(nodeAnimation.rotation->empty());
    EXPECT_TRUE(nodeAnimation.scaling->empty());
    // A default node animation's node is not alive, since it is bound to no node.
    EXPECT_FALSE(nodeAnimation.node.alive());
}

} // namespace
