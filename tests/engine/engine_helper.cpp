// A small program on the engine for the process-level tests. The first argument names the application:
//   close            draws two frames, asks the window to close, exits with status 0
//   throw-in-create  raises a velk::Exception from create
// VELK_TEST_GLFW_LIBRARY, when set, names the window library to load instead of the usual one.
#include "velk/core.h"
#include "velk/engine.h"
#include "velk/error.h"
#include "velk/graphics.h"
#include "velk/platform/glfw.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

class HelperApp : public velk::core::IApp {
public:
    explicit HelperApp(std::string scenario) : scenario_(std::move(scenario)) {}

    void create() override {
        if (scenario_ == "throw-in-create") throw velk::Exception("the application failed to create");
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

int main(int argc, char** argv) {
    return velk::runGuarded([&] {
        if (const char* library = std::getenv("VELK_TEST_GLFW_LIBRARY"))
            velk::platform::glfw::setLibraryName(library);
        velk::engine::Configuration config;
        config.title = "velk engine helper";
        velk::engine::Engine engine(std::make_shared<HelperApp>(argc > 1 ? argv[1] : ""), config);
        engine.run();
        return 0;
    });
}
