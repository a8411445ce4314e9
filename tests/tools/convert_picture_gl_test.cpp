// Converted textured models drawn for real show their pictures the way their sources do. Each model is
// converted with the default options, loaded, drawn with the default shader and read back. The view
// looks along the default shader's light, so that a face turned to the camera is fully lit.
//
// The expected colour of a pixel comes from the importer's data alone, never from the converter's
// output: the source triangle in front at the pixel's centre (found here by a small rasteriser over
// the importer's triangles), its texture coordinates interpolated there and looked up in the source
// picture in the importer's convention (v = 0 is the bottom row of the picture, coordinates repeat),
// times the material's diffuse colour, the vertex colour and the light on the interpolated normal.
//
// Pixels are taken on a grid, each strictly inside one source triangle: at a vertex's own pixel the
// triangles that meet there cover the pixel centre in turn, and at a seam of the texture layout they
// disagree about (u, v). A pixel may show any of the texels around its place (its rounding either way),
// lit, within 5/255; places where those texels differ by more than 40/255 (sharp edges of the picture)
// are left out, so that every judged pixel tells a picture drawn upside down from one drawn right.
#include "convert_support.h"

#include "velk/gfx/camera.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/gfx/texture.h"
#include "velk/platform/file.h"

#include "support/gl_context.h"
#include "support/golden.h"

#include <assimp/material.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace {

namespace gl = velk::platform::gl;
namespace ml = velk::gfx::modelloader;
namespace vc = velk::test::convert;
using velk::gfx::model::Model;
using velk::gfx::model::ModelInstance;
using velk::gfx::shader::DefaultShader;
using velk::gfx::shader::DefaultShaderProvider;
using velk::math::Mat4;
using velk::math::Vec3;

constexpr int kSize = 256;
constexpr int kGrid = 3;      ///< every third pixel in each direction is a candidate
constexpr int kTolerance = 5; ///< per channel, out of 255
constexpr int kSpread = 40;   ///< texels around a place that differ more than this: too sharp to judge
/// The default fragment stage's direction toward its light, and its light over an ambient floor.
const aiVector3t<double> kToLight(0.3714, 0.7428, 0.5571);
double lightOn(const aiVector3t<double>& normal) {
    const double length = normal.Length();
    return 0.4 + 0.6 * (length > 0.0 ? std::max((normal / length) * kToLight, 0.0) : 1.0);
}

/// A source picture, rows from the top as decoded.
struct Picture {
    std::shared_ptr<velk::gfx::texture::Image> image;

    std::array<int, 3> texel(int column, int row) const {
        const auto& p = image->pixels();
        const std::size_t at = (static_cast<std::size_t>(row) * image->width() + column) * 4;
        return {p[at], p[at + 1], p[at + 2]};
    }
    /// The texels around (u, v) in the importer's convention, channel by channel their least and
    /// greatest: the texel drawn there is one of them, whichever way its place rounds.
    struct Span {
        std::array<int, 3> low, high;
    };
    Span around(double u, double v) const {
        const int w = image->width(), h = image->height();
        const double fu = u - std::floor(u), fv = v - std::floor(v);
        const int column = std::min(static_cast<int>(fu * w), w - 1);
        const int row = h - 1 - std::min(static_cast<int>(fv * h), h - 1);
        Span span{texel(column, row), texel(column, row)};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const std::array<int, 3> other = texel((column + dx + w) % w, (row + dy + h) % h);
                for (int c = 0; c < 3; ++c) {
                    span.low[c] = std::min(span.low[c], other[c]);
                    span.high[c] = std::max(span.high[c], other[c]);
                }
            }
        return span;
    }
};

/// The diffuse picture of each material, decoded from the file the source names (beside the source)
/// or from the bytes it embeds; none when the material has no picture.
std::vector<std::optional<Picture>> pictures(const aiScene& scene, const vc::fs::path& directory) {
    std::vector<std::optional<Picture>> out(scene.mNumMaterials);
    for (unsigned m = 0; m < scene.mNumMaterials; ++m) {
        aiString path;
        if (scene.mMaterials[m]->GetTexture(aiTextureType_DIFFUSE, 0, &path) != AI_SUCCESS) continue;
        std::vector<std::uint8_t> bytes;
        if (const aiTexture* embedded = scene.GetEmbeddedTexture(path.C_Str())) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(embedded->pcData);
            bytes.assign(data, data + embedded->mWidth);
        } else {
            std::string name = path.C_Str();
            std::replace(name.begin(), name.end(), '\\', '/');
            const std::string file = vc::readFile((directory / name).string());
            bytes.assign(file.begin(), file.end());
        }
        out[m] = Picture{velk::gfx::texture::Image::decode(bytes)};
    }
    return out;
}

/// One source triangle as the view sees it.
struct Seen {
    std::array<double, 3> x, y, z;           ///< window pixels; z is the depth (smaller is nearer)
    std::array<aiVector3t<double>, 3> normal; ///< world
    std::array<aiVector3D, 3> uv;
    std::array<aiColor4D, 3> colour;
    unsigned material = 0;
    bool textured = false;
};

/// The colours a pixel may show: the texels around its place, lit and tinted.
struct Expectation {
    int x, y;
    std::array<int, 3> low, high;
};

class ConvertPicture : public velk::test::GlTest, public testing::WithParamInterface<const char*> {};

std::string caseName(const testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(TestModels, ConvertPicture,
                         testing::Values("glTF2/BoxTextured-glTF/BoxTextured.gltf",
                                         "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", "Collada/duck.dae",
                                         "X/test.x", "OBJ/spider.obj"),
                         caseName);

TEST_P(ConvertPicture, TexelsLandWhereTheSourceHasThem) {
    VELK_REQUIRE_MODEL(input, GetParam());
    vc::ScratchDirectory out;
    const vc::Outcome outcome = vc::convertInProcess({"--in-process", input, out / "model.g3dj"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto model = std::make_shared<Model>();
    model->load(ml::loadModelData(out / "model.g3dj"));
    ModelInstance instance(model);

    Assimp::Importer importer;
    const aiScene& scene = velk::convert::importScene(importer, input);
    const auto pose = vc::importerPose(scene, nullptr, 0.0);
    const auto picture = pictures(scene, vc::fs::path(input).parent_path());

    // The view: looking against the light, an orthographic box fitted to the source's vertices.
    const Mat4 view = Mat4::lookAt(Vec3{-0.3714f, -0.7428f, -0.5571f}, Vec3{0.0f, 1.0f, 0.0f});
    Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
            std::numeric_limits<float>::max()};
    Vec3 hi = lo * -1.0f;
    for (const auto& [node, global] : pose)
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            const aiMesh& mesh = *scene.mMeshes[node->mMeshes[i]];
            for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
                const aiVector3t<double> w =
                    global * aiVector3t<double>(mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z);
                const Vec3 p = Vec3{float(w.x), float(w.y), float(w.z)}.mul(view);
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            }
        }
    const float half = std::max(hi.x - lo.x, hi.y - lo.y) * 0.55f;
    const float cx = (lo.x + hi.x) * 0.5f, cy = (lo.y + hi.y) * 0.5f, depth = hi.z - lo.z;
    velk::gfx::camera::OrthographicCamera camera;
    camera.combined =
        Mat4::ortho(cx - half, cx + half, cy - half, cy + half, -hi.z - depth, -lo.z + depth) * view;

    // The source's triangles in window pixels.
    std::vector<Seen> seen;
    for (const auto& [node, global] : pose) {
        aiMatrix3x3t<double> normalMatrix(global);
        normalMatrix.Inverse().Transpose();
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            const aiMesh& mesh = *scene.mMeshes[node->mMeshes[i]];
            for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
                if (mesh.mFaces[f].mNumIndices != 3) continue;
                Seen t;
                t.material = mesh.mMaterialIndex;
                t.textured = mesh.HasTextureCoords(0) && picture[mesh.mMaterialIndex].has_value();
                for (unsigned c = 0; c < 3; ++c) {
                    const unsigned v = mesh.mFaces[f].mIndices[c];
                    const aiVector3t<double> w = global * aiVector3t<double>(mesh.mVertices[v].x,
                                                                              mesh.mVertices[v].y,
                                                                              mesh.mVertices[v].z);
                    const Vec3 clip = Vec3{float(w.x), float(w.y), float(w.z)}.mul(camera.combined);
                    t.x[c] = (clip.x + 1.0) * 0.5 * kSize;
                    t.y[c] = (clip.y + 1.0) * 0.5 * kSize;
                    t.z[c] = clip.z;
                    t.normal[c] = mesh.HasNormals() ? normalMatrix * aiVector3t<double>(mesh.mNormals[v].x,
                                                                                       mesh.mNormals[v].y,
                                                                                       mesh.mNormals[v].z)
                                                    : aiVector3t<double>();
                    t.uv[c] = mesh.HasTextureCoords(0) ? mesh.mTextureCoords[0][v] : aiVector3D();
                    t.colour[c] = mesh.HasVertexColors(0) ? mesh.mColors[0][v] : aiColor4D(1, 1, 1, 1);
                }
                // Back faces are culled.
                const double area = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.x[2] - t.x[0]) * (t.y[1] - t.y[0]);
                if (area > 0.0) seen.push_back(t);
            }
        }
    }

    // Per grid pixel: the nearest triangle covering its centre, the barycentric place there, and
    // whether the centre lies well inside it (half a pixel from every edge) with nothing else near
    // it in depth.
    struct Cover {
        const Seen* front = nullptr;
        std::array<double, 3> weights{};
        double depth = std::numeric_limits<double>::max(), second = std::numeric_limits<double>::max();
        bool inside = false;
    };
    std::vector<Cover> cover(kSize * kSize);
    for (const Seen& t : seen) {
        const double area = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.x[2] - t.x[0]) * (t.y[1] - t.y[0]);
        const int x0 = std::max(0, int(std::floor(std::min({t.x[0], t.x[1], t.x[2]}))));
        const int x1 = std::min(kSize - 1, int(std::ceil(std::max({t.x[0], t.x[1], t.x[2]}))));
        const int y0 = std::max(0, int(std::floor(std::min({t.y[0], t.y[1], t.y[2]}))));
        const int y1 = std::min(kSize - 1, int(std::ceil(std::max({t.y[0], t.y[1], t.y[2]}))));
        for (int y = y0 - y0 % kGrid; y <= y1; y += kGrid)
            for (int x = x0 - x0 % kGrid; x <= x1; x += kGrid) {
                if (x < 0 || y < 0) continue;
                const double px = x + 0.5, py = y + 0.5;
                std::array<double, 3> w;
                double margin = std::numeric_limits<double>::max();
                for (int k = 0; k < 3; ++k) {
                    const int a = (k + 1) % 3, b = (k + 2) % 3;
                    const double edge = (t.x[b] - t.x[a]) * (py - t.y[a]) - (t.y[b] - t.y[a]) * (px - t.x[a]);
                    w[k] = edge / area;
                    margin = std::min(margin, edge / std::hypot(t.x[b] - t.x[a], t.y[b] - t.y[a]));
                }
                if (w[0] < 0.0 || w[1] < 0.0 || w[2] < 0.0) continue;
                const double z = w[0] * t.z[0] + w[1] * t.z[1] + w[2] * t.z[2];
                Cover& c = cover[static_cast<std::size_t>(y * kSize + x)];
                if (z < c.depth) {
                    c.second = c.depth;
                    c = Cover{&t, w, z, c.second, margin >= 0.5};
                } else {
                    c.second = std::min(c.second, z);
                }
            }
    }

    std::vector<Expectation> expected;
    for (int y = 0; y < kSize; y += kGrid)
        for (int x = 0; x < kSize; x += kGrid) {
            const Cover& c = cover[static_cast<std::size_t>(y * kSize + x)];
            if (!c.front || !c.inside || !c.front->textured || c.second - c.depth < 1e-3) continue;
            const Seen& t = *c.front;
            double u = 0.0, v = 0.0;
            aiVector3t<double> normal;
            std::array<double, 3> tint{1.0, 1.0, 1.0};
            for (int k = 0; k < 3; ++k) {
                u += c.weights[k] * t.uv[k].x;
                v += c.weights[k] * t.uv[k].y;
                normal += t.normal[k] * c.weights[k];
            }
            for (int k = 0; k < 3; ++k) {
                tint[0] += c.weights[k] * (t.colour[k].r - 1.0);
                tint[1] += c.weights[k] * (t.colour[k].g - 1.0);
                tint[2] += c.weights[k] * (t.colour[k].b - 1.0);
            }
            const Picture::Span span = picture[t.material]->around(u, v);
            bool sharp = false;
            for (int k = 0; k < 3; ++k) sharp = sharp || span.high[k] - span.low[k] > kSpread;
            if (sharp) continue;
            aiColor4D diffuse(1, 1, 1, 1);
            if (scene.mMaterials[t.material]->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) != AI_SUCCESS)
                scene.mMaterials[t.material]->Get(AI_MATKEY_BASE_COLOR, diffuse);
            const double light = lightOn(normal);
            const double factor[3] = {diffuse.r * tint[0] * light, diffuse.g * tint[1] * light,
                                      diffuse.b * tint[2] * light};
            Expectation e{x, y, {}, {}};
            for (int k = 0; k < 3; ++k) {
                e.low[k] = static_cast<int>(std::floor(span.low[k] * factor[k])) - kTolerance;
                e.high[k] = static_cast<int>(std::ceil(span.high[k] * factor[k])) + kTolerance;
            }
            expected.push_back(e);
        }
    ASSERT_GE(expected.size(), 200u) << "too few pixels to judge";

    DefaultShader::Config config;
    config.vertexShader = velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.vert");
    config.fragmentShader = velk::platform::readUtf8File(VELK_SOURCE_DIR "/data/default.frag");
    velk::gfx::rendering::RenderableBatch batch(std::make_shared<DefaultShaderProvider>(config));
    velk::test::OffscreenTarget target(kSize, kSize);
    gl::glClearColor(1, 0, 1, 1);
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl::glEnable(GL_DEPTH_TEST);
    batch.begin(camera);
    batch.render(instance);
    batch.end();
    const velk::test::Image image = target.read();

    std::size_t wrong = 0;
    for (const Expectation& e : expected) {
        const auto seenColour = image.at(e.x, e.y);
        bool same = true;
        for (int k = 0; k < 3; ++k) same = same && seenColour[k] >= e.low[k] && seenColour[k] <= e.high[k];
        if (!same && ++wrong <= 5)
            ADD_FAILURE() << "pixel (" << e.x << ", " << e.y << ") shows " << int(seenColour[0]) << " "
                          << int(seenColour[1]) << " " << int(seenColour[2]) << ", the source has from "
                          << e.low[0] << " " << e.low[1] << " " << e.low[2] << " to " << e.high[0] << " "
                          << e.high[1] << " " << e.high[2];
    }
    EXPECT_EQ(wrong, 0u) << "of " << expected.size() << " pixels judged";
    if (HasFailure()) velk::test::keepFrame(image, "convert_picture_" + caseName({GetParam(), 0}));
}

// Converted models drawn whole and compared with stored pictures (support/golden.h; a failing row
// writes its frame to <build>/golden/, scripts/update_golden.sh stores new ones): one row per picture,
// each saying what a person sees in it. The model is converted with the default options, drawn by the
// renderable batch with the built-in default shader, the camera above, to the right and in front, on
// the side the shader's light comes from, so that every face it sees is lit.
velk::test::Image drawConverted(const std::string& input) {
    vc::ScratchDirectory out;
    const vc::Outcome outcome = vc::convertInProcess({"--in-process", input, out / "model.g3dj"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto model = std::make_shared<Model>();
    model->load(ml::loadModelData(out / "model.g3dj"));
    ModelInstance instance(model);

    velk::gfx::camera::PerspectiveCamera camera(40.0f, 160.0f, 160.0f);
    camera.near = 0.1f;
    camera.far = 20.0f;
    camera.position = Vec3{0.8f, 1.1f, 2.6f};
    camera.lookAt(0.0f, 0.0f, 0.0f);
    camera.update();
    velk::gfx::rendering::RenderableBatch batch(std::make_shared<DefaultShaderProvider>());
    velk::test::OffscreenTarget target(160, 160);
    gl::glClearColor(0.2f, 0.25f, 0.3f, 1.0f);
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    batch.begin(camera);
    batch.render(instance);
    batch.end();
    return target.read();
}

struct ConvertedScene {
    const char* name;      ///< the stored picture: tests/gfx/golden/<name>.png
    const char* model;     ///< under /usr/share/assimp/models
    const char* looksLike; ///< what a person sees in it
};

void PrintTo(const ConvertedScene& scene, std::ostream* out) { *out << scene.name; }

const ConvertedScene kConvertedScenes[] = {
    {"converted_box_textured", "glTF2/BoxTextured-glTF/BoxTextured.gltf",
     "a grey cube seen from above, a little to the right, over a plain blue-grey background, the face "
     "toward the camera large in the middle: a round picture of blue sky above green hills, a white wavy "
     "line between them and a white sun at the upper left (the model's own layout mirrors the picture "
     "on that face); the top face brighter, the right face darker, none black"},
};

class ConvertedGolden : public velk::test::GlTest, public testing::WithParamInterface<ConvertedScene> {};

TEST_P(ConvertedGolden, TheFrameMatchesTheStoredPicture) {
    const ConvertedScene& scene = GetParam();
    VELK_REQUIRE_MODEL(input, scene.model);
    SCOPED_TRACE(std::string("a person sees: ") + scene.looksLike);
    velk::test::expectGolden(drawConverted(input), scene.name);
}

INSTANTIATE_TEST_SUITE_P(Scenes, ConvertedGolden, testing::ValuesIn(kConvertedScenes),
                         [](const testing::TestParamInfo<ConvertedScene>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
