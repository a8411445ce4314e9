// Input: the window library's keyboard, character, scroll, cursor and mouse-button callbacks turned into
// engine input events, recorded in an event queue and replayed to the application's processor at the
// start of the next pass of the main loop, plus a little polled state.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

struct GLFWwindow;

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

/// Source of event time stamps in nanoseconds (`velk::time::nanoTime` unless a test gives another).
using Clock = std::int64_t (*)();
/// `velk::time::nanoTime`.
Clock defaultClock() noexcept;

/// Records events as flat records of 32-bit words and replays them, in order, to another processor.
///
/// Every record is a header (type, high and low 32 bits of the time stamp) followed by the event's
/// arguments. Cursor moves and drags merge while recording: an earlier waiting mouse move (or drag of the
/// same pointer) turns into a skip record, so at most one of each waits at any time.
class InputEventQueue : public IInputProcessor {
public:
    /// Record types; `skip` marks a merged move or drag whose fourth word counts the words from there to
    /// the end of the record.
    enum Type : std::int32_t {
        skip = -1,
        keyDownType = 0,
        keyUpType = 1,
        keyTypedType = 2,
        touchDownType = 3,
        touchUpType = 4,
        touchDraggedType = 5,
        mouseMovedType = 6,
        scrolledType = 7,
    };

    explicit InputEventQueue(Clock clock = defaultClock());

    virtual void processor(std::shared_ptr<IInputProcessor> processor);
    /// Replays the waiting records to the processor and empties the queue; without a processor, drops
    /// them. Records appended meanwhile wait for the next drain.
    virtual void drain();
    /// Index of the first waiting record of `type`, walking from the record that starts at `offset`;
    /// -1 when there is none.
    virtual int next(int type, int offset);

    bool keyDown(int keycode) override;
    bool keyUp(int keycode) override;
    bool keyTyped(std::uint8_t character) override;
    bool touchDown(int screenX, int screenY, int pointer, int button) override;
    bool touchUp(int screenX, int screenY, int pointer, int button) override;
    bool touchDragged(int screenX, int screenY, int pointer) override;
    bool mouseMoved(int screenX, int screenY) override;
    bool scrolled(int amount) override;

    /// Time stamp of the record being replayed (after a drain, of the last one replayed).
    virtual std::int64_t currentEventTime() const noexcept { return currentEventTime_; }

    /// Appends the current time stamp as two words (high, then low 32 bits).
    void queueTime();

    /// The waiting records, as stored.
    const std::vector<std::int32_t>& records() const noexcept { return queue_; }
    /// Replaces the waiting records with raw words, well formed or not (for tools and tests).
    void assignRecords(std::vector<std::int32_t> records);

private:
    void append(std::int32_t type, std::initializer_list<std::int32_t> payload);

    std::shared_ptr<IInputProcessor> processor_;
    std::vector<std::int32_t> queue_;
    std::vector<std::int32_t> processingQueue_;
    std::int64_t currentEventTime_ = 0;
    Clock clock_;
    bool draining_ = false;
    // Merging needs to look only from here: no waiting mouse move (drag) record starts earlier.
    int moveScanStart_ = 0;
    int dragScanStart_ = 0;
};

/// Holder of the engine key codes (0 to 255; 0 means no engine key).
struct Keys {
    static constexpr int unknown = 0;
    static constexpr int home = 3;
    static constexpr int num0 = 7;  ///< num0 to num9 are 7 to 16
    static constexpr int num9 = 16;
    static constexpr int star = 17;
    static constexpr int up = 19;
    static constexpr int down = 20;
    static constexpr int left = 21;
    static constexpr int right = 22;
    static constexpr int a = 29;  ///< a to z are 29 to 54
    static constexpr int z = 54;
    static constexpr int comma = 55;
    static constexpr int period = 56;
    static constexpr int altLeft = 57;
    static constexpr int altRight = 58;
    static constexpr int shiftLeft = 59;
    static constexpr int shiftRight = 60;
    static constexpr int tab = 61;
    static constexpr int space = 62;
    static constexpr int sym = 63;
    static constexpr int enter = 66;
    static constexpr int backspace = 67;
    static constexpr int grave = 68;
    static constexpr int minus = 69;
    static constexpr int equals = 70;
    static constexpr int leftBracket = 71;
    static constexpr int rightBracket = 72;
    static constexpr int backslash = 73;
    static constexpr int semicolon = 74;
    static constexpr int apostrophe = 75;
    static constexpr int slash = 76;
    static constexpr int plus = 81;
    static constexpr int menu = 82;
    static constexpr int pageUp = 92;
    static constexpr int pageDown = 93;
    static constexpr int forwardDelete = 112;
    static constexpr int controlLeft = 129;
    static constexpr int controlRight = 130;
    static constexpr int escape = 131;
    static constexpr int end = 132;
    static constexpr int insert = 133;
    static constexpr int numpad0 = 144;  ///< numpad0 to numpad9 are 144 to 153
    static constexpr int numpad9 = 153;
    static constexpr int f1 = 244;  ///< f1 to f12 are 244 to 255
    static constexpr int f12 = 255;
};

/// Holder of the engine mouse-button codes.
struct Buttons {
    static constexpr int left = 0;
    static constexpr int right = 1;
    static constexpr int middle = 2;
    static constexpr int back = 3;
    static constexpr int forward = 4;
};

/// Window-library key number to engine key code; 0 for keys without one.
int toKeyCode(int key) noexcept;
/// The control character an engine key code types (tab, line feed, backspace, delete); 0 for none.
std::uint8_t characterForKeyCode(int keyCode) noexcept;
/// Window-library mouse button to engine button code; -1 for buttons without one.
int toButton(int button) noexcept;

/// The input state of one window. All instances share the program's one event queue and its one table
/// of keys pressed during the frame.
class Input {
public:
    virtual ~Input() = default;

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
    int mouseX() const noexcept { return mouseX_; }
    int mouseY() const noexcept { return mouseY_; }
    int deltaX() const noexcept { return deltaX_; }
    int deltaY() const noexcept { return deltaY_; }
    int lastX() const noexcept { return lastX_; }
    int lastY() const noexcept { return lastY_; }
    int pressedButtons() const noexcept { return pressedButtons_; }
    int pressedKeys() const noexcept { return pressedKeys_; }
    bool justTouched() const noexcept { return justTouched_; }
    bool keyJustPressed() const noexcept { return keyJustPressed_; }
    /// Whether the key with engine code `keyCode` (0 to 255) went down since the last `endFrame`.
    bool isKeyJustPressed(int keyCode) const;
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
    bool justTouched_ = false;
    int pressedKeys_ = 0;
    bool keyJustPressed_ = false;
    std::array<bool, 256>* justPressedKeys_ = &sharedJustPressedKeys();
    std::uint8_t lastCharacter_ = 0xFF;
    std::int64_t pauseTime_ = 250'000'000;
    float scrollRemainder_ = std::numeric_limits<float>::quiet_NaN();
    std::int64_t lastScrollEventTime_ = 0;
    int lastY_ = 0;
    int lastX_ = 0;
    Clock clock_ = defaultClock();
};

} // namespace velk::input
