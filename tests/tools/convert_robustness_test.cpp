// velk_convert over broken files of every format it reads: real models cut short and with bytes
// changed at places a fixed random sequence picks. The program, run with 1 GiB of address space and a
// minute of time, either exits 0 with a model that velk's reader and Model::load accept (textures
// included), or exits 1 naming the file; it never dies from a signal, never hangs, leaves nothing
// behind on failure, and its own code never crashes (the importer's crashes are reported as such).
#include "convert_support.h"

#include "velk/gfx/model.h"
#include "velk/gfx/model_loader.h"

#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace {

namespace vc = velk::test::convert;
using testing::HasSubstr;

struct Broken {
    std::string name;
    std::string bytes;
};

/// Cut at the start, after one byte, at 1%, 10%, 50% and 90%, one byte short; then 1 to 8 bytes
/// replaced at random places (twelve times), a block of zeros in the middle, a block repeated.
std::vector<Broken> breakings(const std::string& whole) {
    std::vector<Broken> out;
    const std::size_t n = whole.size();
    for (const auto& [name, length] :
         std::vector<std::pair<std::string, std::size_t>>{{"empty", 0},
                                                          {"one byte", 1},
                                                          {"1%", n / 100},
                                                          {"10%", n / 10},
                                                          {"half", n / 2},
                                                          {"90%", n * 9 / 10},
                                                          {"one byte short", n - 1}})
        out.push_back({"cut to " + name, whole.substr(0, length)});
    std::mt19937 random(19);
    for (int k = 0; k < 12; ++k) {
        std::string bytes = whole;
        const int changes = 1 + k % 8;
        for (int c = 0; c < changes; ++c) bytes[random() % n] = static_cast<char>(random() % 256);
        out.push_back({std::to_string(changes) + " bytes changed, draw " + std::to_string(k), bytes});
    }
    std::string zeros = whole;
    std::fill(zeros.begin() + static_cast<std::ptrdiff_t>(n / 2),
              zeros.begin() + static_cast<std::ptrdiff_t>(std::min(n, n / 2 + 64)), '\0');
    out.push_back({"64 zero bytes in the middle", zeros});
    out.push_back({"a block repeated", whole.substr(0, n / 2) + whole.substr(n / 3)});
    return out;
}

class ConvertRobustness : public testing::TestWithParam<const char*> {};

std::string caseName(const testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(TestModels, ConvertRobustness,
                         testing::Values("FBX/huesitos.fbx", "FBX/embedded_ascii/box.FBX",
                                         "glTF2/simple_skin/simple_skin.gltf",
                                         "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", "X/anim_test.x",
                                         "OBJ/spider.obj", "Collada/duck.dae"),
                         caseName);

TEST_P(ConvertRobustness, BrokenFilesConvertOrFailCleanly) {
    VELK_REQUIRE_MODEL(source, GetParam());
    const std::string whole = vc::readFile(source);
    ASSERT_GT(whole.size(), 100u);
    vc::ScratchDirectory in, out;
    const std::string input = in / vc::fs::path(source).filename().string();
    const std::string output = out / "model.g3dj";
    for (const Broken& broken : breakings(whole)) {
        SCOPED_TRACE(broken.name);
        std::ofstream(input, std::ios::binary | std::ios::trunc) << broken.bytes;
        const vc::Outcome outcome = vc::runProgram({input, output}, in.path(), rlim_t(1) << 30, 60);
        ASSERT_FALSE(outcome.timedOut);
        ASSERT_EQ(outcome.signal, 0) << outcome.err;
        ASSERT_TRUE(outcome.status == 0 || outcome.status == 1) << outcome.status << outcome.err;
        if (outcome.status == 1) {
            EXPECT_THAT(outcome.err, HasSubstr("velk_convert: error: " + input + ": "));
            // The importer may crash on a broken file (the child process that reads it ends);
            // the converter's own code never does.
            EXPECT_THAT(outcome.err, testing::Not(HasSubstr("velk_convert crashed")));
            EXPECT_THAT(out.files(), testing::IsEmpty());
            continue;
        }
        velk::test::RecordingGl gl;
        try {
            velk::gfx::model::Model model;
            model.load(velk::gfx::modelloader::loadModelData(output));
        } catch (const std::exception& failure) {
            ADD_FAILURE() << "velk refuses the converted file: " << failure.what() << "\n" << outcome.err;
        }
        for (const std::string& name : out.files()) vc::fs::remove(out.path() / name);
    }
}

} // namespace
