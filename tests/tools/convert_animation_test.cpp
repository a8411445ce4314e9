// velk_convert's clips as velk plays them: every clip of every animated test model lasts as long as
// the importer says it does, and a fade into a clip that holds nodes at rest passes halfway between
// the two poses and then settles on the clip's own pose.
#include "convert_support.h"

#include "velk/gfx/animation.h"
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_loader.h"

#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace ml = velk::gfx::modelloader;
namespace vc = velk::test::convert;
using velk::gfx::model::Model;
using velk::gfx::model::ModelInstance;
using DMat = aiMatrix4x4t<double>;

std::shared_ptr<Model> convertAndLoad(const std::string& input, const vc::ScratchDirectory& out) {
    const vc::Outcome outcome = vc::convertInProcess({input, out / "model.g3dj"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto model = std::make_shared<Model>();
    model->load(ml::loadModelData(out / "model.g3dj"));
    return model;
}

double secondsPerTick(const aiAnimation& animation) {
    return 1.0 / (animation.mTicksPerSecond > 0.0 ? animation.mTicksPerSecond : 25.0);
}

// Every animated test model, of every format that has animations. Their clips end with keys before
// their length (LightWave scenes), start before zero, last no time at all (bind poses), end on a key,
// or hold only morph tracks (left out: velk animates nodes only).
TEST(ConvertAnimation, EveryClipLastsAsLongAsTheSourceSays) {
    velk::test::RecordingGl gl;
    const char* const models[] = {"3DS/CameraRollAnim.3ds",
                                  "3DS/CameraRollAnimWithChildObject.3ds",
                                  "3DS/RotatingCube.3DS",
                                  "3DS/TargetCameraAnim.3ds",
                                  "ASE/CameraRollAnim.ase",
                                  "ASE/CameraRollAnimWithChildObject.ase",
                                  "ASE/MotionCaptureROM.ase",
                                  "ASE/RotatingCube.ASE",
                                  "ASE/TargetCameraAnim.ase",
                                  "ASE/anim.ASE",
                                  "ASE/anim2.ASE",
                                  "BVH/01_01.bvh",
                                  "BVH/01_03.bvh",
                                  "BVH/Boxing_Toes.bvh",
                                  "CSM/ThomasFechten.csm",
                                  "Collada/anims_with_full_rotations_between_keys.DAE",
                                  "Collada/box_nested_animation.dae",
                                  "FBX/animation_with_skeleton.fbx",
                                  "FBX/huesitos.fbx",
                                  "LWS/move_x.lws",
                                  "LWS/move_x_oldformat_56.lws",
                                  "LWS/move_x_oldformat_6.lws",
                                  "LWS/move_x_post_constant.lws",
                                  "LWS/move_x_post_linear.lws",
                                  "LWS/move_x_post_offset_repeat.lws",
                                  "LWS/move_x_post_repeat.lws",
                                  "LWS/move_x_post_reset.lws",
                                  "LWS/move_xz_bezier.lws",
                                  "LWS/move_xz_hermite.lws",
                                  "LWS/move_xz_linear.lws",
                                  "LWS/move_xz_spline.lws",
                                  "LWS/move_xz_stepped.lws",
                                  "LWS/move_y_pre_ofrep_post_osc.lws",
                                  "SMD/WusonSMD.smd",
                                  "SMD/holy_grailref.smd",
                                  "SMD/triangle.smd",
                                  "X/BCN_Epileptic.X",
                                  "X/Testwuson.X",
                                  "X/anim_test.x",
                                  "glTF2/glTF-Sample-Models/AnimatedMorphCube-glTF/AnimatedMorphCube.gltf",
                                  "glTF2/simple_skin/simple_skin.gltf"};
    std::size_t clips = 0;
    for (const char* relative : models) {
        const std::string input = vc::testModel(relative);
        if (input.empty()) continue;
        SCOPED_TRACE(relative);
        vc::ScratchDirectory out;
        const auto model = convertAndLoad(input, out);
        Assimp::Importer importer;
        const aiScene& scene = velk::convert::importScene(importer, input);
        std::size_t written = 0;
        for (unsigned a = 0; a < scene.mNumAnimations; ++a) {
            const aiAnimation& source = *scene.mAnimations[a];
            if (source.mNumChannels == 0) continue; // morph tracks only
            ASSERT_LT(written, model->animations.size());
            const double seconds = source.mDuration * secondsPerTick(source);
            EXPECT_NEAR(model->animations[written]->duration, seconds, 0.001) << model->animations[written]->id;
            ++written;
            ++clips;
        }
        EXPECT_EQ(written, model->animations.size());
    }
    if (clips == 0) GTEST_SKIP() << "no animated test model installed (assimp-testmodels)";
}

// The importer's local transform of `node` in `animation` at `seconds` (its rest transform when the
// animation has no track of it).
DMat importerLocal(const aiNode& node, const aiAnimation& animation, double seconds) {
    for (unsigned c = 0; c < animation.mNumChannels; ++c)
        if (animation.mChannels[c]->mNodeName == node.mName)
            return vc::sampleChannel(*animation.mChannels[c], node, seconds / secondsPerTick(animation));
    return vc::toDouble(node.mTransformation);
}

/// Halfway between two local transforms: translation and scale averaged, rotation halfway along the
/// shorter arc.
DMat halfway(const DMat& a, const DMat& b) {
    aiVector3t<double> sa, sb, ta, tb;
    aiQuaterniont<double> ra, rb, r;
    a.Decompose(sa, ra, ta);
    b.Decompose(sb, rb, tb);
    aiQuaterniont<double>::Interpolate(r, ra, rb, 0.5);
    r.Normalize();
    const aiVector3t<double> s = (sa + sb) * 0.5, t = (ta + tb) * 0.5;
    const aiMatrix3x3t<double> m = r.GetMatrix();
    DMat out;
    for (unsigned row = 0; row < 3; ++row) {
        out[row][0] = m[row][0] * s.x;
        out[row][1] = m[row][1] * s.y;
        out[row][2] = m[row][2] * s.z;
        out[row][3] = t[row];
    }
    return out;
}

// Testwuson's third clip holds every node in its bind pose for no time at all. Fading into it from the
// run, frozen at 0.3 s, over 0.5 s: at 0.25 s each node is halfway between the two poses, and when the
// fade has ended each node is on the bind pose, with no jump left for the end.
TEST(ConvertAnimation, AFadeIntoAClipHoldingNodesAtRestSettlesOnIt) {
    VELK_REQUIRE_MODEL(input, "X/Testwuson.X");
    velk::test::RecordingGl gl;
    vc::ScratchDirectory out;
    auto instance = std::make_shared<ModelInstance>(convertAndLoad(input, out));
    Assimp::Importer importer;
    const aiScene& scene = velk::convert::importScene(importer, input);
    ASSERT_EQ(scene.mNumAnimations, 3u);
    const aiAnimation& run = *scene.mAnimations[0];
    const aiAnimation& bind = *scene.mAnimations[2];

    velk::gfx::animation::AnimationController controller(instance);
    controller.animateById("Wuson_Run", 0.0f, -1.0f, -1, 1.0f, 0.0f);
    controller.update(0.3f);
    controller.animateById("Wuson_Bind", 0.0f, -1.0f, -1, 1.0f, 0.5f);

    std::map<std::string, const aiNode*> byId;
    auto index = [&](auto& self, const aiNode* node) -> void {
        byId[node->mName.C_Str()] = node;
        for (unsigned i = 0; i < node->mNumChildren; ++i) self(self, node->mChildren[i]);
    };
    index(index, scene.mRootNode);
    // Global transforms from the importer's locals, chosen per node.
    auto expected = [&](auto local) {
        std::map<const aiNode*, DMat> global;
        auto walk = [&](auto& self, const aiNode* node, const DMat& parent) -> void {
            global[node] = parent * local(*node);
            for (unsigned i = 0; i < node->mNumChildren; ++i) self(self, node->mChildren[i], global[node]);
        };
        walk(walk, scene.mRootNode, DMat());
        return global;
    };
    auto compare = [&](const std::map<const aiNode*, DMat>& want) {
        double size = 1.0;
        for (const auto& [node, m] : want) size = std::max({size, std::abs(m.a4), std::abs(m.b4), std::abs(m.c4)});
        std::size_t nodes = 0;
        auto visit = [&](auto& self, const velk::gfx::node::Node& node) -> void {
            EXPECT_LE(vc::matrixDifference(node.globalTransform, want.at(byId.at(node.id))), 1e-4 * size)
                << node.id;
            ++nodes;
            for (const auto& child : node.children()) self(self, *child);
        };
        for (const auto& root : instance->nodes) visit(visit, *root);
        EXPECT_EQ(nodes, want.size());
    };

    controller.update(0.25f);
    {
        SCOPED_TRACE("halfway through the fade");
        compare(expected([&](const aiNode& node) {
            return halfway(importerLocal(node, run, 0.3), importerLocal(node, bind, 0.0));
        }));
    }
    controller.update(0.25f);
    {
        SCOPED_TRACE("after the fade");
        compare(expected([&](const aiNode& node) { return importerLocal(node, bind, 0.0); }));
    }
    controller.update(0.1f);
    {
        SCOPED_TRACE("later");
        compare(expected([&](const aiNode& node) { return importerLocal(node, bind, 0.0); }));
    }
}

// Scenes handed over in code, as no file reaches the converter (the importer's checks refuse them):
// keys after the clip's end are cut and the track ends on its value there; a clip without a length
// ends at its last key; a track without keys is left out; an up axis that cannot be turned is kept.
// Each says so in the summary.
struct SceneCase {
    std::string name;
    double duration;                 ///< ticks, 10 per second
    std::vector<aiVectorKey> keys;   ///< position keys of node "moved"
    int upAxis;                      ///< the scene's declared up axis (0 x, 1 y, 2 z), -1 for none
    double length;                   ///< milliseconds written, -1 when the clip is left out
    std::vector<float> lastX;        ///< the last key's x, when written
    std::string note;
};

TEST(ConvertAnimation, ScenesNoFileReachesAreWrittenAndSaidAsTheyAre) {
    const std::vector<SceneCase> cases = {
        {"keys after the end", 10.0, {{0.0, {0, 0, 0}}, {20.0, {2, 0, 0}}, {30.0, {3, 0, 0}}}, -1, 1000.0, {1.0f},
         "animation 'slide': 2 keys after its end (1.000 s) cut; its tracks end on their values there"},
        {"no length", -1.0, {{0.0, {0, 0, 0}}, {5.0, {2, 0, 0}}}, -1, 500.0, {2.0f},
         "animation 'slide': gives no length; it ends at its last key"},
        {"a track without keys", 10.0, {}, -1, -1.0, {}, "animation 'slide', track of 'moved': no keys"},
        {"an up axis that cannot be turned", 10.0, {{0.0, {0, 0, 0}}, {10.0, {1, 0, 0}}}, 0, 1000.0, {1.0f},
         "the source declares +X up, which --up-axis cannot turn; the axes are kept as stored"},
    };
    for (const SceneCase& c : cases) {
        SCOPED_TRACE(c.name);
        aiScene scene;
        scene.mRootNode = new aiNode("root");
        aiNode* moved = new aiNode("moved");
        scene.mRootNode->addChildren(1, &moved);
        if (c.upAxis >= 0) {
            scene.mMetaData = aiMetadata::Alloc(1);
            scene.mMetaData->Set(0, "UpAxis", static_cast<std::int32_t>(c.upAxis));
        }
        scene.mNumAnimations = 1;
        scene.mAnimations = new aiAnimation*[1]{new aiAnimation};
        aiAnimation& clip = *scene.mAnimations[0];
        clip.mName = "slide";
        clip.mDuration = c.duration;
        clip.mTicksPerSecond = 10.0;
        clip.mNumChannels = 1;
        clip.mChannels = new aiNodeAnim*[1]{new aiNodeAnim};
        aiNodeAnim& track = *clip.mChannels[0];
        track.mNodeName = "moved";
        track.mNumPositionKeys = static_cast<unsigned>(c.keys.size());
        track.mPositionKeys = c.keys.empty() ? nullptr : new aiVectorKey[c.keys.size()];
        std::copy(c.keys.begin(), c.keys.end(), track.mPositionKeys);

        const velk::convert::Conversion conversion =
            velk::convert::convertScene(scene, velk::convert::Options{}, ".", "model");
        const auto& notes = conversion.report.notes;
        const auto& dropped = conversion.report.dropped;
        EXPECT_TRUE(std::find(notes.begin(), notes.end(), c.note) != notes.end() ||
                    std::find(dropped.begin(), dropped.end(), c.note) != dropped.end())
            << testing::PrintToString(notes) << testing::PrintToString(dropped);
        if (c.length < 0.0) {
            EXPECT_TRUE(conversion.model.animations.empty());
            continue;
        }
        ASSERT_EQ(conversion.model.animations.size(), 1u);
        ASSERT_EQ(conversion.model.animations[0].nodeAnimations.size(), 1u);
        const auto& keyframes = conversion.model.animations[0].nodeAnimations[0].keyframes;
        ASSERT_FALSE(keyframes.empty());
        EXPECT_EQ(keyframes.back().keytime, c.length);
        ASSERT_TRUE(keyframes.back().translation.has_value());
        EXPECT_EQ((*keyframes.back().translation)[0], c.lastX[0]);
    }
}

} // namespace
