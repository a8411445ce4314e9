// velk_convert on third-party models: the command line, refused inputs, the writer's number forms,
// and every converted model read back by velk's reader and Model::load (recording GL table): limits
// kept, no triangle lost, the same bytes for the same input, node poses and skinned vertices equal to
// the importer's own data.
#include "convert_support.h"

#include "velk/gfx/animation.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/vertex_attributes.h"
#include "velk/platform/json.h"

#include "support/capture_logger.h"
#include "support/recording_gl.h"

#include <assimp/postprocess.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <tuple>

namespace {

namespace fs = std::filesystem;
namespace ml = velk::gfx::modelloader;
namespace vc = velk::test::convert;
using testing::HasSubstr;
using velk::gfx::model::Model;
using velk::gfx::model::ModelInstance;
using velk::math::Mat4;
using velk::math::Vec3;

// ---------------------------------------------------------------------------------------------------
// Command line

TEST(ConvertCommandLine, HelpNamesEveryOptionAndTheFormats) {
    // The help text goes to standard output with status 0 and leaves standard error empty. Each
    // listed piece only has to appear somewhere in it, in any order, so adding a line to the help
    // keeps this passing and dropping an option's name fails it.
    const vc::Outcome outcome = vc::convertInProcess({"--help"});
    EXPECT_EQ(outcome.status, 0);
    for (const char* text :
         {"Usage: velk_convert [options] INPUT OUTPUT.g3dj", "--max-bones", "--max-weights", "--max-vertices",
          "--flip-uv", "--up-axis", "--scale", "FBX", "glTF 2", "Collada", "OBJ", "DirectX"})
        EXPECT_THAT(outcome.out, HasSubstr(text));
    EXPECT_EQ(outcome.err, "");
}

TEST(ConvertCommandLine, RefusesWhatMakesNoSense) {
    // Each pair is an argument list and a piece of the message it must produce, matched as a
    // substring, so some cases pin only the tail, such as "not '12x'". The "-b" case shows that a
    // short option takes the next argument as its value even when it reads like a file name. The
    // "--max-bones=8" case leaves --max-weights at 4, and 8 is less than 3 × 4 = 12, so it is
    // refused.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "needs an input file and an output file"},
        {{"a.fbx"}, "needs an input file and an output file"},
        {{"a.fbx", "b.g3dj", "c.g3dj"}, "takes one input file and one output file, got 3 file names"},
        {{"--bones", "a.fbx", "b.g3dj"}, "unknown option '--bones'"},
        {{"-b", "a.fbx", "b.g3dj"}, "-b wants a whole number from 1 to 1048576, not 'a.fbx'"},
        {{"--max-bones"}, "--max-bones needs a value"},
        {{"--max-weights=9", "a", "b"}, "--max-weights wants a whole number from 1 to 8, not '9'"},
        {{"--max-vertices=70000", "a", "b"},
         "--max-vertices wants a whole number from 3 to 65536, not '70000'"},
        {{"--max-vertices=12x", "a", "b"}, "not '12x'"},
        {{"--flip-uv=1", "a", "b"}, "--flip-uv takes no value"},
        {{"--max-bones=8", "a", "b"}, "--max-bones (8) must be at least three times --max-weights (4)"},
        {{"--up-axis", "x", "a", "b"}, "--up-axis wants y or z, not 'x'"},
        {{"--scale=0", "a", "b"}, "--scale wants a number above 0 (0.01 for centimetres to metres), not '0'"},
        {{"--scale", "-1", "a", "b"}, "--scale wants a number above 0"},
        {{"--scale=1cm", "a", "b"}, "not '1cm'"},
        {{"--scale=inf", "a", "b"}, "not 'inf'"},
        {{"Duck.gltf", "duck.glb"}, "the output file's name must end in .g3dj, the format velk reads, not 'duck.glb'"},
        {{"a.fbx", "out/model"}, "must end in .g3dj"},
        {{"a.fbx", "model.g3dj.json"}, "must end in .g3dj"},
    };
    // The arguments run in-process and their order is kept, so a case whose file names come before
    // a bad option still reaches the option check first.
    for (const auto& [arguments, message] : cases) {
        // The printed argument list appears on failure, so one failing case can be told from the
        // others in the loop.
        SCOPED_TRACE(testing::PrintToString(arguments));
        const vc::Outcome outcome = vc::convertInProcess(arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_THAT(outcome.err, HasSubstr(message));
        // Every refusal, whatever its reason, ends with the pointer to --help.
        EXPECT_THAT(outcome.err, HasSubstr("Try 'velk_convert --help'."));
    }
}

// ---------------------------------------------------------------------------------------------------
// Inputs that cannot be converted: the program exits 1, names the file and the reason, and writes
// nothing.

TEST(ConvertBadInput, ExitsOneNamingTheFileAndWritesNothing) {
    // These inputs run as a separate program, not in-process, so an input that brings down the
    // importer cannot end the test binary itself.
    vc::ScratchDirectory in, out;
    // The count 24 is the literal's full size with its closing zero byte, so the file is 24 bytes
    // and ends with a zero.
    std::ofstream(in / "garbage.fbx", std::ios::binary)
        << std::string("\x01\x02 not a model at all \xff", 24);
    // A glTF document cut off inside an object: valid JSON up to that point, then nothing.
    std::ofstream(in / "garbage.gltf")
        << "{\"asset\": {\"version\": \"2.0\"}, \"meshes\": [{\"primitives\": [{";
    // An OBJ file whose only line is a comment has correct syntax and no geometry, and the
    // importer is expected to refuse it.
    std::ofstream(in / "empty.obj") << "# nothing\n";
    // A directory whose name ends in a model extension, so only the file-type check can refuse it.
    fs::create_directory(in.path() / "directory.fbx");
    struct Case {
        std::string input, reason;
    };
    // Each reason is matched as a substring of the whole message, so the importer's own wording
    // after "cannot read it: " is free to vary.
    std::vector<Case> cases = {
        {in / "missing.fbx", "no such file"},
        {in / "directory.fbx", "is a directory"},
        {in / "garbage.fbx", "the importer cannot read it: "},
        {in / "garbage.gltf", "the importer cannot read it: "},
        {in / "empty.obj", "the importer cannot read it: "},
    };
    // The cameras model is added only when installed. The importer reads it, but the converter
    // finds neither meshes nor animations in it.
    if (const std::string cameras = vc::testModel("Collada/cameras.dae"); !cameras.empty())
        cases.push_back({cameras, "nothing to convert: the file has no meshes and no animations"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // runProgram forks and executes the converter with its default limits of 2 GiB of address
        // space and 60 seconds. Its standard streams go to files in the input folder, which are
        // read back and then removed.
        const vc::Outcome outcome = vc::runProgram({c.input, out / "model.g3dj"}, in.path());
        EXPECT_EQ(outcome.status, 1);
        // The message is "velk_convert: error: ", then the input path exactly as given, then ": "
        // and the reason.
        EXPECT_THAT(outcome.err, HasSubstr("velk_convert: error: " + c.input + ": " + c.reason));
        // The output folder is checked after every case and must still be empty, so a refused
        // input writes no partial model and no texture.
        EXPECT_THAT(out.files(), testing::IsEmpty());
    }
}

// One changed byte in this ASCII FBX file makes the importer free memory it does not own. The
// conversion runs in a child process, so the program survives, reports it and exits 1.
TEST(ConvertBadInput, AFileThatCrashesTheImporterIsReported) {
    VELK_REQUIRE_MODEL(source, "FBX/embedded_ascii/box.FBX");
    std::string bytes = vc::readFile(source);
    // kPlace is the byte offset of the one change. The test goes on only when the byte there is
    // 'I', so a differing copy of the model is skipped rather than failed.
    constexpr std::size_t kPlace = 151945;
    if (bytes.size() <= kPlace || bytes[kPlace] != 'I') GTEST_SKIP() << "another version of the test model";
    bytes[kPlace] = ']';
    vc::ScratchDirectory in, out;
    std::ofstream(in / "box.fbx", std::ios::binary) << bytes;
    const vc::Outcome outcome = vc::runProgram({in / "box.fbx", out / "model.g3dj"}, in.path());
    // A signal of 0 means the converter program itself exited normally; the importer's crash
    // reaches the test only through the message and the status of 1.
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, 1);
    // The text after "(" is not pinned, so any description of how the importer's process ended
    // passes.
    EXPECT_THAT(outcome.err, HasSubstr("velk_convert: error: " + (in / "box.fbx") +
                                       ": the importer crashed reading it ("));
    EXPECT_THAT(out.files(), testing::IsEmpty());
}

TEST(ConvertBadInput, AnOutputThatIsTheInputIsRefused) {
    // The input is copied into a scratch folder first, so the hard link below never touches the
    // installed model.
    VELK_REQUIRE_MODEL(box, "OBJ/box.obj");
    vc::ScratchDirectory out;
    std::ofstream(out / "source.obj") << vc::readFile(box);
    // The output's name ends in .g3dj, as it must; it is another name of the input file.
    fs::create_hard_link(out / "source.obj", out / "source.g3dj");
    // This runs in-process because nothing here is expected to crash, and only the converter's own
    // refusal is being checked.
    const vc::Outcome outcome = vc::convertInProcess({out / "source.obj", out / "source.g3dj"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr((out / "source.g3dj") + ": is the input file"));
    // Both names still exist and the source bytes are unchanged, so the refusal comes before
    // anything is opened for writing.
    EXPECT_EQ(out.files(), (std::vector<std::string>{"source.g3dj", "source.obj"}));
    EXPECT_EQ(vc::readFile(out / "source.obj"), vc::readFile(box));
}

// ---------------------------------------------------------------------------------------------------
// The output folder: a file this run did not write is never replaced (unless it holds the very bytes),
// a failure removes only what the run wrote and made, and a missing folder is made.

/// Every file and folder under `root`, by relative path: "<folder>", or the name `known` gives the
/// file's bytes, or "<n bytes>".
std::map<std::string, std::string> contents(const fs::path& root,
                                            const std::map<std::string, std::string>& known) {
    // Keys are paths relative to root, for example "new/deeper/model.g3dj". Values are labels, so
    // the expected state of a folder can be written as a small map of names.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // operator[] creates the entry before its label is known. Every entry the iterator visits
        // therefore appears exactly once.
        std::string& what = out[fs::relative(entry.path(), root).string()];
        if (entry.is_directory()) {
            what = "<folder>";
            continue;
        }
        const std::string bytes = vc::readFile(entry.path().string());
        // known is looked up by the file's whole contents. A file matching none of them, such as a
        // freshly written model, gets its size instead, for example "<1843 bytes>".
        const auto name = known.find(bytes);
        what = name != known.end() ? name->second : "<" + std::to_string(bytes.size()) + " bytes>";
    }
    return out;
}

TEST(ConvertOutputFolder, KeepsWhatWasThereAndRemovesOnlyWhatItWrote) {
    VELK_REQUIRE_MODEL(box, "glTF2/BoxTextured-glTF/BoxTextured.gltf");
    // Files by what they hold: the source's picture, another model's picture, the written model.
    const std::string logo = "<the source's picture>", other = "<another picture>", model = "<the model>";
    // The keys are file contents and the values are labels. The second picture is just a fixed
    // string, distinct from the source's picture, which is enough to count as "another file of
    // that name".
    const std::map<std::string, std::string> known = {
        {vc::readFile((fs::path(box).parent_path() / "CesiumLogoFlat.png").string()), logo},
        {"another model's picture", other}};
    struct Case {
        std::string name;
        // Relative paths, so one case can ask for a folder that does not exist yet.
        std::string output; ///< relative to the folder
        // before is laid out in an empty scratch folder. after is compared with contents() of the
        // same folder once the conversion is done.
        std::map<std::string, std::string> before, after;
        int status;
        std::string texture;    ///< the picture the model names
        std::string summary;    ///< a line of the summary
    };
    // In the failure case, model.g3dj is already a folder with a file inside, so the model cannot
    // be written. The picture of the same name holds other bytes, so the run would write its own
    // as CesiumLogoFlat_2.png. The expected after equals before, so everything the run wrote must
    // be gone again. An empty summary passes HasSubstr on any output, so those cases do not check
    // the summary at all.
    const std::vector<Case> cases = {
        {"an empty folder", "model.g3dj", {}, {{"CesiumLogoFlat.png", logo}, {"model.g3dj", model}}, 0,
         "CesiumLogoFlat.png", ""},
        {"a different picture of the same name",
         "model.g3dj",
         {{"CesiumLogoFlat.png", other}},
         {{"CesiumLogoFlat.png", other}, {"CesiumLogoFlat_2.png", logo}, {"model.g3dj", model}},
         0,
         "CesiumLogoFlat_2.png",
         "texture 'CesiumLogoFlat.png': the output folder holds another file of that name; written as "
         "'CesiumLogoFlat_2.png'"},
        {"the same picture",
         "model.g3dj",
         {{"CesiumLogoFlat.png", logo}},
         {{"CesiumLogoFlat.png", logo}, {"model.g3dj", model}},
         0,
         "CesiumLogoFlat.png",
         ""},
        {"a failure after the picture was written",
         "model.g3dj",
         {{"CesiumLogoFlat.png", other}, {"model.g3dj", "<folder>"}, {"model.g3dj/kept", other}},
         {{"CesiumLogoFlat.png", other}, {"model.g3dj", "<folder>"}, {"model.g3dj/kept", other}},
         1,
         "",
         "cannot write"},
        {"a missing folder",
         "new/deeper/model.g3dj",
         {},
         {{"new", "<folder>"},
          {"new/deeper", "<folder>"},
          {"new/deeper/CesiumLogoFlat.png", logo},
          {"new/deeper/model.g3dj", model}},
         0,
         "CesiumLogoFlat.png",
         ""},
    };
    velk::test::RecordingGl gl;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vc::ScratchDirectory out;
        // std::map orders "model.g3dj" before "model.g3dj/kept", so the folder is created before
        // the file inside it is written. A "<folder>" label becomes a directory; any other label
        // writes the contents that known gives that label.
        for (const auto& [path, bytes] : c.before) {
            if (bytes == "<folder>")
                fs::create_directories(out.path() / path);
            else
                for (const auto& [content, name] : known)
                    if (name == bytes) std::ofstream(out / path, std::ios::binary) << content;
        }
        // This runs in-process against the installed glTF file, whose picture sits beside it in
        // the models folder.
        const vc::Outcome outcome = vc::convertInProcess({box, out / c.output});
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_THAT(outcome.err, HasSubstr(c.summary));
        std::map<std::string, std::string> after = contents(out.path(), known);
        // The written model's bytes are not among the known contents, so contents() labels it by
        // its size. On success that label is replaced with the model label before the maps are
        // compared.
        if (c.status == 0) {
            ASSERT_TRUE(after.contains(c.output));
            after[c.output] = model;
            const ml::ModelData data = ml::loadModelData(out / c.output);
            ASSERT_EQ(data.materials.size(), 1u);
            ASSERT_EQ(data.materials[0].textures.size(), 1u);
            // The texture is compared by file name only, because the reader may give back a path
            // that includes the output folder.
            EXPECT_EQ(fs::path(data.materials[0].textures[0].fileName).filename(), c.texture);
        }
        // The whole map is compared, so any extra file, leftover renamed picture or missing folder
        // fails the case.
        EXPECT_EQ(after, c.after);
    }
}

// ---------------------------------------------------------------------------------------------------
// The summary's lines for what the converter changes or cannot carry, each with what it says written.

/// `relative`'s folder copied into `to` (so that the model can be changed there), and the model's path.
std::string copyModel(const std::string& relative, const vc::ScratchDirectory& to) {
    // Only regular files in the model's own folder are copied, such as an OBJ's .mtl and its
    // pictures. Subfolders are not copied. copy_file with default options refuses to overwrite, so
    // the target folder should be fresh.
    const fs::path source = vc::kModels / relative;
    for (const auto& entry : fs::directory_iterator(source.parent_path()))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), to.path() / entry.path().filename());
    return to / source.filename().string();
}

void replaceIn(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = vc::readFile(path);
    // Only the first occurrence is replaced.
    const std::size_t at = text.find(from);
    // If the text is missing, the assertion leaves this helper with the file as it was, and the
    // calling test carries on.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    // The file is rewritten in binary mode with truncation, so the changed text replaces the old
    // text byte for byte.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(ConvertSummary, SaysWhatItChangedAndWhatNeedsMore) {
    // Each case converts one model, optionally changed first, and checks the summary on standard
    // error by substrings that must and must not appear. It can then inspect the written model.
    struct Case {
        std::string name;
        std::string model;                                ///< test model
        // Given the input scratch folder, prepare returns the path of the model to convert. When
        // it is null, the installed model is used directly.
        std::function<std::string(const vc::ScratchDirectory&)> prepare; ///< a changed copy, or null
        std::vector<std::string> options;
        std::vector<std::string> says, saysNot;
        std::function<void(const ml::ModelData&)> check;  ///< on the written model, or null
    };
    // The opacities come out in material order, so a check can compare the whole list at once.
    auto opacities = [](const ml::ModelData& data) {
        std::vector<float> out;
        for (const auto& material : data.materials) out.push_back(material.opacity);
        return out;
    };
    // The two spider cases set the limits for opacity: 0 is rewritten as opaque, while 0.02 is
    // only reported as nearly invisible and kept. The two 3DS cases show that a picture is taken
    // by a case-blind match only when exactly one file matches. With two matches, nothing is
    // taken.
    const std::vector<Case> cases = {
        {"a glTF file: axes as stored, the importer's default material unmentioned",
         "glTF2/BoxTextured-glTF/BoxTextured.gltf", nullptr, {},
         {"  up axis     Y (as stored)\n", "  scale       1 (the source declares no unit)\n"},
         {"that no written part uses", "bones, the default shader's array"}, nullptr},
        {"an FBX file that declares Z up", "FBX/embedded_ascii/box.FBX", nullptr, {},
         {"  up axis     Z, turned to Y up (declared by the source)\n"}, {}, nullptr},
        {"the same file kept as stored", "FBX/embedded_ascii/box.FBX", nullptr, {"--up-axis", "y"},
         {"  up axis     Y (--up-axis)\n"}, {}, nullptr},
        {"Z up and centimetres asked for", "OBJ/spider.obj", nullptr, {"--up-axis=z", "--scale", "0.01"},
         {"  up axis     Z, turned to Y up (--up-axis)\n",
          "  scale       0.01 (--scale: every length multiplied by it)\n"},
         {}, nullptr},
        {"every material fully transparent", "Collada/teapots.DAE", nullptr, {},
         {"3 materials were fully transparent (opacity 0: the model could not be seen); written opaque"}, {},
         [&](const ml::ModelData& data) { EXPECT_EQ(opacities(data), std::vector<float>(3, 1.0f)); }},
        {"one material nearly invisible", "OBJ/spider.obj",
         [](const vc::ScratchDirectory& in) {
             const std::string model = copyModel("OBJ/spider.obj", in);
             // "d" in an MTL material sets its opacity. It is inserted right after the material's
             // name line, so it applies to the material named Skin.
             replaceIn(in / "spider.mtl", "newmtl Skin\n", "newmtl Skin\nd 0.02\n");
             return model;
         },
         {}, {"material 'Skin': opacity 0.02, nearly invisible"}, {"written opaque"}, nullptr},
        {"a picture named in another letter case", "3DS/cube_with_diffuse_texture.3DS", nullptr, {},
         {"texture 'TEST.PNG': no file of that name; took 'test.png', the one file whose name differs only in "
          "letter case"},
         {"file not found"},
         [](const ml::ModelData& data) {
             ASSERT_EQ(data.materials.size(), 1u);
             ASSERT_EQ(data.materials[0].textures.size(), 1u);
             EXPECT_EQ(fs::path(data.materials[0].textures[0].fileName).filename(), "test.png");
         }},
        {"two pictures that match in another letter case", "3DS/cube_with_diffuse_texture.3DS",
         [](const vc::ScratchDirectory& in) {
             const std::string model = copyModel("3DS/cube_with_diffuse_texture.3DS", in);
             // This creates a second file whose name differs from test.png only in letter case,
             // which makes the case-blind lookup ambiguous.
             fs::copy_file(in.path() / "test.png", in.path() / "Test.png");
             return model;
         },
         {}, {"file not found (looked for TEST.PNG in", "; 2 files there match it without regard to letter case)"},
         {"took"}, nullptr},
        {"normals that are all zero", "STL/Spider_ascii.stl", nullptr, {},
         {"its normals are zero or mostly face away from their triangles' winding; smooth normals made from the "
          "winding"},
         {},
         [](const ml::ModelData& data) {
             // Every written normal is a unit vector on the side its triangles' winding faces.
             std::size_t facing = 0, corners = 0;
             for (const auto& mesh : data.meshes) {
                 // The stride is the sum of all component counts. The check below reads floats 0–2
                 // as the position and 3–5 as the normal, so it relies on that order in the
                 // written layout.
                 std::size_t stride = 0;
                 for (const auto& attribute : mesh.attributes) stride += static_cast<std::size_t>(attribute.numComponents);
                 for (const auto& part : mesh.parts)
                     for (std::size_t i = 0; i + 2 < part.indices.size(); i += 3) {
                         const float* v[3];
                         for (std::size_t c = 0; c < 3; ++c)
                             v[c] = &mesh.vertices[static_cast<std::uint16_t>(part.indices[i + c]) * stride];
                         const Vec3 a{v[0][0], v[0][1], v[0][2]}, b{v[1][0], v[1][1], v[1][2]},
                             c{v[2][0], v[2][1], v[2][2]};
                         // The cross product of two edges points to the side the triangle's
                         // winding faces; its length does not matter, only its sign against the
                         // normal.
                         const Vec3 winding = (b - a).crs(c - a);
                         for (std::size_t k = 0; k < 3; ++k) {
                             const Vec3 normal{v[k][3], v[k][4], v[k][5]};
                             // A corner counts when its normal is on the winding's side and of
                             // unit length. The squared length must be within 1e-4 of 1.
                             facing += normal.dot(winding) > 0.0f && std::abs(normal.len2() - 1.0f) < 1e-4f;
                             ++corners;
                         }
                     }
             }
             EXPECT_GT(corners, 0u);
             // At least nine in ten corners must pass, compared in integers: 900 of 1000 passes,
             // and 899 of 1000 fails.
             EXPECT_GE(facing * 10, corners * 9) << facing << " of " << corners << " corners";
         }},
        {"parts with more bones than the default shader holds", "FBX/animation_with_skeleton.fbx", nullptr,
         {"-b", "64"},
         {"1 skinned part uses more than 12 bones, the default shader's array: draw them with a shader built for "
          "more (DefaultShader::Config::numBones)"},
         {}, nullptr},
        {"a clip of morph tracks only", "glTF2/glTF-Sample-Models/AnimatedMorphCube-glTF/AnimatedMorphCube.gltf",
         nullptr, {}, {"animation 'Square': no node tracks"}, {}, nullptr},
        {"parts within the default shader's bones", "FBX/animation_with_skeleton.fbx", nullptr, {}, {},
         {"the default shader's array"}, nullptr},
    };
    // The recording GL table lives for the whole loop, so Model::load in each case's check can
    // make its GL calls.
    velk::test::RecordingGl gl;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case whose model is not installed is passed over with continue rather than skipped, so
        // the other cases still run.
        if (vc::testModel(c.model).empty()) continue;
        vc::ScratchDirectory in, out;
        // The changed copy lives in this case's own input folder, which is removed when the case
        // ends.
        const std::string input = c.prepare ? c.prepare(in) : vc::testModel(c.model);
        std::vector<std::string> arguments = c.options;
        arguments.push_back(input);
        arguments.push_back(out / "model.g3dj");
        const vc::Outcome outcome = vc::convertInProcess(arguments);
        // An ASSERT ends the whole test, so a case that fails to convert stops the cases after it.
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        for (const std::string& line : c.says) EXPECT_THAT(outcome.err, HasSubstr(line));
        for (const std::string& line : c.saysNot) EXPECT_THAT(outcome.err, testing::Not(HasSubstr(line)));
        // loadModelData reads the file just written; checks that need the GL side are not made
        // here.
        if (c.check) c.check(ml::loadModelData(out / "model.g3dj"));
    }
}

// ---------------------------------------------------------------------------------------------------
// The writer's numbers: velk's reader refuses an integer where it reads a float.

TEST(G3djWriter, FloatsAlwaysCarryAFractionAndReadBackExactly) {
    // Every value is written with a fraction or an exponent, and the exponent always has a sign
    // and two digits. The digits are the shortest that read back to the same float: 0.1f is "0.1",
    // not its longer exact expansion.
    const std::vector<std::pair<float, std::string>> cases = {{0.0f, "0.0"},
                                                              {-0.0f, "-0.0"},
                                                              {1.0f, "1.0"},
                                                              {-3.0f, "-3.0"},
                                                              {0.5f, "0.5"},
                                                              {0.1f, "0.1"},
                                                              {1e-7f, "1.0e-07"},
                                                              {1e20f, "1.0e+20"},
                                                              {123456.0f, "123456.0"},
                                                              {1.5e-5f, "1.5e-05"},
                                                              {3.4028235e38f, "3.4028235e+38"}};
    for (const auto& [value, text] : cases) {
        std::string out;
        // appendFloat appends to the string, so a fresh empty string is used for each value.
        velk::convert::g3dj::appendFloat(out, value);
        EXPECT_EQ(out, text);
        // velk's JSON reader takes it as a floating number and gives the same float back.
        const auto document = velk::platform::JsonDocument::parse("[" + out + "]");
        // -0.0f compares equal to 0.0f, so here the sign of zero is checked only by the text
        // comparison above.
        EXPECT_EQ(static_cast<float>(document.root().array()[0].floating()), value) << out;
    }
}

// ---------------------------------------------------------------------------------------------------
// Real models, converted and read back.

struct Loaded {
    ml::ModelData data;
    // Shared, because ModelInstance is built from a shared_ptr to the model in the tests below.
    std::shared_ptr<Model> model;
    std::string text;
    // The converter's standard error, which holds its summary and the "wrote" line.
    std::string log;
};

// options is taken by value, so appending the input and output does not change the caller's list.
Loaded convertAndLoad(const std::string& input, const vc::ScratchDirectory& out,
                      std::vector<std::string> options = {}, const std::string& name = "model.g3dj") {
    options.push_back(input);
    options.push_back(out / name);
    const vc::Outcome outcome = vc::convertInProcess(options);
    // This is an EXPECT, not an ASSERT, so a failed conversion is reported and loading still goes
    // ahead on whatever the file holds.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    Loaded loaded;
    loaded.log = outcome.err;
    loaded.text = vc::readFile(out / name);
    // velk reads it without a complaint: no error or warning record.
    velk::test::ScopedCaptureLogger log;
    loaded.data = ml::loadModelData(out / name);
    loaded.model = std::make_shared<Model>();
    loaded.model->load(loaded.data);
    for (const auto& record : log.records())
        EXPECT_LT(record.level, velk::platform::LogLevel::warning) << record.message;
    return loaded;
}

struct ModelCase {
    const char* path;
    // When true, every node part of the written model must carry a bone list. When false, none
    // may.
    bool skinned;
};

// gtest prints a parameter through this on failure, so the case shows as its model path.
void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.path; }

// gtest names allow only letters, digits and underscores, so "OBJ/spider.obj" becomes
// "OBJ_spider_obj".
std::string caseName(const testing::TestParamInfo<ModelCase>& info) {
    std::string name = info.param.path;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// The skinned and animated models, then the rigid ones.
const ModelCase kModelCases[] = {
    {"FBX/animation_with_skeleton.fbx", true},
    {"FBX/huesitos.fbx", true},
    {"glTF2/simple_skin/simple_skin.gltf", true},
    {"X/anim_test.x", true},
    {"glTF2/BoxTextured-glTF/BoxTextured.gltf", false},
    {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", false},
    {"OBJ/spider.obj", false},
    {"Collada/duck.dae", false},
};

class ConvertModel : public testing::TestWithParam<ModelCase> {
protected:
    // Each test of the suite gets its own recording GL table for its whole run.
    velk::test::RecordingGl gl;
};
INSTANTIATE_TEST_SUITE_P(TestModels, ConvertModel, testing::ValuesIn(kModelCases), caseName);

using ConvertAnimatedModel = ConvertModel;
// The first four entries are the skinned, animated models, so this instantiation depends on their
// order in kModelCases.
INSTANTIATE_TEST_SUITE_P(TestModels, ConvertAnimatedModel, testing::ValuesIn(kModelCases, kModelCases + 4),
                         caseName);

/// Offsets (in floats) of the attributes of a mesh record, by name.
struct Layout {
    // All values are counts of floats. -1 marks an attribute that is absent.
    int stride = 0, position = -1, texCoord = -1;
    std::vector<int> weights;
};

// Offsets accumulate in attribute order. For position (3), normal (3) and texture coordinates (2),
// texCoord is 6 and stride is 8. Each bone-weight attribute is a pair: the bone's index at its
// offset and its weight at offset + 1.
Layout layoutOf(const ml::ModelMesh& mesh) {
    Layout layout;
    for (const auto& attribute : mesh.attributes) {
        if (attribute.usage == velk::gfx::buffers::Usage::Position) layout.position = layout.stride;
        if (attribute.usage == velk::gfx::buffers::Usage::TexCoords) layout.texCoord = layout.stride;
        if (attribute.usage == velk::gfx::buffers::Usage::BoneWeight) layout.weights.push_back(layout.stride);
        layout.stride += attribute.numComponents;
    }
    return layout;
}

// Limits, weights and triangles: every part within the bone limit, every vertex with at most four
// weights summing to one and naming bones of its part's list, every source triangle written once.
TEST_P(ConvertModel, KeepsTheLimitsAndEveryTriangle) {
    VELK_REQUIRE_MODEL(input, GetParam().path);
    vc::ScratchDirectory out;
    const Loaded loaded = convertAndLoad(input, out);

    // The scene is imported through the converter's own import function, so the source triangles
    // are counted on the same scene the converter saw.
    Assimp::Importer importer;
    const aiScene& scene = velk::convert::importScene(importer, input);
    std::size_t sourceTriangles = 0;
    std::set<unsigned> drawn;
    // The meshes come from the node tree, and the set keeps each mesh once even when several nodes
    // draw it. Meshes no node draws are left out of the count.
    auto collect = [&](auto& self, const aiNode* node) -> void {
        for (unsigned i = 0; i < node->mNumMeshes; ++i) drawn.insert(node->mMeshes[i]);
        for (unsigned i = 0; i < node->mNumChildren; ++i) self(self, node->mChildren[i]);
    };
    collect(collect, scene.mRootNode);
    // Only faces with exactly three indices count, so points and lines in the source do not enter
    // the total.
    for (const unsigned m : drawn)
        for (unsigned f = 0; f < scene.mMeshes[m]->mNumFaces; ++f)
            sourceTriangles += scene.mMeshes[m]->mFaces[f].mNumIndices == 3;

    // Bone list of each mesh part, from the node parts that draw it.
    std::map<std::string, std::size_t> partBones;
    // Each node part's bone count is kept by mesh part id. If two node parts draw the same mesh
    // part, the one visited last sets its count.
    auto visit = [&](auto& self, const ml::ModelNode& node) -> void {
        for (const auto& part : node.parts) {
            const std::size_t bones = part.bones ? static_cast<std::size_t>(part.bones->size) : 0;
            EXPECT_EQ(part.bones != nullptr, GetParam().skinned) << part.meshPartId;
            // 12 is the default bone limit, since this conversion uses no options.
            EXPECT_LE(bones, 12u) << part.meshPartId;
            partBones[part.meshPartId] = bones;
        }
        for (const auto& child : node.children) self(self, child);
    };
    for (const auto& root : loaded.data.nodes) visit(visit, root);

    std::size_t triangles = 0;
    for (const auto& mesh : loaded.data.meshes) {
        const Layout layout = layoutOf(mesh);
        // The vertex count is the number of floats divided by the stride.
        const std::size_t vertexCount = mesh.vertices.size() / static_cast<std::size_t>(layout.stride);
        // 65536 is the most that 16-bit indices can reach.
        EXPECT_LE(vertexCount, 65536u);
        EXPECT_LE(layout.weights.size(), 4u);
        for (const auto& part : mesh.parts) {
            ASSERT_EQ(part.primitiveType, GL_TRIANGLES);
            ASSERT_EQ(part.indices.size() % 3, 0u);
            triangles += part.indices.size() / 3;
            // at() throws for a mesh part that no node draws, and gtest reports the exception as a
            // failure of the test.
            const std::size_t bones = partBones.at(part.id);
            for (const std::int16_t index : part.indices) {
                const std::size_t vertex = static_cast<std::uint16_t>(index);
                ASSERT_LT(vertex, vertexCount);
                if (layout.weights.empty()) continue;
                float total = 0.0f;
                for (const int offset : layout.weights) {
                    const float bone = mesh.vertices[vertex * layout.stride + offset];
                    const float weight = mesh.vertices[vertex * layout.stride + offset + 1];
                    EXPECT_GE(weight, 0.0f);
                    // A slot with zero weight may hold any bone index. Only slots with positive
                    // weight must name a whole bone index within the part's list.
                    if (weight > 0.0f) {
                        EXPECT_EQ(bone, std::floor(bone));
                        EXPECT_LT(bone, static_cast<float>(bones)) << part.id;
                    }
                    total += weight;
                }
                // The sum is taken over all weight slots, zeros included, and must be 1 within
                // 1e-5.
                EXPECT_NEAR(total, 1.0f, 1e-5f) << part.id << " vertex " << vertex;
            }
        }
    }
    // The count is compared per written part against the faces of the drawn meshes, so a triangle
    // lost or written twice shows here.
    EXPECT_EQ(triangles, sourceTriangles);
    EXPECT_THAT(loaded.log, HasSubstr("velk_convert: wrote " + (out / "model.g3dj")));
}

TEST_P(ConvertModel, TheSameInputGivesTheSameBytes) {
    VELK_REQUIRE_MODEL(input, GetParam().path);
    vc::ScratchDirectory first, second;
    // Both runs are in-process and in the same binary, so differences can come only from how the
    // output is produced, not from the build.
    ASSERT_EQ(vc::convertInProcess({input, first / "model.g3dj"}).status, 0);
    ASSERT_EQ(vc::convertInProcess({input, second / "model.g3dj"}).status, 0);
    // The file lists are compared first, so an extra or differently named texture fails before any
    // contents are compared.
    ASSERT_EQ(first.files(), second.files());
    for (const std::string& name : first.files())
        EXPECT_EQ(vc::readFile(first / name), vc::readFile(second / name)) << name;
}

// Node poses: velk's sampling of the written tracks against the importer's channels sampled here, at
// the start, inside and at the end of each animation. Tolerance: 1e-4 of the model's size (float
// keys written in shortest form, slerp in single against the importer's own interpolation).
TEST_P(ConvertAnimatedModel, NodePosesFollowTheImportersAnimation) {
    VELK_REQUIRE_MODEL(input, GetParam().path);
    vc::ScratchDirectory out;
    // In the source's own numbers, as the importer gives them.
    const Loaded loaded = convertAndLoad(input, out, {"--scale", "1"});
    Assimp::Importer importer;
    const aiScene& scene = velk::convert::importScene(importer, input);
    // Clips are matched by index, so the written clips must keep the source's order and count.
    ASSERT_EQ(loaded.model->animations.size(), scene.mNumAnimations);

    ModelInstance instance(loaded.model);
    std::map<std::string, const aiNode*> byId;
    // Converted ids equal the importer's names in these models (no repeats, none empty).
    auto index = [&](auto& self, const aiNode* node) -> void {
        byId[node->mName.C_Str()] = node;
        for (unsigned i = 0; i < node->mNumChildren; ++i) self(self, node->mChildren[i]);
    };
    index(index, scene.mRootNode);

    // The size is the largest absolute translation of any node in the rest pose, and at least 1.
    // For a node placed 150 units out, the tolerance is 1e-4 × 150 = 0.015.
    double size = 1.0;
    for (const auto& [node, global] : vc::importerPose(scene, nullptr, 0.0))
        size = std::max({size, std::abs(global.a4), std::abs(global.b4), std::abs(global.c4)});
    for (unsigned a = 0; a < scene.mNumAnimations; ++a) {
        const aiAnimation& source = *scene.mAnimations[a];
        const auto& animation = *instance.animations[a];
        // The importer's fallback of 25 ticks per second is used here too, the same as
        // importerPose, so both sides agree on the clip's length in seconds.
        const double tps = source.mTicksPerSecond > 0.0 ? source.mTicksPerSecond : 25.0;
        const double duration = source.mDuration / tps;
        // Fractions 0 and 1 land on the first and last keys, where the reference holds its end
        // values. The others fall between keys.
        for (const double fraction : {0.0, 0.13, 0.5, 0.77, 1.0}) {
            const double seconds = fraction * duration;
            SCOPED_TRACE(animation.id + " at " + std::to_string(seconds) + " s");
            velk::gfx::animation::applyAnimation(nullptr, 1.0f, animation, static_cast<float>(seconds));
            instance.calculateTransforms();
            const auto expected = vc::importerPose(scene, &source, seconds);
            // This walks velk's tree. Every velk node must have an importer twin, but importer
            // nodes velk does not hold are never visited.
            auto compare = [&](auto& self, const velk::gfx::node::Node& node) -> void {
                const aiNode* twin = byId.at(node.id);
                EXPECT_LE(vc::matrixDifference(node.globalTransform, expected.at(twin)), 1e-4 * size)
                    << node.id;
                for (const auto& child : node.children()) self(self, *child);
            };
            for (const auto& root : instance.nodes) compare(compare, *root);
        }
    }
}

// Skinned vertices: velk's bone matrices at the animation's start (the bind pose in these models)
// and inside it, applied to the written vertices, give the importer's skinning of its own vertices
// (its offset matrices, its poses sampled here, each vertex's four largest weights renormalised).
// Each written triangle is matched to an unmatched source triangle of the same node whose three
// corners land at the same places, corner by corner; every triangle on both sides finds its match.
// Tolerance: 1e-3 of the model's size (single against double precision, bind poses through TRS).
using Triangle = std::array<double, 9>;

std::vector<Triangle> importerTriangles(const aiScene& scene, const aiNode& source,
                                        const std::map<const aiNode*, aiMatrix4x4t<double>>& pose) {
    std::vector<Triangle> out;
    for (unsigned i = 0; i < source.mNumMeshes; ++i) {
        const aiMesh& mesh = *scene.mMeshes[source.mMeshes[i]];
        // Per vertex its four largest weights (bones that name no node left out), renormalised, each
        // with its bone's pose x offset.
        std::vector<aiMatrix4x4t<double>> matrices;
        std::vector<std::vector<std::pair<double, std::size_t>>> weights(mesh.mNumVertices);
        for (unsigned b = 0; b < mesh.mNumBones; ++b) {
            const aiBone& bone = *mesh.mBones[b];
            const aiNode* boneNode = scene.mRootNode->FindNode(bone.mName);
            if (!boneNode) continue;
            matrices.push_back(pose.at(boneNode) * vc::toDouble(bone.mOffsetMatrix));
            // Only positive weights are kept, so a bone listed with zero weight does not use one
            // of a vertex's four slots.
            for (unsigned w = 0; w < bone.mNumWeights; ++w)
                if (bone.mWeights[w].mWeight > 0.0f)
                    weights[bone.mWeights[w].mVertexId].emplace_back(bone.mWeights[w].mWeight,
                                                                     matrices.size() - 1);
        }
        // The matrices are written out as zeros because aiMatrix4x4t's default constructor gives
        // the identity, which would add an unweighted transform to every vertex.
        std::vector<aiMatrix4x4t<double>> skin(
            mesh.mNumVertices, aiMatrix4x4t<double>(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        std::vector<double> total(mesh.mNumVertices, 0.0);
        for (std::size_t v = 0; v < weights.size(); ++v) {
            auto& list = weights[v];
            // The sort is descending and stable, so equal weights keep bone order and the same
            // four survive each run.
            std::stable_sort(list.begin(), list.end(),
                             [](const auto& x, const auto& y) { return x.first > y.first; });
            if (list.size() > 4) list.resize(4);
            for (const auto& [weight, matrix] : list) {
                for (unsigned r = 0; r < 4; ++r)
                    for (unsigned c = 0; c < 4; ++c) skin[v][r][c] += matrices[matrix][r][c] * weight;
                // Dividing the blended point by the kept total renormalises. Weights 0.4, 0.3,
                // 0.2, 0.05 and 0.05 keep the first four, which sum to 0.95, so each acts as
                // itself divided by 0.95.
                total[v] += weight;
            }
        }
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            if (mesh.mFaces[f].mNumIndices != 3) continue;
            Triangle triangle;
            for (unsigned c = 0; c < 3; ++c) {
                const unsigned v = mesh.mFaces[f].mIndices[c];
                const aiVector3t<double> p(mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z);
                // A vertex without weights follows its node.
                const aiVector3t<double> q = total[v] > 0.0 ? (skin[v] * p) / total[v] : pose.at(&source) * p;
                triangle[c * 3] = q.x, triangle[c * 3 + 1] = q.y, triangle[c * 3 + 2] = q.z;
            }
            out.push_back(triangle);
        }
    }
    return out;
}

std::vector<Triangle> velkTriangles(const velk::gfx::node::Node& node) {
    std::vector<Triangle> out;
    for (const auto& part : node.parts) {
        const auto& written = *part->meshPart;
        const auto& attributes = written.mesh->vertexAttributes();
        const auto& floats = written.mesh->vertices().buffer();
        const std::int16_t* indices = written.mesh->indices().getBuffer();
        // vertexSize and the attribute offsets are in bytes, and all attributes are floats, so
        // dividing by 4 gives counts of floats.
        const int stride = attributes.vertexSize() / 4;
        std::vector<int> weightOffsets;
        for (int a = 0; a < attributes.size(); ++a)
            if (attributes.get(a).usage == velk::gfx::buffers::Usage::BoneWeight)
                weightOffsets.push_back(attributes.get(a).offset / 4);
        // The part covers size indices starting at offset within the mesh's index buffer, taken
        // three at a time.
        for (int k = 0; k + 2 < written.size; k += 3) {
            Triangle triangle;
            for (int c = 0; c < 3; ++c) {
                const std::size_t vertex = static_cast<std::uint16_t>(indices[written.offset + k + c]);
                const float* data = &floats[vertex * static_cast<std::size_t>(stride)];
                Mat4 skinning;
                // The skinning matrix starts at zero and adds weight × bone matrix for each slot.
                // For a part without bone-weight attributes it stays zero, and every corner lands
                // at the origin.
                skinning.m.fill(0.0f);
                for (const int offset : weightOffsets)
                    for (std::size_t e = 0; e < 16; ++e)
                        skinning.m[e] +=
                            data[offset + 1] * part->bones[static_cast<std::size_t>(data[offset])].m[e];
                // The position is read from floats 0–2 of the vertex, and the bone matrices come
                // from the node part's bones as posed by calculateTransforms.
                const Vec3 p = Vec3{data[0], data[1], data[2]}.mul(skinning);
                triangle[static_cast<std::size_t>(c) * 3] = p.x;
                triangle[static_cast<std::size_t>(c) * 3 + 1] = p.y;
                triangle[static_cast<std::size_t>(c) * 3 + 2] = p.z;
            }
            out.push_back(triangle);
        }
    }
    return out;
}

TEST_P(ConvertAnimatedModel, SkinnedVerticesMatchTheImportersBindPose) {
    VELK_REQUIRE_MODEL(input, GetParam().path);
    vc::ScratchDirectory out;
    // In the source's own numbers, as the importer gives them.
    const Loaded loaded = convertAndLoad(input, out, {"--scale", "1"});
    Assimp::Importer importer;
    const aiScene& scene = velk::convert::importScene(importer, input);
    ModelInstance instance(loaded.model);
    // Only the first clip is used, so each model in this suite must have at least one animation.
    const aiAnimation& animation = *scene.mAnimations[0];
    const double length =
        animation.mDuration / (animation.mTicksPerSecond > 0.0 ? animation.mTicksPerSecond : 25.0);
    // The clip's start, the bind pose in these models, and one time inside the clip.
    for (const double seconds : {0.0, 0.37 * length}) {
        SCOPED_TRACE(std::to_string(seconds) + " s");
        velk::gfx::animation::applyAnimation(nullptr, 1.0f, *instance.animations[0],
                                             static_cast<float>(seconds));
        instance.calculateTransforms();
        const auto pose = vc::importerPose(scene, &animation, seconds);

        // The size comes from the posed globals at this time, not from the rest pose as in the
        // node pose test, so the tolerance follows the model as it moves.
        double size = 1.0;
        for (const auto& [node, global] : pose)
            size = std::max({size, std::abs(global.a4), std::abs(global.b4), std::abs(global.c4)});
        const double tolerance = 1e-3 * size;

        std::size_t matched = 0;
        auto visit = [&](auto& self, const aiNode* source, const velk::gfx::node::Node& node) -> void {
            // The expected triangles are sorted lexicographically by std::array's ordering, so
            // triangles are ordered by their first corner's x first.
            std::vector<Triangle> expected = importerTriangles(scene, *source, pose);
            const std::vector<Triangle> written = velkTriangles(node);
            // With equal counts and each written triangle claiming a different source triangle,
            // every source triangle is matched as well.
            EXPECT_EQ(written.size(), expected.size()) << node.id;
            std::sort(expected.begin(), expected.end());
            std::vector<bool> used(expected.size(), false);
            for (const Triangle& triangle : written) {
                // Triangle{x − tolerance} has its other eight values at zero. lower_bound
                // therefore stops at or before every triangle whose first coordinate is at least x
                // − tolerance, and the scan ends once that coordinate passes x + tolerance. For x
                // = 1 and a tolerance of 0.001, the window is 0.999 to 1.001.
                auto candidate =
                    std::lower_bound(expected.begin(), expected.end(), Triangle{triangle[0] - tolerance});
                bool found = false;
                for (; candidate != expected.end() && (*candidate)[0] <= triangle[0] + tolerance && !found;
                     ++candidate) {
                    const auto i = static_cast<std::size_t>(candidate - expected.begin());
                    if (used[i]) continue;
                    // found is set for the candidate and cleared by the first of its nine
                    // coordinates that is off by more than the tolerance, which moves the scan to
                    // the next candidate.
                    found = true;
                    for (std::size_t k = 0; k < 9 && found; ++k)
                        found = std::abs((*candidate)[k] - triangle[k]) <= tolerance;
                    // The first unused candidate that matches is claimed, so two identical written
                    // triangles need two identical source triangles.
                    if (found) used[i] = true;
                }
                ASSERT_TRUE(found) << node.id << ": a written triangle lands where no source triangle does: ("
                                   << triangle[0] << ", " << triangle[1] << ", " << triangle[2] << ")";
                ++matched;
            }
            // Children are paired by index, so the written tree must keep the importer's order of
            // children at every node.
            for (unsigned i = 0; i < source->mNumChildren; ++i)
                self(self, source->mChildren[i], *node.children()[i]);
        };
        // The walk starts from velk's first root only, paired with the importer's root node.
        visit(visit, scene.mRootNode, *instance.nodes[0]);
        EXPECT_GT(matched, 0u);
    }
}

// --up-axis z --scale 0.01 on skinned, animated models: at the clip's start, inside it and at its end,
// every drawn corner lands where the plain conversion's lands turned by -90 degrees about X,
// (x, y, z) -> (x, z, -y), and scaled by 0.01, so the bounds are the plain bounds placed; the clips
// keep their lengths. Tolerance: 1e-5 of the model's size.
TEST(ConvertPlacement, UpAxisAndScaleMoveTheWholeAnimatedModel) {
    velk::test::RecordingGl gl;
    for (const char* relative : {"FBX/huesitos.fbx", "FBX/animation_with_skeleton.fbx", "X/anim_test.x"}) {
        const std::string input = vc::testModel(relative);
        if (input.empty()) continue;
        SCOPED_TRACE(relative);
        vc::ScratchDirectory out;
        // The source's own numbers (these FBX files declare centimetres, written in metres by default).
        const Loaded plain = convertAndLoad(input, out, {"--scale", "1"}, "plain.g3dj");
        const Loaded placed = convertAndLoad(input, out, {"--up-axis", "z", "--scale", "0.01"}, "placed.g3dj");
        ModelInstance a(plain.model), b(placed.model);
        ASSERT_EQ(a.animations.size(), b.animations.size());
        // The durations must be exactly equal: the axis change and the scale move places, not
        // times.
        for (std::size_t k = 0; k < a.animations.size(); ++k)
            EXPECT_EQ(a.animations[k]->duration, b.animations[k]->duration);
        // Every drawn corner: skinned through its bones, otherwise through its node.
        auto corners = [](ModelInstance& instance) {
            std::vector<Vec3> out;
            auto visit = [&](auto& self, const velk::gfx::node::Node& node) -> void {
                for (const Triangle& t : velkTriangles(node))
                    for (std::size_t c = 0; c < 3; ++c) out.push_back(Vec3{float(t[c * 3]), float(t[c * 3 + 1]), float(t[c * 3 + 2])});
                for (const auto& part : node.parts)
                    if (part->bones.empty()) {
                        const auto& written = *part->meshPart;
                        const auto& floats = written.mesh->vertices().buffer();
                        const int stride = written.mesh->vertexAttributes().vertexSize() / 4;
                        const std::int16_t* indices = written.mesh->indices().getBuffer();
                        for (int i = 0; i < written.size; ++i) {
                            const float* v = &floats[static_cast<std::uint16_t>(indices[written.offset + i]) *
                                                     static_cast<std::size_t>(stride)];
                            out.push_back(Vec3{v[0], v[1], v[2]}.mul(node.globalTransform));
                        }
                    }
                for (const auto& child : node.children()) self(self, *child);
            };
            for (const auto& root : instance.nodes) visit(visit, *root);
            return out;
        };
        for (const float fraction : {0.0f, 0.37f, 1.0f}) {
            SCOPED_TRACE(fraction);
            // Both instances are posed at the same fraction of their own clip, which is the same
            // time because the durations are equal.
            for (ModelInstance* instance : {&a, &b}) {
                const auto& clip = *instance->animations[0];
                velk::gfx::animation::applyAnimation(nullptr, 1.0f, clip, fraction * clip.duration);
                instance->calculateTransforms();
            }
            const std::vector<Vec3> before = corners(a), after = corners(b);
            ASSERT_EQ(before.size(), after.size());
            ASSERT_FALSE(before.empty());
            Vec3 lo = before[0], hi = before[0], placedLo = after[0], placedHi = after[0];
            for (const Vec3& p : before) {
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            }
            for (const Vec3& p : after) {
                placedLo = {std::min(placedLo.x, p.x), std::min(placedLo.y, p.y), std::min(placedLo.z, p.z)};
                placedHi = {std::max(placedHi.x, p.x), std::max(placedHi.y, p.y), std::max(placedHi.z, p.z)};
            }
            // The size is 0.01 times the plain model's largest extent, and at least 1e-5. An
            // extent of 200 gives a size of 2 and a tolerance of 2e-5.
            const double size = 0.01 * std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, 1e-3f});
            // (x, y, z) becomes (0.01x, 0.01z, −0.01y): up moves from Z to Y, and everything is
            // scaled to a hundredth.
            auto place = [](const Vec3& p) { return Vec3{0.01f * p.x, 0.01f * p.z, -0.01f * p.y}; };
            std::size_t off = 0;
            for (std::size_t i = 0; i < before.size(); ++i) {
                const Vec3 want = place(before[i]);
                // A corner counts as off when any one of its three axes misses by more than the
                // tolerance.
                off += std::abs(want.x - after[i].x) > 1e-5 * size || std::abs(want.y - after[i].y) > 1e-5 * size ||
                       std::abs(want.z - after[i].z) > 1e-5 * size;
            }
            EXPECT_EQ(off, 0u) << "of " << before.size() << " corners";
            // The bounds: x as it was, y from z, z from -y, all scaled.
            EXPECT_NEAR(placedLo.x, 0.01 * lo.x, 1e-5 * size);
            EXPECT_NEAR(placedHi.x, 0.01 * hi.x, 1e-5 * size);
            EXPECT_NEAR(placedLo.y, 0.01 * lo.z, 1e-5 * size);
            EXPECT_NEAR(placedHi.y, 0.01 * hi.z, 1e-5 * size);
            // Since z comes from −y, the lowest placed z comes from the highest plain y, and the
            // highest from the lowest.
            EXPECT_NEAR(placedLo.z, -0.01 * hi.y, 1e-5 * size);
            EXPECT_NEAR(placedHi.z, -0.01 * lo.y, 1e-5 * size);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Splitting: the same triangles (as positions) whatever the limits.

std::vector<std::array<float, 9>> trianglesAtRest(const ml::ModelData& data) {
    // Positions are read from floats 0–2 of each vertex, and the result is sorted. The lists then
    // compare as multisets, whatever the order or splitting of meshes and parts.
    std::vector<std::array<float, 9>> out;
    for (const auto& mesh : data.meshes) {
        const Layout layout = layoutOf(mesh);
        for (const auto& part : mesh.parts)
            for (std::size_t i = 0; i + 2 < part.indices.size(); i += 3) {
                std::array<float, 9> triangle;
                for (std::size_t c = 0; c < 3; ++c)
                    for (std::size_t k = 0; k < 3; ++k)
                        triangle[c * 3 + k] =
                            mesh.vertices[static_cast<std::uint16_t>(part.indices[i + c]) * layout.stride +
                                          k];
                out.push_back(triangle);
            }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ConvertSplitting, VertexAndBoneLimitsKeepEveryTriangle) {
    VELK_REQUIRE_MODEL(duck, "Collada/duck.dae");
    VELK_REQUIRE_MODEL(skeleton, "FBX/animation_with_skeleton.fbx");
    velk::test::RecordingGl gl;
    struct Case {
        std::string input;
        std::vector<std::string> options;
        std::size_t maxVertices, maxBones;
    };
    // The duck is not skinned, so its bone limit of 0 is never checked. -b 6 with -w 2 passes the
    // rule that bones must be at least three times weights, since 6 ≥ 3 × 2.
    for (const Case& c :
         {Case{duck, {"--max-vertices", "700"}, 700, 0}, Case{skeleton, {"-b", "6", "-w", "2"}, 65536, 6},
          Case{skeleton, {"--max-vertices=300"}, 300, 12}}) {
        SCOPED_TRACE(c.input + " " + testing::PrintToString(c.options));
        vc::ScratchDirectory out;
        // The whole conversion's limits are 64 bones and 8 weights, which meet the same rule (64 ≥
        // 24). The vertex limit stays at its default.
        const Loaded whole =
            convertAndLoad(c.input, out, {"--max-bones=64", "--max-weights=8"}, "whole.g3dj");
        const Loaded split = convertAndLoad(c.input, out, c.options, "split.g3dj");
        // Splitting must produce more meshes, or more parts in the first mesh. Parts in later
        // meshes do not enter either sum.
        EXPECT_GT(split.data.meshes.size() + split.data.meshes[0].parts.size(),
                  whole.data.meshes.size() + whole.data.meshes[0].parts.size());
        for (const auto& mesh : split.data.meshes)
            EXPECT_LE(mesh.vertices.size() / static_cast<std::size_t>(layoutOf(mesh).stride), c.maxVertices);
        auto bones = [&](auto& self, const ml::ModelNode& node) -> void {
            for (const auto& part : node.parts)
                if (part.bones) {
                    EXPECT_LE(static_cast<std::size_t>(part.bones->size), c.maxBones);
                }
            for (const auto& child : node.children) self(self, child);
        };
        for (const auto& root : split.data.nodes) bones(bones, root);
        // Splitting repeats shared vertices across parts but may not add, drop or move a triangle.
        // Fewer weights change skinning, not the positions at rest.
        EXPECT_EQ(trianglesAtRest(split.data), trianglesAtRest(whole.data));
    }
}

// ---------------------------------------------------------------------------------------------------
// Textures and keyframes as the file says them.

TEST(ConvertOutput, TexturesLandBesideTheModelCopiedOrWrittenOut) {
    VELK_REQUIRE_MODEL(gltf, "glTF2/BoxTextured-glTF/BoxTextured.gltf");
    VELK_REQUIRE_MODEL(glb, "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb");
    velk::test::RecordingGl gl;
    vc::ScratchDirectory out;
    const Loaded copied = convertAndLoad(gltf, out, {}, "copied.g3dj");
    const Loaded embedded = convertAndLoad(glb, out, {}, "embedded.g3dj");
    // The glTF's picture is copied under its own name. The picture held inside the .glb is written
    // out under a name beginning with the output's name.
    EXPECT_EQ(out.files(), (std::vector<std::string>{"CesiumLogoFlat.png", "copied.g3dj", "embedded.g3dj",
                                                     "embedded_texture0.png"}));
    // Both hold the same picture.
    EXPECT_EQ(vc::readFile(out / "CesiumLogoFlat.png"), vc::readFile(out / "embedded_texture0.png"));
    ASSERT_EQ(copied.data.materials.size(), 1u);
    ASSERT_EQ(copied.data.materials[0].textures.size(), 1u);
    // The reader gives the texture's path with the output folder in front of it.
    EXPECT_EQ(copied.data.materials[0].textures[0].fileName, out / "CesiumLogoFlat.png");
    EXPECT_EQ(copied.data.materials[0].textures[0].usage, 2); // DIFFUSE
}

TEST(ConvertOutput, FlippedTextureCoordinatesAndOneWeightPerVertex) {
    VELK_REQUIRE_MODEL(box, "glTF2/BoxTextured-glTF/BoxTextured.gltf");
    VELK_REQUIRE_MODEL(skinned, "FBX/huesitos.fbx");
    velk::test::RecordingGl gl;
    vc::ScratchDirectory out;
    const Loaded plain = convertAndLoad(box, out, {}, "plain.g3dj");
    const Loaded flipped = convertAndLoad(box, out, {"--flip-uv"}, "flipped.g3dj");
    ASSERT_EQ(plain.data.meshes.size(), 1u);
    const auto& a = plain.data.meshes[0];
    const auto& b = flipped.data.meshes[0];
    const Layout layout = layoutOf(a);
    ASSERT_GE(layout.texCoord, 0);
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    for (std::size_t v = 0; v < a.vertices.size(); v += static_cast<std::size_t>(layout.stride)) {
        // u is unchanged and v becomes 1 − v, compared exactly: 0.25 becomes 0.75.
        EXPECT_EQ(b.vertices[v + layout.texCoord], a.vertices[v + layout.texCoord]);
        EXPECT_EQ(b.vertices[v + layout.texCoord + 1], 1.0f - a.vertices[v + layout.texCoord + 1]);
    }

    // One weight per vertex: a single bone-weight attribute whose weight is exactly 1.
    const Loaded rigid = convertAndLoad(skinned, out, {"--max-weights=1", "--max-bones=3"}, "one.g3dj");
    for (const auto& mesh : rigid.data.meshes) {
        const Layout one = layoutOf(mesh);
        ASSERT_EQ(one.weights.size(), 1u);
        for (std::size_t v = 0; v < mesh.vertices.size(); v += static_cast<std::size_t>(one.stride))
            ASSERT_EQ(mesh.vertices[v + one.weights[0] + 1], 1.0f);
    }
    EXPECT_THAT(rigid.log, HasSubstr("at most 3 bones per part, limit 3"));
}

// Every track of the source is written, and each runs to the clip's length, so that velk (which takes
// a clip's length from its last key) plays the whole clip and a fade into it moves every node it holds.
TEST(ConvertOutput, KeyframesCarryEveryTrackOfTheSourceToTheClipsEnd) {
    VELK_REQUIRE_MODEL(input, "glTF2/simple_skin/simple_skin.gltf");
    vc::ScratchDirectory out;
    ASSERT_EQ(vc::convertInProcess({input, out / "model.g3dj"}).status, 0);
    // The source rotates one node with twelve keys; its translation and scale have one key each, at
    // the start, which hold to the end.
    const auto document = velk::platform::JsonDocument::parse(vc::readFile(out / "model.g3dj"));
    // "bones" holds one track per animated node.
    const auto tracks = document.root()["animations"].array()[0]["bones"].array();
    ASSERT_EQ(tracks.size(), 1u);
    const auto keyframes = tracks[0]["keyframes"].array();
    ASSERT_EQ(keyframes.size(), 12u);
    double previous = -1.0;
    for (std::size_t k = 0; k < keyframes.size(); ++k) {
        const velk::platform::JsonValue keyframe = keyframes[k];
        // Only the first and last keyframes should carry translation and scale. Those channels
        // have a single key each, and it is repeated at the clip's end to hold its value there.
        const bool end = k == 0 || k + 1 == keyframes.size();
        EXPECT_TRUE(keyframe.hasKey("rotation"));
        EXPECT_EQ(keyframe.hasKey("translation"), end) << k;
        EXPECT_EQ(keyframe.hasKey("scale"), end) << k;
        // Key times must rise strictly, so no two keyframes of a track share a time.
        EXPECT_GT(keyframe["keytime"].floating(), previous);
        previous = keyframe["keytime"].floating();
    }
    // The last key time is 5500 milliseconds, the length velk takes for this clip.
    EXPECT_EQ(previous, 5500.0); // milliseconds
    // The held translation ends where it starts.
    if (keyframes[0].hasKey("translation") && keyframes[11].hasKey("translation")) {
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(keyframes[0]["translation"].array()[i].floating(),
                      keyframes[11]["translation"].array()[i].floating());
        }
    }
}

} // namespace
