#include "velk/engine.h"

#include "velk/audio.h"
#include "velk/core.h"
#include "velk/error.h"
#include "velk/graphics.h"
#include "velk/input.h"
#include "velk/platform/gl.h"
#include "velk/platform/glfw.h"

#include <cstdio>
#include <utility>

namespace velk::engine {

void AppLogger::writeLogMsg(const platform::LogRecord& record) {
    // One locked write keeps the line whole beside other output on standard output.
    std::FILE* out = stdout;
    ::flockfile(out);
    std::fprintf(out, "[%s] (%.*s:%d) ", platform::levelName(record.level),
                 static_cast<int>(record.function.size()), record.function.data(), record.line);
    std::fwrite(record.message.data(), 1, record.message.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
    ::funlockfile(out);
}

Engine::Engine(std::shared_ptr<core::IApp> app, Configuration config)
    : app_(std::move(app)), config_(std::move(config)) {
    check(app_ != nullptr, "object shouldn't be null");
}

Engine::~Engine() {
    // The services go in a fixed order, the logger last, so that nothing outlives what it uses: the
    // application (held by graphics) and the input processor may log from their destructors. A slot
    // that another engine has taken over since is left alone.
    const auto drop = [](auto& slot, auto& service) noexcept {
        if (slot == service) {
            const auto dropped = std::move(slot);
        }
        const auto dropped = std::move(service);
    };
    drop(core::Core::graphics(), graphics_);
    { const auto dropped = std::move(app_); }
    drop(core::Core::input(), input_);
    drop(core::Core::audio(), audio_);
    drop(core::Core::logger(), logger_);
}

void Engine::exit() noexcept { running_ = false; }

// A velk::Exception that ends the loop is reported by the program's entry as its message alone. Its
// call trace goes to the log only when the configuration asks for it (`logMistakeTraces`), at error
// level, while the logger still exists: the engine writes records at info and error only.
void Engine::run() try {
    namespace glfw = platform::glfw;

    graphics_ = std::make_shared<graphics::Graphics>(app_, config_);
    audio_ = std::make_shared<audio::Audio>();
    input_ = std::make_shared<input::Input>();
    if (config_.logToFile)
        logger_ = std::make_shared<platform::FileLogger>(config_.logFile, config_.logLevel);
    else
        logger_ = std::make_shared<AppLogger>(config_.logLevel);

    core::Core::graphics() = graphics_;
    core::Core::audio() = audio_;
    core::Core::input() = input_;
    core::Core::logger() = logger_;

    // Without a window and context neither the application nor any OpenGL call may run; the failed
    // start has already been logged and the window library terminated.
    if (!graphics_->createContext())
        throw Exception("Unable to create the window and its OpenGL context: " + graphics_->startFailure());

    {
        // The window library is terminated on the way out of this block, also when an error leaves
        // the loop. GL objects the application still owns are not deleted after that (their
        // destructors see no entry points).
        struct Terminate {
            ~Terminate() { glfw::terminate(); }
        } terminate;

        input_->setWindow(graphics_->window());

        // At least one pass, so that the application is created before it is disposed of: an `exit`
        // made before `run` ends the loop after the first pass.
        do {
            if (!graphics_->isIconified()) input_->processEvents();
            graphics_->update();
            if (!graphics_->isIconified()) input_->endFrame();
            // A close request handled by the poll below is seen here in the next pass, so one more
            // frame is drawn after it. An `exit` made during the pass is kept.
            running_ = running_ && !graphics_->shouldClose();
            glfw::pollEvents();
        } while (running_);
        // The exit is spent: a later `run` runs the application anew until it is asked to end.
        running_ = true;
    }
    if (graphics_->isCreated()) app_->dispose();
} catch (const Exception& e) {
    if (config_.logMistakeTraces)
        VELK_LOG(error, "%s\n  raised at: %s\n  call trace:\n%s", e.what(), e.site().describe(),
                 e.site().trace());
    throw;
}

} // namespace velk::engine
