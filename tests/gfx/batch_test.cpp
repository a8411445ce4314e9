// The sprite batch against the recording GL table: what each run queues, uploads and draws, the
// state it leaves behind, and its contract checks.
#include "velk/error.h"
#include "velk/gfx/batch.h"
#include "velk/gfx/shader.h"
#include "velk/gfx/texture.h"

#include "gfx/fake_program.h"
#include "gfx/sized_graphics.h"
#include "support/message_of.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using velk::color::Color;
using velk::gfx::batch::SpriteBatch;
using velk::gfx::texture::Texture2D;
using velk::test::FakeProgram;
using velk::test::kNothingRaised;
using velk::test::messageOf;
using velk::test::RecordingGl;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

std::vector<std::uint32_t> bitsOf(const std::vector<float>& floats) {
    std::vector<std::uint32_t> out;
    for (float f : floats) out.push_back(bits(f));
    return out;
}

// `count` floats numbered from `first` (distinct, so each one's place can be checked).
std::vector<float> numbered(int count, float first = 0.0f) {
    std::vector<float> v(static_cast<std::size_t>(count));
    std::iota(v.begin(), v.end(), first);
    return v;
}

class Batch : public testing::Test {
protected:
    Batch() {
        fake.install(gl);
        // Keep what reaches the vertex and index buffers.
        gl.on().glBufferData = [this](GLenum target, GLsizeiptr size, const void* data, GLenum) {
            if (target == GL_ARRAY_BUFFER) {
                std::vector<float>& upload =
                    uploads.emplace_back(static_cast<std::size_t>(size) / sizeof(float));
                std::memcpy(upload.data(), data, static_cast<std::size_t>(size));
            } else if (target == GL_ELEMENT_ARRAY_BUFFER) {
                indices.assign(static_cast<const std::int16_t*>(data),
                               static_cast<const std::int16_t*>(data) + size / 2);
            }
        };
    }

    std::unique_ptr<SpriteBatch> makeBatch(int size) {
        auto batch = std::make_unique<SpriteBatch>(size);
        gl.clear();
        return batch;
    }

    // Index counts of the draw calls recorded so far.
    std::vector<std::string> draws() const { return gl.callsStartingWith("glDrawElements"); }

    RecordingGl gl;
    velk::test::PublishedGraphics graphics{640, 480};
    FakeProgram fake{{{"a_position", 0}, {"a_color", 1}, {"a_texCoord0", 2}},
                     {{"u_proj", 0}, {"u_trans", 1}, {"u_texture", 2}}};
    std::vector<std::vector<float>> uploads;
    std::vector<std::int16_t> indices;
    Texture2D a{GL_TEXTURE_2D}; // texture name 1
    Texture2D b{GL_TEXTURE_2D}; // texture name 2
};

std::string drawOf(int indices) {
    return "glDrawElements(0x0004, " + std::to_string(indices) + ", 0x1403, 0)";
}

TEST_F(Batch, BuiltInProgramTextsAreTheEnginesOwn) {
    EXPECT_EQ(velk::gfx::batch::defaultVertexShader.size(), 321u);
    EXPECT_EQ(velk::gfx::batch::defaultFragmentShader.size(), 180u); // samples with texture(), the core form
    auto batch = makeBatch(1);
    EXPECT_EQ(batch->shader()->vertexShaderSource(), velk::gfx::batch::defaultVertexShader);
    EXPECT_EQ(batch->shader()->fragmentShaderSource(), velk::gfx::batch::defaultFragmentShader);
}

TEST_F(Batch, ConstructionSetsUpLayoutIndicesAndWindowProjection) {
    auto batch = makeBatch(3);
    EXPECT_EQ(batch->size(), 3);
    EXPECT_EQ(batch->projectionMatrix(), velk::math::Mat4::ortho2D(0, 0, 640, 480));
    EXPECT_EQ(batch->transformMatrix(), velk::math::Mat4::identity());
    EXPECT_EQ(batch->mesh().vertexAttributes().vertexSize(), 20);

    batch->begin();
    batch->draw(a, 0, 0, 1, 1);
    batch->end();
    // Position: two floats; colour: four normalised bytes in one slot; texture coordinates: two floats.
    EXPECT_THAT(gl.callsStartingWith("glVertexAttribPointer"),
                ElementsAre("glVertexAttribPointer(0, 2, 0x1406, 0, 20, 0)",
                            "glVertexAttribPointer(1, 4, 0x1401, 1, 20, 8)",
                            "glVertexAttribPointer(2, 2, 0x1406, 0, 20, 12)"));
    EXPECT_THAT(indices, ElementsAre(0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4, 8, 9, 10, 10, 11, 8));
}

TEST_F(Batch, DrawWritesFourVerticesWithTheTextureRowZeroAtTheTop) {
    auto batch = makeBatch(4);
    batch->begin();
    batch->draw(a, 10, 20, 30, 40);
    batch->end();
    const float c = std::bit_cast<float>(0xFFFFFFFFu); // white
    const std::vector<float> expected{10, 20, c, 0, 1, 10, 60, c, 0, 0, 40, 60, c, 1, 0, 40, 20, c, 1, 1};
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_THAT(bitsOf(uploads[0]), ElementsAreArray(bitsOf(expected)));
}

TEST_F(Batch, DrawWritesEveryBitOfCornersAndColourWhereverTheSpriteStarts) {
    // One run, one upload: each case's sprite follows a few loose floats (so it starts at every
    // offset within 16 bytes) and a colour change. Expected: the vertex listing with the same
    // float additions, compared bit for bit.
    constexpr float maxF = std::numeric_limits<float>::max();
    constexpr float minF = std::numeric_limits<float>::min();
    constexpr float tinyF = std::numeric_limits<float>::denorm_min();
    constexpr float infF = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        int floatsBefore;
        float x, y, width, height;
        std::uint32_t rgba; // bytes r, g, b, a of the tint
    } cases[] = {
        {"whole numbers, white", 0, 10, 20, 30, 40, 0xFFFFFFFFu},
        {"negative sizes", 1, 5, -7, -12.5f, -0.25f, 0x11223344u},
        {"negative zeros", 2, -0.0f, -0.0f, 0.0f, -0.0f, 0x00000000u},
        {"sums that round", 3, 16777216.0f, 1e30f, 1.0f, -1e30f, 0x0100807Fu}, // tint: a signalling NaN
        {"sums that overflow", 0, maxF, -maxF, maxF, -maxF, 0x00000080u},      // tint: -0
        {"subnormals", 1, tinyF, -tinyF, tinyF, minF, 0x2301C0FFu},            // tint: a quiet NaN
        {"infinite corners", 2, infF, -infF, 1.0f, 5.0f, 0x01020304u},
    };
    auto batch = makeBatch(20);
    std::vector<std::vector<float>> expected;
    batch->begin();
    for (const auto& k : cases) {
        const std::vector<float> loose = numbered(k.floatsBefore, 100.0f);
        batch->drawVertices(a, loose, 0, k.floatsBefore);
        batch->setColor(Color(k.rgba));
        batch->draw(a, k.x, k.y, k.width, k.height);
        const float c = std::bit_cast<float>(Color(k.rgba));
        const float x2 = k.x + k.width, y2 = k.y + k.height;
        std::vector<float>& floats = expected.emplace_back(loose);
        floats.insert(floats.end(), {k.x, k.y, c, 0, 1, k.x, y2, c, 0, 0, x2, y2, c, 1, 0, x2, k.y, c, 1, 1});
    }
    batch->end();
    ASSERT_EQ(uploads.size(), 1u);
    std::size_t at = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::size_t n = expected[i].size();
        ASSERT_LE(at + n, uploads[0].size());
        const std::vector<float> written(uploads[0].begin() + static_cast<std::ptrdiff_t>(at),
                                         uploads[0].begin() + static_cast<std::ptrdiff_t>(at + n));
        EXPECT_THAT(bitsOf(written), ElementsAreArray(bitsOf(expected[i]))) << cases[i].what;
        at += n;
    }
    EXPECT_EQ(at, uploads[0].size());
}

TEST_F(Batch, TintBytesReachMemoryAsRedGreenBlueAlpha) {
    auto batch = makeBatch(4);
    batch->setColor(Color(0x11223344u));
    batch->begin();
    batch->draw(a, 0, 0, 1, 1);
    batch->end();
    ASSERT_EQ(uploads.size(), 1u);
    for (int vertex = 0; vertex < 4; ++vertex) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &uploads[0][static_cast<std::size_t>(vertex * 5 + 2)], 4);
        EXPECT_THAT(bytes, ElementsAre(0x11, 0x22, 0x33, 0x44)) << "vertex " << vertex;
    }
}

TEST_F(Batch, OneDrawCallPerRunOfTheSameTexture) {
    auto batch = makeBatch(10);
    batch->begin();
    for (int i = 0; i < 3; ++i) batch->draw(a, 0, 0, 1, 1);
    for (int i = 0; i < 2; ++i) batch->draw(b, 0, 0, 1, 1);
    batch->end();
    EXPECT_THAT(draws(), ElementsAre(drawOf(18), drawOf(12)));
    EXPECT_EQ(batch->renderCalls(), 2);
    EXPECT_EQ(batch->maxSpritesInBatch(), 3);
    // Each flush binds its texture on unit 0 and uploads exactly the floats in use.
    EXPECT_THAT(gl.callsStartingWith("glBindTexture"),
                ElementsAre("glBindTexture(0x0DE1, 1)", "glBindTexture(0x0DE1, 2)"));
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].size(), 60u);
    EXPECT_EQ(uploads[1].size(), 40u);

    // The counters of a run start at begin; the total and the largest batch keep counting.
    batch->begin();
    batch->draw(a, 0, 0, 1, 1);
    batch->end();
    EXPECT_EQ(batch->renderCalls(), 1);
    EXPECT_EQ(batch->totalRenderCalls(), 3);
    EXPECT_EQ(batch->maxSpritesInBatch(), 3);
}

TEST_F(Batch, TextureIdentityNotContentDecidesASwitch) {
    // a and b are alike (same target, both empty); only their identity differs.
    auto batch = makeBatch(10);
    batch->begin();
    batch->draw(a, 0, 0, 1, 1);
    batch->draw(a, 0, 0, 1, 1);
    batch->draw(b, 0, 0, 1, 1);
    batch->end();
    EXPECT_THAT(draws(), ElementsAre(drawOf(12), drawOf(6)));
    // The texture is forgotten at end: the next run's first sprite switches (binds) again.
    gl.clear();
    batch->begin();
    batch->draw(b, 0, 0, 1, 1);
    batch->end();
    EXPECT_THAT(gl.callsStartingWith("glBindTexture"), ElementsAre("glBindTexture(0x0DE1, 2)"));
}

TEST_F(Batch, AFullStoreIsFlushedBeforeTheNextSprite) {
    auto batch = makeBatch(2);
    batch->begin();
    for (int i = 0; i < 3; ++i) batch->draw(a, static_cast<float>(i), 0, 1, 1);
    EXPECT_THAT(draws(), ElementsAre(drawOf(12)));
    batch->end();
    EXPECT_THAT(draws(), ElementsAre(drawOf(12), drawOf(6)));
    EXPECT_EQ(batch->renderCalls(), 2);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1][0], 2.0f); // the third sprite starts the store again
}

TEST_F(Batch, DrawVerticesSplitsAcrossFlushes) {
    const std::vector<float> source = numbered(60);
    const auto part = [&](int from, int to) {
        return std::vector<float>(source.begin() + from, source.begin() + to);
    };
    {
        // Empty store: 40 floats fit, a flush of 2 sprites, the last 20 go to the store's start.
        auto batch = makeBatch(2);
        batch->begin();
        batch->drawVertices(a, source, 0, 60);
        batch->end();
        EXPECT_THAT(draws(), ElementsAre(drawOf(12), drawOf(6)));
        ASSERT_EQ(uploads.size(), 2u);
        EXPECT_EQ(uploads[0], part(0, 40));
        EXPECT_EQ(uploads[1], part(40, 60));
    }
    uploads.clear();
    {
        // 20 floats queued with the same texture: 20 fit, the next 40 follow after a flush.
        auto batch = makeBatch(2);
        batch->begin();
        batch->draw(a, 0, 0, 1, 1);
        batch->drawVertices(a, source, 0, 60);
        batch->end();
        EXPECT_THAT(draws(), ElementsAre(drawOf(12), drawOf(12)));
        ASSERT_EQ(uploads.size(), 2u);
        EXPECT_EQ(std::vector<float>(uploads[0].begin() + 20, uploads[0].end()), part(0, 20));
        EXPECT_EQ(uploads[1], part(20, 60));
    }
    uploads.clear();
    {
        // An offset inside the source; a full store with the same texture flushes first.
        auto batch = makeBatch(1);
        batch->begin();
        batch->drawVertices(a, source, 0, 20);
        batch->drawVertices(a, source, 30, 20);
        batch->end();
        ASSERT_EQ(uploads.size(), 2u);
        EXPECT_EQ(uploads[1], part(30, 50));
    }
}

TEST_F(Batch, DrawAfterAPartialSpriteFlushesWhenASpriteNoLongerFits) {
    // 30 floats leave 10 free in a store of 40: the sprite must not be written past the end.
    const std::vector<float> source = numbered(30);
    auto batch = makeBatch(2);
    batch->begin();
    batch->drawVertices(a, source, 0, 30);
    batch->draw(a, 100, 100, 1, 1);
    batch->end();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0], source); // uploaded whole; one whole sprite drawn
    EXPECT_THAT(draws(), ElementsAre(drawOf(6), drawOf(6)));
    ASSERT_EQ(uploads[1].size(), 20u);
    EXPECT_EQ(uploads[1][0], 100.0f);
}

TEST_F(Batch, EachUploadHoldsItsOwnSpritesWhateverEndedTheOneBefore) {
    // The x of each sprite in each upload, for sequences of draws in a store of two sprites; a
    // negative x is a draw with texture b, and 99 a draw of a disposed texture, which is refused.
    Texture2D disposed{GL_TEXTURE_2D};
    disposed.dispose();
    const struct {
        const char* what;
        std::vector<int> draws;
        std::vector<std::vector<float>> uploads;
    } cases[] = {
        {"a switch with one sprite queued", {1, -2, -3}, {{1}, {-2, -3}}},
        {"a switch with the store full", {1, 2, -3}, {{1, 2}, {-3}}},
        {"a full store, then the same texture", {1, 2, 3, 4, 5}, {{1, 2}, {3, 4}, {5}}},
        {"a switch back and forth", {1, -2, 3, -4}, {{1}, {-2}, {3}, {-4}}},
        {"a refused sprite in a half-full store", {1, 99, 2}, {{1, 2}}},
        {"a refused sprite in a full store", {1, 2, 99, 3}, {{1, 2}, {3}}},
    };
    for (const auto& k : cases) {
        uploads.clear();
        auto batch = makeBatch(2);
        batch->begin();
        for (const int x : k.draws) {
            if (x == 99) {
                EXPECT_THROW(batch->draw(disposed, 99, 0, 1, 1), velk::Exception) << k.what;
                continue;
            }
            batch->draw(x < 0 ? b : a, static_cast<float>(x), static_cast<float>(10 * x), 1, 1);
        }
        batch->end();
        std::vector<std::vector<float>> xs;
        for (const std::vector<float>& upload : uploads) {
            std::vector<float>& sprites = xs.emplace_back();
            for (std::size_t i = 0; i + 20 <= upload.size(); i += 20) {
                sprites.push_back(upload[i]);
                // The whole sprite came along: its last vertex is (x + 1, y) with texture (1, 1).
                EXPECT_EQ(upload[i + 15], upload[i] + 1) << k.what;
                EXPECT_EQ(upload[i + 16], 10 * upload[i]) << k.what;
                EXPECT_EQ(upload[i + 19], 1.0f) << k.what;
            }
        }
        EXPECT_EQ(xs, k.uploads) << k.what;
    }
}

TEST_F(Batch, BeginAndEndFrameTheRunAndRestoreState) {
    auto batch = makeBatch(4);
    const auto program = std::to_string(batch->shader()->program());
    for (const bool queued : {false, true}) {
        gl.clear();
        batch->begin();
        if (queued) batch->draw(a, 0, 0, 1, 1);
        batch->end();
        std::vector<std::string> expected{"glDepthMask(0)", "glUseProgram(" + program + ")",
                                          "glUniformMatrix4fv(0, 1, 0, ptr)",
                                          "glUniformMatrix4fv(1, 1, 0, ptr)", "glUniform1i(2, 0)"};
        if (queued) {
            // Bind the texture on unit 0, enable blending with the default factors, draw.
            for (const char* call :
                 {"glActiveTexture(0x84C0)", "glBindTexture(0x0DE1, 1)", "glEnable(0x0BE2)",
                  "glBlendFuncSeparate(0x0302, 0x0303, 0x0302, 0x0303)"})
                expected.emplace_back(call);
        }
        std::vector<std::string> calls = gl.calls();
        // Leave out the mesh's own binding and upload calls between the blend set-up and the draw.
        std::erase_if(calls, [](const std::string& call) {
            return call.starts_with("glBindVertexArray") || call.starts_with("glBindBuffer") ||
                   call.starts_with("glBufferData") || call.starts_with("glEnableVertexAttribArray") ||
                   call.starts_with("glVertexAttribPointer") || call.starts_with("glDrawElements");
        });
        for (const char* call : {"glDepthMask(1)", "glDisable(0x0BE2)", "glUseProgram(0)"})
            expected.emplace_back(call);
        EXPECT_THAT(calls, ElementsAreArray(expected)) << (queued ? "with a sprite" : "with nothing queued");
        EXPECT_EQ(draws().size(), queued ? 1u : 0u);
        EXPECT_FALSE(batch->isDrawing());
    }
}

TEST_F(Batch, BlendSettingsApplyAtTheNextFlush) {
    auto batch = makeBatch(4);
    batch->setBlendingDisabled(true);
    batch->begin();
    batch->draw(a, 0, 0, 1, 1);
    batch->end();
    // Blending off: the flush disables it and end leaves it alone.
    EXPECT_THAT(gl.callsStartingWith("glDisable"), ElementsAre("glDisable(0x0BE2)"));
    EXPECT_TRUE(gl.callsStartingWith("glEnable(").empty());

    gl.clear();
    batch->setBlendingDisabled(false);
    batch->setBlendFunctionSeparate(-1, GL_ONE, GL_ONE, GL_ONE);
    batch->begin();
    batch->draw(a, 0, 0, 1, 1);
    batch->end();
    // A source factor of -1 keeps OpenGL's blend function.
    EXPECT_THAT(gl.callsStartingWith("glEnable("), ElementsAre("glEnable(0x0BE2)"));
    EXPECT_TRUE(gl.callsStartingWith("glBlendFunc").empty());
}

TEST_F(Batch, ACustomProgramReplacesTheBatchsOwnForTheWholeRun) {
    auto batch = makeBatch(4);
    const auto own = batch->shader()->program();
    auto custom = std::make_shared<velk::gfx::shader::ShaderProgram>("vertex", "fragment");
    batch->setCustomShader(custom);
    gl.clear();
    batch->begin();
    batch->draw(a, 0, 0, 1, 1);
    batch->end();
    EXPECT_THAT(gl.callsStartingWith("glUseProgram"),
                ElementsAre("glUseProgram(" + std::to_string(custom->program()) + ")", "glUseProgram(0)"));
    EXPECT_NE(custom->program(), own);
}

// A valid program need not use every uniform the batch sends: a compiler drops the ones it does not
// read (a program that never samples the texture has no "u_texture"). Those are simply not set, also
// with pedantic uniform lookups on, and the run goes on as usual.
TEST_F(Batch, UniformsTheProgramDoesNotHaveAreNotSet) {
    const struct {
        FakeProgram::Names uniforms;
        std::vector<std::string> expected; // uniform calls of `begin`
    } cases[] = {
        {{{"u_proj", 4}, {"u_trans", 5}},
         {"glUniformMatrix4fv(4, 1, 0, ptr)", "glUniformMatrix4fv(5, 1, 0, ptr)"}},
        {{{"u_trans", 5}, {"u_texture", 6}}, {"glUniformMatrix4fv(5, 1, 0, ptr)", "glUniform1i(6, 0)"}},
        {{{"u_proj", 4}, {"u_texture", 6}}, {"glUniformMatrix4fv(4, 1, 0, ptr)", "glUniform1i(6, 0)"}},
        {{}, {}},
    };
    ASSERT_TRUE(velk::gfx::shader::pedantic);
    auto batch = makeBatch(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.expected));
        FakeProgram partial{fake.attributes, c.uniforms};
        auto custom = std::shared_ptr<velk::gfx::shader::ShaderProgram>(partial.build(gl));
        batch->setCustomShader(custom);
        gl.clear();
        batch->begin();
        // Only look-ups before the first change of state; then the state changes and the uniforms.
        std::vector<std::string> calls = gl.calls();
        const auto lookups = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
            return !call.starts_with("glGetUniformLocation");
        });
        calls.erase(calls.begin(), lookups);
        EXPECT_THAT(calls, ElementsAreArray([&] {
                        std::vector<std::string> all{
                            "glDepthMask(0)", "glUseProgram(" + std::to_string(custom->program()) + ")"};
                        all.insert(all.end(), c.expected.begin(), c.expected.end());
                        return all;
                    }()));
        batch->draw(a, 0, 0, 1, 1);
        batch->end();
        EXPECT_EQ(draws().size(), 1u);
        EXPECT_FALSE(batch->isDrawing());
        fake.install(gl); // the batch's own program answers for the next case's construction
    }
}

// `begin` looks everything up before it touches OpenGL: when it cannot start, the state is as before.
TEST_F(Batch, ABeginThatCannotStartChangesNoState) {
    auto batch = makeBatch(4);
    batch->begin();
    gl.clear();
    EXPECT_EQ(messageOf<velk::FatalError>([&] { batch->begin(); }), "must call end");
    EXPECT_TRUE(gl.calls().empty());
    batch->end();
}

TEST_F(Batch, BrokenContractsFailWithTheirMessages) {
    const std::vector<float> twenty(20, 0.0f);
    const struct {
        const char* what;
        std::function<void(SpriteBatch&)> body;
        std::string message;
    } cases[] = {
        {"begin twice",
         [](SpriteBatch& s) {
             s.begin();
             s.begin();
         },
         "must call end"},
        {"end outside a run", [](SpriteBatch& s) { s.end(); }, "must call begin"},
        {"draw outside a run", [&](SpriteBatch& s) { s.draw(a, 0, 0, 1, 1); }, "must call begin"},
        {"drawVertices outside a run", [&](SpriteBatch& s) { s.drawVertices(a, twenty, 0, 20); },
         "must call begin"},
        {"projection inside a run",
         [](SpriteBatch& s) {
             s.begin();
             s.setProjectionMatrix(velk::math::Mat4::identity());
         },
         "must call end"},
        {"transform inside a run",
         [](SpriteBatch& s) {
             s.begin();
             s.setTransformMatrix(velk::math::Mat4::identity());
         },
         "must call end"},
        {"program inside a run",
         [](SpriteBatch& s) {
             s.begin();
             s.setCustomShader(nullptr);
         },
         "must call end"},
    };
    for (const auto& k : cases) {
        auto batch = makeBatch(2);
        EXPECT_EQ(messageOf<velk::FatalError>([&] { k.body(*batch); }), k.message) << k.what;
    }

    const struct {
        int size;
        std::string message;
    } sizes[] = {
        {8191, "spritebatch too big"},
        {100000, "spritebatch too big"},
        {0, "spritebatch size must be at least 1, got 0"},
        {-5, "spritebatch size must be at least 1, got -5"},
    };
    for (const auto& k : sizes) {
        gl.clear();
        EXPECT_EQ(messageOf<velk::FatalError>([&] { SpriteBatch batch(k.size); }), k.message)
            << "size " << k.size;
        EXPECT_TRUE(gl.calls().empty()) << "size " << k.size << " touched OpenGL";
    }
}

TEST_F(Batch, TheLargestStoreIsAccepted) {
    auto batch = makeBatch(SpriteBatch::maxSize);
    batch->begin();
    batch->draw(a, 0, 0, 1, 1);
    batch->end();
    ASSERT_EQ(indices.size(), 8190u * 6u);
    EXPECT_EQ(indices.back(), 32760 - 4);
    EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), 32759);
}

TEST_F(Batch, ARangeOutsideTheSourceFailsTheRangeCheck) {
    const std::vector<float> source(40, 0.0f);
    auto batch = makeBatch(2);
    batch->begin();
    for (const auto& [offset, count] : {std::pair{0, 41}, {30, 20}, {-1, 20}, {0, -20}, {41, 0}}) {
        EXPECT_THROW(batch->drawVertices(a, source, offset, count), velk::RangeError)
            << "offset " << offset << ", count " << count;
    }
    batch->drawVertices(a, source, 40, 0); // an empty range at the end is fine
    batch->end();
    EXPECT_TRUE(draws().empty());
}

TEST_F(Batch, ADisposedTextureRaisesInsteadOfDrawingWithTextureZero) {
    auto batch = makeBatch(4);
    // Disposed before it is drawn: the draw raises and queues nothing; the run goes on.
    b.dispose();
    batch->begin();
    batch->draw(a, 0, 0, 1, 1);
    EXPECT_EQ(velk::test::messageOf<velk::Exception>([&] { batch->draw(b, 0, 0, 1, 1); }),
              "texture was disposed");
    EXPECT_EQ(velk::test::messageOf<velk::Exception>([&] { batch->drawVertices(b, numbered(20), 0, 20); }),
              "texture was disposed");
    batch->draw(a, 2, 0, 1, 1);
    batch->end();
    EXPECT_THAT(draws(), ElementsAre(drawOf(12)));

    // Disposed after its sprites were queued: the flush raises and drops them, and `end` still ends
    // the run, so the next one starts cleanly.
    gl.clear();
    batch->begin();
    batch->draw(a, 0, 0, 1, 1);
    a.dispose();
    EXPECT_EQ(velk::test::messageOf<velk::Exception>([&] { batch->end(); }), "texture was disposed");
    EXPECT_FALSE(batch->isDrawing());
    EXPECT_THAT(gl.callsStartingWith("glBindTexture"), ElementsAre());
    EXPECT_THAT(draws(), ElementsAre());
    EXPECT_EQ(gl.calls().back(), "glUseProgram(0)");
}

// The texture of the sprites drawn last, disposed while it is still the batch's current one: `draw`
// and `drawVertices` raise and queue nothing, as for any other disposed texture, so a run that goes on
// with another texture draws only that one's sprites.
TEST_F(Batch, ADisposedCurrentTextureRaisesAndQueuesNothing) {
    auto batch = makeBatch(4);
    batch->begin();
    batch->draw(a, 0, 0, 1, 1);
    batch->flush(); // a stays the current texture, with nothing queued
    a.dispose();
    gl.clear();
    uploads.clear();
    EXPECT_EQ(messageOf<velk::Exception>([&] { batch->draw(a, 1, 0, 1, 1); }), "texture was disposed");
    EXPECT_EQ(messageOf<velk::Exception>([&] { batch->drawVertices(a, numbered(40), 0, 40); }),
              "texture was disposed");
    EXPECT_EQ(messageOf<velk::Exception>([&] { batch->draw(a, 2, 0, 1, 1); }), "texture was disposed");
    EXPECT_EQ(messageOf<velk::Exception>([&] { batch->draw(b, 5, 0, 1, 1); }), kNothingRaised);
    batch->end();
    EXPECT_THAT(draws(), ElementsAre(drawOf(6)));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0][0], 5.0f); // b's sprite alone
    EXPECT_EQ(batch->renderCalls(), 2);
    EXPECT_EQ(batch->maxSpritesInBatch(), 1);
}

// A flush whose sprites were dropped (their texture disposed after they were queued) drew nothing,
// and the counters count the flushes that drew something.
TEST_F(Batch, AFlushThatDroppedItsSpritesIsNotCounted) {
    auto batch = makeBatch(4);
    batch->begin();
    for (int i = 0; i < 3; ++i) batch->draw(a, float(i), 0, 1, 1);
    a.dispose();
    EXPECT_EQ(messageOf<velk::Exception>([&] { batch->draw(a, 3, 0, 1, 1); }), "texture was disposed");
    EXPECT_EQ(messageOf<velk::Exception>([&] { batch->end(); }), "texture was disposed");
    EXPECT_THAT(draws(), ElementsAre());
    EXPECT_EQ(batch->renderCalls(), 0);
    EXPECT_EQ(batch->totalRenderCalls(), 0);
    EXPECT_EQ(batch->maxSpritesInBatch(), 0);
    // The next run starts with an empty store.
    batch->begin();
    batch->draw(b, 0, 0, 1, 1);
    batch->end();
    EXPECT_THAT(draws(), ElementsAre(drawOf(6)));
    EXPECT_EQ(batch->renderCalls(), 1);
    EXPECT_EQ(batch->totalRenderCalls(), 1);
    EXPECT_EQ(batch->maxSpritesInBatch(), 1);
}

// A flush that fails for another reason than a disposed texture (here the upload raises) drops its
// sprites too: nothing stays queued without a texture to draw it with, whether the run then ends,
// another run starts or the batch is flushed between runs.
TEST_F(Batch, AFlushThatRaisesLeavesNothingQueued) {
    auto batch = makeBatch(4);
    bool failUpload = true;
    gl.on().glBufferData = [&](GLenum target, GLsizeiptr size, const void* data, GLenum) {
        if (target != GL_ARRAY_BUFFER) return;
        if (failUpload) throw std::bad_alloc();
        std::vector<float>& upload = uploads.emplace_back(static_cast<std::size_t>(size) / sizeof(float));
        std::memcpy(upload.data(), data, static_cast<std::size_t>(size));
    };
    batch->begin();
    batch->draw(a, 1, 0, 1, 1);
    batch->draw(a, 2, 0, 1, 1);
    EXPECT_THROW(batch->end(), std::bad_alloc);
    EXPECT_FALSE(batch->isDrawing());
    EXPECT_EQ(batch->totalRenderCalls(), 0);
    failUpload = false;
    batch->flush(); // between runs, with nothing queued: nothing to do
    batch->begin();
    batch->draw(b, 7, 0, 1, 1);
    batch->end();
    EXPECT_THAT(draws(), ElementsAre(drawOf(6)));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].size(), 20u);
    EXPECT_EQ(uploads[0][0], 7.0f);
    EXPECT_EQ(batch->totalRenderCalls(), 1);
    EXPECT_EQ(batch->maxSpritesInBatch(), 1);
}

TEST(BatchConstruction, NeedsTheGraphicsObjectInCore) {
    RecordingGl gl;
    EXPECT_EQ(messageOf<velk::FatalError>([] { SpriteBatch batch(1); }),
              "SpriteBatch needs the graphics object in Core's graphics slot for its projection; this thread "
              "has none");
    EXPECT_TRUE(gl.calls().empty());
}

TEST(BatchConstruction, ABuiltInProgramThatDoesNotCompileFailsWithItsLog) {
    RecordingGl gl;
    velk::test::PublishedGraphics graphics(16, 16);
    gl.on().glGetShaderiv = [](GLuint, GLenum pname, GLint* out) {
        *out = pname == GL_COMPILE_STATUS ? 0 : pname == GL_INFO_LOG_LENGTH ? 9 : 0;
    };
    gl.on().glGetShaderInfoLog = [](GLuint, GLsizei size, GLsizei* length, GLchar* out) {
        std::strncpy(out, "bad GLSL", static_cast<std::size_t>(size));
        if (length) *length = 8;
    };
    const std::string message = messageOf<velk::FatalError>([] { SpriteBatch batch(1); });
    EXPECT_TRUE(message.starts_with("Vertex shader\n")) << message;
    EXPECT_NE(message.find("bad GLSL"), std::string::npos) << message;
}

} // namespace
