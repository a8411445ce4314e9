/*
 * Tests `Input`, which turns window-library key, character, cursor, mouse-button and scroll
 * callbacks into engine key and button codes. It keeps per-frame state (held and just-pressed
 * keys, position, movement) and records events in a queue shared by every `Input`, which
 * `processEvents` replays to a processor. The fixture installs a fake clock, resets, attaches a
 * recording processor and registers the object as `Core::input()`, which the window callbacks
 * forward to. `TearDown` unregisters it. `endFrame` clears the per-frame flags and movement, and
 * `reset` drops queued events and just-pressed state while keeping what is held. The tests also
 * cover saturating cursor arithmetic, pixel-mode scaling, and scrolling that accumulates offsets
 * into whole steps and starts over after a pause or a change of direction.
 */
#include "velk/input.h"

#include "support/fake_glfw.h"
#include "support/recording_processor.h"
#include "velk/core.h"
#include "velk/error.h"
#include "velk/graphics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using velk::input::Input;
using velk::input::Keys;
using velk::test::RecordingProcessor;

// Fake clock ticks per millisecond. The scroll tests advance `fakeNow` in multiples of it.
constexpr std::int64_t kMs = 1'000'000;
// A separate counter from the one in the queue tests, local to this file's anonymous namespace.
std::int64_t fakeNow = 0;
std::int64_t fakeClock() { return fakeNow; }

// --- Input ---------------------------------------------------------------------------------------------

class InputEvents : public testing::Test {
protected:
    void SetUp() override {
        fakeNow = 0;
        // The clock is set before `reset`, and `reset` runs before the processor is attached.
        // Events left by an earlier test are dropped rather than delivered here, because the queue
        // is shared by every `Input`.
        input->clock(&fakeClock);
        input->reset();
        input->inputProcessor(processor);
        // The window callbacks forward to `Core::input()`, so tests that go through them need this
        // object registered.
        velk::core::Core::input() = input;
    }
    void TearDown() override {
        velk::core::Core::input() = nullptr;
        // Resets again on the way out so no queued event or just-pressed flag leaks into the next
        // test through the shared queue.
        input->reset();
    }

    std::vector<std::string> events() {
        processor->events.clear();
        input->processEvents();
        return processor->events;
    }

    std::shared_ptr<Input> input = std::make_shared<Input>();
    std::shared_ptr<RecordingProcessor> processor = std::make_shared<RecordingProcessor>();
};

TEST_F(InputEvents, ControlKeysTypeTheirCharacterOnPressAndEveryRepeat) {
    // Each tuple holds the window-library key, its engine code, and the character it types. Keypad
    // Enter shares Enter's code and character.
    const std::tuple<int, int, int> cases[] = {{GLFW_KEY_TAB, 61, 9},
                                               {GLFW_KEY_ENTER, 66, 10},
                                               {GLFW_KEY_KP_ENTER, 66, 10},
                                               {GLFW_KEY_BACKSPACE, 67, 8},
                                               {GLFW_KEY_DELETE, 112, 127}};
    for (auto [key, code, character] : cases) {
        SCOPED_TRACE(key);
        input->onKey(key, 0, GLFW_PRESS, 0);
        input->onKey(key, 0, GLFW_REPEAT, 0);
        input->onKey(key, 0, GLFW_REPEAT, 0);
        input->onKey(key, 0, GLFW_RELEASE, 0);
        const std::string down = "keyDown(" + std::to_string(code) + ")";
        const std::string typed = "keyTyped(" + std::to_string(character) + ")";
        const std::string up = "keyUp(" + std::to_string(code) + ")";
        // The press and every repeat each type the character once, and the release types nothing.
        EXPECT_THAT(events(), ElementsAre(down, typed, typed, typed, up));
        EXPECT_EQ(input->lastCharacter(), character);
    }
}

TEST_F(InputEvents, HeldPrintableKeyTypesOncePerRepeat) {
    // The window library sends a character event for the press and for every repeat of a letter.
    input->onKey(GLFW_KEY_A, 0, GLFW_PRESS, 0);
    // A printable key's press types nothing by itself. Its character arrives only through
    // `onChar`.
    EXPECT_EQ(input->lastCharacter(), 0);
    input->onChar('a');
    input->onKey(GLFW_KEY_A, 0, GLFW_REPEAT, 0);
    input->onChar('a');
    input->onKey(GLFW_KEY_A, 0, GLFW_RELEASE, 0);
    // A maps to engine code 29, and 'a' is replayed as 97.
    EXPECT_THAT(events(), ElementsAre("keyDown(29)", "keyTyped(97)", "keyTyped(97)", "keyUp(29)"));
    EXPECT_EQ(input->lastCharacter(), 'a');
}

TEST_F(InputEvents, CodePointsAboveOneByteAreDropped) {
    input->onChar(0xE9);
    // 0xE9 fits in one byte, so it is kept.
    EXPECT_EQ(input->lastCharacter(), 0xE9);
    for (std::uint32_t codePoint : {0x100u, 0x10Au, 0x141u, 0xF701u, 0x1F600u, 0xFFFFFFFFu})
        input->onChar(codePoint);
    // None of the larger code points changes the last character or queues an event.
    EXPECT_EQ(input->lastCharacter(), 0xE9);
    EXPECT_THAT(events(), ElementsAre("keyTyped(233)"));
}

TEST_F(InputEvents, KeysWithoutCodeUseEntryZero) {
    // F13 and the unknown key both land on engine code 0, which is also what is marked just
    // pressed.
    input->onKey(GLFW_KEY_F13, 0, GLFW_PRESS, 0);
    input->onKey(GLFW_KEY_UNKNOWN, 0, GLFW_RELEASE, 0);
    EXPECT_TRUE(input->isKeyJustPressed(0));
    EXPECT_THAT(events(), ElementsAre("keyDown(0)", "keyUp(0)"));
}

TEST_F(InputEvents, PressesAndReleasesAreCountedAndClearedPerFrame) {
    input->onKey(GLFW_KEY_B, 0, GLFW_RELEASE, 0);
    // A release without a press still decrements the count, so it goes below zero.
    EXPECT_EQ(input->pressedKeys(), -1);
    input->onKey(GLFW_KEY_B, 0, GLFW_PRESS, 0);
    input->onKey(GLFW_KEY_C, 0, GLFW_PRESS, 0);
    EXPECT_EQ(input->pressedKeys(), 1);
    // Set by the press of C.
    EXPECT_TRUE(input->keyJustPressed());
    // `Keys::a + 1` is the code for B, marked just pressed even after its stray release.
    EXPECT_TRUE(input->isKeyJustPressed(Keys::a + 1));
    input->endFrame();
    EXPECT_FALSE(input->keyJustPressed());
    EXPECT_FALSE(input->isKeyJustPressed(Keys::a + 1));
    // `endFrame` clears the just-pressed flags, but the pressed count survives across frames.
    EXPECT_EQ(input->pressedKeys(), 1);
}

TEST_F(InputEvents, KeysAreHeldFromPressToReleaseAcrossFrames) {
    const auto held = [&] {
        return std::vector<bool>{input->isKeyPressed(Keys::a), input->isKeyPressed(Keys::enter),
                                 input->isKeyPressed(Keys::b)};
    };
    input->onKey(GLFW_KEY_A, 0, GLFW_PRESS, 0);
    input->onKey(GLFW_KEY_ENTER, 0, GLFW_PRESS, 0);
    input->onKey(GLFW_KEY_KP_ENTER, 0, GLFW_PRESS, 0); // the same engine code as Enter
    input->onKey(GLFW_KEY_B, 0, GLFW_RELEASE, 0);      // a release without its press
    EXPECT_THAT(held(), ElementsAre(true, true, false));
    input->endFrame();
    input->onKey(GLFW_KEY_A, 0, GLFW_REPEAT, 0);
    // A repeat does not count as a new press.
    EXPECT_FALSE(input->isKeyJustPressed(Keys::a));
    EXPECT_THAT(held(), ElementsAre(true, true, false));
    input->onKey(GLFW_KEY_A, 0, GLFW_RELEASE, 0);
    input->onKey(GLFW_KEY_ENTER, 0, GLFW_RELEASE, 0);
    EXPECT_THAT(held(), ElementsAre(false, true, false)); // keypad Enter is still down
    input->onKey(GLFW_KEY_KP_ENTER, 0, GLFW_RELEASE, 0);
    input->onKey(GLFW_KEY_B, 0, GLFW_PRESS, 0);
    EXPECT_THAT(held(), ElementsAre(false, false, true));
    input->reset(); // drops events, not what is held
    EXPECT_TRUE(input->isKeyPressed(Keys::b));
    // Key codes outside 0 to 255 raise `RangeError` instead of reading outside the key table.
    EXPECT_THROW(input->isKeyPressed(256), velk::RangeError);
    EXPECT_THROW(input->isKeyPressed(-1), velk::RangeError);
}

TEST_F(InputEvents, MouseButtonsAreHeldFromPressToRelease) {
    input->onMouseButton(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    input->onMouseButton(GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, 0);
    input->onMouseButton(7, GLFW_PRESS, 0); // no engine code: ignored
    input->endFrame();
    // Held state survives `endFrame`.
    EXPECT_TRUE(input->isButtonPressed(velk::input::Buttons::left));
    EXPECT_TRUE(input->isButtonPressed(velk::input::Buttons::middle));
    EXPECT_FALSE(input->isButtonPressed(velk::input::Buttons::right));
    input->onMouseButton(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    EXPECT_FALSE(input->isButtonPressed(velk::input::Buttons::left));
    EXPECT_TRUE(input->isButtonPressed(velk::input::Buttons::middle));
    // Button code 5 is past the button table.
    EXPECT_THROW(input->isButtonPressed(5), velk::RangeError);
}

TEST_F(InputEvents, UnknownKeyActionIsReportedAndIgnored) {
    testing::internal::CaptureStdout();
    // Action 3 is none of press, release or repeat.
    input->onKey(GLFW_KEY_A, 0, 3, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Unhandled action: 3\n");
    EXPECT_THAT(events(), IsEmpty());
    // An ignored action changes neither the queue nor the pressed count.
    EXPECT_EQ(input->pressedKeys(), 0);
}

TEST_F(InputEvents, MouseButtons) {
    input->onCursorPos(5, 6);
    // A release without a press still queues a touch-up, at pointer 0 for button 1, the right
    // button.
    input->onMouseButton(GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
    // The button count does not go below zero, unlike the key count.
    EXPECT_EQ(input->pressedButtons(), 0);
    // Buttons 5 and 7 have no engine code, so they queue nothing and do not count as a touch.
    input->onMouseButton(5, GLFW_PRESS, 0);
    input->onMouseButton(7, GLFW_RELEASE, 0);
    EXPECT_FALSE(input->justTouched());
    input->onMouseButton(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    EXPECT_TRUE(input->justTouched());
    // While the left button is held, cursor positions are recorded as drags of pointer 0 instead
    // of moves.
    input->onCursorPos(7, 8);
    input->onCursorPos(9, 10);
    // The touch-up reports the last cursor position, (9, 10).
    input->onMouseButton(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    input->onCursorPos(11, 12);
    // The first move merged into the last one; the first drag into the second.
    EXPECT_THAT(events(),
                ElementsAre("touchUp(5, 6, 0, 1)", "touchDown(5, 6, 0, 0)", "touchDragged(9, 10, 0)",
                            "touchUp(9, 10, 0, 0)", "mouseMoved(11, 12)"));
    input->endFrame();
    EXPECT_FALSE(input->justTouched());
}

// Positions are cut toward zero. NaN becomes 0, and infinities or values beyond the `int` range
// saturate at `INT_MIN` or `INT_MAX`. With no graphics set, the last position equals the mouse
// position.
TEST_F(InputEvents, CursorPositionsTruncateAndSaturate) {
    struct Case {
        double x, y;
        int mouseX, mouseY;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {10.9, -0.7, 10, 0},
        {-10.9, 2147483646.9, -10, 2147483646},
        {nan, inf, 0, INT_MAX},
        {-inf, 1e300, INT_MIN, INT_MAX},
        {-3e9, -2147483648.5, INT_MIN, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        input->onCursorPos(c.x, c.y);
        EXPECT_EQ(input->mouseX(), c.mouseX);
        EXPECT_EQ(input->mouseY(), c.mouseY);
        EXPECT_EQ(input->lastX(), c.mouseX);
        EXPECT_EQ(input->lastY(), c.mouseY);
    }
    // The movement between the two ends of the range saturates too; the frame's movement is the sum of
    // its events' (saturated) movements.
    input->endFrame();
    input->onCursorPos(-inf, -inf);
    // From `INT_MIN` to `INT_MAX` on x, and from `INT_MIN` to 0 on y (2^31), both differences
    // exceed `INT_MAX` and saturate there.
    input->onCursorPos(inf, 0);
    EXPECT_EQ(input->deltaX(), INT_MAX);
    EXPECT_EQ(input->deltaY(), INT_MAX);
    input->endFrame();
    // `INT_MAX` to `INT_MIN`, a difference that saturates at `INT_MIN`.
    input->onCursorPos(-inf, 0);
    EXPECT_EQ(input->deltaX(), INT_MIN);
    input->onCursorPos(inf, 0);
    EXPECT_EQ(input->deltaX(), -1); // INT_MIN + INT_MAX
    input->endFrame();
    // `endFrame` zeroes the frame's movement.
    EXPECT_EQ(input->deltaX(), 0);
    EXPECT_EQ(input->deltaY(), 0);
}

TEST_F(InputEvents, TheFramesMovementIsTheSumOfItsCursorEvents) {
    // A drag the window library reports as 15 positions before the next frame: 150 pixels right, 45 up.
    input->onCursorPos(300, 300);
    input->endFrame();
    // Each step moves +10 on x and -3 on y, so 15 steps add up to 150 and -45.
    for (int i = 1; i <= 15; ++i) input->onCursorPos(300 + 10 * i, 300 - 3 * i);
    EXPECT_EQ(input->deltaX(), 150);
    EXPECT_EQ(input->deltaY(), -45);
    EXPECT_EQ(input->mouseX(), 450);
    input->endFrame();
    EXPECT_EQ(input->deltaX(), 0);
    // Back and forth within one frame: the movements cancel.
    input->onCursorPos(470, 255);
    input->onCursorPos(450, 255);
    // +20 and then -20 relative to 450, so the sum is 0.
    EXPECT_EQ(input->deltaX(), 0);
}

// A test graphics object in pixel mode with fixed sizes. The input scale is the back-buffer size
// over the logical size.
class PixelGraphics : public velk::graphics::Graphics {
public:
    // The sizes are kept as back-buffer width and height, then logical width and height.
    PixelGraphics(int bufferWidth, int bufferHeight, int windowWidth, int windowHeight)
        : Graphics(std::make_shared<NoApp>(), {}), sizes_{bufferWidth, bufferHeight, windowWidth,
                                                          windowHeight} {}
    velk::graphics::HdpiMode hdpiMode() const noexcept override { return velk::graphics::HdpiMode::pixels; }
    std::int32_t backBufferWidth() const noexcept override { return sizes_[0]; }
    std::int32_t backBufferHeight() const noexcept override { return sizes_[1]; }
    std::int32_t logicalWidth() const noexcept override { return sizes_[2]; }
    std::int32_t logicalHeight() const noexcept override { return sizes_[3]; }

private:
    // Does nothing; it exists only so `Graphics` can be constructed.
    struct NoApp : velk::core::IApp {
        void create() override {}
        void update(float) override {}
        void render(float) override {}
        void resize(std::int32_t, std::int32_t) override {}
        void dispose() override {}
    };
    int sizes_[4];
};

TEST_F(InputEvents, PixelModeScalesPositionAndMovementButNotTheLastPosition) {
    // Scale 2560 / 1280 = 2 on both axes.
    velk::core::Core::graphics() = std::make_shared<PixelGraphics>(2560, 1440, 1280, 720);
    // Cut to window units (100, 50) and scaled by 2, giving (200, 100). The last position keeps
    // the unscaled units.
    input->onCursorPos(100.5, 50.2);
    EXPECT_EQ(input->mouseX(), 200);
    EXPECT_EQ(input->mouseY(), 100);
    // From a start of 0 after reset, the frame's movement is the full scaled position.
    EXPECT_EQ(input->deltaX(), 200);
    EXPECT_EQ(input->lastX(), 100);
    EXPECT_EQ(input->lastY(), 50);
    EXPECT_THAT(events(), ElementsAre("mouseMoved(200, 100)"));
    // A zero logical size gives an infinite scale: the values saturate instead of overflowing.
    velk::core::Core::graphics() = std::make_shared<PixelGraphics>(2560, 1440, 0, 0);
    input->onCursorPos(200, 0);
    EXPECT_EQ(input->mouseX(), INT_MAX);
    EXPECT_EQ(input->deltaX(), INT_MAX); // the frame's 200 plus an infinite movement, saturated
    EXPECT_EQ(input->mouseY(), 0); // 0 * inf is NaN
    // Cleared so later tests run without scaling.
    velk::core::Core::graphics() = nullptr;
}

// At a scale that is not whole, the frame's movement is scaled as one: the sum of its events' movements
// times the scale, cut to a whole number once, so that it agrees with how far `mouseX` moved. Cut per
// event, many small moves would lose or gain a part of a pixel each.
TEST_F(InputEvents, AtAFractionalScaleTheFramesMovementIsScaledOnce) {
    struct Case {
        int bufferWidth, windowWidth; // the scale is their ratio
        int moves;                    // of one window unit each, right, then as many down
        int expectedDelta;
    };
    // For example, at 0.75 ten moves add 10 units, and 10 × 0.75 = 7.5 is cut once to 7. Cut per
    // event, each 0.75 would become 0 and the movement would stay 0.
    const Case cases[] = {
        {3, 2, 10, 15},   // 1.5
        {3, 4, 10, 7},    // 0.75: 7.5 cut once
        {3, 4, 1, 0},     // one move of 0.75 is less than a pixel
        {5, 2, 3, 7},     // 2.5: 7.5
        {2, 1, 10, 20},   // a whole scale
        {1, 3, 30, 10},   // a third
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bufferWidth << "/" << c.windowWidth << ", " << c.moves << " moves");
        velk::core::Core::graphics() =
            std::make_shared<PixelGraphics>(c.bufferWidth, c.bufferWidth, c.windowWidth, c.windowWidth);
        // Starts each case at the origin with no movement left from the previous frame.
        input->onCursorPos(0, 0);
        input->endFrame();
        for (int i = 1; i <= c.moves; ++i) input->onCursorPos(i, 0);
        for (int i = 1; i <= c.moves; ++i) input->onCursorPos(c.moves, i);
        EXPECT_EQ(input->deltaX(), c.expectedDelta);
        EXPECT_EQ(input->deltaY(), c.expectedDelta);
        EXPECT_EQ(input->mouseX(), c.expectedDelta); // moved from 0
        EXPECT_EQ(input->mouseY(), c.expectedDelta);
        // And back in one event: the whole way, not a part lost to cutting.
        input->endFrame();
        input->onCursorPos(0, 0);
        // One move of -moves units scales to exactly the negative of the forward movement.
        EXPECT_EQ(input->deltaX(), -c.expectedDelta);
        input->endFrame();
        // Empties the shared queue so the next case's events start from nothing.
        events();
    }
    velk::core::Core::graphics() = nullptr;
}

TEST_F(InputEvents, ResetDropsQueuedEventsAndPerFrameState) {
    input->onKey(GLFW_KEY_A, 0, GLFW_PRESS, 0);
    // Left button press.
    input->onMouseButton(0, GLFW_PRESS, 0);
    input->reset();
    EXPECT_FALSE(input->keyJustPressed());
    EXPECT_FALSE(input->justTouched());
    EXPECT_FALSE(input->isKeyJustPressed(Keys::a));
    // The held button stays counted; only the just-touched flag is cleared.
    EXPECT_EQ(input->pressedButtons(), 1);
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(InputEvents, WithoutProcessorEventsAreDropped) {
    input->inputProcessor(nullptr);
    input->onKey(GLFW_KEY_A, 0, GLFW_PRESS, 0);
    // Replay with no processor discards the key press instead of keeping it for later.
    input->processEvents();
    input->inputProcessor(processor);
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(InputEvents, AllInputsShareOneQueueAndOneKeyTable) {
    // A second `Input` shares the queue and key table, so its key press shows up through the
    // fixture's object.
    Input other;
    EXPECT_EQ(other.eventQueue(), input->eventQueue());
    other.onKey(GLFW_KEY_Z, 0, GLFW_PRESS, 0);
    EXPECT_TRUE(input->isKeyJustPressed(Keys::z));
    // Z maps to engine code 54.
    EXPECT_THAT(events(), ElementsAre("keyDown(54)"));
}

TEST_F(InputEvents, CallbacksForwardToTheInputOfTheThreadAndSwallowOrdinaryErrors) {
    velk::test::FakeGlfw glfw;
    // Registers five window callbacks, in the order checked below.
    input->setWindow(glfw.window());
    EXPECT_EQ(input->window(), glfw.window());
    EXPECT_THAT(glfw.calls,
                ElementsAre("glfwSetKeyCallback()", "glfwSetCharCallback()", "glfwSetScrollCallback()",
                            "glfwSetCursorPosCallback()", "glfwSetMouseButtonCallback()"));
    GLFWwindow* w = glfw.window();
    // 3.5 and 4.5 are cut to (3, 4).
    glfw.callbacks.cursorPos(w, 3.5, 4.5);
    glfw.callbacks.mouseButton(w, 0, GLFW_PRESS, 0);
    // Escape maps to engine code 131.
    glfw.callbacks.key(w, GLFW_KEY_ESCAPE, 9, GLFW_PRESS, 0);
    glfw.callbacks.character(w, 'x');
    // 1000 ms after the start makes this scroll the first after a pause, so it queues exactly one
    // step. A positive offset becomes `scrolled(-1)`.
    fakeNow = 1000 * kMs;
    glfw.callbacks.scroll(w, 0, 1); // the first scroll after a pause
    EXPECT_THAT(events(), ElementsAre("mouseMoved(3, 4)", "touchDown(3, 4, 0, 0)", "keyDown(131)",
                                      "keyTyped(120)", "scrolled(-1)"));

    // A damaged queue makes the move's merging fail: the callback drops the error, the state set before
    // it stays, and nothing is recorded.
    input->eventQueue()->assignRecords({42, 0, 0, 0});
    EXPECT_NO_THROW(glfw.callbacks.cursorPos(w, 8, 9));
    // The position was updated before the failing merge.
    EXPECT_EQ(input->mouseX(), 8);
    // Still only the four damaged words: the move was not appended.
    EXPECT_EQ(input->eventQueue()->records().size(), 4u);
    // Clears the damaged words so the checks below start from an empty queue.
    input->reset();

    // Without an input on this thread the callbacks do nothing.
    velk::core::Core::input() = nullptr;
    // With no registered input, the key press queues nothing.
    glfw.callbacks.key(w, GLFW_KEY_A, 0, GLFW_PRESS, 0);
    velk::core::Core::input() = input;
    EXPECT_THAT(events(), IsEmpty());
}

// --- scrolling -----------------------------------------------------------------------------------------

class Scrolling : public InputEvents {
protected:
    // Moves the clock far from 0 so the restart in the next line counts as coming after a pause.
    void SetUp() override {
        InputEvents::SetUp();
        fakeNow = 1000 * kMs;
        input->onScroll(0, 0.0); // restarts: remainder 0, one scrolled(0)
        // Discards that first `scrolled(0)` so tests see only their own steps.
        events();
    }
    // Advances the fake clock by `afterMs` (10 ms unless given) before the scroll, then returns
    // the steps replayed.
    std::vector<std::string> scroll(double y, std::int64_t afterMs = 10) {
        fakeNow += afterMs * kMs;
        input->onScroll(0, y);
        return events();
    }
};

TEST_F(Scrolling, SmallOffsetsAccumulateIntoWholeSteps) {
    EXPECT_THAT(scroll(0.4, 300), ElementsAre("scrolled(-1)")); // after a pause: one step, remainder 0
    EXPECT_EQ(input->scrollRemainder(), 0.0f);
    EXPECT_THAT(scroll(0.4), IsEmpty());
    EXPECT_THAT(scroll(0.4), IsEmpty());
    // 0.4 + 0.4 with no whole step yet.
    EXPECT_NEAR(input->scrollRemainder(), 0.8f, 1e-6);
    EXPECT_THAT(scroll(0.4), ElementsAre("scrolled(-1)"));
    // 0.8 + 0.4 = 1.2 gives one step and leaves 0.2.
    EXPECT_NEAR(input->scrollRemainder(), 0.2f, 1e-6);
}

TEST_F(Scrolling, APauseStartsOverWithOneStep) {
    // After a pause the offset 3.0 still gives only one step, and its leftover is dropped.
    EXPECT_THAT(scroll(3.0, 300), ElementsAre("scrolled(-1)"));
    // Within 10 ms the offset counts in full: three steps, nothing left.
    EXPECT_THAT(scroll(3.0), ElementsAre("scrolled(-1)", "scrolled(-1)", "scrolled(-1)"));
    EXPECT_EQ(input->scrollRemainder(), 0.0f);
    // The pause counts from the last queued step, not from the last input.
    EXPECT_THAT(scroll(0.5, 200), IsEmpty());
    EXPECT_THAT(scroll(-0.5, 200), ElementsAre("scrolled(1)"));
}

TEST_F(Scrolling, AChangeOfDirectionStartsOver) {
    EXPECT_THAT(scroll(0.5), IsEmpty());
    // The change of direction gives one step and drops the leftover of -2.5, so the pending 0.5
    // does not cancel part of it.
    EXPECT_THAT(scroll(-2.5), ElementsAre("scrolled(1)"));
    EXPECT_EQ(input->scrollRemainder(), 0.0f);
    EXPECT_THAT(scroll(-2.5), ElementsAre("scrolled(1)", "scrolled(1)"));
    // -2.5 more gives two steps and keeps -0.5.
    EXPECT_NEAR(input->scrollRemainder(), -0.5f, 1e-6);
}

TEST_F(Scrolling, HorizontalScrollAfterAPauseQueuesAZeroStep) {
    // A restart with a zero offset still queues one step, of size zero.
    EXPECT_THAT(scroll(0.0, 300), ElementsAre("scrolled(0)"));
}

TEST_F(Scrolling, ClockReadingsFarApartSaturateTheirDifference) {
    fakeNow = std::numeric_limits<std::int64_t>::min();
    input->onScroll(0, 0.5);  // the elapsed time saturates low: no pause, the offset accumulates
    input->onScroll(0, -0.5); // a change of direction starts over at the lowest reading
    fakeNow = std::numeric_limits<std::int64_t>::max();
    input->onScroll(0, 0.0); // saturates high: a pause
    EXPECT_THAT(events(), ElementsAre("scrolled(1)", "scrolled(0)"));
}

// A fresh `Input` whose scrolling has never restarted.
TEST(ScrollingAtStart, NothingIsQueuedBeforeTheFirstRestart) {
    Input input;
    input.reset();
    auto processor = std::make_shared<RecordingProcessor>();
    input.inputProcessor(processor);
    fakeNow = 100 * kMs;
    input.clock(&fakeClock);
    input.onScroll(0, 5.0);
    // The remainder starts as NaN, and a scroll before the first restart queues nothing.
    EXPECT_TRUE(std::isnan(input.scrollRemainder()));
    input.processEvents();
    EXPECT_THAT(processor->events, IsEmpty());
}

TEST_F(Scrolling, HugeOffsetsQueueACappedNumberOfSteps) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double y;
        int steps;
        const char* step;
        float remainder;
    };
    // The most steps one scroll may queue.
    const int cap = Input::maxScrollSteps;
    // Below the cap, every whole step is queued and the fraction kept. Above it, only `cap` steps
    // are queued, excess whole steps are dropped, and the fraction is still kept, as 0.25 for cap
    // + 100.25.
    const Case cases[] = {
        {cap - 0.5, cap - 1, "scrolled(-1)", 0.5f},
        {cap + 100.25, cap, "scrolled(-1)", 0.25f},
        {1e30, cap, "scrolled(-1)", 0.0f},
        {1e300, cap, "scrolled(-1)", 0.0f}, // beyond the float range
        {inf, cap, "scrolled(-1)", 0.0f},
        {-inf, cap, "scrolled(1)", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        // Restarts after a pause with a zero of the same sign as the case's offset, so the offset
        // that follows continues that direction instead of starting over with one step.
        scroll(c.y > 0 ? 0.0 : -0.0, 300); // a pause: start over with remainder 0
        const auto queued = scroll(c.y);
        EXPECT_EQ(queued.size(), static_cast<std::size_t>(c.steps));
        EXPECT_THAT(queued, testing::Each(std::string(c.step)));
        EXPECT_EQ(input->scrollRemainder(), c.remainder);
    }
}

TEST_F(Scrolling, ANaNOffsetQueuesNothingUntilTheNextRestart) {
    // A NaN offset queues no step.
    EXPECT_THAT(scroll(std::numeric_limits<double>::quiet_NaN()), IsEmpty());
    // Within 10 ms, a normal offset still queues nothing; only a restart after a pause gives steps
    // again.
    EXPECT_THAT(scroll(1.0), IsEmpty());
    EXPECT_THAT(scroll(1.0, 300), ElementsAre("scrolled(-1)"));
}

} // namespace
