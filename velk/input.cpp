#include "velk/input.h"

#include "velk/core.h"
#include "velk/error.h"
#include "velk/graphics.h"
#include "velk/platform/glfw.h"
#include "velk/time.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace velk::input {
namespace glfw = velk::platform::glfw;

namespace {

// --- conversions that never leave the target range -------------------------------------------------

/// Truncates toward zero into a 32-bit integer; NaN gives 0, values beyond the range the nearest end.
std::int32_t truncateSaturated(double value) noexcept {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::int32_t saturate(std::int64_t value) noexcept {
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

/// Rounds a double to float as the hardware does, without the undefined behaviour of converting a
/// finite value beyond the float range (it becomes an infinity of its sign).
float toFloat(double value) noexcept {
    constexpr double max = std::numeric_limits<float>::max();
    if (value > max) return std::numeric_limits<float>::infinity();
    if (value < -max) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

/// now - then, saturated at the ends of the 64-bit range instead of overflowing.
std::int64_t elapsedSince(std::int64_t then, std::int64_t now) noexcept {
    std::int64_t elapsed;
    if (__builtin_sub_overflow(now, then, &elapsed))
        return now < then ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max();
    return elapsed;
}

// --- window callbacks ----------------------------------------------------------------------------------

template <class F>
void withInput(F&& body) noexcept {
    glfw::guarded([&] {
        if (const auto& input = core::Core::input()) body(*input);
    });
}

void keyCallback(GLFWwindow*, int key, int scancode, int action, int mods) {
    withInput([&](Input& input) { input.onKey(key, scancode, action, mods); });
}

void charCallback(GLFWwindow*, unsigned int codePoint) {
    withInput([&](Input& input) { input.onChar(codePoint); });
}

void scrollCallback(GLFWwindow*, double xOffset, double yOffset) {
    withInput([&](Input& input) { input.onScroll(xOffset, yOffset); });
}

void cursorPosCallback(GLFWwindow*, double x, double y) {
    withInput([&](Input& input) { input.onCursorPos(x, y); });
}

void mouseButtonCallback(GLFWwindow*, int button, int action, int mods) {
    withInput([&](Input& input) { input.onMouseButton(button, action, mods); });
}

} // namespace

// --- Input ---------------------------------------------------------------------------------------------

const std::shared_ptr<InputEventQueue>& Input::sharedEventQueue() {
    static const std::shared_ptr<InputEventQueue> queue = std::make_shared<InputEventQueue>();
    return queue;
}

std::array<bool, 256>& Input::sharedJustPressedKeys() {
    static std::array<bool, 256> keys{};
    return keys;
}

Input::~Input() { eventQueue_->processor(nullptr); }

void Input::clock(Clock clock) noexcept { clock_ = clock != nullptr ? clock : defaultClock(); }

bool Input::isKeyJustPressed(int keyCode) const { return velk::at(*justPressedKeys_, keyCode); }

bool Input::isKeyPressed(int keyCode) const { return velk::at(heldKeys_, keyCode) > 0; }

bool Input::isButtonPressed(int button) const { return velk::at(heldButtons_, button); }

void Input::reset() {
    justTouched_ = false;
    keyJustPressed_ = false;
    justPressedKeys_->fill(false);
    eventQueue_->processor(nullptr);
    eventQueue_->drain();
}

void Input::setWindow(GLFWwindow* window) {
    window_ = window;
    reset();
    glfw::glfwSetKeyCallback(window, &keyCallback);
    glfw::glfwSetCharCallback(window, &charCallback);
    glfw::glfwSetScrollCallback(window, &scrollCallback);
    glfw::glfwSetCursorPosCallback(window, &cursorPosCallback);
    glfw::glfwSetMouseButtonCallback(window, &mouseButtonCallback);
}

void Input::processEvents() {
    eventQueue_->processor(inputProcessor_);
    eventQueue_->drain();
}

void Input::endFrame() {
    justTouched_ = false;
    if (keyJustPressed_) {
        keyJustPressed_ = false;
        justPressedKeys_->fill(false);
    }
    deltaX_ = 0;
    deltaY_ = 0;
    frameMoveX_ = 0;
    frameMoveY_ = 0;
}

void Input::onKey(int key, int, int action, int) {
    switch (action) {
        case GLFW_PRESS: {
            const int code = toKeyCode(key);
            eventQueue_->keyDown(code);
            ++pressedKeys_;
            keyJustPressed_ = true;
            (*justPressedKeys_)[static_cast<std::size_t>(code)] = true;
            if (std::uint8_t& held = heldKeys_[static_cast<std::size_t>(code)]; held < 255) ++held;
            lastCharacter_ = 0;
            if (const std::uint8_t ch = characterForKeyCode(code); ch != 0) onChar(ch);
            break;
        }
        case GLFW_REPEAT:
            // Printable keys repeat through the character events the window library sends for them;
            // only the control characters it does not send are typed again here.
            if (const std::uint8_t ch = characterForKeyCode(toKeyCode(key)); ch != 0)
                eventQueue_->keyTyped(ch);
            break;
        case GLFW_RELEASE: {
            const int code = toKeyCode(key);
            --pressedKeys_;
            if (std::uint8_t& held = heldKeys_[static_cast<std::size_t>(code)]; held > 0) --held;
            eventQueue_->keyUp(code);
            break;
        }
        default:
            std::printf("ERROR: Unhandled action: %d\n", action);
            std::fflush(stdout);
            break;
    }
}

void Input::onChar(std::uint32_t codePoint) {
    // Characters travel as single bytes: a code point that does not fit is dropped, not truncated.
    if (codePoint > 0xFF) return;
    lastCharacter_ = static_cast<std::uint8_t>(codePoint);
    eventQueue_->keyTyped(lastCharacter_);
}

void Input::onScroll(double, double yOffset) {
    const int step = yOffset > 0 ? -1 : (yOffset < 0 ? 1 : 0);
    const bool restart = (scrollRemainder_ > 0 && yOffset < 0) || (scrollRemainder_ < 0 && yOffset > 0) ||
                         elapsedSince(lastScrollEventTime_, clock_()) > pauseTime_;
    if (restart) {
        scrollRemainder_ = 0;
        eventQueue_->scrolled(step);
        lastScrollEventTime_ = clock_();
        return;
    }
    const float remainder = toFloat(static_cast<double>(scrollRemainder_) + yOffset);
    scrollRemainder_ = remainder;
    const float whole = std::trunc(std::fabs(remainder));
    if (!(whole >= 1.0f)) return; // also ends here for a NaN remainder
    // Here the remainder has the sign of the offset, so every step moves it toward 0. The steps are
    // counted once and capped, so a huge or infinite offset cannot flood the queue.
    const int steps = whole >= static_cast<float>(maxScrollSteps) ? maxScrollSteps : static_cast<int>(whole);
    for (int i = 0; i < steps; ++i) eventQueue_->scrolled(step);
    lastScrollEventTime_ = clock_();
    scrollRemainder_ = std::isfinite(remainder) ? remainder - std::trunc(remainder) : 0.0f;
}

void Input::onCursorPos(double x, double y) {
    const std::int32_t xi = truncateSaturated(x);
    const std::int32_t yi = truncateSaturated(y);
    // The window library may report several positions between two frames: the frame's movement is
    // their sum, kept in window units.
    frameMoveX_ = saturate(std::int64_t{frameMoveX_} + saturate(std::int64_t{xi} - lastX_));
    frameMoveY_ = saturate(std::int64_t{frameMoveY_} + saturate(std::int64_t{yi} - lastY_));
    lastX_ = mouseX_ = xi;
    lastY_ = mouseY_ = yi;
    deltaX_ = frameMoveX_;
    deltaY_ = frameMoveY_;
    if (const auto& graphics = core::Core::graphics();
        graphics && graphics->hdpiMode() == graphics::HdpiMode::pixels) {
        const float sx =
            static_cast<float>(graphics->backBufferWidth()) / static_cast<float>(graphics->logicalWidth());
        const float sy =
            static_cast<float>(graphics->backBufferHeight()) / static_cast<float>(graphics->logicalHeight());
        // The sum is scaled and cut once: cut event by event, a scale that is not whole would lose
        // (or gain) a part of a pixel per event, and the movement would drift from that of `mouseX`.
        deltaX_ = truncateSaturated(static_cast<float>(frameMoveX_) * sx);
        deltaY_ = truncateSaturated(static_cast<float>(frameMoveY_) * sy);
        mouseX_ = truncateSaturated(static_cast<float>(mouseX_) * sx);
        mouseY_ = truncateSaturated(static_cast<float>(mouseY_) * sy);
    }
    if (pressedButtons_ > 0)
        eventQueue_->touchDragged(mouseX_, mouseY_, 0);
    else
        eventQueue_->mouseMoved(mouseX_, mouseY_);
}

void Input::onMouseButton(int button, int action, int) {
    const int b = toButton(button);
    if (b == -1) return;
    if (action == GLFW_PRESS) {
        ++pressedButtons_;
        heldButtons_[static_cast<std::size_t>(b)] = true;
        justTouched_ = true;
        eventQueue_->touchDown(mouseX_, mouseY_, 0, b);
    } else {
        pressedButtons_ = pressedButtons_ > 0 ? pressedButtons_ - 1 : 0;
        heldButtons_[static_cast<std::size_t>(b)] = false;
        eventQueue_->touchUp(mouseX_, mouseY_, 0, b);
    }
}

void Input::inputProcessor(std::shared_ptr<IInputProcessor> processor) {
    inputProcessor_ = std::move(processor);
}

} // namespace velk::input
