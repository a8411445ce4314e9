// velk_view: shows a model file, framed so that all of it stays in view while its first animation plays.
//
//     velk_view [--fixed-step SECONDS] FILE.g3dj
//
//   drag with the left mouse button   orbit around the model
//   mouse wheel                       zoom in and out
//   Left / Right                      previous / next animation
//   Space                             pause and go on
//   R                                 the rest pose, and back to the animation
//   Escape                            quit
//
// The top-left corner names the animation playing with its length and the frame time, and says what
// the file holds when there is little or nothing to draw: a file of animations alone, a model whose
// parts are all disabled, a texture file that cannot be read (the model is then drawn without it, in
// its materials' colours). It also says when it built the default shader for more bones a part than
// the usual 12 (as many as the model's largest part has, up to what the GL implementation allows). A
// grid lies at the model's feet; when an animation shrinks the model to nothing, the outline of its
// rest-pose box stays in view.
//
// A file that is missing or broken ends the program with the reader's message and exit status 1; so
// does a part with more bones than the GL implementation allows, with the shader's message.
#include "bitmap_font.h"
#include "options.h"
#include "velk/velk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace velk;
using input::Buttons;
using input::Keys;
using math::BoundingBox;
using math::Vec3;
namespace ml = gfx::modelloader;

namespace {

constexpr int kFramingSamples = 64; // poses of the first animation the framing looks at

bool isEmpty(const BoundingBox& box) { return !(box.min.x <= box.max.x); }

BoundingBox unite(const BoundingBox& a, const BoundingBox& b) {
    if (isEmpty(a)) return b;
    if (isEmpty(b)) return a;
    BoundingBox box;
    box.min = Vec3(std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z));
    box.max = Vec3(std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z));
    box.center = (box.min + box.max) * 0.5f;
    box.dimensions = box.max - box.min;
    return box;
}

/// The length of an animation record: its last keytime.
float lengthOf(const ml::ModelAnimation& animation) {
    float length = 0.0f;
    for (const auto& node : animation.nodeAnimations) {
        for (const auto& k : node.translation) length = std::max(length, k.keytime);
        for (const auto& k : node.rotation) length = std::max(length, k.keytime);
        for (const auto& k : node.scaling) length = std::max(length, k.keytime);
    }
    return length;
}

std::string seconds(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", double(value));
    return text;
}

/// A model of plain lines in one colour (r, g, b from 0 to 1): `points` holds two points per line.
std::shared_ptr<gfx::model::Model> lineModel(const std::vector<Vec3>& points, float r, float g, float b) {
    ml::ModelData data;
    data.id = "lines";
    ml::ModelMesh mesh;
    mesh.attributes = {gfx::buffers::VertexAttribute::position()};
    ml::ModelMeshPart part;
    part.id = "lines";
    part.primitiveType = GL_LINES;
    for (const Vec3& p : points) {
        part.indices.push_back(static_cast<std::int16_t>(mesh.vertices.size() / 3));
        mesh.vertices.insert(mesh.vertices.end(), {p.x, p.y, p.z});
    }
    mesh.parts = {part};
    data.meshes = {mesh};
    ml::ModelMaterial material;
    material.id = "line";
    material.diffuse = ml::ModelColor{r, g, b};
    data.materials = {material};
    ml::ModelNode node;
    node.id = "lines";
    ml::ModelNodePart lines;
    lines.materialId = "line";
    lines.meshPartId = "lines";
    node.parts = {lines};
    data.nodes = {node};
    auto model = std::make_shared<gfx::model::Model>();
    model->load(data);
    return model;
}

/// Grid lines on the plane y = `height` around (x, z) of `center`, reaching `reach` each way, at a
/// round spacing (a power of ten, or half of one) that gives at most 20 lines each way.
std::vector<Vec3> gridLines(const Vec3& center, float height, float reach) {
    float spacing = std::pow(10.0f, std::floor(std::log10(reach / 4.0f)));
    if (reach / spacing > 20.0f) spacing *= 5.0f;
    const float x0 = std::floor((center.x - reach) / spacing) * spacing;
    const float z0 = std::floor((center.z - reach) / spacing) * spacing;
    const int count = int(std::ceil(2.0f * reach / spacing)) + 1;
    const float x1 = x0 + float(count - 1) * spacing, z1 = z0 + float(count - 1) * spacing;
    std::vector<Vec3> points;
    for (int i = 0; i < count; ++i) {
        const float x = x0 + float(i) * spacing, z = z0 + float(i) * spacing;
        points.insert(points.end(), {Vec3(x, height, z0), Vec3(x, height, z1)});
        points.insert(points.end(), {Vec3(x0, height, z), Vec3(x1, height, z)});
    }
    return points;
}

/// The twelve edges of `box`.
std::vector<Vec3> boxEdges(const BoundingBox& box) {
    std::vector<Vec3> points;
    const auto corner = [&](int i) {
        return Vec3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                    i & 4 ? box.max.z : box.min.z);
    };
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
            if (!(i & bit)) points.insert(points.end(), {corner(i), corner(i | bit)});
    return points;
}

/// The most bone matrices a part of the tree under `nodes` uses.
int largestBoneCount(const std::vector<ml::ModelNode>& nodes) {
    int largest = 0;
    for (const ml::ModelNode& node : nodes) {
        for (const ml::ModelNodePart& part : node.parts)
            if (part.bones) largest = std::max(largest, int(part.bones->size));
        largest = std::max(largest, largestBoneCount(node.children));
    }
    return largest;
}

/// The most bone matrices the default shader's vertex stage can hold on this GL implementation: the
/// vertex stage's uniform components, less those of its other uniforms (two matrices and the diffuse
/// texture's placement, 16 + 16 + 4), in matrices of 16 components. Needs the OpenGL context.
int maxBoneMatrices() {
    GLint components = 0;
    platform::gl::glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &components);
    return std::max(0, (int(components) - (16 + 16 + 4)) / 16);
}

/// Turns mouse wheel steps into a zoom factor: each step toward the user (a positive amount) takes
/// the camera 12 % further away, each step away from the user 12 % closer.
class WheelZoom : public input::InputAdapter {
public:
    bool scrolled(int amount) override {
        zoom = std::clamp(zoom * std::pow(1.12f, float(amount)), 0.02f, 50.0f);
        return true;
    }
    float zoom = 1.0f;
};

} // namespace

class Viewer : public core::IApp {
public:
    explicit Viewer(ml::ModelData data) : data_(std::move(data)) {}

    void create() override {
        // The OpenGL context exists from here on: meshes and textures go to the GPU now. A texture file
        // that cannot be read leaves its material untextured; the notes below name it.
        model_ = std::make_shared<gfx::model::Model>();
        model_->load(data_, gfx::model::LoadOptions{.skipUnreadableTextures = true});
        instance_ = std::make_shared<gfx::model::ModelInstance>(model_);
        restInstance_ = std::make_shared<gfx::model::ModelInstance>(model_);
        animation_ = std::make_shared<gfx::animation::AnimationController>(instance_);

        // Frame what the model draws in its rest pose and in every sampled pose of its first animation.
        restBox_ = model_->calculateBoundingBox();
        BoundingBox framed = restBox_;
        if (!instance_->animations.empty()) {
            const gfx::animation::Animation& first = *instance_->animations[0];
            for (int i = 0; i <= kFramingSamples; ++i) {
                gfx::animation::applyAnimation(nullptr, 1.0f, first,
                                               first.duration * float(i) / kFramingSamples);
                instance_->calculateTransforms();
                framed = unite(framed, instance_->calculateBoundingBox());
            }
        }
        target_ = isEmpty(framed) ? Vec3() : framed.center;
        radius_ = isEmpty(framed) ? 1.0f : std::max(0.5f * std::sqrt(framed.dimensions.len2()), 1e-6f);
        distance_ = 1.2f * radius_ / std::tan(0.5f * camera_.fieldOfView * math::kTwoPi / 360.0f);
        if (!isEmpty(framed)) {
            grid_ = std::make_shared<gfx::model::ModelInstance>(
                lineModel(gridLines(target_, framed.min.y, 1.5f * radius_), 0.376f, 0.376f, 0.439f));
            outline_ = std::make_shared<gfx::model::ModelInstance>(
                lineModel(boxEdges(restBox_), 1.0f, 0.863f, 0.0f));
        }
        play(0);
        writeNotes();

        // The built-in default shader holds 12 bone matrices a part unless told more. A model made with
        // more (velk_convert -b) gets a shader built for its largest part, as far as this GL allows;
        // beyond that the shader stays as it is and refuses the part, naming its bone count.
        using gfx::shader::DefaultShader;
        DefaultShader::Config shading{std::string(DefaultShader::defaultVertexShader()),
                                      std::string(DefaultShader::defaultFragmentShader())};
        const int bones = largestBoneCount(data_.nodes);
        if (bones > shading.numBones && bones <= maxBoneMatrices()) {
            notes_.push_back("the default shader is built for " + std::to_string(bones) +
                             " bones a part here (it holds " + std::to_string(shading.numBones) +
                             " unless told)");
            shading.numBones = bones;
        }
        batch_ = std::make_unique<gfx::rendering::RenderableBatch>(
            std::make_shared<gfx::shader::DefaultShaderProvider>(shading));
        sprites_ = std::make_unique<gfx::batch::SpriteBatch>(1000);
        font_ = std::make_unique<examples::BitmapFont>();
        core::Core::input()->inputProcessor(zoom_);
    }

    void update(float delta) override {
        const input::Input& in = *core::Core::input();
        if (in.isButtonPressed(Buttons::left)) { // orbit: 0.01 radians per pixel dragged
            yaw_ -= 0.01f * float(in.deltaX());
            pitch_ = std::clamp(pitch_ + 0.01f * float(in.deltaY()), -1.5f, 1.5f);
        }
        if (in.isKeyJustPressed(Keys::right)) play(current_ + 1);
        if (in.isKeyJustPressed(Keys::left)) play(current_ - 1);
        if (in.isKeyJustPressed(Keys::space)) paused_ = !paused_;
        if (in.isKeyJustPressed(Keys::r)) restPose_ = !restPose_;
        if (in.isKeyJustPressed(Keys::escape)) core::Core::graphics()->requestClose();
        if (!paused_) animation_->update(delta);
        frameTime_ += 0.1f * (delta - frameTime_); // smoothed, so the number can be read
        // An animation may shrink the model to nothing: then the rest pose's outline stays in view.
        const BoundingBox posed = restPose_ ? restBox_ : instance_->calculateBoundingBox();
        collapsed_ = !isEmpty(restBox_) &&
                     (isEmpty(posed) || posed.dimensions.len2() < 1e-4f * restBox_.dimensions.len2());
    }

    void render(float) override {
        platform::gl::glClearColor(0.25f, 0.25f, 0.3f, 1.0f);
        platform::gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (camera_.viewportWidth < 1.0f || camera_.viewportHeight < 1.0f) return; // minimised

        // The camera sits on a sphere around the target, at the yaw and pitch the mouse chose and the
        // distance the wheel chose; the near and far planes hold the framed box and the grid.
        const float distance = distance_ * zoom_->zoom;
        camera_.position = target_ + Vec3(std::cos(pitch_) * std::sin(yaw_), std::sin(pitch_),
                                          std::cos(pitch_) * std::cos(yaw_)) *
                                         distance;
        camera_.up = Vec3(0.0f, 1.0f, 0.0f);
        camera_.lookAt(target_.x, target_.y, target_.z);
        camera_.near = std::max(distance - 3.0f * radius_, 0.01f * distance);
        camera_.far = distance + 3.0f * radius_;
        camera_.update();
        batch_->begin(camera_);
        batch_->render(restPose_ ? *restInstance_ : *instance_);
        if (grid_) batch_->render(*grid_);
        if (outline_ && collapsed_) batch_->render(*outline_);
        batch_->end();

        std::string status =
            "animation: " + label_ + (paused_ ? " (paused)" : "") + (restPose_ ? " - rest pose" : "");
        char frame[48];
        std::snprintf(frame, sizeof frame, "\nframe: %.1f ms", double(frameTime_ * 1000.0f));
        status += frame;
        for (const std::string& note : notes_) status += "\n" + note;
        if (collapsed_)
            status += "\nthe animation shrinks the model to nothing here: the outline is its rest pose";
        sprites_->begin();
        font_->draw(*sprites_, status, 10.0f, camera_.viewportHeight - 10.0f);
        sprites_->end();
    }

    void resize(std::int32_t width, std::int32_t height) override {
        camera_.viewportWidth = float(width);
        camera_.viewportHeight = float(height);
        sprites_->setProjectionMatrix(math::Mat4::ortho2D(0.0f, 0.0f, float(width), float(height)));
    }

    void dispose() override {}

private:
    // Plays animation `index` (wrapping around) in an endless loop, and names it for the status line.
    void play(int index) {
        const int count = int(instance_->animations.size());
        if (count == 0) return;
        current_ = (index % count + count) % count;
        const auto& animation = *instance_->animations[std::size_t(current_)];
        animation_->setAnimationById(animation.id, 0.0f, -1.0f, -1, 1.0f);
        label_ = animation.id + " (" + std::to_string(current_ + 1) + "/" + std::to_string(count) + ", " +
                 seconds(animation.duration) + ")";
    }

    // What the file holds when it draws little or nothing, for the lines under the status.
    void writeNotes() {
        if (data_.meshes.empty()) {
            std::string note = "no meshes in this file: it holds " + std::to_string(data_.animations.size()) +
                               (data_.animations.size() == 1 ? " animation" : " animations");
            for (std::size_t i = 0; i < data_.animations.size() && i < 10; ++i)
                note += (i == 0 ? ": " : ", ") + data_.animations[i].id + " " +
                        seconds(lengthOf(data_.animations[i]));
            if (data_.animations.size() > 10) note += ", ...";
            notes_.push_back(note);
        } else if (isEmpty(restBox_)) {
            notes_.push_back("nothing to draw: no node has an enabled part with vertices");
        }
        for (const std::string& file : model_->missingTextures)
            notes_.push_back("missing texture, drawn without it: " + file);
    }

    ml::ModelData data_;
    std::shared_ptr<gfx::model::Model> model_;
    std::shared_ptr<gfx::model::ModelInstance> instance_, restInstance_, grid_, outline_;
    std::shared_ptr<gfx::animation::AnimationController> animation_;
    std::shared_ptr<WheelZoom> zoom_ = std::make_shared<WheelZoom>();
    gfx::camera::PerspectiveCamera camera_;
    std::unique_ptr<gfx::rendering::RenderableBatch> batch_;
    std::unique_ptr<gfx::batch::SpriteBatch> sprites_;
    std::unique_ptr<examples::BitmapFont> font_;
    BoundingBox restBox_;
    Vec3 target_;
    float radius_ = 1.0f, distance_ = 1.0f, yaw_ = 0.5f, pitch_ = 0.3f, frameTime_ = 0.0f;
    int current_ = 0;
    bool paused_ = false, restPose_ = false, collapsed_ = false;
    std::string label_ = "none"; // the animation playing, as the status line shows it
    std::vector<std::string> notes_;
};

int main(int argc, char** argv) {
    // runGuarded prints a mistake in the file or the arguments as its message and answers 1.
    return runGuarded([&] {
        const examples::Options options = examples::parseOptions(argc, argv);
        if (options.arguments.size() != 1) {
            std::fprintf(stderr, "usage: velk_view [--fixed-step SECONDS] FILE.g3dj\n");
            return 2;
        }
        const std::string& file = options.arguments[0];
        // Reading the file needs no window: a missing or broken file is reported before one opens.
        auto viewer = std::make_shared<Viewer>(ml::loadModelData(file));
        engine::Configuration config;
        config.title = "velk_view: " + file;
        config.fixedTimeStep = options.fixedTimeStep;
        engine::Engine(viewer, config).run();
        return 0;
    });
}
