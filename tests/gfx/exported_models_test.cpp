// The test models shaped like other exporters' files (tests/gfx/data/exported, made by
// velk_asset_generator --exported): what the reader records, what the model builds from them, and
// the poses their partial tracks give, against values worked out here from the keyframes' numbers.
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/material.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/node.h"
#include "velk/gfx/texture.h"

#include "support/capture_logger.h"
#include "support/message_of.h"
#include "support/recording_gl.h"

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace ml = velk::gfx::modelloader;
using velk::gfx::material::BlendingAttribute;
using velk::gfx::material::ColorAttribute;
using velk::gfx::material::TextureAttribute;
using velk::gfx::model::Model;
using velk::gfx::model::ModelInstance;
using velk::gfx::texture::TextureWrap;
using velk::math::Mat4;

// Joins the directory to the name by literal concatenation, so VELK_SOURCE_DIR must expand to a
// string literal.
std::string exported(const char* name) {
    return std::string(VELK_SOURCE_DIR "/tests/gfx/data/exported/") + name;
}

// Builds a Model from already-read data. Every caller here that builds one first creates a
// RecordingGl, because building uploads textures through GL (the tiled-floor test counts its
// glTexImage2D calls).
std::shared_ptr<Model> modelOf(const ml::ModelData& data) {
    auto model = std::make_shared<Model>();
    model->load(data);
    return model;
}

// ---------------------------------------------------------------------------------------------
// Partial tracks

TEST(ExportedTracks, EachKeyframeFillsOnlyTheTracksOfItsComponents) {
    const ml::ModelData data = ml::loadModelData(exported("partial_tracks.g3dj"));
    ASSERT_EQ(data.animations.size(), 1u);
    struct Expected {
        const char* node;
        std::vector<float> translation, rotation, scaling; // keytimes in seconds
    };
    // One row per track, in the file's bone order. An empty list means the keyframes never named
    // that component. The "ts" keys show the reader turning the file's milliseconds into seconds:
    // 750.5 becomes 0.7505 s. The division is written the same way here so the float compares
    // exactly.
    const Expected expected[] = {
        {"t", {0.0f, 1.0f}, {}, {}},
        {"r", {}, {0.0f, 0.5f, 1.0f}, {}},
        {"s", {}, {}, {0.0f, 1.0f}},
        {"tr", {0.0f, 2.0f}, {0.0f, 2.0f}, {}},
        {"rs", {}, {0.0f, 1.0f}, {0.0f, 1.0f}},
        {"ts", {0.25f, static_cast<float>(750.5 / 1000.0)}, {}, {0.25f, static_cast<float>(750.5 / 1000.0)}},
    };
    // Only the keytimes are taken, so this checks which keys each component got and in what order,
    // not their values.
    const auto keytimes = [](const auto& track) {
        std::vector<float> times;
        for (const auto& key : track) times.push_back(key.keytime);
        return times;
    };
    const auto& tracks = data.animations[0].nodeAnimations;
    // Tracks are matched by position, so the reader must keep the file's order of bones.
    ASSERT_EQ(tracks.size(), std::size(expected));
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(expected[i].node);
        EXPECT_EQ(tracks[i].nodeId, expected[i].node);
        EXPECT_EQ(keytimes(tracks[i].translation), expected[i].translation);
        EXPECT_EQ(keytimes(tracks[i].rotation), expected[i].rotation);
        EXPECT_EQ(keytimes(tracks[i].scaling), expected[i].scaling);
    }

    // The model keeps every one of them, and the longest track sets the duration.
    velk::test::RecordingGl gl;
    const auto model = modelOf(data);
    ASSERT_EQ(model->animations.size(), 1u);
    EXPECT_EQ(model->animations[0]->nodeAnimations.size(), 6u);
    // 2 s comes from the "tr" track's last key. Every other track ends by 1 s, so a duration taken
    // from any one of them would be shorter.
    EXPECT_EQ(model->animations[0]->duration, 2.0f);
}

/// A pose worked out by hand: translation, rotation as an angle (degrees) about a unit axis, scale.
struct Pose {
    // Translation, then a unit axis and an angle in degrees, then per-axis scale; matrixOf turns
    // these into one matrix.
    double t[3];
    double axis[3];
    double degrees;
    double s[3];
};

/// T x R x S, column-major, with R from the axis and angle (Rodrigues' formula).
std::array<double, 16> matrixOf(const Pose& p) {
    // Degrees to radians, since std::cos and std::sin take radians.
    const double a = p.degrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a), k = 1 - c;
    const double x = p.axis[0], y = p.axis[1], z = p.axis[2];
    // Rotation matrix indexed [row][col]. Worked case, the rest pose of 30 degrees about y: c =
    // 0.866, s = 0.5, so r[0][2] = 0.5 and r[2][0] = -0.5.
    const double r[3][3] = {{c + x * x * k, x * y * k - z * s, x * z * k + y * s},
                            {y * x * k + z * s, c + y * y * k, y * z * k - x * s},
                            {z * x * k - y * s, z * y * k + x * s, c + z * z * k}};
    std::array<double, 16> m{};
    // Scaling column col of R by s[col] gives R x S; m[col * 4 + row] stores it column-major.
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) m[col * 4 + row] = r[row][col] * p.s[col];
    // Translation fills the last column, elements 12 to 14. m{} left the rest of the bottom row at
    // 0.
    for (int row = 0; row < 3; ++row) m[12 + row] = p.t[row];
    m[15] = 1;
    return m;
}

TEST(ExportedTracks, PosesFollowThePresentComponentsAndKeepTheRestOfTheNode) {
    velk::test::RecordingGl gl;
    const auto model = modelOf(ml::loadModelData(exported("partial_tracks.g3dj")));
    auto instance = std::make_shared<ModelInstance>(model);
    // The controller is bound to this instance, so applyAnimation writes into instance->nodes.
    velk::gfx::animation::BaseAnimationController controller(instance);
    const auto animation = instance->getAnimation("take");
    ASSERT_NE(animation, nullptr);

    // Every node rests at translation (1, 2, 3), 30 degrees about y, scale 0.5; a component that its
    // track does not move keeps that.
    const auto pose = [](const std::string& node, double time) -> Pose {
        // Each branch below overwrites only what that node's track moves.
        Pose p{{1, 2, 3}, {0, 1, 0}, 30, {0.5, 0.5, 0.5}};
        const auto lerp = [](double a, double b, double f) { return a + (b - a) * f; };
        if (node == "t") {
            // Over 1 s, x goes 0 to 2, z goes 0 to -4, and y is 0 throughout. At 0.5 s that gives
            // (1, 0, -2).
            p.t[0] = lerp(0, 2, time), p.t[1] = 0, p.t[2] = lerp(0, -4, time);
        } else if (node == "r") {
            // Three keys about one fixed axis, so the angle grows linearly between them.
            p.degrees = 180 * time; // 0, 90 and 180 degrees at 0, 0.5 and 1 s
        } else if (node == "s") {
            p.s[0] = lerp(1, 3, time), p.s[1] = lerp(1, 2, time), p.s[2] = 1;
        } else if (node == "tr") {
            // This track's last key is at 2 s, so time is halved. At 1 s: y = 2, and 45 degrees
            // about x.
            p.t[0] = 0, p.t[1] = lerp(1, 3, time / 2), p.t[2] = 0;
            p.axis[0] = 1, p.axis[1] = 0, p.degrees = 90 * time / 2;
        } else if (node == "rs") {
            p.axis[1] = 0, p.axis[2] = 1, p.degrees = 90 * time;
            p.s[0] = p.s[1] = p.s[2] = lerp(2, 4, time);
        } else if (node == "ts") {
            // Keys at 0.25 and 0.7505 s; before the first and after the last the track holds its end.
            const double f = std::fmin(std::fmax((time - 0.25) / (0.7505 - 0.25), 0.0), 1.0);
            // At 0.4 s, f = 0.15 / 0.5005 = 0.2997, so z = 0.599. At 0 s, f clamps to 0; at 1 s, f
            // clamps to 1.
            p.t[0] = 1, p.t[1] = 0, p.t[2] = lerp(0, 2, f);
            p.s[0] = 1, p.s[1] = 1, p.s[2] = lerp(1, 3, f);
        }
        return p;
    };

    // The times fall on keys, between keys, before "ts" starts and just short of its last key
    // (0.75 against 0.7505).
    for (double time : {0.0, 0.25, 0.4, 0.5, 0.75, 1.0}) {
        // The times are applied one after another to the same instance. Components a track leaves
        // alone must still equal the rest pose after earlier times moved the others.
        controller.applyAnimation(*animation, static_cast<float>(time));
        for (const char* id : {"t", "r", "s", "tr", "rs", "ts"}) {
            SCOPED_TRACE(std::string(id) + " at " + std::to_string(time));
            const auto node = velk::gfx::node::getNode(instance->nodes, id, true, false);
            ASSERT_NE(node, nullptr);
            const std::array<double, 16> expected = matrixOf(pose(id, time));
            // 2e-5 leaves room for float arithmetic in the stored matrix against the
            // double-precision expectation.
            for (int e = 0; e < 16; ++e) EXPECT_NEAR(node->localTransform.m[e], expected[e], 2e-5) << e;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Materials

TEST(ExportedMaterials, ColoursOpacityAndTexturesBecomeMaterialAttributes) {
    velk::test::RecordingGl gl;
    const ml::ModelData data = ml::loadModelData(exported("materials.g3dj"));
    ASSERT_EQ(data.materials.size(), 4u);
    EXPECT_EQ(data.materials[0].diffuse, (ml::ModelColor{0.2f, 0.6f, 1.0f}));
    // Compared exactly: a written zero colour must come through as zero, not as a missing value.
    EXPECT_EQ(data.materials[0].emissive, (ml::ModelColor{0.0f, 0.0f, 0.0f})); // written [0, 0, 0]
    // Index 3 is "glass".
    EXPECT_EQ(data.materials[3].opacity, 0.5f);

    const auto model = modelOf(data);
    struct Expected {
        const char* id;
        // Worked from the file's 0 to 1 numbers times 255 and rounded: 0.2, 0.6, 1 give 51, 153,
        // 255 = 0x3399FF. For "tinted", 0.5 gives 127.5, stored as 0x80 = 128. Alpha stays FF even
        // for glass, because opacity lives in the blending attribute.
        std::uint32_t colour; // 0xRRGGBBAA
        bool textured;
        float opacity; // 1: not blended
    };
    const Expected expected[] = {{"paint", 0x3399FFFF, false, 1.0f},
                                 {"tinted", 0xFF8040FF, true, 1.0f},
                                 {"brick", 0xFF0000FF, false, 1.0f},
                                 {"glass", 0x0000FFFF, false, 0.5f}};
    ASSERT_EQ(model->materials.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& material = *model->materials[i];
        SCOPED_TRACE(material.id);
        EXPECT_EQ(material.id, expected[i].id);
        const auto* colour = material.get<ColorAttribute>(ColorAttribute::Diffuse);
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(colour->color, velk::color::Color(expected[i].colour));
        EXPECT_EQ(material.has(TextureAttribute::Diffuse), expected[i].textured);
        const auto* blending = material.get<BlendingAttribute>(BlendingAttribute::Type);
        // A blending attribute must exist exactly when opacity is below 1.
        EXPECT_EQ(blending != nullptr, expected[i].opacity < 1.0f);
        if (blending != nullptr) {
            EXPECT_EQ(blending->opacity, expected[i].opacity);
            // Source alpha with one minus source alpha gives 0.5 x pane + 0.5 x behind. That is
            // the mix the drawn-image test expects over the wall.
            EXPECT_EQ(blending->sourceFunction, GL_SRC_ALPHA);
            EXPECT_EQ(blending->destFunction, GL_ONE_MINUS_SRC_ALPHA);
        }
    }
}

TEST(ExportedMaterials, MaterialsNamingOneImageShareOneRepeatingTexture) {
    velk::test::RecordingGl gl;
    const auto model = modelOf(ml::loadModelData(exported("tiled_floor.g3dj")));
    ASSERT_EQ(model->materials.size(), 2u);
    const auto* floor = model->materials[0]->get<TextureAttribute>(TextureAttribute::Diffuse);
    const auto* trim = model->materials[1]->get<TextureAttribute>(TextureAttribute::Diffuse);
    ASSERT_NE(floor, nullptr);
    ASSERT_NE(trim, nullptr);
    // Both materials name one image, so they must hold the very same texture object.
    EXPECT_EQ(floor->descriptor.texture, trim->descriptor.texture);
    ASSERT_EQ(model->textures.size(), 1u);
    EXPECT_EQ(model->textures[0], floor->descriptor.texture);
    EXPECT_EQ(gl.callsStartingWith("glTexImage2D").size(), 1u); // decoded and uploaded once
    // Repeat on both axes is what lets coordinates from -8 to 8 tile the checker instead of
    // clamping.
    EXPECT_EQ(floor->descriptor.texture->uWrap(), TextureWrap::Repeat);
    EXPECT_EQ(floor->descriptor.texture->vWrap(), TextureWrap::Repeat);
}

TEST(ExportedMaterials, LogLinesNameTheFileOfAModelWithoutId) {
    // Collects log lines for the rest of this scope.
    velk::test::ScopedCaptureLogger capture;
    const std::string path = exported("partial_tracks.g3dj");
    const ml::ModelData data = ml::loadModelData(path);
    // With an empty id, the log line has to fall back on the path.
    EXPECT_EQ(data.id, "");
    EXPECT_EQ(data.path, path);
    // The only line logged is the warning about a model with no materials.
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Model " + path + " has 0 materials !!"});
}

// ---------------------------------------------------------------------------------------------
// Broken files: every failure names the file, the place in it and the reader's own text

class BrokenFiles : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test runs from sharing one directory.
        dir_ = std::filesystem::path(testing::TempDir()) / ("velk_broken_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        write("good.png", pngBytes());
        // A file with the .png name but text inside, so decoding fails rather than opening.
        write("bad.png", "this is text, not a picture");
    }
    // Removes the pictures and every broken.g3dj written by a case.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        // The stream is a temporary, so it closes and flushes before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    /// A 1 x 1 PNG, made by the image writer the tests link anyway.
    static std::string pngBytes() {
        std::string out;
        const unsigned char pixel[4] = {255, 255, 255, 255};
        // 1 x 1 pixel, 4 channels, a row stride of 4 bytes. The writer hands its output over in
        // pieces, and the callback appends each piece to out.
        stbi_write_png_to_func(
            [](void* context, void* data, int size) {
                static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                           static_cast<std::size_t>(size));
            },
            &out, 1, 1, 4, pixel, 4);
        return out;
    }

    std::filesystem::path dir_;
};

TEST_F(BrokenFiles, EachFailureStartsWithTheFileAndThePlaceAndEndsWithTheReason) {
    velk::test::RecordingGl gl;
    // A small whole model in the style of exported files; each case breaks one thing of it.
    const std::string good = R"({"version": [0, 1], "id": "",
  "meshes": [{"attributes": ["POSITION", "TEXCOORD0"],
    "vertices": [0, 0, 0, 0, 0,  1, 0, 0, 1, 0,  1, 1, 0, 1, 1],
    "parts": [{"id": "tri", "type": "TRIANGLES", "indices": [0, 1, 2]}]}],
  "materials": [{"id": "skin", "diffuse": [1, 1, 1], "textures": [{"id": "t", "filename": "good.png", "type": "DIFFUSE"}]}],
  "nodes": [{"id": "root", "children": [{"id": "arm", "parts": [{"meshpartid": "tri", "materialid": "skin"}]}]}],
  "animations": [{"id": "wave", "bones": [{"boneId": "arm", "keyframes": [
    {"keytime": 0, "rotation": [0, 0, 0, 1]}, {"keytime": 500, "rotation": [0, 0, 1, 0]}]}]}]})";
    // One edit of the good file, and the place and reason the error must report for it.
    struct Case {
        const char* name;
        std::string from, to; // `from` occurs once in the good file
        std::string place;
        std::string reason; // "%d" stands for the directory of the files
    };
    // The mesh has 15 numbers at 5 per vertex (3 for position, 2 for texture coordinates), so 3
    // vertices. Index 3 is therefore out of range, and vertices[14] is the last number. Texture
    // files are looked up beside the model file, hence "%d/".
    const Case cases[] = {
        {"missing key at the root", R"("materials": [)", R"("materialz": [)", "materials",
         "Key not found: materials"},
        {"missing key in a mesh part", R"({"id": "tri", )", "{", "meshes[0].parts[0].id",
         "Key not found: id"},
        {"missing key in a child's part", R"("materialid": "skin")", R"("material": "skin")",
         "nodes[0].children[0].parts[0].materialid", "Key not found: materialid"},
        {"missing key in a keyframe", R"({"keytime": 500, )", "{",
         "animations[0].bones[0].keyframes[1].keytime", "Key not found: keytime"},
        {"wrong type of a vertex", "1, 1, 0, 1, 1]", R"(1, 1, 0, 1, "1"])", "meshes[0].vertices[14]",
         "JSONValue is not a floating type"},
        {"wrong type of a rotation", R"("rotation": [0, 0, 1, 0])", R"("rotation": {"w": 1})",
         "animations[0].bones[0].keyframes[1].rotation", "JSONValue is not an array"},
        {"fraction in an index", "[0, 1, 2]", "[0, 1.5, 2]", "meshes[0].parts[0].indices[1]",
         "JSONValue is not an integer"},
        {"index past the vertices", "[0, 1, 2]", "[0, 1, 3]", "meshes[0].parts[0].indices[2]",
         "index 3 of mesh 0 '' part 'tri' is not below the vertex count 3"},
        {"unknown material", R"("materialid": "skin")", R"("materialid": "bone")",
         "nodes[0].children[0].parts[0]", "no material with id 'bone'"},
        {"undecodable texture", "good.png", "bad.png", "materials[0].textures[0]",
         "%d/bad.png: unknown/corrupted image"},
        {"missing texture file", "good.png", "gone.png", "materials[0].textures[0]",
         "Cannot read file: %d/gone.png (No such file or directory)"},
    };
    const std::string directory = dir_.string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = good;
        const std::size_t at = text.find(c.from);
        // Checks the "occurs once" rule, so the edit hits exactly the intended spot.
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(text.find(c.from, at + 1), std::string::npos);
        text.replace(at, c.from.size(), c.to);
        const std::string path = write("broken.g3dj", text);
        std::string reason = c.reason;
        // Only the first "%d" is replaced; each reason holds at most one.
        if (const std::size_t d = reason.find("%d"); d != std::string::npos) reason.replace(d, 2, directory);
        const std::optional<ml::ModelFileError> error =
            velk::test::errorOf<ml::ModelFileError>([&] { modelOf(ml::loadModelData(path)); });
        ASSERT_TRUE(error) << "loaded";
        EXPECT_EQ(error->file(), path);
        EXPECT_EQ(error->place(), c.place);
        EXPECT_EQ(error->reason(), reason);
        // The message joins file, place and reason with ": ".
        EXPECT_EQ(std::string(error->what()), path + ": " + c.place + ": " + reason);
    }
    // Writing back the unedited text shows the base file loads. So each failure above comes from
    // its one edit alone.
    write("broken.g3dj", good);
    EXPECT_NO_THROW(modelOf(ml::loadModelData((dir_ / "broken.g3dj").string())));
}

} // namespace
