// An application for tests that writes down every call the engine makes to it ("create",
// "resize(1280, 720)", "update", "render", "dispose"), keeps the deltas it was given, and runs optional
// hooks from inside the calls.
#pragma once

#include "velk/core.h"

#include <functional>
#include <string>
#include <vector>

namespace velk::test {

class RecordingApp : public velk::core::IApp {
public:
    std::vector<std::string> calls;
    std::vector<float> updateDeltas;
    std::vector<float> renderDeltas;

    std::function<void()> onCreate;
    /// Given the number of update calls so far, this one included.
    std::function<void(int)> onUpdate;
    std::function<void(int, int)> onResize;
    std::function<void()> onDispose;

    void create() override {
        calls.push_back("create");
        if (onCreate) onCreate();
    }
    void update(float delta) override {
        calls.push_back("update");
        updateDeltas.push_back(delta);
        if (onUpdate) onUpdate(static_cast<int>(updateDeltas.size()));
    }
    void render(float delta) override {
        calls.push_back("render");
        renderDeltas.push_back(delta);
    }
    void resize(std::int32_t width, std::int32_t height) override {
        calls.push_back("resize(" + std::to_string(width) + ", " + std::to_string(height) + ")");
        if (onResize) onResize(width, height);
    }
    void dispose() override {
        calls.push_back("dispose");
        if (onDispose) onDispose();
    }
};

} // namespace velk::test
