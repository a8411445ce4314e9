// Every shader text the engine can produce, checked by the reference GLSL compiler (glslangValidator)
// as GLSL 330 core: the default shader in every variant the shader provider makes, and the sprite
// batch's built-in program. Strict drivers refuse what Mesa lets pass; the reference compiler does
// not. No errors, no warnings, and none of the built-ins the core profile removed.
//
// The texts are the ones the engine hands to OpenGL: the provider compiles under a recording table
// and the sources are taken from its glShaderSource calls, so a new definition or a new way of
// assembling the text is covered without a change here. The variants: every vertex layout the model
// reader can make from position, normal, both colour forms, tangent, binormal, 0 to 2 texture
// coordinate units and 0, 1 or 4 bone weights; with and without bones; and every subset of the
// material attribute types that change the text (found by trying each registered type alone).
#include "velk/gfx/batch.h"
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/renderable.h"
#include "velk/gfx/shader_provider.h"
#include "velk/math.h"
#include "velk/platform/file.h"

#include "support/recording_gl.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef VELK_GLSLANG_VALIDATOR
#define VELK_GLSLANG_VALIDATOR ""
#endif

namespace {

using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::material::Attribute;
using velk::gfx::material::Material;
using velk::gfx::mesh::Mesh;
using velk::gfx::renderable::Renderable;
using velk::gfx::shader::DefaultShaderProvider;
using velk::test::RecordingGl;

// An attribute of any registered type: the shader's text depends on the types a material holds.
class AnyAttribute : public Attribute {
public:
    explicit AnyAttribute(std::uint64_t type) : Attribute(type) {}
};

// The source texts OpenGL receives, by stage; every program compiles and links.
class SourceCapture {
public:
    explicit SourceCapture(RecordingGl& gl) {
        gl.on().glCreateShader = [this, &gl](GLenum type) {
            const GLuint name = gl.nextId();
            stages_[name] = type;
            return name;
        };
        gl.on().glShaderSource = [this](GLuint shader, GLsizei count, const GLchar* const* strings,
                                        const GLint* lengths) {
            std::string text;
            for (GLsizei i = 0; i < count; ++i)
                text.append(strings[i], lengths != nullptr && lengths[i] >= 0 ? std::size_t(lengths[i])
                                                                              : std::strlen(strings[i]));
            (stages_[shader] == GL_VERTEX_SHADER ? vertex : fragment).insert(text);
            last_[stages_[shader]] = std::move(text);
        };
        gl.on().glGetShaderiv = [](GLuint, GLenum pname, GLint* out) { *out = pname == GL_COMPILE_STATUS; };
        gl.on().glGetProgramiv = [](GLuint, GLenum pname, GLint* out) { *out = pname == GL_LINK_STATUS; };
        gl.on().glGetUniformLocation = [](GLuint, const GLchar*) { return GLint{-1}; };
        gl.on().glGetAttribLocation = [](GLuint, const GLchar*) { return GLint{-1}; };
    }

    /// Vertex and fragment text of the last program compiled.
    std::pair<std::string, std::string> last() const {
        return {last_.at(GL_VERTEX_SHADER), last_.at(GL_FRAGMENT_SHADER)};
    }

    std::set<std::string> vertex, fragment;

private:
    std::map<GLuint, GLenum> stages_;
    std::map<GLenum, std::string> last_;
};

std::vector<VertexAttribute> layoutOf(int flags, int texCoords, int boneWeights) {
    std::vector<VertexAttribute> layout;
    if (flags & 1) layout.push_back(VertexAttribute::position());
    if (flags & 2) layout.push_back(VertexAttribute::normal());
    if (flags & 4) layout.push_back(VertexAttribute::colorPacked());
    if (flags & 8) layout.push_back(VertexAttribute::colorUnpacked());
    if (flags & 16) layout.push_back(VertexAttribute::tangent());
    if (flags & 32) layout.push_back(VertexAttribute::binormal());
    for (int unit = 0; unit < texCoords; ++unit) layout.push_back(VertexAttribute::texCoords(unit));
    for (int unit = 0; unit < boneWeights; ++unit) layout.push_back(VertexAttribute::boneWeight(unit));
    return layout;
}

// The default shader's texts for every variant, through the provider.
struct DefaultShaderTexts {
    RecordingGl gl;
    SourceCapture capture{gl};
    const std::string vertexSource = velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.vert");
    const std::string fragmentSource = velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.frag");
    std::vector<velk::math::Mat4> bones = std::vector<velk::math::Mat4>(2, velk::math::Mat4::identity());

    std::pair<std::string, std::string> textsFor(std::vector<VertexAttribute> layout, bool skinned,
                                                 std::uint64_t materialTypes) {
        if (layout.empty()) layout.push_back(VertexAttribute::position()); // a layout is never empty
        auto material = std::make_shared<Material>("m");
        for (int bit = 0; bit < 64; ++bit)
            if (materialTypes >> bit & 1)
                material->set(std::make_shared<AnyAttribute>(std::uint64_t{1} << bit));
        Renderable r;
        r.meshPart.set("part", std::make_shared<Mesh>(true, 3, 0, VertexAttributes(std::move(layout))), 0, 3,
                       GL_TRIANGLES);
        r.material = material;
        if (skinned) r.bones = bones;
        // A provider of its own each time: the text depends on the renderable alone, and a provider
        // holding thousands of shaders would try each of them first.
        DefaultShaderProvider(vertexSource, fragmentSource).getShader(r);
        gl.clear();
        return capture.last();
    }

    // The registered material types that change the text of a renderable that has everything.
    std::vector<std::uint64_t> typesThatChangeTheText() {
        const auto rich = [] { return layoutOf(63, 1, 1); };
        const auto plain = textsFor(rich(), true, 0);
        std::vector<std::uint64_t> types;
        for (std::size_t bit = 0; bit < Attribute::registeredCount(); ++bit) {
            const std::uint64_t type = std::uint64_t{1} << bit;
            if (textsFor(rich(), true, type) != plain) types.push_back(type);
        }
        return types;
    }

    void makeEveryVariant() {
        const std::vector<std::uint64_t> types = typesThatChangeTheText();
        ASSERT_FALSE(types.empty())
            << "no material type changes the shader text (not even a diffuse texture)";
        for (std::uint64_t subset = 0; subset < (std::uint64_t{1} << types.size()); ++subset) {
            std::uint64_t materialTypes = 0;
            for (std::size_t i = 0; i < types.size(); ++i)
                if (subset >> i & 1) materialTypes |= types[i];
            for (int flags = 0; flags < 64; ++flags)
                for (int texCoords : {0, 1, 2})
                    for (int boneWeights : {0, 1, 4})
                        for (bool skinned : {false, true})
                            textsFor(layoutOf(flags, texCoords, boneWeights), skinned, materialTypes);
        }
    }
};

// What glslangValidator said about one file.
struct Verdict {
    std::string file;
    std::string messages;
};

// Compiles every text (one file each; the extension names the stage) through the validator and answers
// the files it had something to say about, with what it said. The files go in runs of a few hundred, so
// no command line comes near the system's limit on one argument, and a few runs go at once.
std::vector<Verdict> validate(const std::vector<std::pair<std::string, std::string>>& texts,
                              int& exitStatus) {
    const std::filesystem::path dir = VELK_BINARY_DIR "/glsl_validation";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    constexpr std::size_t filesPerRun = 256;
    constexpr std::size_t runsAtOnce = 4;
    std::vector<std::string> commands;
    for (std::size_t first = 0; first < texts.size(); first += filesPerRun) {
        std::string command = std::string(VELK_GLSLANG_VALIDATOR);
        for (std::size_t i = first; i < std::min(texts.size(), first + filesPerRun); ++i) {
            const std::string path = (dir / (std::to_string(i) + texts[i].first)).string();
            std::ofstream(path, std::ios::binary) << texts[i].second;
            command += " " + path;
        }
        commands.push_back(command + " 2>&1");
    }
    std::vector<Verdict> verdicts;
    exitStatus = 0;
    for (std::size_t group = 0; group < commands.size(); group += runsAtOnce) {
        std::vector<std::FILE*> pipes;
        for (std::size_t i = group; i < std::min(commands.size(), group + runsAtOnce); ++i)
            pipes.push_back(popen(commands[i].c_str(), "r"));
        for (std::FILE* pipe : pipes) {
            if (pipe == nullptr) {
                exitStatus = -1;
                continue;
            }
            char line[4096];
            std::string current;
            while (std::fgets(line, sizeof line, pipe) != nullptr) {
                std::string text(line);
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
                if (text.empty()) continue;
                if (text.starts_with(dir.string())) { // the validator names each file before its messages
                    current = text;
                    continue;
                }
                if (verdicts.empty() || verdicts.back().file != current) verdicts.push_back({current, {}});
                verdicts.back().messages += text + "\n";
            }
            const int status = pclose(pipe);
            if (status != 0) exitStatus = status;
        }
    }
    return verdicts;
}

// Whether `word` is a built-in function or variable (or a keyword) that the core profile removed.
bool removedFromCore(std::string_view word) {
    for (std::string_view family :
         {"texture1D", "texture2D", "texture3D", "textureCube", "shadow1D", "shadow2D"})
        if (word.starts_with(family)) return true; // with their Proj, Lod and Rect forms
    for (std::string_view name :
         {"gl_FragColor", "gl_FragData", "ftransform", "gl_ModelViewMatrix", "gl_ProjectionMatrix",
          "gl_NormalMatrix", "gl_Vertex", "attribute", "varying"})
        if (word == name) return true;
    return false;
}

// The first removed word of `text` outside comments; empty when there is none.
std::string firstRemovedWord(const std::string& text) {
    const auto isWordStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    const auto isWordPart = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
        } else if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i + 2);
            if (i != std::string::npos) i += 2;
        } else if (isWordStart(text[i])) {
            const std::size_t start = i;
            while (i < text.size() && isWordPart(text[i])) ++i;
            const std::string_view word(text.data() + start, i - start);
            if (removedFromCore(word)) return std::string(word);
        } else {
            ++i;
        }
        if (i == std::string::npos) break;
    }
    return {};
}

std::string definesOf(const std::string& text) {
    std::string defines;
    std::size_t at = 0;
    while ((at = text.find("#define ", at)) != std::string::npos) {
        const std::size_t end = text.find('\n', at);
        defines += text.substr(at + 8, end - at - 8) + "; ";
        at = end;
    }
    return defines;
}

TEST(ShaderGlsl, EveryTextTheEngineMakesCompilesAsGlsl330CoreWithoutWarnings) {
    ASSERT_TRUE(std::filesystem::exists(VELK_GLSLANG_VALIDATOR))
        << "glslangValidator was not found when the build was configured (Debian package glslang-tools)";

    std::vector<std::pair<std::string, std::string>> texts; // extension, text
    {
        DefaultShaderTexts defaults;
        defaults.makeEveryVariant();
        ASSERT_FALSE(HasFatalFailure());
        for (const std::string& text : defaults.capture.vertex) texts.emplace_back(".vert", text);
        for (const std::string& text : defaults.capture.fragment) texts.emplace_back(".frag", text);
    }
    texts.emplace_back(".vert", velk::gfx::batch::defaultVertexShader);
    texts.emplace_back(".frag", velk::gfx::batch::defaultFragmentShader);

    int removed = 0;
    for (const auto& [extension, text] : texts)
        if (const std::string word = firstRemovedWord(text); !word.empty() && ++removed <= 5) // a few tell it
            ADD_FAILURE() << extension << " text uses '" << word
                          << "', which the core profile removed; defines: " << definesOf(text);
    EXPECT_EQ(removed, 0) << "texts using built-ins the core profile removed";

    int exitStatus = 0;
    const std::vector<Verdict> verdicts = validate(texts, exitStatus);
    for (const Verdict& verdict : verdicts) {
        std::size_t index = 0;
        const std::string name = std::filesystem::path(verdict.file).filename().string();
        std::sscanf(name.c_str(), "%zu", &index);
        ADD_FAILURE() << verdict.file
                      << " (defines: " << (index < texts.size() ? definesOf(texts[index].second) : "")
                      << "):\n"
                      << verdict.messages;
        if (HasFailure() && &verdict - verdicts.data() >= 5) break; // the first few tell the story
    }
    EXPECT_EQ(exitStatus, 0) << "glslangValidator failed on " << texts.size() << " texts";
    if (!HasFailure()) std::filesystem::remove_all(VELK_BINARY_DIR "/glsl_validation");
}

} // namespace
