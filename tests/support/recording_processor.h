// An input processor for tests that writes every event it receives as text, e.g. "keyDown(29)",
// "touchDragged(3, 4, 0)", "keyTyped(233)", and answers false.
#pragma once

#include "velk/input_processor.h"

#include <functional>
#include <string>
#include <vector>

namespace velk::test {

class RecordingProcessor : public velk::input::IInputProcessor {
public:
    std::vector<std::string> events;
    /// Runs after each event is recorded (e.g. to record into a queue from inside a replay).
    std::function<void(const std::string&)> after;

    bool keyDown(int keycode) override { return add("keyDown(" + std::to_string(keycode) + ")"); }
    bool keyUp(int keycode) override { return add("keyUp(" + std::to_string(keycode) + ")"); }
    bool keyTyped(std::uint8_t character) override {
        return add("keyTyped(" + std::to_string(character) + ")");
    }
    bool touchDown(int x, int y, int pointer, int button) override {
        return add("touchDown(" + list({x, y, pointer, button}) + ")");
    }
    bool touchUp(int x, int y, int pointer, int button) override {
        return add("touchUp(" + list({x, y, pointer, button}) + ")");
    }
    bool touchDragged(int x, int y, int pointer) override {
        return add("touchDragged(" + list({x, y, pointer}) + ")");
    }
    bool mouseMoved(int x, int y) override { return add("mouseMoved(" + list({x, y}) + ")"); }
    bool scrolled(int amount) override { return add("scrolled(" + std::to_string(amount) + ")"); }

private:
    static std::string list(std::initializer_list<int> values) {
        std::string text;
        for (int v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
        return text;
    }
    bool add(std::string event) {
        events.push_back(event);
        if (after) after(event);
        return false;
    }
};

} // namespace velk::test
