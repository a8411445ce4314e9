// velk: the one include of an application. It brings every header a program written against the
// engine uses: the engine and its settings, the application interface and service slots, input and
// key codes, math and colours, the OpenGL entry points, errors and file reading, and the 3D and 2D
// drawing modules (cameras, textures, materials, models with their instances and crowds, animation, the
// renderable batch with its default shaders, the sprite batch) and the user-interface tree.
//
// The lower-level headers (vertex attributes, buffers, meshes, shader programs, the model file's JSON
// reader) come along where a module above needs them; include them by name to build on them directly.
//
//     #include "velk/velk.h"
//
//     class MyGame : public velk::core::IApp { ... };
//
//     int main() {
//         return velk::runGuarded([] {
//             velk::engine::Configuration config;
//             config.title = "My game";
//             velk::engine::Engine(std::make_shared<MyGame>(), config).run();
//             return 0;
//         });
//     }
#pragma once

#include "velk/color.h"
#include "velk/configuration.h"
#include "velk/core.h"
#include "velk/engine.h"
#include "velk/error.h"
#include "velk/graphics.h"
#include "velk/input.h"
#include "velk/input_processor.h"
#include "velk/keys.h"
#include "velk/math.h"
#include "velk/platform/file.h"
#include "velk/platform/gl.h"
#include "velk/platform/log.h"
#include "velk/time.h"
#include "velk/version.h"

#include "velk/gfx/animation.h"
#include "velk/gfx/animation_controller.h"
#include "velk/gfx/batch.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/default_shader.h"
#include "velk/gfx/material.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_crowd.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/renderable.h"
#include "velk/gfx/rendering.h"
#include "velk/gfx/shader_provider.h"
#include "velk/gfx/texture.h"

#include "velk/gui/element.h"
#include "velk/gui/group.h"
#include "velk/gui/stage.h"
