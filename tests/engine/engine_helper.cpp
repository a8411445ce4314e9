// A small program on the engine for the process-level tests. The first argument names the application:
//   close            draws two frames, asks the window to close, exits with status 0
//   throw-in-create  raises a velk::Exception from create
//   log-at-exit      like close, with an application and an input processor that log when destroyed
//   assert-in-create fails an assertion in create
//   no-app           hands the engine no application (an assertion before anything starts)
// VELK_TEST_GLFW_LIBRARY, when set, names the window library to load instead of the usual one.
// VELK_TEST_MISTAKE_TRACES=1 turns on Configuration::logMistakeTraces.
#include "velk/core.h"
#include "velk/engine.h"
#include "velk/error.h"
#include "velk/graphics.h"
#include "velk/input.h"
#include "velk/platform/glfw.h"
#include "velk/platform/log.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

class Processor : public velk::input::InputAdapter {
public:
    ~Processor() override { VELK_LOG(info, "input processor destroyed"); }
};

class HelperApp : public velk::core::IApp {
public:
    explicit HelperApp(std::string scenario) : scenario_(std::move(scenario)) {}

    ~HelperApp() override {
        if (scenario_ == "log-at-exit") VELK_LOG(info, "application destroyed");
    }

    void create() override {
        if (scenario_ == "throw-in-create") throw velk::Exception("the application failed to create");
        velk::check(scenario_ != "assert-in-create", "the application broke a contract in create");
        if (scenario_ == "log-at-exit")
            velk::core::Core::input()->inputProcessor(std::make_shared<Processor>());
    }
    void update(float) override {
        if (++frames_ == 2)
            velk::platform::glfw::glfwSetWindowShouldClose(velk::core::Core::graphics()->window(), 1);
    }
    void render(float) override {}
    void resize(std::int32_t, std::int32_t) override {}
    void dispose() override {}

private:
    std::string scenario_;
    int frames_ = 0;
};

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Built with the sanitizers, the helper checks its whole run for leaks too. Mesa's software renderer
// keeps a few hundred small strings from its start-up (made inside glfwCreateWindow, in a library that
// is unloaded by the time the leak check runs); they are no leak of ours. Full unwinding on every
// allocation lets the check see the frames beyond that library and so recognise them.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:glfwCreateWindow\n"; }
#endif

int main(int argc, char** argv) {
    return velk::runGuarded([&] {
        if (const char* library = std::getenv("VELK_TEST_GLFW_LIBRARY"))
            velk::platform::glfw::setLibraryName(library);
        velk::engine::Configuration config;
        config.title = "velk engine helper";
        const char* traces = std::getenv("VELK_TEST_MISTAKE_TRACES");
        config.logMistakeTraces = traces != nullptr && std::string(traces) == "1";
        const std::string scenario = argc > 1 ? argv[1] : "";
        // The engine holds the only reference, so the application ends with it (log-at-exit).
        velk::engine::Engine engine(scenario == "no-app" ? nullptr : std::make_shared<HelperApp>(scenario),
                                    config);
        engine.run();
        return 0;
    });
}
