// Render-state cache call sequences, and the renderable batch's brackets, shader requests and
// recycling, observed through fake shaders that log what the batch asks of them.
#include "velk/gfx/rendering.h"

#include "velk/error.h"
#include "velk/gfx/base_shader.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/shader_provider.h"

#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using velk::gfx::renderable::IRenderableProvider;
using velk::gfx::renderable::Renderable;
using velk::gfx::renderable::RenderableList;
using velk::gfx::renderable::RenderablePool;
using velk::gfx::rendering::RenderableBatch;
using velk::gfx::rendering::RenderContext;
using velk::gfx::shader::IShader;
using velk::gfx::shader::IShaderProvider;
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

// Logs "<name>.begin", "<name>.render(<part id>)", "<name>.end"; can render what `accepts` allows.
class LoggingShader : public IShader {
public:
    LoggingShader(std::string name, Log& log) : name(std::move(name)), log(log) {}
    void init() override {}
    std::int32_t compareTo(const IShader* other) const override { return other == nullptr ? -1 : 0; }
    bool canRender(const Renderable&) const override { return true; }
    void begin(const velk::gfx::camera::Camera& camera, RenderContext& context) override {
        log.push_back(name + ".begin");
        lastCamera = &camera;
        lastContext = &context;
    }
    void render(const Renderable& r) override { log.push_back(name + ".render(" + r.meshPart.id + ")"); }
    void end() override { log.push_back(name + ".end"); }

    std::string name;
    Log& log;
    const velk::gfx::camera::Camera* lastCamera = nullptr;
    RenderContext* lastContext = nullptr;
};

// Answers the shader named by the first letter of the part id ("A1" -> A) and logs each request.
class LetterProvider : public IShaderProvider {
public:
    explicit LetterProvider(Log& log) : log(log) {}
    IShader& getShader(const Renderable& r) override {
        log.push_back("getShader(" + r.meshPart.id + ")");
        if (r.meshPart.id == "fail") throw velk::Exception("no shader");
        const std::string letter = r.meshPart.id.substr(0, 1);
        auto& shader = shaders[letter];
        if (shader == nullptr) shader = std::make_unique<LoggingShader>(letter, log);
        return *shader;
    }
    Log& log;
    std::map<std::string, std::unique_ptr<LoggingShader>> shaders;
};

// Appends one pooled renderable per id.
class IdsProvider : public IRenderableProvider {
public:
    explicit IdsProvider(std::vector<std::string> ids) : ids(std::move(ids)) {}
    void getRenderables(RenderableList& renderables, RenderablePool& pool) override {
        for (const std::string& id : ids) {
            auto r = pool.obtain();
            r->meshPart.id = id;
            r->worldTransform.m[12] = 42.0f;
            renderables.push_back(std::move(r));
            handedOut.push_back(renderables.back().get());
        }
    }
    std::vector<std::string> ids;
    std::vector<Renderable*> handedOut;
};

class Batch : public testing::Test {
protected:
    Batch() : provider(std::make_shared<LetterProvider>(log)), batch(provider) {}

    Log drawFrame(IdsProvider& ids) {
        batch.begin(camera);
        batch.render(ids);
        log.clear();
        batch.end();
        return log;
    }

    velk::test::RecordingGl gl;
    Log log;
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
         {"A.begin", "A.render(A1)", "A.render(A2)", "A.end", "B.begin", "B.render(B1)", "B.end"}},
        {{"A1", "B1", "A2"},
         {"A.begin", "A.render(A1)", "A.end", "B.begin", "B.render(B1)", "B.end", "A.begin", "A.render(A2)",
          "A.end"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        IdsProvider ids(c.ids);
        EXPECT_EQ(drawFrame(ids), c.expected);
    }
}

TEST_F(Batch, AnEmptyBatchStillBeginsAndEndsTheContext) {
    batch.begin(camera);
    batch.end();
    EXPECT_THAT(log, IsEmpty());
    EXPECT_THAT(gl.calls(), ElementsAre("glDisable(0x0B71)", "glDepthMask(1)", "glDisable(0x0BE2)",
                                        "glDisable(0x0B44)", "glActiveTexture(0x84C0)"));
}

TEST_F(Batch, ShadersGetTheBatchCameraAndContext) {
    IdsProvider ids({"A1"});
    drawFrame(ids);
    EXPECT_EQ(provider->shaders["A"]->lastCamera, &camera);
    EXPECT_EQ(provider->shaders["A"]->lastContext, &batch.context());
    EXPECT_EQ(batch.camera(), nullptr);
}

TEST_F(Batch, ShadersAreAskedForOnlyForTheRenderablesOfEachCall) {
    IdsProvider first({"A1", "B1"}), nothing({}), second({"A2"});
    batch.begin(camera);
    batch.render(first);
    batch.render(nothing);
    batch.render(second);
    EXPECT_THAT(log, ElementsAre("getShader(A1)", "getShader(B1)", "getShader(A2)"));
    ASSERT_EQ(batch.renderables().size(), 3u);
    EXPECT_EQ(batch.renderables()[2]->shader, provider->shaders["A"].get());
    batch.end();
}

TEST_F(Batch, TheNextFrameObtainsTheSameRenderablesReset) {
    IdsProvider ids({"A1", "A2", "B1"});
    drawFrame(ids);
    EXPECT_TRUE(batch.renderables().empty());
    EXPECT_EQ(batch.pool().freeObjects.size(), 3u);

    std::vector<Renderable*> firstFrame = ids.handedOut;
    ids.handedOut.clear();
    batch.begin(camera);
    auto probe = batch.pool().obtain(); // the most recently freed one, reset
    EXPECT_EQ(probe->meshPart.id, "");
    EXPECT_EQ(probe->shader, nullptr);
    EXPECT_EQ(probe->worldTransform.m[12], 0.0f);
    batch.pool().free(std::move(probe));
    batch.render(ids);
    batch.end();
    std::sort(firstFrame.begin(), firstFrame.end());
    std::sort(ids.handedOut.begin(), ids.handedOut.end());
    EXPECT_EQ(ids.handedOut, firstFrame);
}

TEST_F(Batch, At1030RenderablesThePoolKeeps1024) {
    IdsProvider ids(std::vector<std::string>(1030, "A"));
    drawFrame(ids);
    EXPECT_EQ(batch.pool().freeObjects.size(), 1024u);
}

TEST_F(Batch, ACallerOwnedRenderableIsDrawnButNeverRecycled) {
    auto mesh = std::make_shared<velk::gfx::mesh::Mesh>(
        true, 3, 0, velk::gfx::buffers::VertexAttributes{velk::gfx::buffers::VertexAttribute::position()});
    auto own = std::make_shared<Renderable>();
    own->meshPart.set("B-own", mesh, 0, 3, GL_TRIANGLES);
    IdsProvider ids({"A1"});

    batch.begin(camera);
    batch.render(ids);
    batch.render(own);
    EXPECT_FALSE(mesh->autoBind);
    EXPECT_EQ(own->shader, provider->shaders["B"].get());
    log.clear();
    batch.end();

    EXPECT_THAT(log, ElementsAre("A.begin", "A.render(A1)", "A.end", "B.begin", "B.render(B-own)", "B.end"));
    ASSERT_EQ(batch.pool().freeObjects.size(), 1u);
    EXPECT_NE(batch.pool().freeObjects[0], own);
    // The caller's renderable keeps its contents, and the pool never hands it out.
    EXPECT_EQ(own->meshPart.id, "B-own");
    EXPECT_NE(batch.pool().obtain(), own);
    EXPECT_NE(batch.pool().obtain(), own);
}

TEST_F(Batch, TheProviderFormLeavesAutoBindAlone) {
    auto mesh = std::make_shared<velk::gfx::mesh::Mesh>(
        true, 3, 0, velk::gfx::buffers::VertexAttributes{velk::gfx::buffers::VertexAttribute::position()});
    class MeshProvider : public IRenderableProvider {
    public:
        std::shared_ptr<velk::gfx::mesh::Mesh> mesh;
        void getRenderables(RenderableList& renderables, RenderablePool& pool) override {
            auto r = pool.obtain();
            r->meshPart.set("A", mesh, 0, 3, GL_TRIANGLES);
            renderables.push_back(std::move(r));
        }
    } meshProvider;
    meshProvider.mesh = mesh;
    batch.begin(camera);
    batch.render(meshProvider);
    EXPECT_TRUE(mesh->autoBind);
    batch.end();
}

TEST_F(Batch, FlushOrEndWithoutBeginFailsAnAssertion) {
    for (auto call : {+[](RenderableBatch& b) { b.flush(); }, +[](RenderableBatch& b) { b.end(); }}) {
        try {
            call(batch);
            ADD_FAILURE() << "no assertion";
        } catch (const velk::AssertError& error) {
            EXPECT_EQ(error.message(), "must call begin");
        }
    }
    // After end, the camera is gone again.
    batch.begin(camera);
    batch.end();
    EXPECT_THROW(batch.flush(), velk::AssertError);
}

TEST_F(Batch, AFailedShaderRequestTakesBackTheRenderablesOfThatCall) {
    IdsProvider good({"A1"}), bad({"A2", "fail"});
    batch.begin(camera);
    batch.render(good);
    EXPECT_THROW(batch.render(bad), velk::Exception);
    ASSERT_EQ(batch.renderables().size(), 1u);
    EXPECT_EQ(batch.renderables()[0]->meshPart.id, "A1");
    EXPECT_EQ(batch.pool().freeObjects.size(), 2u);
    log.clear();
    batch.end();
    EXPECT_THAT(log, ElementsAre("A.begin", "A.render(A1)", "A.end"));
}

TEST_F(Batch, BeginRecyclesWhatAFailedFrameLeftBehind) {
    // A shader that throws while drawing leaves the frame's renderables in the list.
    class ThrowingShader : public LoggingShader {
    public:
        using LoggingShader::LoggingShader;
        void render(const Renderable&) override { throw velk::Exception("draw failed"); }
    };
    provider->shaders["T"] = std::make_unique<ThrowingShader>("T", log);
    IdsProvider ids({"T1", "A1"});
    batch.begin(camera);
    batch.render(ids);
    EXPECT_THROW(batch.end(), velk::Exception);
    EXPECT_EQ(batch.renderables().size(), 2u);

    IdsProvider next({"A2"});
    EXPECT_EQ(drawFrame(next), (Log{"A.begin", "A.render(A2)", "A.end"}));
}

TEST_F(Batch, ANullRenderableFromAProviderFailsAnAssertionWhenCollected) {
    class NullProvider : public IRenderableProvider {
    public:
        void getRenderables(RenderableList& renderables, RenderablePool&) override {
            renderables.push_back(nullptr);
        }
    } nulls;
    batch.begin(camera);
    EXPECT_THROW(batch.render(nulls), velk::AssertError);
    EXPECT_TRUE(batch.renderables().empty());
    batch.end();
}

TEST(RenderableBatchConstruction, NeedsAShaderProvider) {
    EXPECT_THROW(RenderableBatch(nullptr), velk::AssertError);
}

} // namespace
