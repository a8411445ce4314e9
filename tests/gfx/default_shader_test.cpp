// Shader roles on the recording GL table: the base shader's registry, validators, setters and mesh
// binding; the default shader's block of definitions, its choice of renderables and its draw
// sequence; and the providers' cache.
#include "velk/gfx/default_shader.h"

#include "velk/error.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/file.h"

#include "gfx/fake_program.h"
#include "support/message_of.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::material::BlendingAttribute;
using velk::gfx::material::ColorAttribute;
using velk::gfx::material::DepthTestAttribute;
using velk::gfx::material::IntAttribute;
using velk::gfx::material::Material;
using velk::gfx::material::TextureAttribute;
using velk::gfx::mesh::Mesh;
using velk::gfx::renderable::DrawItem;
using velk::gfx::renderable::Renderable;
using velk::gfx::renderable::RenderableList;
using velk::gfx::rendering::RenderContext;
using velk::gfx::shader::BaseShader;
using velk::gfx::shader::DefaultShader;
using velk::gfx::shader::DefaultShaderProvider;
using velk::gfx::shader::IShader;
using velk::gfx::shader::ShaderKey;
using velk::gfx::shader::ShaderProgram;
using velk::math::Mat4;
using velk::test::FakeProgram;
using velk::test::messageOf;
using velk::test::RecordingGl;

// Each call makes a new mesh of 4 vertices and `indices` indices, with its own VertexAttributes
// object, so two meshes built from equal attribute lists still have layouts at different
// addresses.
std::shared_ptr<Mesh> meshOf(std::vector<VertexAttribute> attributes, int indices = 6) {
    return std::make_shared<Mesh>(true, 4, indices, VertexAttributes(std::move(attributes)));
}

std::shared_ptr<Mesh> positionNormalMesh() {
    return meshOf({VertexAttribute::position(), VertexAttribute::normal()});
}

// The part spans indices 0 to 6 as GL_TRIANGLES with an identity world transform; `material` may
// be null, which the no-material tests rely on.
std::unique_ptr<Renderable> renderableOn(std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> material,
                                         const char* id = "part") {
    auto r = std::make_unique<Renderable>();
    r->meshPart.set(id, std::move(mesh), 0, 6, GL_TRIANGLES);
    r->material = std::move(material);
    r->worldTransform = Mat4::identity();
    return r;
}

// Builds the key the providers look up: the layout by address, the material and environment masks
// (0 when either is absent) and the number of bone matrices. Two equal layouts at different
// addresses still share a shader, as MeshesWithEqualLayoutsShareAShader checks.
ShaderKey keyOf(const Renderable& r) {
    return {&r.meshPart.mesh->vertexAttributes(), r.material != nullptr ? r.material->mask() : 0,
            r.environment != nullptr ? r.environment->mask() : 0, static_cast<std::uint32_t>(r.bones.size())};
}

// A fresh 2D texture on each call, so two materials made with it hold different textures and
// different handles.
std::shared_ptr<velk::gfx::texture::Texture2D> aTexture() {
    return std::make_shared<velk::gfx::texture::Texture2D>(GL_TEXTURE_2D);
}

// ---------------------------------------------------------------------------------------------
// Block of definitions

struct PrefixCase {
    // Becomes the suffix of the generated test name.
    const char* name;
    std::vector<VertexAttribute> layout;
    bool diffuseTexture;
    // How many bone matrices the renderable carries; this becomes the key's bone count.
    std::size_t bones;
    // The configured limit on bones; 0 turns skinning off in the definitions.
    int numBones;
    // The whole block of definitions, compared character for character.
    std::string expected;
};

class Prefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(Prefix, IsExactlyTheExpectedLines) {
    // Kept alive for the whole test so the GL calls made while building the texture and mesh go to
    // the recording table.
    RecordingGl gl;
    const PrefixCase& c = GetParam();
    auto material = std::make_shared<Material>("m");
    if (c.diffuseTexture) material->set(TextureAttribute::createDiffuse(aTexture()));
    auto r = renderableOn(meshOf(c.layout), material);
    // Identity matrices are enough here: only their count reaches the key.
    const std::vector<Mat4> bones(c.bones, Mat4::identity());
    r->bones = bones;
    DefaultShader::Config config("v", "f");
    config.numBones = c.numBones;
    EXPECT_EQ(DefaultShader::createPrefix(keyOf(*r), config), c.expected);
}

// Attribute flags follow the layout's order, except that the binormal flag comes before the
// tangent flag. The material lines come after them. A numBones line appears only when the key has
// bones and the configuration allows them. Both colour forms give one colorFlag line, and
// SkinningConfiguredOff shows that a limit of 0 drops the line without refusing the three bones.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prefix,
    testing::Values(
        PrefixCase{"SkinnedTextured",
                   {VertexAttribute::position(), VertexAttribute::normal(), VertexAttribute::texCoords(0),
                    VertexAttribute::boneWeight(0), VertexAttribute::boneWeight(1)},
                   true,
                   2,
                   12,
                   "#define positionFlag\n#define normalFlag\n#define texCoord0Flag\n"
                   "#define boneWeight0Flag\n#define boneWeight1Flag\n#define diffuseTextureFlag\n"
                   "#define diffuseTextureCoord texCoord0\n#define numBones 12\n"},
        PrefixCase{"BoneWeightsListedFirst",
                   {VertexAttribute::position(), VertexAttribute::normal(), VertexAttribute::boneWeight(0),
                    VertexAttribute::boneWeight(1), VertexAttribute::texCoords(0)},
                   true,
                   2,
                   12,
                   "#define positionFlag\n#define normalFlag\n#define boneWeight0Flag\n"
                   "#define boneWeight1Flag\n#define texCoord0Flag\n#define diffuseTextureFlag\n"
                   "#define diffuseTextureCoord texCoord0\n#define numBones 12\n"},
        PrefixCase{
            "BothColourFormsGiveOneColourLine",
            {VertexAttribute::position(), VertexAttribute::colorPacked(), VertexAttribute::colorUnpacked()},
            false,
            0,
            12,
            "#define positionFlag\n#define colorFlag\n"},
        PrefixCase{"TangentAndBinormal",
                   {VertexAttribute::position(), VertexAttribute::tangent(), VertexAttribute::binormal()},
                   false,
                   0,
                   12,
                   "#define positionFlag\n#define binormalFlag\n#define tangentFlag\n"},
        PrefixCase{"NoBonesNoBoneCount",
                   {VertexAttribute::position(), VertexAttribute::boneWeight(0)},
                   false,
                   0,
                   12,
                   "#define positionFlag\n#define boneWeight0Flag\n"},
        PrefixCase{"SkinningConfiguredOff",
                   {VertexAttribute::position(), VertexAttribute::boneWeight(0)},
                   false,
                   3,
                   0,
                   "#define positionFlag\n#define boneWeight0Flag\n"}),
    [](const testing::TestParamInfo<PrefixCase>& info) { return info.param.name; });

// Texture, colour and blending lines appear only when their attribute is set, and always in that
// order. All five cases share the same attribute lines.
TEST(Prefix, MaterialLinesFollowTextureColourAndBlending) {
    RecordingGl gl;
    struct Case {
        bool texture, colour, blended;
        std::string lines;
    };
    // The texture coordinate named is texCoord0, which every mesh in this test carries.
    const std::string texture = "#define diffuseTextureFlag\n#define diffuseTextureCoord texCoord0\n";
    const Case cases[] = {
        {false, false, false, ""},
        {true, false, false, texture},
        {false, true, false, "#define diffuseColorFlag\n"},
        {false, false, true, "#define blendedFlag\n"},
        {true, true, true, texture + "#define diffuseColorFlag\n#define blendedFlag\n"},
    };
    for (const Case& c : cases) {
        auto material = std::make_shared<Material>("m");
        if (c.texture) material->set(TextureAttribute::createDiffuse(aTexture()));
        if (c.colour) material->set(ColorAttribute::createDiffuse(velk::color::Color::red()));
        if (c.blended) material->set(std::make_shared<BlendingAttribute>(0.5f));
        auto r = renderableOn(meshOf({VertexAttribute::position(), VertexAttribute::texCoords(0)}), material);
        // This overload takes the renderable itself, with a default configuration.
        EXPECT_EQ(DefaultShader::createPrefix(*r, {}),
                  "#define positionFlag\n#define texCoord0Flag\n" + c.lines)
            << c.texture << c.colour << c.blended;
    }
}

// With no material the material mask is 0, so only the layout's flags remain.
TEST(Prefix, ARenderableWithoutMaterialHasNoMaterialDefinitions) {
    RecordingGl gl;
    auto r = renderableOn(meshOf({VertexAttribute::position()}), nullptr);
    EXPECT_EQ(DefaultShader::createPrefix(keyOf(*r), {}), "#define positionFlag\n");
}

// ---------------------------------------------------------------------------------------------
// Providers and the choice of shaders

class Provider : public testing::Test {
protected:
    // The fake program reports these locations, and the Draw tests below expect them: 1 camera, 2
    // world, 3 bones, 4 diffuse sampler, 5 UV transform. Installing it on the recording table
    // makes every program the provider compiles report them.
    Provider() {
        program.uniforms = {{"u_projViewTrans", 1},
                            {"u_worldTrans", 2},
                            {"u_bones", 3},
                            {"u_diffuseTexture", 4},
                            {"u_diffuseUVTransform", 5}};
        program.attributes = {{"a_position", 0}, {"a_normal", 1}};
        program.install(gl);
    }

    // Lookups go through keyOf, the same way a batch would ask.
    IShader& shaderFor(const Renderable& r) { return provider.getShader(keyOf(r)); }
    std::size_t cached() const { return provider.shaders().size(); }

    RecordingGl gl;
    FakeProgram program;
    // These bodies let the stage sources be checked exactly: each follows the generated prefix
    // unchanged.
    DefaultShaderProvider provider{"vertex body", "fragment body"};
};

TEST_F(Provider, EachStageIsTheVersionLineThenTheDefinitionsThenTheSourceCountedFromItsFirstLine) {
    auto r = renderableOn(positionNormalMesh(), std::make_shared<Material>("m"));
    auto& shader = dynamic_cast<DefaultShader&>(shaderFor(*r));
    const std::string prefix = "#version 330\n#define positionFlag\n#define normalFlag\n#line 1\n";
    EXPECT_EQ(shader.program()->vertexShaderSource(), prefix + "vertex body");
    EXPECT_EQ(shader.program()->fragmentShaderSource(), prefix + "fragment body");
}

// The built-in sources must match the files on disk, and a provider built with no arguments must
// use exactly those two sources.
TEST(DefaultShaderSources, TheBuiltInSourcesAreTheShippedFiles) {
    EXPECT_EQ(DefaultShader::defaultVertexShader(),
              velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.vert"));
    EXPECT_EQ(DefaultShader::defaultFragmentShader(),
              velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.frag"));
    EXPECT_EQ(DefaultShaderProvider().config(),
              DefaultShader::Config(std::string(DefaultShader::defaultVertexShader()),
                                    std::string(DefaultShader::defaultFragmentShader())));
}

// The recording is cleared after the first lookup, so any glCreate call seen afterwards could only
// come from a second compile.
TEST_F(Provider, AskingAgainCompilesNothing) {
    auto r = renderableOn(positionNormalMesh(), std::make_shared<Material>("m"));
    IShader& first = shaderFor(*r);
    gl.clear();
    EXPECT_EQ(&shaderFor(*r), &first);
    EXPECT_THAT(gl.callsStartingWith("glCreate"), IsEmpty());
    EXPECT_EQ(cached(), 1u);
}

// Same layout and material, different bone counts: the keys differ only in bones. Each shader must
// refuse the other's key, or a rigid part could be drawn with a skinned shader.
TEST_F(Provider, RigidAndSkinnedRenderablesOnOneLayoutGetDifferentShaders) {
    auto mesh = meshOf({VertexAttribute::position(), VertexAttribute::boneWeight(0)});
    auto material = std::make_shared<Material>("m");
    auto rigid = renderableOn(mesh, material);
    auto skinned = renderableOn(mesh, material);
    const std::vector<Mat4> bones(2, Mat4::identity());
    skinned->bones = bones;
    IShader& rigidShader = shaderFor(*rigid);
    IShader& skinnedShader = shaderFor(*skinned);
    EXPECT_NE(&rigidShader, &skinnedShader);
    EXPECT_FALSE(rigidShader.canRender(keyOf(*skinned)));
    EXPECT_FALSE(skinnedShader.canRender(keyOf(*rigid)));
}

// The first two layouts differ only in order and the last two only in count; every pair must get
// its own shader.
TEST_F(Provider, LayoutsDifferingInAttributeOrderOrCountGetDifferentShaders) {
    auto material = std::make_shared<Material>("m");
    const std::vector<std::vector<VertexAttribute>> layouts{
        {VertexAttribute::position(), VertexAttribute::texCoords(0), VertexAttribute::boneWeight(0)},
        {VertexAttribute::position(), VertexAttribute::boneWeight(0), VertexAttribute::texCoords(0)},
        {VertexAttribute::position(), VertexAttribute::boneWeight(0), VertexAttribute::boneWeight(1)},
        {VertexAttribute::position(), VertexAttribute::boneWeight(0), VertexAttribute::boneWeight(1),
         VertexAttribute::boneWeight(2)},
    };
    std::vector<std::unique_ptr<Renderable>> renderables;
    std::vector<const IShader*> shaders;
    for (const auto& layout : layouts) {
        renderables.push_back(renderableOn(meshOf(layout), material));
        shaders.push_back(&shaderFor(*renderables.back()));
    }
    for (std::size_t i = 0; i < shaders.size(); ++i)
        for (std::size_t j = i + 1; j < shaders.size(); ++j)
            EXPECT_NE(shaders[i], shaders[j]) << "layouts " << i << " and " << j;
}

// Checked first, so the shared shader below can only come from equal layout contents and not from
// one layout object.
TEST_F(Provider, MeshesWithEqualLayoutsShareAShader) {
    auto material = std::make_shared<Material>("m");
    auto a = renderableOn(positionNormalMesh(), material), b = renderableOn(positionNormalMesh(), material);
    ASSERT_NE(&a->meshPart.mesh->vertexAttributes(), &b->meshPart.mesh->vertexAttributes());
    EXPECT_EQ(&shaderFor(*a), &shaderFor(*b));
}

// Cull face and depth test are set at draw time and do not split shaders; a diffuse texture
// changes the code and does.
TEST_F(Provider, MaterialsDifferingOnlyInCullFaceOrDepthTestShareAShader) {
    auto mesh = positionNormalMesh();
    auto plain = std::make_shared<Material>("plain");
    auto culled = std::make_shared<Material>("culled");
    culled->set(IntAttribute::createCullFace(GL_FRONT));
    auto depth = std::make_shared<Material>("depth");
    depth->set(std::make_shared<DepthTestAttribute>(DepthTestAttribute::Type));
    auto textured = std::make_shared<Material>("textured");
    textured->set(TextureAttribute::createDiffuse(aTexture()));
    auto a = renderableOn(mesh, plain), b = renderableOn(mesh, culled), c = renderableOn(mesh, depth),
         d = renderableOn(mesh, textured);
    IShader& shared = shaderFor(*a);
    EXPECT_EQ(&shaderFor(*b), &shared);
    EXPECT_EQ(&shaderFor(*c), &shared);
    EXPECT_NE(&shaderFor(*d), &shared);
}

TEST_F(Provider, TheShaderIsKeyedOnWhatItsCodeReadsNotOnTheEnvironment) {
    // The code takes the diffuse texture from the material alone: an environment carrying one changes
    // nothing, and a material carrying one needs another shader, whatever the environment holds.
    auto mesh = positionNormalMesh();
    auto plain = std::make_shared<Material>("plain");
    auto textured = std::make_shared<Material>("textured");
    textured->set(TextureAttribute::createDiffuse(aTexture()));
    // An environment that carries a diffuse texture, the case the comment above says must not
    // count.
    auto texturedEnvironment = std::make_shared<velk::gfx::material::Environment>();
    texturedEnvironment->set(TextureAttribute::createDiffuse(aTexture()));

    auto bare = renderableOn(mesh, plain), inTexturedWorld = renderableOn(mesh, plain),
         texturedQuad = renderableOn(mesh, textured);
    inTexturedWorld->environment = texturedEnvironment;
    // Looked up first, so that if the environment's texture counted, the bare renderable would get
    // a second shader instead of this one.
    IShader& untextured = shaderFor(*inTexturedWorld);
    EXPECT_EQ(&shaderFor(*bare), &untextured);
    IShader& texturedShader = shaderFor(*texturedQuad);
    EXPECT_NE(&texturedShader, &untextured);
    EXPECT_THAT(dynamic_cast<DefaultShader&>(texturedShader).program()->vertexShaderSource(),
                testing::HasSubstr("#define diffuseTextureFlag\n"));
    EXPECT_THAT(dynamic_cast<DefaultShader&>(untextured).program()->vertexShaderSource(),
                testing::Not(testing::HasSubstr("diffuseTexture")));
}

// Each material is built with an optional diffuse colour and an optional blending opacity.
TEST_F(Provider, DiffuseColourAndBlendingEachNeedTheirOwnShaderButNotTheirValues) {
    auto mesh = positionNormalMesh();
    auto material = [](std::optional<velk::color::Color> colour, std::optional<float> opacity) {
        auto m = std::make_shared<Material>("m");
        if (colour) m->set(ColorAttribute::createDiffuse(*colour));
        if (opacity) m->set(std::make_shared<BlendingAttribute>(*opacity));
        return m;
    };
    auto plain = renderableOn(mesh, material({}, {}));
    auto red = renderableOn(mesh, material(velk::color::Color::red(), {}));
    auto blue = renderableOn(mesh, material(velk::color::Color::blue(), {}));
    auto halfRed = renderableOn(mesh, material(velk::color::Color::red(), 0.5f));
    auto quarterBlue = renderableOn(mesh, material(velk::color::Color::blue(), 0.25f));
    IShader& plainShader = shaderFor(*plain);
    IShader& colourShader = shaderFor(*red);
    IShader& blendedShader = shaderFor(*halfRed);
    EXPECT_NE(&plainShader, &colourShader);
    EXPECT_NE(&colourShader, &blendedShader);
    EXPECT_EQ(&shaderFor(*blue), &colourShader);
    EXPECT_EQ(&shaderFor(*quarterBlue), &blendedShader);
    // Three shaders: plain, coloured, and coloured and blended. Red against blue and 0.5 against
    // 0.25 add none.
    EXPECT_EQ(cached(), 3u);
}

// Thirteen matrices against the default limit of twelve must fail while the shader is being
// chosen, with a message that names both counts.
TEST_F(Provider, MoreBonesThanTheConfigurationHoldsAreRefusedBeforeAnyShaderIsMade) {
    auto r = renderableOn(meshOf({VertexAttribute::position(), VertexAttribute::boneWeight(0)}),
                          std::make_shared<Material>("m"), "arm");
    const std::vector<Mat4> bones(13, Mat4::identity());
    r->bones = bones;
    EXPECT_EQ(messageOf<velk::Exception>([&] { shaderFor(*r); }),
              "a skinned part with 13 bone matrices: the default shader holds 12 "
              "(raise DefaultShader::Config::numBones, or split the part)");
    // The refused key leaves nothing in the cache, so a later lookup does not find a half-made
    // shader.
    EXPECT_EQ(cached(), 0u);
}

// A shader that accepts the keys whose bone count is one of its counts (all keys when it has none).
class CountShader : public IShader {
public:
    // An empty list accepts every key; the remaining overrides do nothing, so only canRender
    // matters.
    explicit CountShader(std::vector<std::uint32_t> counts = {}) : counts(std::move(counts)) {}
    void init() override {}
    std::int32_t compareTo(const IShader*) const override { return 0; }
    bool canRender(const ShaderKey& key) const override {
        return counts.empty() || std::find(counts.begin(), counts.end(), key.bones) != counts.end();
    }
    void begin(const velk::gfx::camera::Camera&, RenderContext&) override {}
    void render(std::span<const DrawItem>, std::span<const Mat4>) override {}
    void end() override {}
    std::vector<std::uint32_t> counts;
};

// A provider that counts how often it has to create a shader, and can be told to create one whose
// init throws.
class CountingProvider : public velk::gfx::shader::BaseShaderProvider {
public:
    int created = 0;
    bool failInit = false;

protected:
    // Called only when no cached shader accepts the key; `created` counts those calls.
    std::unique_ptr<IShader> createShader(const ShaderKey& key) override {
        ++created;
        class FailingInit : public CountShader {
            void init() override { throw velk::Exception("init failed"); }
        };
        if (failInit) return std::make_unique<FailingInit>();
        // Accepts what it was made for, and also 9 bones.
        return std::make_unique<CountShader>(std::vector<std::uint32_t>{key.bones, 9});
    }
};

// Lookup goes through the cached shaders in creation order and takes the first whose canRender
// accepts. Key 1 creates A {1, 9}. Key 3 is refused by A and creates B {3, 9}. Key 9 is accepted
// by A before B is tried. Key 3 goes to B. Nothing more is created.
TEST(BaseShaderProvider, TheFirstCachedShaderThatAcceptsWins) {
    CountingProvider provider;
    ShaderKey one, three, nine;
    one.bones = 1;
    three.bones = 3;
    nine.bones = 9;
    IShader& first = provider.getShader(one);
    IShader& second = provider.getShader(three);
    EXPECT_NE(&first, &second);
    EXPECT_EQ(provider.created, 2);
    // Both cached shaders accept 9: the first one created wins.
    EXPECT_EQ(&provider.getShader(nine), &first);
    EXPECT_EQ(&provider.getShader(three), &second);
    EXPECT_EQ(provider.created, 2);
}

// The exception from init reaches the caller, and the shader is dropped instead of being cached.
TEST(BaseShaderProvider, AShaderWhoseInitFailsIsNotCached) {
    CountingProvider provider;
    provider.failInit = true;
    EXPECT_THROW(provider.getShader(ShaderKey{}), velk::Exception);
    EXPECT_TRUE(provider.shaders().empty());
}

TEST(DefaultShaderProviderFailure, ASourceThatDoesNotCompileFailsWithItsLogAndCachesNothing) {
    RecordingGl gl;
    // A compile status of 0 makes both stages fail; the 5 answers every other query, such as the
    // log's length.
    gl.on().glGetShaderiv = [](GLuint, GLenum pname, GLint* out) {
        *out = pname == GL_COMPILE_STATUS ? 0 : 5;
    };
    // Each stage's log reads "bad!" with a length of 4.
    gl.on().glGetShaderInfoLog = [](GLuint, GLsizei, GLsizei* length, GLchar* out) {
        std::strcpy(out, "bad!");
        *length = 4;
    };
    DefaultShaderProvider provider("v", "f");
    auto r = renderableOn(positionNormalMesh(), std::make_shared<Material>("m"));
    // A compile failure is an AssertError whose message carries both stages' logs in the form
    // shown.
    EXPECT_EQ(messageOf<velk::AssertError>([&] { provider.getShader(keyOf(*r)); }),
              "Vertex shader\nbad!Fragment shader:\nbad!");
    EXPECT_TRUE(provider.shaders().empty());
}

// ---------------------------------------------------------------------------------------------
// Drawing with the default shader

class Draw : public Provider {
protected:
    // An identity camera, so the camera matrix upload is a plain one.
    Draw() { camera.combined = Mat4::identity(); }

    // The Provider lookup, narrowed to the default shader so the tests can reach its program.
    DefaultShader& shaderFor(const Renderable& r) {
        return dynamic_cast<DefaultShader&>(provider.getShader(keyOf(r)));
    }

    // Draws the renderables with one shader inside one context bracket; answers the calls of the
    // shader bracket.
    std::vector<std::string> draw(DefaultShader& shader, const std::vector<const Renderable*>& renderables) {
        // The list holds the draw items and bone matrices the shader reads. The context bracket is
        // opened before the recording is cleared, so only the calls of the shader's own begin,
        // render and end come back.
        RenderableList list;
        for (const Renderable* r : renderables)
            list.add(r->worldTransform, r->meshPart, r->material.get(), r->bones);
        context.begin();
        gl.clear();
        shader.begin(camera, context);
        shader.render(list.items(), list.boneStore());
        shader.end();
        return gl.calls();
    }

    RenderContext context;
    velk::gfx::camera::OrthographicCamera camera;
};

// Two renderables with one mesh and one material: state must go out once and the mesh must be
// bound once.
TEST_F(Draw, StateGoesOutForTheFirstRenderableOnlyAndOneMeshBindsOnce) {
    auto mesh = positionNormalMesh();
    auto material = std::make_shared<Material>("m");
    auto a = renderableOn(mesh, material, "a"), b = renderableOn(mesh, material, "b");
    DefaultShader& shader = shaderFor(*a);
    const auto calls = draw(shader, {a.get(), b.get()});

    // GL_CULL_FACE enabled, back faces culled, GL_LEQUAL depth test and the depth range each once.
    // The depth mask is not sent at all. The world matrix goes out once per renderable and the
    // camera once per bracket.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "glEnable(0x0B44)"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "glCullFace(0x0405)"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "glDepthFunc(0x0203)"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "glDepthRange(0, 1)"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "glDepthMask(1)"), 0); // already on after begin
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "glUniformMatrix4fv(2, 1, 0, ptr)"), 2); // world
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "glUniformMatrix4fv(1, 1, 0, ptr)"), 1); // camera

    // Each call is cut to its name, keeping a "(0)" suffix so an unbind stands apart from a bind.
    std::vector<std::string> binds;
    for (const std::string& call : calls)
        if (call.starts_with("glBindVertexArray") || call.starts_with("glDraw"))
            binds.push_back(call.substr(0, call.find('(')) + (call.ends_with("(0)") ? "(0)" : ""));
    // One vertex array bind serves both draws, and the unbind comes only after the last draw.
    EXPECT_THAT(binds,
                ElementsAre("glBindVertexArray", "glDrawElements", "glDrawElements", "glBindVertexArray(0)"));
    // The program is the first call of the bracket and its release the last.
    EXPECT_EQ(calls.front(), "glUseProgram(" + std::to_string(shader.program()->program()) + ")");
    EXPECT_EQ(calls.back(), "glUseProgram(0)");
}

// The rigid and skinned renderables share a mesh and differ only in their matrices.
TEST_F(Draw, BonesAreUploadedOnlyForSkinnedRenderables) {
    auto mesh = meshOf({VertexAttribute::position(), VertexAttribute::boneWeight(0)});
    auto material = std::make_shared<Material>("m");
    auto rigid = renderableOn(mesh, material);
    auto skinned = renderableOn(mesh, material);
    const std::vector<Mat4> bones(3, Mat4::identity());
    skinned->bones = bones;

    // The skinned part uploads its three matrices in one call at the bones location, 3.
    EXPECT_THAT(draw(shaderFor(*skinned), {skinned.get()}),
                testing::Contains("glUniformMatrix4fv(3, 3, 0, ptr)"));
    // The rigid part, drawn with its own shader, sends nothing to location 3.
    EXPECT_THAT(draw(shaderFor(*rigid), {rigid.get()}),
                testing::Not(testing::Contains(testing::StartsWith("glUniformMatrix4fv(3,"))));
}

// The unit is moved to GL_TEXTURE3 inside the context bracket but before the shader begins. This
// checks that the shader selects unit zero itself instead of binding on whatever unit is active.
TEST_F(Draw, TheDiffuseTextureGoesOnUnitZeroWhateverUnitIsActive) {
    auto texture = aTexture();
    auto material = std::make_shared<Material>("m");
    material->set(TextureAttribute::createDiffuse(texture));
    auto r = renderableOn(positionNormalMesh(), material);
    DefaultShader& shader = shaderFor(*r);
    context.begin();
    velk::platform::gl::glActiveTexture(GL_TEXTURE3);
    // Added without bones, so the key and the shader stay rigid.
    RenderableList list;
    list.add(r->worldTransform, r->meshPart, r->material.get());
    gl.clear();
    shader.begin(camera, context);
    shader.render(list.items(), list.boneStore());
    const auto calls = gl.calls();
    // The texture setup must follow the selection of GL_TEXTURE0 directly: the bind, then the
    // sampler set to unit 0, then the UV transform at location 5 set to 0, 0, 1, 1.
    const auto active = std::find(calls.begin(), calls.end(), "glActiveTexture(0x84C0)");
    ASSERT_NE(active, calls.end());
    EXPECT_EQ(*(active + 1), "glBindTexture(0x0DE1, " + std::to_string(texture->glHandle()) + ")");
    EXPECT_EQ(*(active + 2), "glUniform1i(4, 0)");
    EXPECT_EQ(*(active + 3), "glUniform4f(5, 0, 0, 1, 1)");
}

// a and b share the first material and c has the second, so a well-run draw binds twice, not three
// times.
TEST_F(Draw, ARunOfRenderablesSharingAMaterialBindsItsTextureOnce) {
    auto mesh = positionNormalMesh();
    auto first = std::make_shared<Material>("first"), second = std::make_shared<Material>("second");
    first->set(TextureAttribute::createDiffuse(aTexture()));
    second->set(TextureAttribute::createDiffuse(aTexture()));
    auto a = renderableOn(mesh, first), b = renderableOn(mesh, first), c = renderableOn(mesh, second);
    DefaultShader& shader = shaderFor(*a);
    // Counts glBindTexture calls in one bracket's recording.
    auto binds = [](const std::vector<std::string>& calls) {
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& call) { return call.starts_with("glBindTexture"); });
    };
    EXPECT_EQ(binds(draw(shader, {a.get(), b.get(), c.get()})), 2);
    // A new bracket binds again: the texture units may have changed in between.
    EXPECT_EQ(binds(draw(shader, {a.get()})), 1);
}

// The texture is disposed after the shader was chosen but before drawing.
TEST_F(Draw, ADisposedDiffuseTextureRaisesLikeADisposedMeshInsteadOfDrawingWithTextureZero) {
    auto texture = aTexture();
    auto material = std::make_shared<Material>("m");
    material->set(TextureAttribute::createDiffuse(texture));
    auto r = renderableOn(positionNormalMesh(), material);
    DefaultShader& shader = shaderFor(*r);
    texture->dispose();
    // Drawing must throw, and before any texture bind or draw call, so texture zero is never used
    // in its place.
    EXPECT_EQ(velk::test::messageOf<velk::Exception>([&] { draw(shader, {r.get()}); }),
              "texture was disposed");
    EXPECT_THAT(gl.callsStartingWith("glBindTexture"), ElementsAre());
    EXPECT_THAT(gl.callsStartingWith("glDraw"), ElementsAre());
}

// A diffuse attribute with no texture still selects the textured shader, but no bind and no
// sampler value go out.
TEST_F(Draw, ADiffuseAttributeWithoutATextureIsSkipped) {
    auto material = std::make_shared<Material>("m");
    material->set(std::make_shared<TextureAttribute>(TextureAttribute::Diffuse));
    auto r = renderableOn(positionNormalMesh(), material);
    const auto calls = draw(shaderFor(*r), {r.get()});
    EXPECT_THAT(calls, testing::Not(testing::Contains(testing::StartsWith("glBindTexture"))));
    EXPECT_THAT(calls, testing::Not(testing::Contains(testing::StartsWith("glUniform1i"))));
}

// Locations for opacity (6) and diffuse colour (7) are added and the program is installed again,
// so programs compiled from now on report them too.
TEST_F(Draw, DiffuseColourAndOpacityGoOutOncePerMaterialAndBlendingFollowsTheShader) {
    program.uniforms.push_back({"u_opacity", 6});
    program.uniforms.push_back({"u_diffuseColor", 7});
    program.install(gl);
    auto mesh = positionNormalMesh();
    auto glass = std::make_shared<Material>("glass");
    // 0x336699FF gives channels of 51, 102 and 153 out of 255, sent as 0.2, 0.4, 0.6 with alpha 1.
    glass->set(ColorAttribute::createDiffuse(velk::color::Color(0x336699FFu)));
    glass->set(std::make_shared<BlendingAttribute>(0.5f));
    auto solid = std::make_shared<Material>("solid");
    solid->set(ColorAttribute::createDiffuse(velk::color::Color(0xFF0000FFu)));
    auto a = renderableOn(mesh, glass), b = renderableOn(mesh, glass), c = renderableOn(mesh, solid);

    // Two renderables share the glass material, so its colour and opacity must each go out once.
    const auto blended = draw(shaderFor(*a), {a.get(), b.get()});
    EXPECT_EQ(std::count(blended.begin(), blended.end(), "glUniform4f(7, 0.2, 0.4, 0.6, 1)"), 1);
    EXPECT_EQ(std::count(blended.begin(), blended.end(), "glUniform1f(6, 0.5)"), 1);
    // Blending is on with source alpha and one minus source alpha, the GL_SRC_ALPHA and
    // GL_ONE_MINUS_SRC_ALPHA pair.
    EXPECT_EQ(std::count(blended.begin(), blended.end(), "glEnable(0x0BE2)"), 1); // GL_BLEND
    EXPECT_EQ(std::count(blended.begin(), blended.end(), "glBlendFunc(0x0302, 0x0303)"), 1);
    // A see-through surface writes no depth: it hides nothing drawn after it.
    EXPECT_EQ(std::count(blended.begin(), blended.end(), "glDepthMask(0)"), 1);

    // The opaque shader turns blending off again within the same context bracket.
    gl.clear();
    // No new context begin here: the opaque shader runs in the bracket the blended draw left open,
    // with blending still on.
    DefaultShader& opaque = shaderFor(*c);
    RenderableList list;
    list.add(c->worldTransform, c->meshPart, c->material.get());
    opaque.begin(camera, context);
    opaque.render(list.items(), list.boneStore());
    opaque.end();
    const auto calls = gl.calls();
    // The opaque shader must turn blending off, turn depth writes back on and send its red colour.
    // It has no opacity uniform, so no glUniform1f call may appear.
    EXPECT_THAT(calls, testing::Contains("glDisable(0x0BE2)"));
    EXPECT_THAT(calls, testing::Contains("glDepthMask(1)"));
    EXPECT_THAT(calls, testing::Contains("glUniform4f(7, 1, 0, 0, 1)"));
    EXPECT_THAT(calls, testing::Not(testing::Contains(testing::StartsWith("glUniform1f"))));
}

// Three configurations: GL_FRONT, -1 and 0x1234. The expected calls show that -1 falls back to
// culling back faces and that 0x1234 turns culling off.
TEST_F(Draw, CullFaceComesFromTheConfigurationOrTheThreadDefault) {
    struct Case {
        int configured;
        std::vector<std::string> expected;
    };
    const Case cases[] = {{GL_FRONT, {"glEnable(0x0B44)", "glCullFace(0x0404)"}},
                          {-1, {"glEnable(0x0B44)", "glCullFace(0x0405)"}},
                          {0x1234, {"glDisable(0x0B44)"}}};
    // Each case needs its own provider, since the configuration is fixed when the provider is
    // built.
    for (const Case& c : cases) {
        DefaultShader::Config config("v", "f");
        config.defaultCullFace = c.configured;
        DefaultShaderProvider configured(config);
        auto r = renderableOn(positionNormalMesh(), std::make_shared<Material>("m"));
        auto& shader = dynamic_cast<DefaultShader&>(configured.getShader(keyOf(*r)));
        const auto calls = draw(shader, {r.get()});
        std::vector<std::string> culling;
        // Only the culling calls are kept: those naming GL_CULL_FACE and any glCullFace.
        for (const std::string& call : calls)
            if (call.find("0x0B44") != std::string::npos || call.starts_with("glCullFace"))
                culling.push_back(call);
        EXPECT_EQ(culling, c.expected) << "configured " << c.configured;
    }
}

// A shader compared with no shader gives -1 and compared with itself gives 0.
TEST_F(Draw, CompareToIsMinusOneOnlyForNoShader) {
    auto r = renderableOn(positionNormalMesh(), std::make_shared<Material>("m"));
    DefaultShader& shader = shaderFor(*r);
    EXPECT_EQ(shader.compareTo(nullptr), -1);
    EXPECT_EQ(shader.compareTo(&shader), 0);
}

// The default shader registers every alias in the table's order, so each id equals its index.
TEST_F(Draw, AllThirtyTwoAliasesAreRegisteredInOrder) {
    auto r = renderableOn(positionNormalMesh(), std::make_shared<Material>("m"));
    DefaultShader& shader = shaderFor(*r);
    ASSERT_EQ(shader.uniforms().size(), 32u);
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(shader.uniforms()[i], DefaultShader::uniformAliases[i]);
        EXPECT_EQ(shader.uniformIds()[i], static_cast<std::int32_t>(i));
    }
    // u_bones is registered and the fake program has a location for it, so it counts as present;
    // u_time does not.
    EXPECT_TRUE(shader.has(shader.getUniformID("u_bones")));
    EXPECT_FALSE(shader.has(shader.getUniformID("u_time")));
    // An id beyond the registry gives -1 here, where set throws RangeError for the same kind of
    // id.
    EXPECT_EQ(shader.loc(99), -1);
}

// ---------------------------------------------------------------------------------------------
// BaseShader registry, validators and setters

class PlainShader : public BaseShader {
public:
    using BaseShader::init;
    using BaseShader::registerUniform;
    // The smallest concrete shader. It exposes the protected init and registerUniform so the base
    // class can be driven directly.
    void init() override {}
    std::int32_t compareTo(const IShader*) const override { return 0; }
    bool canRender(const ShaderKey&) const override { return true; }
};

// Logs "id:rN" with N taken from m[12] of the item's world transform, so the log shows which
// renderable each setter ran for. `global` picks the list init sorts the setter into.
class RecordingSetter : public velk::gfx::shader::ISetter {
public:
    RecordingSetter(bool global, std::vector<std::string>& log) : global(global), log(log) {}
    bool isGlobal(BaseShader&, std::int32_t) override { return global; }
    void set(BaseShader&, std::int32_t id, const DrawItem& item,
             const velk::gfx::material::Attributes*) override {
        log.push_back(std::to_string(id) + ":r" + std::to_string(int(item.worldTransform.m[12])));
    }
    bool global;
    std::vector<std::string>& log;
};

// Refuses every uniform it guards, which leaves that uniform without a location.
class Refuse : public velk::gfx::shader::IValidator {
public:
    bool validate(BaseShader&, std::int32_t, const ShaderKey*) override { return false; }
};

// Registering u_a again returns its first id and takes the new arguments: no validator and a local
// setter.
TEST(BaseShader, RegisteringAnAliasAgainKeepsItsIdAndTheNewValidatorAndSetter) {
    PlainShader shader;
    std::vector<std::string> log;
    EXPECT_EQ(shader.registerUniform("u_a", std::make_shared<Refuse>()), 0);
    EXPECT_EQ(shader.registerUniform("u_b"), 1);
    EXPECT_EQ(shader.registerUniform("u_a", nullptr, std::make_shared<RecordingSetter>(false, log)), 0);
    // Lookup is exact and case sensitive: neither "u_B" nor the prefix "u_" finds anything.
    EXPECT_EQ(shader.getUniformID("u_b"), 1);
    EXPECT_EQ(shader.getUniformID("u_B"), -1);
    EXPECT_EQ(shader.getUniformID("u_"), -1);

    RecordingGl gl;
    FakeProgram program{{}, {{"u_a", 7}, {"u_b", 8}}};
    std::shared_ptr<ShaderProgram> built = program.build(gl);
    shader.init(built, nullptr);
    // With the refusing validator gone, u_a resolves to the program's location 7.
    EXPECT_EQ(shader.loc(0), 7); // the refusing validator was replaced
    // Only u_a has a setter, so it alone is listed. u_b has a location but nothing to set.
    EXPECT_THAT(shader.localUniforms(), ElementsAre(0));
}

// The ids here are 0 global, 1 local, 2 refused and 3 missing from the program.
TEST(BaseShader, InitResolvesValidatesAndSortsSetters) {
    RecordingGl gl;
    FakeProgram program{{{"a_position", 0}}, {{"u_global", 1}, {"u_local", 2}, {"u_refused", 3}}};
    std::shared_ptr<ShaderProgram> built = program.build(gl);
    std::vector<std::string> log;
    PlainShader shader;
    shader.registerUniform("u_global", nullptr, std::make_shared<RecordingSetter>(true, log));
    shader.registerUniform("u_local", nullptr, std::make_shared<RecordingSetter>(false, log));
    shader.registerUniform("u_refused", std::make_shared<Refuse>(),
                           std::make_shared<RecordingSetter>(false, log));
    shader.registerUniform("u_missing", nullptr, std::make_shared<RecordingSetter>(false, log));
    auto mesh = meshOf({VertexAttribute::position(), VertexAttribute::normal()});
    auto r = renderableOn(mesh, nullptr, "r1");
    r->worldTransform.m[12] = 1.0f;
    const ShaderKey key = keyOf(*r);
    shader.init(built, &key);

    // Only uniforms with a setter that survived validation and found a location are sorted, global
    // or local by the setter's answer.
    EXPECT_THAT(shader.globalUniforms(), ElementsAre(0));
    EXPECT_THAT(shader.localUniforms(), ElementsAre(1));
    EXPECT_EQ(shader.loc(2), -1);
    EXPECT_EQ(shader.loc(3), -1);
    // set on a uniform without a location reports false. An id past the registry throws.
    EXPECT_FALSE(shader.set(3, 5));
    EXPECT_THROW(shader.set(4, 5), velk::RangeError);
    gl.clear();
    EXPECT_TRUE(shader.set(1, 5));
    // A successful set sends the value to the resolved location, 2 for u_local.
    EXPECT_THAT(gl.calls(), ElementsAre("glUniform1i(2, 5)"));
    // The program has the position but not the normal.
    EXPECT_THAT(shader.getAttributeLocations(mesh->vertexAttributes()), ElementsAre(0, -1));

    // Global setters run on the first renderable of each bracket, local ones on every renderable.
    velk::gfx::camera::OrthographicCamera camera;
    RenderContext context;
    RenderableList list;
    list.add(r->worldTransform, r->meshPart, nullptr);
    // The second item differs only in m[12], so the log tells the two renderables apart.
    Mat4 second = r->worldTransform;
    second.m[12] = 2.0f;
    list.add(second, r->meshPart, nullptr);
    // Two brackets over the same list show that global setters run again on the first item of each
    // new bracket.
    for (int bracket = 0; bracket < 2; ++bracket) {
        shader.begin(camera, context);
        shader.render(list.items(), list.boneStore());
        shader.end();
    }
    // Per bracket, the global setter runs for r1 only and the local one for r1 and r2.
    EXPECT_THAT(log, ElementsAre("0:r1", "1:r1", "1:r2", "0:r1", "1:r1", "1:r2"));
}

// Every compile status reads 0, so the program never compiles.
TEST(BaseShader, InitRefusesAProgramThatDidNotCompile) {
    RecordingGl gl;
    gl.on().glGetShaderiv = [](GLuint, GLenum, GLint* out) { *out = 0; };
    auto program = std::make_shared<ShaderProgram>("v", "f");
    PlainShader shader;
    shader.registerUniform("u_a");
    // init must refuse the program and leave the shader holding none.
    EXPECT_EQ(messageOf<velk::Exception>([&] { shader.init(program, nullptr); }),
              "Shader needs to be compiled");
    EXPECT_EQ(shader.program(), nullptr);
}

// With no render call no mesh was bound, so end must not unbind a vertex array; it still releases
// the program.
TEST(BaseShader, EndWithoutRenderUnbindsNoMeshButEndsTheProgram) {
    RecordingGl gl;
    FakeProgram program;
    std::shared_ptr<ShaderProgram> built = program.build(gl);
    PlainShader shader;
    shader.init(built, nullptr);
    velk::gfx::camera::OrthographicCamera camera;
    RenderContext context;
    shader.begin(camera, context);
    shader.end();
    EXPECT_THAT(gl.calls(),
                ElementsAre("glUseProgram(" + std::to_string(built->program()) + ")", "glUseProgram(0)"));
}

// The three masks must be present in the material, in the environment, and in the two together. A
// null key passes everything, and all-zero masks pass any key.
TEST(UniformValidator, RequiresTheMaskedTypes) {
    using velk::gfx::shader::Uniform;
    PlainShader shader;
    auto textured = std::make_shared<Material>("t");
    // Only the attribute's type reaches the mask, so no texture is needed.
    textured->set(TextureAttribute::createDiffuse(nullptr));
    auto culled = std::make_shared<velk::gfx::material::Environment>();
    culled->set(IntAttribute::createCullFace(GL_BACK));
    ShaderKey bare, withMaterial, withBoth;
    withMaterial.materialMask = textured->mask();
    withBoth.materialMask = textured->mask();
    withBoth.environmentMask = culled->mask();
    // D and C are the diffuse texture and cull face types that the masks are built from.
    const auto D = TextureAttribute::Diffuse, C = IntAttribute::CullFace;

    struct Case {
        Uniform uniform;
        const ShaderKey* key;
        bool expected;
    };
    const Case cases[] = {
        {Uniform("u", 0, 0, 0), nullptr, true},
        {Uniform("u", 0, 0, 0), &bare, true},
        {Uniform("u", D, 0, 0), &bare, false},
        {Uniform("u", D, 0, 0), &withMaterial, true},
        {Uniform("u", D, C, 0), &withMaterial, false},
        {Uniform("u", D, C, 0), &withBoth, true},
        {Uniform("u", 0, 0, D | C), &withMaterial, false},
        {Uniform("u", 0, 0, D | C), &withBoth, true},
    };
    // The case index goes with each failure, since the cases have no names.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Uniform uniform = cases[i].uniform;
        EXPECT_EQ(uniform.validate(shader, 0, cases[i].key), cases[i].expected) << "case " << i;
    }
}

} // namespace
