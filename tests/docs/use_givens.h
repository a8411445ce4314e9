// The names a header's "Use" block may take as given, as a reader would have them at hand: a loaded
// model, its instance, a batch, a camera, a frame's delta. tests/docs/use_blocks.cmake compiles each
// public header's block as the body of a function in the header's namespace, with these names
// declared by `VELK_USE_GIVENS` in the scope around it; a block may declare its own names over them.
// The blocks are compiled only, never linked or run, so nothing here is defined.
#pragma once

#include "velk/velk.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <cstdio>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velk::test::use {

extern std::shared_ptr<gfx::model::Model> model;
extern std::shared_ptr<gfx::model::ModelInstance> instance;
extern gfx::model::ModelInstance& modelInstance;
extern gfx::rendering::RenderableBatch& batch;
extern gfx::camera::PerspectiveCamera& camera;
extern float delta;
extern gfx::animation::Animation& animation;
extern math::Quat q;
extern std::vector<std::shared_ptr<gfx::node::Node>> roots;
extern std::string vertexSource;
extern std::string fragmentSource;
extern gfx::renderable::Renderable& item;
extern std::shared_ptr<gfx::mesh::Mesh> mesh;
extern std::shared_ptr<gfx::material::Material> material;
extern math::Mat4 transform;
extern gfx::mesh::MeshPart part;
extern std::span<const math::Mat4> boneMatrices;
extern std::shared_ptr<core::IApp> app;
extern std::string path;
extern platform::Logger* logger;
extern std::int32_t width;
extern std::int32_t height;
extern GLuint id;
extern std::shared_ptr<gfx::shader::IShaderProvider> provider;
extern std::shared_ptr<gfx::texture::Texture2D> texture;
extern gfx::batch::SpriteBatch& sprites;
extern std::shared_ptr<input::IInputProcessor> myProcessor;
extern int keycode;
/// A text file's contents.
std::string readText(const std::string& path);

} // namespace velk::test::use

#define VELK_USE_GIVENS                    \
    using velk::test::use::model;          \
    using velk::test::use::instance;       \
    using velk::test::use::modelInstance;  \
    using velk::test::use::batch;          \
    using velk::test::use::camera;         \
    using velk::test::use::delta;          \
    using velk::test::use::animation;      \
    using velk::test::use::q;              \
    using velk::test::use::roots;          \
    using velk::test::use::vertexSource;   \
    using velk::test::use::fragmentSource; \
    using velk::test::use::item;           \
    using velk::test::use::mesh;           \
    using velk::test::use::material;       \
    using velk::test::use::transform;      \
    using velk::test::use::part;           \
    using velk::test::use::boneMatrices;   \
    using velk::test::use::app;            \
    using velk::test::use::path;           \
    using velk::test::use::logger;         \
    using velk::test::use::width;          \
    using velk::test::use::height;         \
    using velk::test::use::id;             \
    using velk::test::use::provider;       \
    using velk::test::use::texture;        \
    using velk::test::use::sprites;        \
    using velk::test::use::myProcessor;    \
    using velk::test::use::keycode;        \
    using velk::test::use::readText;
