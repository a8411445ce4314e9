// The files velk_convert reads and writes beside the model, run as the program: links, folders and a
// killed conversion in the output folder, with what lies outside it; and where a picture the source
// names is found.
#include "convert_support.h"

#include "velk/gfx/model_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;
namespace ml = velk::gfx::modelloader;
namespace vc = velk::test::convert;
using testing::HasSubstr;

using Entries = std::map<std::string, std::string>;

/// A written model, whatever its bytes.
const std::string kModel = "<a model>";

/// Every entry under `root` by relative path: "<folder>", "-> <target>" for a link (never followed),
/// the name `known` gives a file's bytes, kModel for a written model, or "<n bytes>".
Entries listing(const fs::path& root, const Entries& known) {
    Entries out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string& what = out[entry.path().lexically_relative(root).string()];
        if (entry.is_symlink()) {
            what = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            what = "<folder>";
        } else {
            const std::string bytes = vc::readFile(entry.path().string());
            const auto name = known.find(bytes);
            what = name != known.end()                       ? name->second
                   : bytes.rfind("{\n  \"version\"", 0) == 0 ? kModel
                                                             : "<" + std::to_string(bytes.size()) + " bytes>";
        }
    }
    return out;
}

/// Makes the entries `listing` describes (a model excepted).
void make(const fs::path& root, const Entries& entries, const Entries& known) {
    for (const auto& [path, what] : entries) {
        const fs::path at = root / path;
        fs::create_directories(at.parent_path());
        if (what == "<folder>") {
            fs::create_directories(at);
        } else if (what.rfind("-> ", 0) == 0) {
            fs::create_symlink(what.substr(3), at);
        } else {
            const auto bytes = std::find_if(known.begin(), known.end(),
                                            [&](const auto& entry) { return entry.second == what; });
            ASSERT_NE(bytes, known.end()) << what;
            std::ofstream(at, std::ios::binary) << bytes->first;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The output folder: a link is a file this run did not write, and nothing is written through one; a
// name such as a temporary of the model could have (`<output>.velk_convert.tmp`) is a user's like any
// other; folders are judged as the system resolves the path; a killed conversion leaves the folder as
// it was. Each case lists the whole scratch folder, the output folder
// `out` and the folder `outside` beside it, before and after.

TEST(ConvertOutputFolder, LinksFoldersAndAKilledConversion) {
    VELK_REQUIRE_MODEL(box, "glTF2/BoxTextured-glTF/BoxTextured.gltf");
    const std::string logo = "<the picture>", other = "<another file>";
    const Entries known = {
        {vc::readFile((fs::path(box).parent_path() / "CesiumLogoFlat.png").string()), logo},
        {"another file's bytes", other}};
    const std::string picture = "CesiumLogoFlat.png", renamed = "CesiumLogoFlat_2.png";
    const std::string temporary = "out/model.g3dj.velk_convert.tmp"; // a user's, whatever its name
    const std::string longName = std::string(300, 'x') + ".g3dj";
    struct Case {
        std::string name;
        std::string output; ///< relative to the scratch folder
        Entries before, after;
        int status;
        std::string texture; ///< the picture the model names, on success
        std::string says;    ///< a line of the program's output
        bool killed = false; ///< the conversion ends itself by SIGKILL once its pictures are written
    };
    const std::vector<Case> cases = {
        {"a dangling link at the picture's name",
         "out/model.g3dj",
         {{"out", "<folder>"}, {"out/" + picture, "-> ../outside/victim.png"}, {"outside", "<folder>"}},
         {{"out", "<folder>"},
          {"out/" + picture, "-> ../outside/victim.png"},
          {"out/" + renamed, logo},
          {"out/model.g3dj", kModel},
          {"outside", "<folder>"}},
         0,
         renamed,
         "the output folder holds another file of that name; written as '" + renamed + "'"},
        {"a link at the picture's name to the very same picture",
         "out/model.g3dj",
         {{"out", "<folder>"}, {"out/" + picture, "-> ../outside/logo.png"}, {"outside/logo.png", logo}},
         {{"out", "<folder>"},
          {"out/" + picture, "-> ../outside/logo.png"},
          {"out/" + renamed, logo},
          {"out/model.g3dj", kModel},
          {"outside", "<folder>"},
          {"outside/logo.png", logo}},
         0,
         renamed,
         "written as '" + renamed + "'"},
        {"a link at the picture's name to another file",
         "out/model.g3dj",
         {{"out", "<folder>"}, {"out/" + picture, "-> ../outside/notes.txt"}, {"outside/notes.txt", other}},
         {{"out", "<folder>"},
          {"out/" + picture, "-> ../outside/notes.txt"},
          {"out/" + renamed, logo},
          {"out/model.g3dj", kModel},
          {"outside", "<folder>"},
          {"outside/notes.txt", other}},
         0,
         renamed,
         "written as '" + renamed + "'"},
        {"a dangling link at the picture's name, and the run fails",
         "out/model.g3dj",
         {{"out/" + picture, "-> ../outside/victim.png"},
          {"out/model.g3dj/kept", other},
          {"outside", "<folder>"}},
         {{"out", "<folder>"},
          {"out/" + picture, "-> ../outside/victim.png"},
          {"out/model.g3dj", "<folder>"},
          {"out/model.g3dj/kept", other},
          {"outside", "<folder>"}},
         1,
         "",
         "cannot write"},
        {"a link at the name model.g3dj.velk_convert.tmp",
         "out/model.g3dj",
         {{temporary, "-> ../outside/notes.txt"}, {"outside/notes.txt", other}},
         {{"out", "<folder>"},
          {"out/" + picture, logo},
          {"out/model.g3dj", kModel},
          {temporary, "-> ../outside/notes.txt"},
          {"outside", "<folder>"},
          {"outside/notes.txt", other}},
         0,
         picture,
         ""},
        {"a folder at the name model.g3dj.velk_convert.tmp",
         "out/model.g3dj",
         {{temporary, "<folder>"}},
         {{"out", "<folder>"}, {"out/" + picture, logo}, {"out/model.g3dj", kModel}, {temporary, "<folder>"}},
         0,
         picture,
         ""},
        {"a folder at the name model.g3dj.velk_convert.tmp, and the run fails",
         "out/model.g3dj",
         {{temporary, "<folder>"}, {"out/model.g3dj/kept", other}},
         {{"out", "<folder>"},
          {"out/model.g3dj", "<folder>"},
          {"out/model.g3dj/kept", other},
          {temporary, "<folder>"}},
         1,
         "",
         "cannot write"},
        {"a link at the output's name",
         "out/model.g3dj",
         {{"out/model.g3dj", "-> ../outside/notes.txt"}, {"outside/notes.txt", other}},
         {{"out", "<folder>"},
          {"out/" + picture, logo},
          {"out/model.g3dj", kModel},
          {"outside", "<folder>"},
          {"outside/notes.txt", other}},
         0,
         picture,
         ""},
        {"'..' in the output path",
         "new/../assets/model.g3dj",
         {{"assets", "<folder>"}},
         {{"assets", "<folder>"},
          {"assets/" + picture, logo},
          {"assets/model.g3dj", kModel},
          {"new", "<folder>"}},
         0,
         picture,
         ""},
        {"'..' in the output path, and the run fails",
         "new/../assets/" + longName,
         {{"assets", "<folder>"}},
         {{"assets", "<folder>"}},
         1,
         "",
         "File name too long"},
        {"a conversion killed once it wrote its pictures",
         "out/model.g3dj",
         {{"out/kept", other}},
         {{"out", "<folder>"}, {"out/kept", other}},
         1,
         "",
         "velk_convert crashed converting it (Killed)",
         true},
        {"a conversion killed once it wrote its pictures into folders it made",
         "new/deeper/model.g3dj",
         {{"outside", "<folder>"}},
         {{"outside", "<folder>"}},
         1,
         "",
         "velk_convert crashed converting it (Killed)",
         true},
        {"a conversion killed, with a file at the name model.g3dj.velk_convert.tmp",
         "out/model.g3dj",
         {{temporary, other}},
         {{"out", "<folder>"}, {temporary, other}},
         1,
         "",
         "velk_convert crashed converting it (Killed)",
         true},
    };
    // The program as it runs (the conversion in a child process), and in one process.
    for (const bool inProcess : {false, true}) {
        for (const Case& c : cases) {
            if (inProcess && c.killed) continue;
            SCOPED_TRACE(c.name + (inProcess ? ", in one process" : ""));
            vc::ScratchDirectory root, scratch;
            make(root.path(), c.before, known);
            std::vector<std::string> arguments = {box, root / c.output};
            if (inProcess) arguments.insert(arguments.begin(), "--in-process");
            const vc::Outcome outcome =
                vc::runProgramFile(c.killed ? VELK_CONVERT_KILLED : VELK_CONVERT, arguments, scratch.path());
            EXPECT_EQ(outcome.signal, 0);
            EXPECT_EQ(outcome.status, c.status) << outcome.err;
            EXPECT_THAT(outcome.err, HasSubstr(c.says));
            EXPECT_EQ(listing(root.path(), known), c.after);
            if (c.status == 0 && outcome.status == 0) {
                const ml::ModelData data = ml::loadModelData(root / c.output);
                ASSERT_EQ(data.materials.size(), 1u);
                ASSERT_EQ(data.materials[0].textures.size(), 1u);
                EXPECT_EQ(fs::path(data.materials[0].textures[0].fileName).filename(), c.texture);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Where a picture is found: the path the source gives (relative to the source's folder), then the
// bare name beside the source; at each, the file of that name, else the one file whose name differs
// only in letter case. The summary says which file was taken when it is not the one named.

TEST(ConvertPictureLookup, ThePathGivenThenTheBareNameBesideTheSource) {
    VELK_REQUIRE_MODEL(box, "glTF2/BoxTextured-glTF/BoxTextured.gltf");
    VELK_REQUIRE_MODEL(cube, "3DS/cube_with_diffuse_texture.3DS");
    const std::string first = "<the first picture>", second = "<the second picture>";
    const Entries known = {
        {vc::readFile((fs::path(box).parent_path() / "CesiumLogoFlat.png").string()), first},
        {vc::readFile((fs::path(cube).parent_path() / "test.png").string()), second}};
    struct Case {
        std::string name;
        std::string texture; ///< as the material names it
        Entries pictures;    ///< beside the source
        std::string taken;   ///< what the written picture holds, or empty when it is dropped
        std::vector<std::string> says, saysNot;
    };
    const std::string windows = R"(C:\Users\bob\Desktop\Skin.PNG)";
    const std::vector<Case> cases = {
        {"a Windows path, the picture beside the source in another letter case",
         windows,
         {{"skin.png", first}},
         first,
         {"texture '" + windows +
          "': not at that path; took 'skin.png' beside the source, the one file whose "
          "name differs only in letter case"},
         {"file not found"}},
        {"a folder that is not there, the picture beside the source in another letter case",
         "maps/Skin.PNG",
         {{"skin.png", first}},
         first,
         {"texture 'maps/Skin.PNG': not at that path; took 'skin.png' beside the source, the one file whose "
          "name "
          "differs only in letter case"},
         {"file not found"}},
        {"a folder that is not there, the picture beside the source",
         "maps/Skin.PNG",
         {{"Skin.PNG", first}},
         first,
         {"texture 'maps/Skin.PNG': not at that path; took 'Skin.PNG' beside the source\n"},
         {"file not found", "letter case"}},
        {"the folder holds it in another letter case, before the one beside the source",
         "maps/Skin.PNG",
         {{"maps/skin.png", second}, {"skin.png", first}},
         second,
         {"texture 'maps/Skin.PNG': no file of that name; took 'maps/skin.png', the one file whose name "
          "differs "
          "only in letter case"},
         {"beside the source"}},
        {"the path as given",
         "maps/Skin.PNG",
         {{"maps/Skin.PNG", second}, {"Skin.PNG", first}},
         second,
         {},
         {"took", "file not found"}},
        {"nowhere",
         "maps/Skin.PNG",
         {},
         "",
         {"texture 'maps/Skin.PNG': file not found (looked for maps/Skin.PNG in ",
          ", and for Skin.PNG there)"},
         {"took"}},
        {"two files beside the source in another letter case",
         "maps/Skin.PNG",
         {{"skin.png", first}, {"SKIN.png", second}},
         "",
         {"texture 'maps/Skin.PNG': file not found (looked for maps/Skin.PNG in ",
          ", and for Skin.PNG there; 2 files there match it without regard to letter case)"},
         {"took"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vc::ScratchDirectory in, out;
        make(in.path(), c.pictures, known);
        std::ofstream(in / "skin.obj")
            << "mtllib skin.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
               "vn 0 0 1\nusemtl Skin\nf 1/1/1 2/2/1 3/3/1\n";
        std::ofstream(in / "skin.mtl") << "newmtl Skin\nKd 1 1 1\nmap_Kd " << c.texture << "\n";
        const vc::Outcome outcome = vc::runProgram({in / "skin.obj", out / "model.g3dj"}, in.path());
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        if (outcome.status != 0) continue;
        for (const std::string& line : c.says) EXPECT_THAT(outcome.err, HasSubstr(line));
        for (const std::string& line : c.saysNot) EXPECT_THAT(outcome.err, testing::Not(HasSubstr(line)));
        const ml::ModelData data = ml::loadModelData(out / "model.g3dj");
        if (data.materials.size() != 1) {
            ADD_FAILURE() << data.materials.size() << " materials written";
            continue;
        }
        if (c.taken.empty()) {
            EXPECT_THAT(data.materials[0].textures, testing::IsEmpty());
            continue;
        }
        if (data.materials[0].textures.size() != 1) {
            ADD_FAILURE() << data.materials[0].textures.size() << " textures written";
            continue;
        }
        const std::string written = vc::readFile(out / data.materials[0].textures[0].fileName);
        EXPECT_EQ(known.contains(written) ? known.at(written) : "<other bytes>", c.taken);
    }
}

// A picture whose file is named as the output (a source may name any file): the model never
// replaces it, nor it the model.
TEST(ConvertOutputFolder, APictureNamedAsTheOutputGetsANameOfItsOwn) {
    VELK_REQUIRE_MODEL(box, "glTF2/BoxTextured-glTF/BoxTextured.gltf");
    const std::string picture = vc::readFile((fs::path(box).parent_path() / "CesiumLogoFlat.png").string());
    vc::ScratchDirectory in, out;
    std::ofstream(in / "model.g3dj", std::ios::binary) << picture;
    std::ofstream(in / "skin.obj") << "mtllib skin.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                      "vn 0 0 1\nusemtl Skin\nf 1/1/1 2/2/1 3/3/1\n";
    std::ofstream(in / "skin.mtl") << "newmtl Skin\nKd 1 1 1\nmap_Kd model.g3dj\n";
    const vc::Outcome outcome = vc::runProgram({in / "skin.obj", out / "model.g3dj"}, in.path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.err,
                HasSubstr("texture 'model.g3dj': the output folder holds another file of that name; "
                          "written as 'model_2.g3dj'"));
    const ml::ModelData data = ml::loadModelData(out / "model.g3dj");
    ASSERT_EQ(data.materials.size(), 1u);
    ASSERT_EQ(data.materials[0].textures.size(), 1u);
    EXPECT_EQ(fs::path(data.materials[0].textures[0].fileName).filename(), "model_2.g3dj");
    EXPECT_EQ(vc::readFile(out / "model_2.g3dj"), picture);
}

} // namespace
