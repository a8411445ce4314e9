// Input processors: the receiver interface of input events and an adapter with fixed answers to build
// on. An application hands its processor to `Input::inputProcessor`; the engine replays the window's
// events to it at the start of each pass of the main loop.
//
//     class Controls : public velk::input::InputAdapter {
//         bool keyDown(int keycode) override { return keycode == velk::input::Keys::escape; }
//     };
#pragma once

#include <cstdint>

namespace velk::input {

/// Receiver of input events. Each operation answers whether the event was handled.
class IInputProcessor {
public:
    virtual ~IInputProcessor() = default;
    virtual bool keyDown(int keycode) = 0;
    virtual bool keyUp(int keycode) = 0;
    virtual bool keyTyped(std::uint8_t character) = 0;
    virtual bool touchDown(int screenX, int screenY, int pointer, int button) = 0;
    virtual bool touchUp(int screenX, int screenY, int pointer, int button) = 0;
    virtual bool touchDragged(int screenX, int screenY, int pointer) = 0;
    virtual bool mouseMoved(int screenX, int screenY) = 0;
    virtual bool scrolled(int amount) = 0;
};

/// A processor with fixed answers for applications to build on: true to keyDown, false to the rest.
class InputAdapter : public IInputProcessor {
public:
    bool keyDown(int keycode) override;
    bool keyUp(int keycode) override;
    bool keyTyped(std::uint8_t character) override;
    bool touchDown(int screenX, int screenY, int pointer, int button) override;
    bool touchUp(int screenX, int screenY, int pointer, int button) override;
    bool touchDragged(int screenX, int screenY, int pointer) override;
    bool mouseMoved(int screenX, int screenY) override;
    bool scrolled(int amount) override;
};

} // namespace velk::input
