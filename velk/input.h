// Input: the window library's keyboard, character, scroll, cursor and mouse-button callbacks turned into
// engine input events, recorded in an event queue and replayed to the application's processor at the
// start of the next pass of the main loop, plus a little polled state.
//
// Use:
//
//     const Input& in = *core::Core::input(); // on the engine's thread
//     float angle = 0.0f;
//     if (in.isKeyPressed(Keys::left)) angle -= 2.0f * delta; // held down now
//     if (in.isKeyJustPressed(Keys::escape)) core::Core::graphics()->requestClose();
#pragma once

#include "velk/input_event_queue.h"
#include "velk/keys.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

struct GLFWwindow;

namespace velk::input {

/// The input state of one window. All instances share the program's one event queue and its one table
/// of keys pressed during the frame.
class Input {
public:
    /// Takes the input processor out of the program's event queue, which outlives every `Input`, so
    /// the processor ends with the `Input` that was given it.
    virtual ~Input();

    /// Clears the per-frame key and touch state and drops every queued event.
    virtual void reset();
    /// Attaches to `window`: resets, then installs the input callbacks on it.
    virtual void setWindow(GLFWwindow* window);
    /// Replays the events queued since the previous call to the input processor (drops them without one).
    virtual void processEvents();
    /// Clears the per-frame state: touch and key flags, just-pressed keys, cursor movement.
    virtual void endFrame();
    virtual void onKey(int key, int scancode, int action, int mods);
    virtual void onChar(std::uint32_t codePoint);
    virtual void onScroll(double xOffset, double yOffset);
    virtual void onCursorPos(double x, double y);
    virtual void onMouseButton(int button, int action, int mods);
    /// Sets the receiver of replayed events; null is allowed.
    virtual void inputProcessor(std::shared_ptr<IInputProcessor> processor);

    /// Replaces the clock that times scrolling (a test seam; `velk::time::nanoTime` by default).
    void clock(Clock clock) noexcept;

    /// Most scroll steps one scroll event queues; larger offsets are cut to this many.
    static constexpr int maxScrollSteps = 64;

    // Polled state.
    GLFWwindow* window() const noexcept { return window_; }
    const std::shared_ptr<InputEventQueue>& eventQueue() const noexcept { return eventQueue_; }
    /// The cursor's position from the window's top-left corner, y running down, in the units of the
    /// graphics object's `width()` and `height()`. The sprite batch and the user-interface stage run
    /// y up from the bottom: `graphics->height() - 1 - mouseY()`.
    int mouseX() const noexcept { return mouseX_; }
    int mouseY() const noexcept { return mouseY_; }
    /// The cursor's movement this frame: the sum over the frame's cursor events (saturated at the ends
    /// of the range); 0 after `endFrame`. In pixels mode the sum is scaled like `mouseX` and cut to a
    /// whole number once, as one event covering the frame's whole way would be: at a scale of 1.5 ten
    /// moves of one unit give 15, at 0.75 they give 7, as `mouseX` moving from 0 to 10 does.
    int deltaX() const noexcept { return deltaX_; }
    int deltaY() const noexcept { return deltaY_; }
    int lastX() const noexcept { return lastX_; }
    int lastY() const noexcept { return lastY_; }
    int pressedButtons() const noexcept { return pressedButtons_; }
    int pressedKeys() const noexcept { return pressedKeys_; }
    /// Whether a mouse button (any) went down since the last `endFrame`: a click, even one pressed and
    /// released between two frames, which `isButtonPressed` (held now) never sees.
    bool justTouched() const noexcept { return justTouched_; }
    bool keyJustPressed() const noexcept { return keyJustPressed_; }
    /// Whether the key with engine code `keyCode` (0 to 255) went down since the last `endFrame`.
    bool isKeyJustPressed(int keyCode) const;
    /// Whether the key with engine code `keyCode` (0 to 255) is held down now: pressed and not released
    /// since. Several window-library keys share some codes (Enter and keypad Enter, the two Super
    /// keys); such a code stays held while any of its keys is down.
    ///
    ///     if (input.isKeyPressed(Keys::left)) x -= speed * delta;
    bool isKeyPressed(int keyCode) const;
    /// Whether the mouse button with engine code `button` (`Buttons`, 0 to 4) is held down now.
    bool isButtonPressed(int button) const;
    std::uint8_t lastCharacter() const noexcept { return lastCharacter_; }
    float scrollRemainder() const noexcept { return scrollRemainder_; }

private:
    /// The program's one event queue and one just-pressed table, shared by every `Input`.
    static const std::shared_ptr<InputEventQueue>& sharedEventQueue();
    static std::array<bool, 256>& sharedJustPressedKeys();

    GLFWwindow* window_ = nullptr;
    std::shared_ptr<IInputProcessor> inputProcessor_;
    std::shared_ptr<InputEventQueue> eventQueue_ = sharedEventQueue();
    int mouseX_ = 0;
    int mouseY_ = 0;
    int pressedButtons_ = 0;
    int deltaX_ = 0;
    int deltaY_ = 0;
    // The frame's movement in window units, before any scaling.
    int frameMoveX_ = 0;
    int frameMoveY_ = 0;
    bool justTouched_ = false;
    int pressedKeys_ = 0;
    bool keyJustPressed_ = false;
    std::array<bool, 256>* justPressedKeys_ = &sharedJustPressedKeys();
    // Per engine key code, how many window-library keys of that code are down; per button, whether it
    // is down. A release without its press leaves them at zero.
    std::array<std::uint8_t, 256> heldKeys_{};
    std::array<bool, 5> heldButtons_{};
    std::uint8_t lastCharacter_ = 0xFF;
    std::int64_t pauseTime_ = 250'000'000;
    float scrollRemainder_ = std::numeric_limits<float>::quiet_NaN();
    std::int64_t lastScrollEventTime_ = 0;
    int lastY_ = 0;
    int lastX_ = 0;
    Clock clock_ = defaultClock();
};

} // namespace velk::input
