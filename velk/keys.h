// Key and mouse-button codes of the engine (0 to 255 for keys, 0 to 4 for buttons) and their mapping
// from the window library's numbers. Input events and `Input`'s polled state speak in these codes.
//
//     const bool quit = keycode == Keys::escape;
//     const int code = toKeyCode(GLFW_KEY_A); // Keys::a
#pragma once

#include <cstdint>

namespace velk::input {

/// Holder of the engine key codes (0 to 255; 0 means no engine key).
struct Keys {
    static constexpr int unknown = 0;
    static constexpr int home = 3;
    // Digit keys of the main block, 0 to 9: 7 to 16.
    static constexpr int num0 = 7;
    static constexpr int num1 = 8;
    static constexpr int num2 = 9;
    static constexpr int num3 = 10;
    static constexpr int num4 = 11;
    static constexpr int num5 = 12;
    static constexpr int num6 = 13;
    static constexpr int num7 = 14;
    static constexpr int num8 = 15;
    static constexpr int num9 = 16;
    static constexpr int star = 17;
    static constexpr int up = 19;
    static constexpr int down = 20;
    static constexpr int left = 21;
    static constexpr int right = 22;
    // Letter keys, a to z: 29 to 54.
    static constexpr int a = 29;
    static constexpr int b = 30;
    static constexpr int c = 31;
    static constexpr int d = 32;
    static constexpr int e = 33;
    static constexpr int f = 34;
    static constexpr int g = 35;
    static constexpr int h = 36;
    static constexpr int i = 37;
    static constexpr int j = 38;
    static constexpr int k = 39;
    static constexpr int l = 40;
    static constexpr int m = 41;
    static constexpr int n = 42;
    static constexpr int o = 43;
    static constexpr int p = 44;
    static constexpr int q = 45;
    static constexpr int r = 46;
    static constexpr int s = 47;
    static constexpr int t = 48;
    static constexpr int u = 49;
    static constexpr int v = 50;
    static constexpr int w = 51;
    static constexpr int x = 52;
    static constexpr int y = 53;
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
    // Digit keys of the keypad, 0 to 9: 144 to 153.
    static constexpr int numpad0 = 144;
    static constexpr int numpad1 = 145;
    static constexpr int numpad2 = 146;
    static constexpr int numpad3 = 147;
    static constexpr int numpad4 = 148;
    static constexpr int numpad5 = 149;
    static constexpr int numpad6 = 150;
    static constexpr int numpad7 = 151;
    static constexpr int numpad8 = 152;
    static constexpr int numpad9 = 153;
    // Function keys, F1 to F12: 244 to 255.
    static constexpr int f1 = 244;
    static constexpr int f2 = 245;
    static constexpr int f3 = 246;
    static constexpr int f4 = 247;
    static constexpr int f5 = 248;
    static constexpr int f6 = 249;
    static constexpr int f7 = 250;
    static constexpr int f8 = 251;
    static constexpr int f9 = 252;
    static constexpr int f10 = 253;
    static constexpr int f11 = 254;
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

} // namespace velk::input
