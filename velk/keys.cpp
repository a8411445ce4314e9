/*
 * Translates window-library key and mouse-button numbers into engine codes, and gives the control
 * character that some engine keys type. A byte table built at compile time holds the key mapping,
 * so toKeyCode is a bounds check plus one lookup; buttons and characters need no table.
 */
#include "velk/keys.h"

#include "velk/platform/glfw.h"

#include <array>

namespace velk::input {

namespace {

// --- key table -----------------------------------------------------------------------------------------

constexpr int kLastKey = GLFW_KEY_MENU; // 348, the highest key number of the window library

// The table starts zero-filled, so every number not assigned below maps to Keys::unknown.
constexpr std::array<std::uint8_t, kLastKey + 1> makeKeyTable() {
    std::array<std::uint8_t, kLastKey + 1> t{};
    t[GLFW_KEY_SPACE] = Keys::space;
    t[GLFW_KEY_APOSTROPHE] = Keys::apostrophe;
    t[GLFW_KEY_COMMA] = Keys::comma;
    t[GLFW_KEY_MINUS] = Keys::minus;
    t[GLFW_KEY_PERIOD] = Keys::period;
    t[GLFW_KEY_SLASH] = Keys::slash;
    // Relies on both digit ranges being contiguous; for example the window library's 5 becomes
    // num0 + 5 = 12, which is Keys::num5.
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
    // F1 to F12 land on 244 to 255, so f12 is the highest value a byte entry can hold.
    for (int k = GLFW_KEY_F1; k <= GLFW_KEY_F12; ++k)
        t[k] = static_cast<std::uint8_t>(Keys::f1 + (k - GLFW_KEY_F1));
    for (int k = GLFW_KEY_KP_0; k <= GLFW_KEY_KP_9; ++k)
        t[k] = static_cast<std::uint8_t>(Keys::numpad0 + (k - GLFW_KEY_KP_0));
    // Keypad operators share the codes of main-block keys, so a receiver cannot tell them apart.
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
    // Both super keys map to the one code sym.
    t[GLFW_KEY_LEFT_SUPER] = Keys::sym;
    t[GLFW_KEY_RIGHT_SHIFT] = Keys::shiftRight;
    t[GLFW_KEY_RIGHT_CONTROL] = Keys::controlRight;
    t[GLFW_KEY_RIGHT_ALT] = Keys::altRight;
    t[GLFW_KEY_RIGHT_SUPER] = Keys::sym;
    t[GLFW_KEY_MENU] = Keys::menu;
    return t;
}

constexpr auto kKeyTable = makeKeyTable();

} // namespace

// --- key and button codes ------------------------------------------------------------------------------

int toKeyCode(int key) noexcept {
    // Negative numbers, such as the window library's unknown key, and numbers past the table also
    // give Keys::unknown.
    if (key < 0 || key > kLastKey) return Keys::unknown;
    return kKeyTable[static_cast<std::size_t>(key)];
}

std::uint8_t characterForKeyCode(int keyCode) noexcept {
    switch (keyCode) {
        case Keys::tab: return '\t';
        case Keys::enter: return '\n';
        case Keys::backspace: return '\b';
        // 127 is the ASCII delete character.
        case Keys::forwardDelete: return 127;
        default: return 0;
    }
}

// Engine button codes 0 to 4 equal the window library's first five buttons, so those pass through
// unchanged.
int toButton(int button) noexcept { return button >= 0 && button <= 4 ? button : -1; }

} // namespace velk::input
