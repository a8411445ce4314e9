// Render-state cache call sequences, and the renderable batch's brackets, shader requests, frame
// protocol and unwinding, observed through fake shaders that log what the batch asks of them.
#include "velk/gfx/rendering.h"

#include "velk/error.h"
#include "velk/gfx/base_shader.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/shader_provider.h"

#include "support/message_of.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::mesh::Mesh;
using velk::gfx::mesh::MeshPart;
using velk::gfx::renderable::DrawItem;
using velk::gfx::renderable::IRenderableProvider;
using velk::gfx::renderable::Renderable;
using velk::gfx::renderable::RenderableList;
using velk::gfx::rendering::RenderableBatch;
using velk::gfx::rendering::RenderContext;
using velk::gfx::shader::IShader;
using velk::gfx::shader::IShaderProvider;
using velk::gfx::shader::ShaderKey;
using velk::math::Mat4;
using velk::test::messageOf;
using Log = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// RenderContext

struct ContextCase {
    const char* name;
    std::function<void(RenderContext&)> actions; // run after begin, with the recording cleared
    std::vector<std::string> expected;
};

class RenderContextCalls : public testing::TestWithParam<ContextCase> {};

TEST_P(RenderContextCalls, IssueOnlyWhatChanges) {
    velk::test::RecordingGl gl;
    RenderContext context;
    context.begin();
    gl.clear();
    GetParam().actions(context);
    EXPECT_EQ(gl.calls(), GetParam().expected);
}

const std::string enableDepth = "glEnable(0x0B71)", disableDepth = "glDisable(0x0B71)";
const std::string enableCull = "glEnable(0x0B44)", disableCull = "glDisable(0x0B44)";
const std::string enableBlend = "glEnable(0x0BE2)", disableBlend = "glDisable(0x0BE2)";

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderContextCalls,
    testing::Values(
        ContextCase{"DepthTestOnceThenNothing",
                    [](RenderContext& c) {
                        c.setDepthTest(GL_LEQUAL, 0, 1);
                        c.setDepthTest(GL_LEQUAL, 0, 1);
                    },
                    {enableDepth, "glDepthFunc(0x0203)", "glDepthRange(0, 1)"}},
        ContextCase{"DepthOffThenOnSendsTheRangeAgain",
                    [](RenderContext& c) {
                        c.setDepthTest(GL_LEQUAL, 0, 1);
                        c.setDepthTest(0, 0, 1);
                        c.setDepthTest(GL_LEQUAL, 0, 1);
                    },
                    {enableDepth, "glDepthFunc(0x0203)", "glDepthRange(0, 1)", disableDepth, enableDepth,
                     "glDepthFunc(0x0203)", "glDepthRange(0, 1)"}},
        ContextCase{"ANewRangeAloneIsSent",
                    [](RenderContext& c) {
                        c.setDepthTest(GL_LESS, 0, 1);
                        c.setDepthTest(GL_LESS, 0.25f, 1);
                    },
                    {enableDepth, "glDepthFunc(0x0201)", "glDepthRange(0, 1)", "glDepthRange(0.25, 1)"}},
        ContextCase{"CullFaceOnceThenOff",
                    [](RenderContext& c) {
                        c.setCullFace(GL_BACK);
                        c.setCullFace(GL_BACK);
                        c.setCullFace(0);
                    },
                    {enableCull, "glCullFace(0x0405)", disableCull}},
        ContextCase{"AnUnknownFaceDisablesCulling",
                    [](RenderContext& c) {
                        c.setCullFace(GL_FRONT_AND_BACK);
                        c.setCullFace(7);
                    },
                    {enableCull, "glCullFace(0x0408)", disableCull}},
        ContextCase{"BlendingOffWhileOffIsNothing", [](RenderContext& c) { c.setBlending(false, 1, 1); }, {}},
        ContextCase{"ZeroBlendFactorsAreSentAfterBegin",
                    [](RenderContext& c) {
                        c.setBlending(true, GL_ZERO, GL_ZERO);
                        c.setBlending(true, GL_ZERO, GL_ZERO);
                    },
                    {enableBlend, "glBlendFunc(0x0000, 0x0000)"}},
        ContextCase{"BlendFactorsIgnoredWhileOff",
                    [](RenderContext& c) {
                        c.setBlending(true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                        c.setBlending(false, GL_ONE, GL_ONE);
                        c.setBlending(true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                    },
                    {enableBlend, "glBlendFunc(0x0302, 0x0303)", disableBlend, enableBlend}},
        ContextCase{"DepthMaskOnlyWhenItChanges",
                    [](RenderContext& c) {
                        c.setDepthMask(true);
                        c.setDepthMask(false);
                        c.setDepthMask(false);
                    },
                    {"glDepthMask(0)"}},
        ContextCase{"DepthWritesHeldOffIgnoreTheMaskUntilReleased",
                    [](RenderContext& c) {
                        c.holdDepthWritesOff();
                        c.setDepthMask(true);
                        c.holdDepthWritesOff();
                        c.releaseDepthWrites();
                        c.releaseDepthWrites();
                        c.setDepthMask(false);
                    },
                    {"glDepthMask(0)", "glDepthMask(1)", "glDepthMask(0)"}},
        ContextCase{"AHoldOnDepthWritesAlreadyOffChangesNothing",
                    [](RenderContext& c) {
                        c.setDepthMask(false);
                        c.holdDepthWritesOff();
                        c.releaseDepthWrites();
                    },
                    {"glDepthMask(0)"}},
        ContextCase{"EndEndsAHoldOnDepthWrites",
                    [](RenderContext& c) {
                        c.holdDepthWritesOff();
                        c.end();
                        EXPECT_FALSE(c.depthWritesHeldOff);
                        c.begin();
                        c.setDepthMask(false);
                    },
                    {"glDepthMask(0)", "glDepthMask(1)", "glActiveTexture(0x84C0)", disableDepth,
                     "glDepthMask(1)", disableBlend, disableCull, "glDepthMask(0)"}},
        ContextCase{"EndTurnsOffOnlyWhatIsOn",
                    [](RenderContext& c) {
                        c.setDepthTest(GL_LEQUAL, 0, 1);
                        c.setCullFace(GL_BACK);
                        velk::test::RecordingGl::active().clear();
                        c.end();
                    },
                    {disableDepth, disableCull, "glActiveTexture(0x84C0)"}},
        ContextCase{"EndRestoresTheMaskAndBlending",
                    [](RenderContext& c) {
                        c.setDepthMask(false);
                        c.setBlending(true, GL_ONE, GL_ONE);
                        c.setCullFace(0);
                        velk::test::RecordingGl::active().clear();
                        c.end();
                    },
                    {"glDepthMask(1)", disableBlend, "glActiveTexture(0x84C0)"}}),
    [](const testing::TestParamInfo<ContextCase>& info) { return info.param.name; });

TEST(RenderContext, BeginForcesAKnownStateAndEndKeepsTheCache) {
    velk::test::RecordingGl gl;
    RenderContext context;
    EXPECT_TRUE(std::isnan(context.depthRangeNear));
    context.begin();
    EXPECT_THAT(gl.calls(), ElementsAre(disableDepth, "glDepthMask(1)", disableBlend, disableCull));
    context.setDepthTest(GL_LEQUAL, 0, 1);
    context.end();
    EXPECT_EQ(context.depthFunc, GL_LEQUAL);
    EXPECT_TRUE(context.depthMask);

    // The range is not forgotten by begin, but turning the test on sends it anyway.
    gl.clear();
    context.begin();
    context.setDepthTest(GL_LEQUAL, 0, 1);
    EXPECT_THAT(gl.calls(), ElementsAre(disableDepth, "glDepthMask(1)", disableBlend, disableCull,
                                        enableDepth, "glDepthFunc(0x0203)", "glDepthRange(0, 1)"));
}

TEST(RenderContext, BlendFactorsSentInAnEarlierBatchAreSentAgainAfterBegin) {
    velk::test::RecordingGl gl;
    RenderContext context;
    context.begin();
    context.setBlending(true, GL_ONE, GL_ONE);
    context.end();
    context.begin();
    gl.clear();
    context.setBlending(true, GL_ONE, GL_ONE);
    EXPECT_THAT(gl.calls(), ElementsAre(enableBlend, "glBlendFunc(0x0001, 0x0001)"));
}

// ---------------------------------------------------------------------------------------------
// RenderableBatch

/// An item's x translation as the logs show it: a whole number, or nan, inf, -inf.
std::string xOf(const DrawItem& item) {
    const float x = item.worldTransform.m[12];
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    return std::to_string(int(x));
}

// Logs "<name>.begin", "<name>.render(<n>)" (n = the item's x translation), "<name>.end".
class LoggingShader : public IShader {
public:
    LoggingShader(std::string name, Log& log) : name(std::move(name)), log(log) {}
    void init() override {}
    std::int32_t compareTo(const IShader* other) const override { return other == nullptr ? -1 : 0; }
    bool canRender(const ShaderKey&) const override { return true; }
    void begin(const velk::gfx::camera::Camera& camera, RenderContext& context) override {
        log.push_back(name + ".begin");
        lastCamera = &camera;
        lastContext = &context;
    }
    void render(std::span<const DrawItem> items, std::span<const Mat4>) override {
        for (const DrawItem& item : items) log.push_back(name + ".render(" + xOf(item) + ")");
    }
    void end() override { log.push_back(name + ".end"); }

    std::string name;
    Log& log;
    const velk::gfx::camera::Camera* lastCamera = nullptr;
    RenderContext* lastContext = nullptr;
};

// One mesh per letter, each letter with a layout of its own (a texture-coordinate unit numbered by
// the letter): the letter of an item is its layout's.
struct LetterMeshes {
    std::shared_ptr<Mesh> of(char letter) {
        auto& mesh = meshes[letter];
        if (mesh == nullptr) mesh = fresh(letter);
        return mesh;
    }
    /// Another mesh with the letter's layout, held in a layout object of its own.
    static std::shared_ptr<Mesh> fresh(char letter) {
        return std::make_shared<Mesh>(
            true, 3, 0,
            VertexAttributes{VertexAttribute::position(), VertexAttribute::texCoords(letter - 'A')});
    }
    char letterOf(const ShaderKey& key) const {
        return static_cast<char>('A' + key.layout->findByUsage(velk::gfx::buffers::Usage::TexCoords)->unit);
    }
    std::map<char, std::shared_ptr<Mesh>> meshes;
};

// Answers the shader named by the key's letter and logs each request; letter F fails.
class LetterProvider : public IShaderProvider {
public:
    LetterProvider(Log& log, LetterMeshes& meshes) : log(log), meshes(meshes) {}
    IShader& getShader(const ShaderKey& key) override {
        const std::string letter(1, meshes.letterOf(key));
        log.push_back("getShader(" + letter + ")");
        if (letter == "F") throw velk::Exception("no shader");
        auto& shader = shaders[letter];
        if (shader == nullptr) shader = std::make_unique<LoggingShader>(letter, log);
        return *shader;
    }
    Log& log;
    LetterMeshes& meshes;
    std::map<std::string, std::unique_ptr<LoggingShader>> shaders;
};

// Appends one item per id: "A1" is drawn with mesh A at x = 1; "A1g" is the same behind glass (a
// see-through material). Any x a float can hold: "A-5g", "Anang", "A-infg".
class IdsProvider : public IRenderableProvider {
public:
    IdsProvider(LetterMeshes& meshes, std::vector<std::string> ids) : meshes(meshes), ids(std::move(ids)) {
        glass->set(std::make_shared<velk::gfx::material::BlendingAttribute>(0.5f));
    }
    void getRenderables(RenderableList& list) override {
        list.hold(glass);
        for (const std::string& id : ids) {
            MeshPart part;
            part.set(id, meshes.of(id[0]), 0, 3, GL_TRIANGLES);
            Mat4 world = Mat4::identity();
            world.m[12] = id.size() > 1 ? std::stof(id.substr(1)) : 0.0f;
            list.hold(part.mesh);
            list.add(world, part, id.ends_with('g') ? glass.get() : nullptr);
        }
    }
    LetterMeshes& meshes;
    std::vector<std::string> ids;
    std::shared_ptr<velk::gfx::material::Material> glass =
        std::make_shared<velk::gfx::material::Material>("glass");
};

class Batch : public testing::Test {
protected:
    Batch() : provider(std::make_shared<LetterProvider>(log, meshes)), batch(provider) {
        camera.combined = Mat4::identity();
    }

    Log drawFrame(std::vector<std::string> ids) {
        IdsProvider items(meshes, std::move(ids));
        batch.begin(camera);
        batch.render(items);
        log.clear();
        batch.end();
        return log;
    }

    velk::test::RecordingGl gl;
    Log log;
    LetterMeshes meshes;
    std::shared_ptr<LetterProvider> provider;
    RenderableBatch batch;
    velk::gfx::camera::OrthographicCamera camera;
};

TEST_F(Batch, ShadersChangeOnlyBetweenNeighbours) {
    struct Case {
        std::vector<std::string> ids;
        Log expected;
    };
    const Case cases[] = {
        {{"A1", "A2", "B1"},
         {"A.begin", "A.render(1)", "A.render(2)", "A.end", "B.begin", "B.render(1)", "B.end"}},
        {{"A1", "B1", "A2"},
         {"A.begin", "A.render(1)", "A.end", "B.begin", "B.render(1)", "B.end", "A.begin", "A.render(2)",
          "A.end"}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(drawFrame(c.ids), c.expected);
}

// The camera is at the origin, so an item's distance is the size of its x: glass at x = 5 and at
// x = -5 is equally far, and the log tells the two apart. See-through items leave the opaque runs
// (which they neither open nor split) and follow them, farthest first, equal distances in arrival
// order; one whose distance is not a number (a position of NaN or infinity) counts as the farthest.
// The last opaque bracket stays open when the farthest glass has its shader.
TEST_F(Batch, SeeThroughItemsFollowTheOpaqueOnesFarthestFirst) {
    struct Case {
        std::vector<std::string> ids;
        Log expected;
    };
    const Case cases[] = {
        {{"A1", "B5g", "A2", "B9g", "A3"},
         {"A.begin", "A.render(1)", "A.render(2)", "A.render(3)", "A.end", "B.begin", "B.render(9)",
          "B.render(5)", "B.end"}},
        {{"A1g", "A2g", "B3g", "A4"},
         {"A.begin", "A.render(4)", "A.end", "B.begin", "B.render(3)", "B.end", "A.begin", "A.render(2)",
          "A.render(1)", "A.end"}},
        {{"C5g", "B5g", "C7g", "B4", "C5g"},
         {"B.begin", "B.render(4)", "B.end", "C.begin", "C.render(7)", "C.render(5)", "C.end", "B.begin",
          "B.render(5)", "B.end", "C.begin", "C.render(5)", "C.end"}},
        {{"A2g"}, {"A.begin", "A.render(2)", "A.end"}},
        {{"A3g", "A1"}, {"A.begin", "A.render(1)", "A.render(3)", "A.end"}},
        // Equal distances, in arrival order whichever comes first.
        {{"A5g", "A-5g", "A1"}, {"A.begin", "A.render(1)", "A.render(5)", "A.render(-5)", "A.end"}},
        {{"A-5g", "A5g", "A3g"}, {"A.begin", "A.render(-5)", "A.render(5)", "A.render(3)", "A.end"}},
        {{"B-5g", "A5g", "B5g", "A9g"},
         {"A.begin", "A.render(9)", "A.end", "B.begin", "B.render(-5)", "B.end", "A.begin", "A.render(5)",
          "A.end", "B.begin", "B.render(5)", "B.end"}},
        // Not a number, or infinitely far: before every finite distance, among themselves in arrival
        // order.
        {{"A1g", "Anang", "A2"}, {"A.begin", "A.render(2)", "A.render(nan)", "A.render(1)", "A.end"}},
        {{"A1000g", "A-infg", "A3g", "Anang", "Ainfg"},
         {"A.begin", "A.render(-inf)", "A.render(nan)", "A.render(inf)", "A.render(1000)", "A.render(3)",
          "A.end"}},
    };
    for (const Case& c : cases) EXPECT_EQ(drawFrame(c.ids), c.expected) << testing::PrintToString(c.ids);
}

// Items take their shader in several ways (from the item before, from the batch's cache, from the
// provider, after a call that failed, in a frame after another), and some are see-through; whatever
// the mix, each run of neighbours with one shader in the drawing order (opaque items as they came,
// then the see-through ones farthest first) is drawn in one bracket, and only those.
TEST_F(Batch, ShaderRunsFollowTheItemsWhateverTheCallsAndFramesBefore) {
    std::mt19937 random(20261214);
    const std::string letters = "AAABBC";
    int next = 0;
    for (int frame = 0; frame < 3000; ++frame) {
        batch.begin(camera);
        std::vector<std::string> kept;
        const int calls = static_cast<int>(random() % 5);
        for (int call = 0; call < calls; ++call) {
            std::vector<std::string> ids;
            const int count = static_cast<int>(random() % 5);
            for (int i = 0; i < count; ++i)
                ids.push_back(letters[random() % letters.size()] + std::to_string(++next % 1000) +
                              (random() % 4 == 0 ? "g" : ""));
            const bool fails = random() % 4 == 0;
            if (fails) ids.insert(ids.begin() + static_cast<long>(random() % (ids.size() + 1)), "F1");
            IdsProvider items(meshes, ids);
            if (fails) {
                EXPECT_THROW(batch.render(items), velk::Exception);
            } else {
                batch.render(items);
                kept.insert(kept.end(), ids.begin(), ids.end());
            }
        }
        // Drawn: the opaque items in arrival order, then the glass farthest first (ties in arrival order).
        std::vector<std::string> drawn, glass;
        for (const std::string& id : kept) (id.ends_with('g') ? glass : drawn).push_back(id);
        std::stable_sort(glass.begin(), glass.end(), [](const std::string& a, const std::string& b) {
            return std::stoi(a.substr(1)) > std::stoi(b.substr(1));
        });
        drawn.insert(drawn.end(), glass.begin(), glass.end());
        Log expected;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            const std::string letter = drawn[i].substr(0, 1);
            if (i == 0 || drawn[i - 1][0] != drawn[i][0]) expected.push_back(letter + ".begin");
            expected.push_back(letter + ".render(" + std::to_string(std::stoi(drawn[i].substr(1))) + ")");
            if (i + 1 == drawn.size() || drawn[i + 1][0] != drawn[i][0]) expected.push_back(letter + ".end");
        }
        log.clear();
        batch.end();
        ASSERT_EQ(log, expected) << "frame " << frame;
    }
}

// Shaders of the application's own that know nothing of see-through items: one turns depth writes on
// through the context when its bracket begins, as a shader for opaque things would; one turns them
// on for every item; one never touches them. Each logs "+depth" after an item drawn while depth writes
// were on in OpenGL (by the last depth-mask call sent).
class DepthShader : public LoggingShader {
public:
    enum class Writes { onAtBegin, onPerItem, untouched };
    DepthShader(std::string name, Log& log, const velk::test::RecordingGl& gl, Writes writes)
        : LoggingShader(std::move(name), log), gl(gl), writes(writes) {}
    void begin(const velk::gfx::camera::Camera& camera, RenderContext& context) override {
        LoggingShader::begin(camera, context);
        if (writes == Writes::onAtBegin) context.setDepthMask(true);
    }
    void render(std::span<const DrawItem> items, std::span<const Mat4>) override {
        for (const DrawItem& item : items) {
            if (writes == Writes::onPerItem) lastContext->setDepthMask(true);
            const auto masks = gl.callsStartingWith("glDepthMask");
            const bool on = !masks.empty() && masks.back() == "glDepthMask(1)";
            log.push_back(name + ".render(" + xOf(item) + ")" + (on ? "+depth" : ""));
        }
    }
    const velk::test::RecordingGl& gl;
    Writes writes;
};

// See-through items write no depth whatever their shader does, so none hides what is drawn after
// it; opaque items drawn after them, in a later flush of the frame, write depth again.
TEST_F(Batch, SeeThroughItemsWriteNoDepthWhateverTheirShader) {
    using Writes = DepthShader::Writes;
    provider->shaders["A"] = std::make_unique<DepthShader>("A", log, gl, Writes::onAtBegin);
    provider->shaders["B"] = std::make_unique<DepthShader>("B", log, gl, Writes::onPerItem);
    provider->shaders["C"] = std::make_unique<DepthShader>("C", log, gl, Writes::untouched);
    EXPECT_EQ(drawFrame({"A1", "A5g", "B4g", "C3g", "A2g", "B6", "C7"}),
              (Log{"A.begin", "A.render(1)+depth", "A.end", "B.begin", "B.render(6)+depth", "B.end", "C.begin",
                   "C.render(7)+depth", "C.end", "A.begin", "A.render(5)", "A.end", "B.begin", "B.render(4)",
                   "B.end", "C.begin", "C.render(3)", "C.end", "A.begin", "A.render(2)", "A.end"}));

    IdsProvider glass(meshes, {"C3g", "B4g"}), solid(meshes, {"C1", "B2"});
    batch.begin(camera);
    batch.render(glass);
    log.clear();
    batch.flush();
    batch.render(solid);
    batch.end();
    EXPECT_EQ(log, (Log{"B.begin", "B.render(4)", "B.end", "C.begin", "C.render(3)", "C.end", "C.begin",
                        "C.render(1)+depth", "C.end", "B.begin", "B.render(2)+depth", "B.end"}));
}

TEST_F(Batch, AnEmptyBatchStillBeginsAndEndsTheContext) {
    batch.begin(camera);
    batch.end();
    EXPECT_THAT(log, IsEmpty());
    EXPECT_THAT(gl.calls(), ElementsAre("glDisable(0x0B71)", "glDepthMask(1)", "glDisable(0x0BE2)",
                                        "glDisable(0x0B44)", "glActiveTexture(0x84C0)"));
}

TEST_F(Batch, ShadersGetTheBatchCameraAndContext) {
    drawFrame({"A1"});
    EXPECT_EQ(provider->shaders["A"]->lastCamera, &camera);
    EXPECT_EQ(provider->shaders["A"]->lastContext, &batch.context());
    EXPECT_EQ(batch.camera(), nullptr);
    EXPECT_TRUE(batch.renderables().empty());
}

TEST_F(Batch, TheProviderIsAskedOncePerKeyAcrossCallsAndFrames) {
    IdsProvider first(meshes, {"A1", "B1", "A2"}), nothing(meshes, {}), second(meshes, {"A3", "B2"});
    batch.begin(camera);
    batch.render(first);
    batch.render(nothing);
    batch.render(second);
    EXPECT_THAT(log, ElementsAre("getShader(A)", "getShader(B)"));
    ASSERT_EQ(batch.renderables().size(), 5u);
    EXPECT_EQ(batch.renderables()[3].shader, provider->shaders["A"].get());
    batch.end();
    log.clear();
    drawFrame({"B3", "A4"});
    batch.begin(camera);
    batch.render(first);
    EXPECT_THAT(log, testing::Not(testing::Contains(testing::StartsWith("getShader"))));
    batch.end();
}

// A level made of many parts: every mesh holds its own layout object, and the layouts say one of two
// things. The shader is chosen by what a layout says, once per frame's distinct key, however many
// meshes and layout objects there are, and it is remembered for the frames after.
TEST_F(Batch, MeshesWithEqualLayoutsShareOneShaderRequestHoweverManyTheyAre) {
    class Level : public IRenderableProvider {
    public:
        Level() {
            for (int i = 0; i < 300; ++i) {
                parts.emplace_back();
                parts.back().set("part", LetterMeshes::fresh(i < 150 ? 'A' : 'B'), 0, 3, GL_TRIANGLES);
            }
        }
        void getRenderables(RenderableList& list) override {
            for (const MeshPart& part : parts) {
                list.hold(part.mesh);
                list.add(Mat4::identity(), part, nullptr);
            }
        }
        std::vector<MeshPart> parts;
    } level;
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        log.clear();
        batch.begin(camera);
        batch.render(level);
        const Log requests = frame == 0 ? Log{"getShader(A)", "getShader(B)"} : Log{};
        EXPECT_EQ(log, requests);
        log.clear();
        batch.end();
        EXPECT_EQ(std::count(log.begin(), log.end(), "A.begin"), 1);
        EXPECT_EQ(std::count(log.begin(), log.end(), "B.begin"), 1);
        EXPECT_EQ(log.size(), 300u + 4u);
    }
}

TEST_F(Batch, AFailedShaderChoiceDropsTheItemsOfThatCallOnly) {
    IdsProvider good(meshes, {"A1"}), bad(meshes, {"A2", "F1"});
    batch.begin(camera);
    batch.render(good);
    EXPECT_THROW(batch.render(bad), velk::Exception);
    ASSERT_EQ(batch.renderables().size(), 1u);
    log.clear();
    batch.end();
    EXPECT_THAT(log, ElementsAre("A.begin", "A.render(1)", "A.end"));
}

TEST_F(Batch, ADrawThatThrowsClosesTheBracketAndTheContext) {
    class ThrowingShader : public LoggingShader {
    public:
        using LoggingShader::LoggingShader;
        void render(std::span<const DrawItem>, std::span<const Mat4>) override {
            throw velk::Exception("draw failed");
        }
    };
    provider->shaders["T"] = std::make_unique<ThrowingShader>("T", log);
    IdsProvider items(meshes, {"T1", "A1"});
    batch.begin(camera);
    batch.render(items);
    batch.context().setCullFace(GL_BACK); // what a shader would have turned on
    log.clear();
    gl.clear();
    EXPECT_THROW(batch.end(), velk::Exception);
    EXPECT_THAT(log, ElementsAre("T.begin", "T.end"));
    EXPECT_THAT(gl.calls(), testing::Contains("glDisable(0x0B44)"));
    EXPECT_EQ(batch.camera(), nullptr);
    EXPECT_TRUE(batch.renderables().empty());

    EXPECT_EQ(drawFrame({"A2"}), (Log{"A.begin", "A.render(2)", "A.end"}));
}

TEST_F(Batch, ACallerRenderableIsCopiedHeldAndLeavesTheMeshsBindingAlone) {
    auto own = std::make_unique<Renderable>();
    own->meshPart.set("own", meshes.of('B'), 0, 3, GL_TRIANGLES);
    own->worldTransform = Mat4::identity();
    own->worldTransform.m[12] = 9.0f;
    std::weak_ptr<Mesh> mesh = own->meshPart.mesh;

    batch.begin(camera);
    batch.render(*own);
    own.reset(); // the caller drops it ...
    meshes.meshes.erase('B');
    EXPECT_FALSE(mesh.expired()); // ... the batch holds the mesh until the frame ends
    EXPECT_TRUE(mesh.lock()->autoBind);
    log.clear();
    batch.end();
    EXPECT_THAT(log, ElementsAre("B.begin", "B.render(9)", "B.end"));
    EXPECT_TRUE(mesh.expired());
}

TEST(RenderableBatchProviders, ARenderableDrawnByTwoBatchesGetsEachProvidersOwnShader) {
    velk::test::RecordingGl gl;
    Log log;
    LetterMeshes meshes;
    velk::gfx::camera::OrthographicCamera camera;
    camera.combined = Mat4::identity();
    Renderable r;
    r.meshPart.set("r", meshes.of('A'), 0, 3, GL_TRIANGLES);
    r.worldTransform = Mat4::identity();
    {
        auto first = std::make_shared<LetterProvider>(log, meshes);
        RenderableBatch batch(first);
        batch.begin(camera);
        batch.render(r);
        batch.end();
    } // the first provider and its shaders are gone
    auto second = std::make_shared<LetterProvider>(log, meshes);
    RenderableBatch batch(second);
    batch.begin(camera);
    batch.render(r);
    EXPECT_EQ(batch.renderables()[0].shader, second->shaders["A"].get());
    batch.end();
}

// Each misuse of the frame protocol is an assertion that says what to do.
TEST_F(Batch, MisuseFailsAnAssertionSayingWhatToDo) {
    IdsProvider items(meshes, {"A1"});
    Renderable r;
    r.meshPart.set("r", meshes.of('A'), 0, 3, GL_TRIANGLES);
    velk::gfx::camera::PerspectiveCamera neverUpdated(67.0f, 100.0f, 100.0f);
    struct Case {
        const char* name;
        std::function<void()> misuse;
        std::string message;
    };
    const std::string outside = " called outside a frame: call begin(camera) first, end() last";
    const Case cases[] = {
        {"provider before begin", [&] { batch.render(items); }, "RenderableBatch::render" + outside},
        {"renderable before begin", [&] { batch.render(r); }, "RenderableBatch::render" + outside},
        {"end without begin", [&] { batch.end(); }, "RenderableBatch::end" + outside},
        {"flush without begin", [&] { batch.flush(); }, "RenderableBatch::flush" + outside},
        {"begin twice",
         [&] {
             batch.begin(camera);
             batch.begin(camera);
         },
         "RenderableBatch::begin called again before end(): finish the frame with end() first"},
        {"camera never updated", [&] { batch.begin(neverUpdated); },
         "RenderableBatch::begin: the camera's matrices were never computed (combined is NaN): call "
         "camera.update() first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf<velk::AssertError>([&] { c.misuse(); }), c.message);
        if (batch.camera() != nullptr) batch.end();
        EXPECT_TRUE(batch.renderables().empty());
    }
}

TEST(RenderableBatchConstruction, NeedsAShaderProvider) {
    EXPECT_THROW(RenderableBatch(nullptr), velk::AssertError);
}

} // namespace
