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

// --- key table -----------------------------------------------------------------------------------------

constexpr int kLastKey = GLFW_KEY_MENU;  // 348, the highest key number of the window library

constexpr std::array<std::uint8_t, kLastKey + 1> makeKeyTable() {
    std::array<std::uint8_t, kLastKey + 1> t{};
    t[GLFW_KEY_SPACE] = Keys::space;
    t[GLFW_KEY_APOSTROPHE] = Keys::apostrophe;
    t[GLFW_KEY_COMMA] = Keys::comma;
    t[GLFW_KEY_MINUS] = Keys::minus;
    t[GLFW_KEY_PERIOD] = Keys::period;
    t[GLFW_KEY_SLASH] = Keys::slash;
    for (int k = GLFW_KEY_0; k <= GLFW_KEY_9; ++k)
        t[k] = static_cast<std::uint8_t>(Keys::num0 + (k - GLFW_KEY_0));
    t[GLFW_KEY_SEMICOLON] = Keys::semicolon;
    t[GLFW_KEY_EQUAL] = Keys::equals;
    for (int k = GLFW_KEY_A; k <= GLFW_KEY_Z; ++k)
        t[k] = static_cast<std::uint8_t>(Keys::a + (k - GLFW_KEY_A));
    t[GLFW_KEY_LEFT_BRACKET] = Keys::leftBracket;
    t[GLFW_KEY_BACKSLASH] = Keys::backslash;
    t[GLFW_KEY_RIGHT_BRACKET] = Keys::rightBracket;
    t[GLFW_KEY_GRAVE_ACCENT] = Keys::grave;
    t[GLFW_KEY_ESCAPE] = Keys::escape;
    t[GLFW_KEY_ENTER] = Keys::enter;
    t[GLFW_KEY_TAB] = Keys::tab;
    t[GLFW_KEY_BACKSPACE] = Keys::backspace;
    t[GLFW_KEY_INSERT] = Keys::insert;
    t[GLFW_KEY_DELETE] = Keys::forwardDelete;
    t[GLFW_KEY_RIGHT] = Keys::right;
    t[GLFW_KEY_LEFT] = Keys::left;
    t[GLFW_KEY_DOWN] = Keys::down;
    t[GLFW_KEY_UP] = Keys::up;
    t[GLFW_KEY_PAGE_UP] = Keys::pageUp;
    t[GLFW_KEY_PAGE_DOWN] = Keys::pageDown;
    t[GLFW_KEY_HOME] = Keys::home;
    t[GLFW_KEY_END] = Keys::end;
    for (int k = GLFW_KEY_F1; k <= GLFW_KEY_F12; ++k)
        t[k] = static_cast<std::uint8_t>(Keys::f1 + (k - GLFW_KEY_F1));
    for (int k = GLFW_KEY_KP_0; k <= GLFW_KEY_KP_9; ++k)
        t[k] = static_cast<std::uint8_t>(Keys::numpad0 + (k - GLFW_KEY_KP_0));
    t[GLFW_KEY_KP_DECIMAL] = Keys::period;
    t[GLFW_KEY_KP_DIVIDE] = Keys::slash;
    t[GLFW_KEY_KP_MULTIPLY] = Keys::star;
    t[GLFW_KEY_KP_SUBTRACT] = Keys::minus;
    t[GLFW_KEY_KP_ADD] = Keys::plus;
    t[GLFW_KEY_KP_ENTER] = Keys::enter;
    t[GLFW_KEY_KP_EQUAL] = Keys::equals;
    t[GLFW_KEY_LEFT_SHIFT] = Keys::shiftLeft;
    t[GLFW_KEY_LEFT_CONTROL] = Keys::controlLeft;
    t[GLFW_KEY_LEFT_ALT] = Keys::altLeft;
    t[GLFW_KEY_LEFT_SUPER] = Keys::sym;
    t[GLFW_KEY_RIGHT_SHIFT] = Keys::shiftRight;
    t[GLFW_KEY_RIGHT_CONTROL] = Keys::controlRight;
    t[GLFW_KEY_RIGHT_ALT] = Keys::altRight;
    t[GLFW_KEY_RIGHT_SUPER] = Keys::sym;
    t[GLFW_KEY_MENU] = Keys::menu;
    return t;
}

constexpr auto kKeyTable = makeKeyTable();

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

// --- record layout -------------------------------------------------------------------------------------

constexpr int kHeaderWords = 3;

/// Length in words of the record that starts at `at`; 0 when the type is unknown or the skip count
/// damaged (the record cannot be walked over).
std::size_t recordLength(const std::vector<std::int32_t>& words, std::size_t at) {
    switch (words[at]) {
        case InputEventQueue::keyDownType:
        case InputEventQueue::keyUpType:
        case InputEventQueue::keyTypedType:
        case InputEventQueue::scrolledType: return 4;
        case InputEventQueue::touchDownType:
        case InputEventQueue::touchUpType: return 7;
        case InputEventQueue::touchDraggedType: return 6;
        case InputEventQueue::mouseMovedType: return 5;
        case InputEventQueue::skip: {
            std::int32_t count = velk::at(words, at + kHeaderWords);
            return count > 0 ? kHeaderWords + static_cast<std::size_t>(count) : 0;
        }
        default: return 0;
    }
}

} // namespace

Clock defaultClock() noexcept { return &velk::time::nanoTime; }

// --- InputAdapter --------------------------------------------------------------------------------------

bool InputAdapter::keyDown(int) { return true; }
bool InputAdapter::keyUp(int) { return false; }
bool InputAdapter::keyTyped(std::uint8_t) { return false; }
bool InputAdapter::touchDown(int, int, int, int) { return false; }
bool InputAdapter::touchUp(int, int, int, int) { return false; }
bool InputAdapter::touchDragged(int, int, int) { return false; }
bool InputAdapter::mouseMoved(int, int) { return false; }
bool InputAdapter::scrolled(int) { return false; }

// --- InputEventQueue -----------------------------------------------------------------------------------

InputEventQueue::InputEventQueue(Clock clock) : clock_(clock != nullptr ? clock : defaultClock()) {}

void InputEventQueue::processor(std::shared_ptr<IInputProcessor> processor) {
    processor_ = std::move(processor);
}

void InputEventQueue::drain() {
    check(!draining_, "InputEventQueue.drain called while it drains");
    moveScanStart_ = 0;
    dragScanStart_ = 0;
    if (!processor_) {
        queue_.clear();
        return;
    }
    // The batch moves aside; both arrays keep their capacity, so a steady stream of events allocates
    // nothing. Whatever a failed earlier drain left in the batch is dropped.
    processingQueue_.swap(queue_);
    queue_.clear();

    struct Draining {
        InputEventQueue& queue;
        ~Draining() {
            queue.draining_ = false;
            queue.processingQueue_.clear();
        }
    } draining{*this};
    draining_ = true;

    // Held here, so a processor that replaces itself during the replay stays alive until it returns.
    const std::shared_ptr<IInputProcessor> processor = processor_;
    IInputProcessor& p = *processor;
    const std::vector<std::int32_t>& q = processingQueue_;
    const std::size_t n = q.size();
    std::size_t i = 0;
    while (i < n) {
        const std::int32_t type = q[i];
        // Every record, a damaged one too, stamps the time before its type is acted on.
        checkIndex(i + kHeaderWords - 1, n);
        currentEventTime_ =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(q[i + 1])) << 32 |
                                      static_cast<std::uint32_t>(q[i + 2]));
        const std::size_t length = recordLength(q, i);
        if (length == 0) throw Exception("wut");
        // A skip record's leftover words are never read; every other record must lie inside the array.
        checkIndex(i + (type == skip ? kHeaderWords : length - 1), n);
        const std::int32_t* w = q.data() + i + kHeaderWords;
        i += length;
        switch (type) {
            case keyDownType: p.keyDown(w[0]); break;
            case keyUpType: p.keyUp(w[0]); break;
            case keyTypedType: p.keyTyped(static_cast<std::uint8_t>(w[0])); break;
            case touchDownType: p.touchDown(w[0], w[1], w[2], w[3]); break;
            case touchUpType: p.touchUp(w[0], w[1], w[2], w[3]); break;
            case touchDraggedType: p.touchDragged(w[0], w[1], w[2]); break;
            case mouseMovedType: p.mouseMoved(w[0], w[1]); break;
            case scrolledType: p.scrolled(w[0]); break;
            default: break;  // a skip record
        }
    }
}

int InputEventQueue::next(int type, int offset) {
    const std::size_t n = queue_.size();
    if (offset < 0) raiseRange(std::to_string(offset), n);
    std::size_t at = static_cast<std::size_t>(offset);
    while (at < n) {
        if (queue_[at] == type) return static_cast<int>(at);
        const std::size_t length = recordLength(queue_, at);
        if (length == 0) throw Exception("Unknow input type: " + std::to_string(queue_[at]));
        at += length;
    }
    return -1;
}

void InputEventQueue::queueTime() {
    const std::int64_t time = clock_();
    queue_.push_back(static_cast<std::int32_t>(time >> 32));
    queue_.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(time)));
}

void InputEventQueue::append(std::int32_t type, std::initializer_list<std::int32_t> payload) {
    queue_.push_back(type);
    queueTime();
    queue_.insert(queue_.end(), payload);
}

bool InputEventQueue::keyDown(int keycode) {
    append(keyDownType, {keycode});
    return false;
}

bool InputEventQueue::keyUp(int keycode) {
    append(keyUpType, {keycode});
    return false;
}

bool InputEventQueue::keyTyped(std::uint8_t character) {
    append(keyTypedType, {static_cast<std::int32_t>(character)});
    return false;
}

bool InputEventQueue::touchDown(int screenX, int screenY, int pointer, int button) {
    append(touchDownType, {screenX, screenY, pointer, button});
    return false;
}

bool InputEventQueue::touchUp(int screenX, int screenY, int pointer, int button) {
    append(touchUpType, {screenX, screenY, pointer, button});
    return false;
}

// Merging turns every waiting record of the kind into a skip record. Records are only ever appended, so
// the walk starts at the first record that can still be of the kind instead of at the front: the same
// outcome as walking all waiting records, at a cost that does not grow with the frame's event count.

bool InputEventQueue::touchDragged(int screenX, int screenY, int pointer) {
    const int appendedAt = static_cast<int>(queue_.size());
    int firstSurvivor = appendedAt;
    for (int i = next(touchDraggedType, dragScanStart_); i != -1; i = next(touchDraggedType, i + 6)) {
        if (velk::at(queue_, i + 5) == pointer) {
            queue_[static_cast<std::size_t>(i)] = skip;
            queue_[static_cast<std::size_t>(i) + 3] = 3;
        } else if (firstSurvivor == appendedAt) {
            firstSurvivor = i;  // a drag of another pointer stays
        }
    }
    append(touchDraggedType, {screenX, screenY, pointer});
    dragScanStart_ = firstSurvivor;
    return false;
}

bool InputEventQueue::mouseMoved(int screenX, int screenY) {
    const int appendedAt = static_cast<int>(queue_.size());
    for (int i = next(mouseMovedType, moveScanStart_); i != -1; i = next(mouseMovedType, i + 5)) {
        velk::at(queue_, i + 4);  // the whole record is there
        queue_[static_cast<std::size_t>(i)] = skip;
        queue_[static_cast<std::size_t>(i) + 3] = 2;
    }
    append(mouseMovedType, {screenX, screenY});
    moveScanStart_ = appendedAt;
    return false;
}

void InputEventQueue::assignRecords(std::vector<std::int32_t> records) {
    queue_ = std::move(records);
    moveScanStart_ = 0;
    dragScanStart_ = 0;
}

bool InputEventQueue::scrolled(int amount) {
    append(scrolledType, {amount});
    return false;
}

// --- key and button codes ------------------------------------------------------------------------------

int toKeyCode(int key) noexcept {
    if (key < 0 || key > kLastKey) return Keys::unknown;
    return kKeyTable[static_cast<std::size_t>(key)];
}

std::uint8_t characterForKeyCode(int keyCode) noexcept {
    switch (keyCode) {
        case Keys::tab: return '\t';
        case Keys::enter: return '\n';
        case Keys::backspace: return '\b';
        case Keys::forwardDelete: return 127;
        default: return 0;
    }
}

int toButton(int button) noexcept { return button >= 0 && button <= 4 ? button : -1; }

// --- Input ---------------------------------------------------------------------------------------------

const std::shared_ptr<InputEventQueue>& Input::sharedEventQueue() {
    static const std::shared_ptr<InputEventQueue> queue = std::make_shared<InputEventQueue>();
    return queue;
}

std::array<bool, 256>& Input::sharedJustPressedKeys() {
    static std::array<bool, 256> keys{};
    return keys;
}

void Input::clock(Clock clock) noexcept { clock_ = clock != nullptr ? clock : defaultClock(); }

bool Input::isKeyJustPressed(int keyCode) const { return velk::at(*justPressedKeys_, keyCode); }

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
}

void Input::onKey(int key, int, int action, int) {
    switch (action) {
        case GLFW_PRESS: {
            const int code = toKeyCode(key);
            eventQueue_->keyDown(code);
            ++pressedKeys_;
            keyJustPressed_ = true;
            (*justPressedKeys_)[static_cast<std::size_t>(code)] = true;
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
        case GLFW_RELEASE:
            --pressedKeys_;
            eventQueue_->keyUp(toKeyCode(key));
            break;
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
    if (!(whole >= 1.0f)) return;  // also ends here for a NaN remainder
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
    deltaX_ = saturate(std::int64_t{xi} - lastX_);
    deltaY_ = saturate(std::int64_t{yi} - lastY_);
    lastX_ = mouseX_ = xi;
    lastY_ = mouseY_ = yi;
    if (const auto& graphics = core::Core::graphics();
        graphics && graphics->hdpiMode() == graphics::HdpiMode::pixels) {
        const float sx =
            static_cast<float>(graphics->backBufferWidth()) / static_cast<float>(graphics->logicalWidth());
        const float sy =
            static_cast<float>(graphics->backBufferHeight()) / static_cast<float>(graphics->logicalHeight());
        deltaX_ = truncateSaturated(static_cast<float>(deltaX_) * sx);
        deltaY_ = truncateSaturated(static_cast<float>(deltaY_) * sy);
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
        justTouched_ = true;
        eventQueue_->touchDown(mouseX_, mouseY_, 0, b);
    } else {
        pressedButtons_ = pressedButtons_ > 0 ? pressedButtons_ - 1 : 0;
        eventQueue_->touchUp(mouseX_, mouseY_, 0, b);
    }
}

void Input::inputProcessor(std::shared_ptr<IInputProcessor> processor) {
    inputProcessor_ = std::move(processor);
}

} // namespace velk::input
