// The sample program: builds the configuration, the game and the engine, and runs until the window
// is closed (exit status 0); any failure is reported on standard error with exit status 1.
#include "my_game.h"

#include "velk/engine.h"
#include "velk/error.h"

#include <memory>

int main() {
    return velk::runGuarded([] {
        velk::engine::Configuration config;
        config.title = sample::kWindowTitle;
        velk::engine::Engine engine(std::make_shared<sample::MyGame>(), config);
        engine.run();
        return 0;
    });
}
