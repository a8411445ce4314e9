// velk_convert's units and sizes: a source that declares its unit is written in metres unless
// --scale says otherwise, a unit the importer already applies is applied once, the summary gives the
// model's size (with a note when it is far from a person's), a length that --scale takes beyond a
// 32-bit float fails the run, an output not named .g3dj is refused, and the writer refuses a number
// JSON has no form for.
#include "convert_support.h"

#include "velk/gfx/model.h"
#include "velk/gfx/model_loader.h"

#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>

namespace {

namespace fs = std::filesystem;
namespace ml = velk::gfx::modelloader;
namespace vc = velk::test::convert;
namespace g3dj = velk::convert::g3dj;
using testing::HasSubstr;
using velk::gfx::model::Model;
using velk::math::BoundingBox;

// Everything one successful conversion leaves behind: the file loaded back as model data, velk's
// bounds of it, the output's bytes and the converter's summary log.
struct Converted {
    ml::ModelData data;
    BoundingBox box; ///< velk's box around the rest pose
    // text is the output file read back as written; log is the converter's error stream, where the
    // summary lines the tests look for are printed.
    std::string text, log;
};

// Appends the input and the output path after the options, runs the converter in this process,
// then loads the written file back through velk. A failed run is reported but still read back, so
// later checks show what went wrong.
Converted convert(const std::string& input, const vc::ScratchDirectory& out, std::vector<std::string> options,
                  const std::string& name) {
    options.push_back(input);
    options.push_back(out / name);
    const vc::Outcome outcome = vc::convertInProcess(options);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    Converted converted;
    converted.log = outcome.err;
    converted.text = vc::readFile(out / name);
    converted.data = ml::loadModelData(out / name);
    Model model;
    model.load(converted.data);
    // Transforms are calculated before the box is taken, so node transforms such as duck.dae's
    // root scale of 0.01 are inside the bounds the tests compare.
    model.calculateTransforms();
    converted.box = model.calculateBoundingBox();
    return converted;
}

// Prints with three significant digits, the form the summary's size line is expected to use:
// 57.0834 gives "57.1" and 0.01 gives "0.01".
std::string threeDigits(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", static_cast<double>(value));
    return text;
}

/// A file of `text` in `directory`.
std::string made(const vc::ScratchDirectory& directory, const std::string& name, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the returned path is handed to the converter.
    std::ofstream(directory / name) << text;
    return directory / name;
}

// A triangle on a node, moved by one translation track. NODE and KEY stand for the node's x and the
// second key's x.
constexpr const char* kMovedTriangle = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>
  <library_geometries><geometry id="tri"><mesh>
    <source id="tri-p"><float_array id="tri-pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
      <technique_common><accessor source="#tri-pa" count="3" stride="3"><param name="X" type="float"/>
        <param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
    <vertices id="tri-v"><input semantic="POSITION" source="#tri-p"/></vertices>
    <triangles count="1"><input semantic="VERTEX" source="#tri-v" offset="0"/><p>0 1 2</p></triangles>
  </mesh></geometry></library_geometries>
  <library_animations><animation id="move">
    <source id="move-t"><float_array id="move-ta" count="2">0 1</float_array>
      <technique_common><accessor source="#move-ta" count="2"><param name="TIME" type="float"/></accessor>
      </technique_common></source>
    <source id="move-o"><float_array id="move-oa" count="6">0 0 0 KEY 0 0</float_array>
      <technique_common><accessor source="#move-oa" count="2" stride="3"><param name="X" type="float"/>
        <param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
    <sampler id="move-s"><input semantic="INPUT" source="#move-t"/><input semantic="OUTPUT" source="#move-o"/></sampler>
    <channel source="#move-s" target="body/location"/>
  </animation></library_animations>
  <library_visual_scenes><visual_scene id="scene">
    <node id="body" name="body"><translate sid="location">NODE 0 0</translate><instance_geometry url="#tri"/></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)";

// Fills the first NODE and KEY of the template: movedTriangle("1e37", "0") puts the node at x =
// 1e37 with a still second key, and movedTriangle("0", "1e37") moves only the key.
std::string movedTriangle(const std::string& node, const std::string& key) {
    std::string text = kMovedTriangle;
    text.replace(text.find("NODE"), 4, node);
    text.replace(text.find("KEY"), 3, key);
    return text;
}

// ---------------------------------------------------------------------------------------------------
// Units

// huesitos.fbx declares centimetres: by default every length is written in metres, a hundredth of the
// source's numbers, bounds and keys alike; --scale 1 keeps the source's numbers.
TEST(ConvertUnits, ADeclaredUnitIsWrittenInMetresUnlessScaleSaysOtherwise) {
    VELK_REQUIRE_MODEL(input, "FBX/huesitos.fbx");
    velk::test::RecordingGl gl;
    vc::ScratchDirectory out;
    const Converted metres = convert(input, out, {}, "metres.g3dj");
    // Written under another name in the same directory, so both outputs exist side by side; each
    // is read back as soon as it is written.
    const Converted source = convert(input, out, {"--scale", "1"}, "source.g3dj");

    EXPECT_THAT(metres.log,
                HasSubstr("  scale       0.01: the source declares centimetres; written in metres\n"));
    // The expected size line is built from velk's own box of the metres output, so the summary
    // must agree with what the loaded file actually measures.
    const velk::math::Vec3 size = metres.box.dimensions;
    EXPECT_THAT(metres.log,
                HasSubstr("  size        " + threeDigits(size.x) + " x " + threeDigits(size.y) + " x " +
                          threeDigits(size.z) + " m (width x height x depth, rest pose)\n"));
    // Only a summary in source units words the height note as "units tall", so its absence shows
    // the default output no longer reports centimetre numbers.
    EXPECT_THAT(metres.log, testing::Not(HasSubstr("units tall")));
    EXPECT_THAT(source.log, HasSubstr("  scale       1 (--scale: every length multiplied by it; the source "
                                      "declares centimetres)\n"));
    EXPECT_THAT(source.log, HasSubstr(" units (width x height x depth, rest pose)\n"));
    // The suggestion is 1.7 divided by the height: 1.7 / 544 is about 0.003125, printed as 0.0031.
    EXPECT_THAT(source.log,
                HasSubstr("the model is 544 units tall: if it is meant to be the size of a person "
                          "(about 1.7 m), --scale 0.0031 makes it that tall"));

    // The bounds: a hundredth of the source's, corner by corner.
    const float tolerance = 1e-5f * std::sqrt(source.box.dimensions.len2());
    // Guards that the source really is in centimetre numbers, so a hundredth is a meaningful
    // comparison and not lost in the tolerance.
    ASSERT_GT(source.box.dimensions.y, 100.0f);
    for (const auto& [a, b] :
         {std::pair{metres.box.min, source.box.min}, std::pair{metres.box.max, source.box.max}}) {
        EXPECT_NEAR(a.x, 0.01f * b.x, 0.01f * tolerance);
        EXPECT_NEAR(a.y, 0.01f * b.y, 0.01f * tolerance);
        EXPECT_NEAR(a.z, 0.01f * b.z, 0.01f * tolerance);
    }
    // Every translation key: a hundredth of the source's; rotations as they were.
    ASSERT_EQ(metres.data.animations.size(), source.data.animations.size());
    // Counts the translation keys compared, so the final check fails if the loops had nothing to
    // compare.
    std::size_t keys = 0;
    for (std::size_t a = 0; a < source.data.animations.size(); ++a) {
        const auto& tracks = source.data.animations[a].nodeAnimations;
        ASSERT_EQ(metres.data.animations[a].nodeAnimations.size(), tracks.size());
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            const auto& scaled = metres.data.animations[a].nodeAnimations[t];
            ASSERT_EQ(scaled.translation.size(), tracks[t].translation.size());
            for (std::size_t k = 0; k < tracks[t].translation.size(); ++k, ++keys) {
                const velk::math::Vec3 want = tracks[t].translation[k].value * 0.01f;
                const velk::math::Vec3 got = scaled.translation[k].value;
                // Relative tolerance with a floor of 1e-6 near zero, where a purely relative bound
                // would demand exact equality.
                EXPECT_NEAR(got.x, want.x, 1e-6f * (1.0f + std::abs(want.x)));
                EXPECT_NEAR(got.y, want.y, 1e-6f * (1.0f + std::abs(want.y)));
                EXPECT_NEAR(got.z, want.z, 1e-6f * (1.0f + std::abs(want.z)));
            }
            ASSERT_EQ(scaled.rotation.size(), tracks[t].rotation.size());
            for (std::size_t k = 0; k < tracks[t].rotation.size(); ++k)
                EXPECT_EQ(scaled.rotation[k].value, tracks[t].rotation[k].value);
        }
    }
    EXPECT_GT(keys, 0u);
}

// duck.dae declares centimetres, which the importer applies as the scale of the root node: the
// converter says so and does not scale a second time, so the default writes the very bytes --scale 1
// writes, the root node keeps 0.01 and the duck is drawn about 1.5 m tall.
TEST(ConvertUnits, AUnitTheImporterAppliesIsAppliedOnce) {
    VELK_REQUIRE_MODEL(input, "Collada/duck.dae");
    velk::test::RecordingGl gl;
    vc::ScratchDirectory out;
    const Converted plain = convert(input, out, {}, "model.g3dj");
    // Same output name as the first run; the first run's text and data were read before this run
    // overwrites the file.
    const Converted kept = convert(input, out, {"--scale", "1"}, "model.g3dj");
    EXPECT_THAT(plain.log,
                HasSubstr("  scale       1: the source declares centimetres, which the importer applies "
                          "as the root node's scale (0.01): drawn in metres\n"));
    // Equal bytes show the default applied no scale of its own on top of the importer's 0.01.
    EXPECT_EQ(plain.text, kept.text);
    ASSERT_EQ(plain.data.nodes.size(), 1u);
    EXPECT_NEAR(plain.data.nodes[0].scale.y, 0.01f, 1e-7f);
    EXPECT_GT(plain.box.dimensions.y, 1.0f);
    // The duck's height, taken with the root scale of 0.01 applied, lands between 1 and 2 m.
    EXPECT_LT(plain.box.dimensions.y, 2.0f);
}

TEST(ConvertUnits, TheSummarySaysTheUnitTheScaleAndTheSize) {
    struct Case {
        std::string name;
        std::string model; ///< test model, or a file made here when `text` is set
        std::string text;
        std::vector<std::string> options;
        // says lists lines the summary must contain; saysNot lists text it must not contain.
        std::vector<std::string> says, saysNot;
    };
    const std::vector<Case> cases = {
        {"a glTF file declares nothing",
         "glTF2/BoxTextured-glTF/BoxTextured.gltf",
         "",
         {},
         {"  scale       1 (the source declares no unit)\n",
          "  size        1 x 1 x 1 units (width x height x depth, rest pose)\n"},
         {"units tall"}},
        {"an FBX file in metres",
         "FBX/box.fbx",
         "",
         {},
         {"  scale       1: the source declares metres\n"},
         {}},
        {"an FBX file in units of 5 m",
         "FBX/global_settings.fbx",
         "",
         {},
         {"  scale       5: the source declares units of 5 m; written in metres\n",
          "  size        57.1 x 57.1 x 57.1 m (width x height x depth, rest pose)\n",
          "the model is 57.1 m tall: if it is meant to be the size of a person (about 1.7 m), --scale 0.15 "
          "makes it "
          "that tall"},
         {}},
        {"--scale over a unit the importer applies",
         "Collada/duck.dae",
         "",
         {"--scale", "2"},
         {"  scale       2 (--scale: every length multiplied by it; the source declares centimetres, which "
          "the "
          "importer applies as the root node's scale (0.01))\n"},
         {}},
        {"a model a centimetre tall",
         "tiny.obj",
         "v 0 0 0\nv 0.02 0 0\nv 0 0.01 0\nf 1 2 3\n",
         {},
         {"  size        0.02 x 0.01 x 0 units (width x height x depth, rest pose)\n",
          "the model is 0.01 units tall: if it is meant to be the size of a person (about 1.7 m), --scale "
          "170 makes "
          "it that tall"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vc::ScratchDirectory in, out;
        // A case with text writes its own file under the model name; otherwise the named test
        // model is used.
        const std::string input = c.text.empty() ? vc::testModel(c.model) : made(in, c.model, c.text);
        // An empty path skips the case without failing it.
        if (input.empty()) continue;
        std::vector<std::string> arguments = c.options;
        arguments.push_back(input);
        arguments.push_back(out / "model.g3dj");
        const vc::Outcome outcome = vc::convertInProcess(arguments);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        // Every case, whatever its unit, must print a size line.
        EXPECT_THAT(outcome.err, HasSubstr("  size        "));
        for (const std::string& line : c.says) EXPECT_THAT(outcome.err, HasSubstr(line));
        for (const std::string& line : c.saysNot) EXPECT_THAT(outcome.err, testing::Not(HasSubstr(line)));
    }
}

// ---------------------------------------------------------------------------------------------------
// Numbers a .g3dj file cannot hold

// A length that --scale takes beyond the largest 32-bit float fails the run (the program itself, in
// its child process) naming the value and the option, and nothing is written.
TEST(ConvertScale, ALengthBeyondAFloatFailsNamingTheValueAndTheOption) {
    struct Case {
        std::string name;
        std::string model; ///< test model, or a file made here when `text` is set
        std::string text;
        std::string scale;
        std::string message;
    };
    // 3.40282e+38 is the largest finite 32-bit float, as the message prints it.
    const std::string beyond = ", beyond the largest number a .g3dj file holds (3.40282e+38)";
    const std::vector<Case> cases = {
        {"vertices of a unit box", "glTF2/BoxTextured-glTF/BoxTextured.gltf", "", "1e39",
         "vertex 0: its position: -0.5 times --scale 1e+39 is -5e+38" + beyond},
        {"a vertex at 1e37", "far.obj", "v 1e37 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\n", "100",
         "vertex 0: its position: 1e+37 times --scale 100 is 1e+39" + beyond},
        {"a node at 1e37", "node.dae", movedTriangle("1e37", "0"), "100",
         "node 'body': its translation: 1e+37 times --scale 100 is 1e+39" + beyond},
        {"a key at 1e37", "key.dae", movedTriangle("0", "1e37"), "100",
         "track of 'body': the translation key at 1000 ms: 1e+37 times --scale 100 is 1e+39" + beyond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vc::ScratchDirectory in, out;
        const std::string input = c.text.empty() ? vc::testModel(c.model) : made(in, c.model, c.text);
        if (input.empty()) continue;
        const vc::Outcome outcome =
            vc::runProgram({"--scale", c.scale, input, out / "model.g3dj"}, in.path());
        // Status 1 and the "error:" prefix naming the input are checked for every case, whichever
        // kind of value overflows.
        EXPECT_EQ(outcome.status, 1);
        EXPECT_THAT(outcome.err, HasSubstr("velk_convert: error: " + input + ": "));
        EXPECT_THAT(outcome.err, HasSubstr(c.message));
        // The failure must leave the output directory empty, with no partial file.
        EXPECT_THAT(out.files(), testing::IsEmpty());
    }
    // The same files within range convert.
    vc::ScratchDirectory in, out;
    // Both the node and the key at 1e37 take --scale 10 to 1e38, under the float limit, so the
    // same file converts.
    const vc::Outcome within = vc::runProgram(
        {"--scale", "10", made(in, "key.dae", movedTriangle("1e37", "1e37")), out / "model.g3dj"}, in.path());
    EXPECT_EQ(within.status, 0) << within.err;
}

// The writer's last line of defence: a number that is not finite is refused, never written as "inf".
TEST(G3djWriter, RefusesNumbersThatAreNotFinite) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string name;
        std::function<void(g3dj::Model&)> spoil;
        std::string number;
    };
    const std::vector<Case> cases = {
        {"a vertex", [&](g3dj::Model& m) { m.meshes[0].vertices[4] = inf; }, "(inf)"},
        {"a node's translation", [&](g3dj::Model& m) { m.nodes[0].translation[1] = -inf; }, "(-inf)"},
        {"a key's time",
         [&](g3dj::Model& m) { m.animations[0].nodeAnimations[0].keyframes[0].keytime = nan; }, "(nan)"},
        {"a bind pose", [&](g3dj::Model& m) { m.nodes[0].parts[0].bones[0].scale[2] = nan; }, "(nan)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g3dj::Model model;
        // A minimal valid model: one mesh of three 3-component positions with one part, one node
        // whose part binds a bone to it, and one clip with one key. Index 4 in the vertices is the
        // second vertex's y.
        model.meshes.push_back({"mesh", {"POSITION"}, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{"part", {0, 1, 2}}}});
        g3dj::Node node;
        node.id = "root";
        node.parts.push_back({"part", "material", true, {g3dj::Bone{"root"}}});
        model.nodes.push_back(node);
        g3dj::Keyframe key;
        key.translation = g3dj::Vec3{1, 2, 3};
        model.animations.push_back({"clip", {{"root", {key}}}});
        // The unspoiled model must write, so any refusal below comes from the one number each case
        // spoils.
        EXPECT_NO_THROW(g3dj::write(model));
        c.spoil(model);
        try {
            const std::string text = g3dj::write(model);
            // Reaching here means a non-finite number was written; the start of the text is shown
            // to see its form.
            ADD_FAILURE() << "written: " << text.substr(0, 400);
        } catch (const std::runtime_error& error) {
            // The message names the number as printed, such as "(inf)" or "(nan)", and points to a
            // line.
            EXPECT_THAT(error.what(), HasSubstr("a number that is not finite " + c.number +
                                                " has no form in a .g3dj file (line "));
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The output's name

TEST(ConvertOutputName, AnotherExtensionIsRefusedAndNothingWritten) {
    VELK_REQUIRE_MODEL(input, "glTF2/BoxTextured-glTF/BoxTextured.gltf");
    // "duck" has no extension and "duck.g3dj.tmp" only contains .g3dj, so each name fails the rule
    // that it must end in .g3dj.
    for (const std::string name : {"duck.glb", "duck.gltf", "duck", "duck.g3dj.tmp"}) {
        SCOPED_TRACE(name);
        vc::ScratchDirectory out;
        // The output directory is also passed as the run's directory, so the emptiness check below
        // covers it.
        const vc::Outcome outcome = vc::runProgram({input, out / name}, out.path());
        EXPECT_EQ(outcome.status, 1);
        EXPECT_THAT(outcome.err,
                    HasSubstr("velk_convert: the output file's name must end in .g3dj, the format "
                              "velk reads, not '" +
                              (out / name) + "'"));
        // A refused name must not leave any file behind, not even an empty one.
        EXPECT_THAT(out.files(), testing::IsEmpty());
    }
}

} // namespace
