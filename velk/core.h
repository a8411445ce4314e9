// The application interface and the per-thread service slots.
//
// An application implements `IApp`; the engine calls its operations from its frame machinery, in the
// order create, then every frame update and render, resize on a new back-buffer size, and dispose at
// the end. `Core` holds the services the engine created on this thread, where any code of the same
// thread finds them; another thread sees empty slots.
//
//     VELK_LOG(info, "Loaded %s", path);  // through this thread's logger, if there is one
#pragma once

#include "velk/platform/log.h"

#include <cstdint>
#include <memory>

namespace velk::graphics {
class Graphics;
}
namespace velk::audio {
class Audio;
}
namespace velk::input {
class Input;
}

namespace velk::core {

/// The application driven by the engine.
class IApp {
public:
    virtual ~IApp() = default;
    /// Once, inside the first frame, after the window and the OpenGL context exist.
    virtual void create() = 0;
    /// Every frame before `render`; `delta` is the time since the previous frame in seconds.
    virtual void update(float delta) = 0;
    /// Every frame right after `update`, with the same delta, before the buffer swap.
    virtual void render(float delta) = 0;
    /// Right after `create` with the back-buffer size, then on every framebuffer-size change.
    virtual void resize(std::int32_t width, std::int32_t height) = 0;
    /// Once, after the main loop ended and the window library was terminated.
    virtual void dispose() = 0;
};

/// The calling thread's service slots. Each thread has its own four, empty until written.
///
/// When the thread ends, the slots are emptied in a fixed order: graphics (and with it the application
/// it holds), then input, audio, and the logger last, so a destructor that logs finds the logger alive.
class Core {
public:
    Core() = delete;

    static std::shared_ptr<graphics::Graphics>& graphics() noexcept { return slots().graphics; }
    static std::shared_ptr<audio::Audio>& audio() noexcept { return slots().audio; }
    static std::shared_ptr<input::Input>& input() noexcept { return slots().input; }
    static std::shared_ptr<platform::Logger>& logger() noexcept { return slots().logger; }

    /// Empties this thread's slots in the order above (what the thread's end does).
    static void release() noexcept;

private:
    struct Slots {
        Slots() noexcept = default;
        Slots(const Slots&) = delete;
        Slots& operator=(const Slots&) = delete;
        ~Slots() { clear(); }
        void clear() noexcept;

        std::shared_ptr<graphics::Graphics> graphics;
        std::shared_ptr<audio::Audio> audio;
        std::shared_ptr<input::Input> input;
        std::shared_ptr<platform::Logger> logger;
    };

    static Slots& slots() noexcept {
        thread_local Slots perThread;
        return perThread;
    }
};

} // namespace velk::core

/// Writes one record through the calling thread's `Core` logger; nothing happens when none is set.
#define VELK_LOG(level, ...) VELK_LOG_TO(::velk::core::Core::logger().get(), level, __VA_ARGS__)
