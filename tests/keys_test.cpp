/*
 * Tests the input mapping functions in velk::input against fixed tables. toKeyCode turns
 * window-library key values into engine key codes, characterForKeyCode turns engine codes into the
 * control character they type, and toButton filters mouse button numbers. Each test walks an array
 * of (input, expected) pairs and tags each failure with its input, so one bad entry does not hide
 * the rest.
 */
#include "velk/keys.h"

#include "velk/platform/glfw.h"

#include <gtest/gtest.h>

#include <climits>
#include <utility>

namespace {

using velk::input::Keys;

TEST(KeyCodes, WindowLibraryKeysMapAtTheEdgesOfEveryRange) {
    // Inputs sit on both sides of each range boundary. Anything outside every range must give 0
    // rather than a neighbouring code: INT_MIN, -1, 31, gaps such as 58, 64, 161 and 280, then 349
    // and INT_MAX. Several inputs deliberately share a code, for example 46 and 330 both give 56,
    // and 343 and 347 both give 63.
    const std::pair<int, int> cases[] = {
        {INT_MIN, 0}, {-1, 0},    {0, 0},       {31, 0},    {32, 62},  {39, 75},   {44, 55},   {45, 69},
        {46, 56},     {47, 76},   {48, 7},      {52, 11},   {57, 16},  {58, 0},    {59, 74},   {61, 70},
        {64, 0},      {65, 29},   {90, 54},     {91, 71},   {92, 73},  {93, 72},   {96, 68},   {161, 0},
        {162, 0},     {255, 0},   {256, 131},   {257, 66},  {258, 61}, {259, 67},  {260, 133}, {261, 112},
        {262, 22},    {263, 21},  {264, 20},    {265, 19},  {266, 92}, {267, 93},  {268, 3},   {269, 132},
        {280, 0},     {284, 0},   {290, 244},   {301, 255}, {302, 0},  {314, 0},   {320, 144}, {329, 153},
        {330, 56},    {331, 76},  {332, 17},    {333, 69},  {334, 81}, {335, 66},  {336, 70},  {337, 0},
        {340, 59},    {341, 129}, {342, 57},    {343, 63},  {344, 60}, {345, 130}, {346, 58},  {347, 63},
        {348, 82},    {349, 0},   {INT_MAX, 0},
    };
    // The structured binding copies each pair, and the streamed key names the failing entry.
    for (auto [key, code] : cases) EXPECT_EQ(velk::input::toKeyCode(key), code) << "key " << key;
}

TEST(KeyCodes, EveryLetterKeyHasItsNamedCode) {
    // These pairs use the named constants on both sides, so they stay valid if the numeric values
    // in the edge table change.
    const std::pair<int, int> cases[] = {
        {GLFW_KEY_A, Keys::a}, {GLFW_KEY_B, Keys::b}, {GLFW_KEY_C, Keys::c}, {GLFW_KEY_D, Keys::d},
        {GLFW_KEY_E, Keys::e}, {GLFW_KEY_F, Keys::f}, {GLFW_KEY_G, Keys::g}, {GLFW_KEY_H, Keys::h},
        {GLFW_KEY_I, Keys::i}, {GLFW_KEY_J, Keys::j}, {GLFW_KEY_K, Keys::k}, {GLFW_KEY_L, Keys::l},
        {GLFW_KEY_M, Keys::m}, {GLFW_KEY_N, Keys::n}, {GLFW_KEY_O, Keys::o}, {GLFW_KEY_P, Keys::p},
        {GLFW_KEY_Q, Keys::q}, {GLFW_KEY_R, Keys::r}, {GLFW_KEY_S, Keys::s}, {GLFW_KEY_T, Keys::t},
        {GLFW_KEY_U, Keys::u}, {GLFW_KEY_V, Keys::v}, {GLFW_KEY_W, Keys::w}, {GLFW_KEY_X, Keys::x},
        {GLFW_KEY_Y, Keys::y}, {GLFW_KEY_Z, Keys::z},
    };
    // char(key) prints the letter in the failure message, since the letter constants are character
    // values (65 to 90 in the edge table).
    for (auto [key, code] : cases) EXPECT_EQ(velk::input::toKeyCode(key), code) << "key " << char(key);
}

TEST(KeyCodes, EveryDigitAndFunctionKeyHasItsNamedCode) {
    // Covers both the top-row digits and the keypad digits, which have separate named codes, plus
    // F1 to F12.
    const std::pair<int, int> cases[] = {
        {GLFW_KEY_0, Keys::num0},       {GLFW_KEY_1, Keys::num1},       {GLFW_KEY_2, Keys::num2},
        {GLFW_KEY_3, Keys::num3},       {GLFW_KEY_4, Keys::num4},       {GLFW_KEY_5, Keys::num5},
        {GLFW_KEY_6, Keys::num6},       {GLFW_KEY_7, Keys::num7},       {GLFW_KEY_8, Keys::num8},
        {GLFW_KEY_9, Keys::num9},       {GLFW_KEY_KP_0, Keys::numpad0}, {GLFW_KEY_KP_1, Keys::numpad1},
        {GLFW_KEY_KP_2, Keys::numpad2}, {GLFW_KEY_KP_3, Keys::numpad3}, {GLFW_KEY_KP_4, Keys::numpad4},
        {GLFW_KEY_KP_5, Keys::numpad5}, {GLFW_KEY_KP_6, Keys::numpad6}, {GLFW_KEY_KP_7, Keys::numpad7},
        {GLFW_KEY_KP_8, Keys::numpad8}, {GLFW_KEY_KP_9, Keys::numpad9}, {GLFW_KEY_F1, Keys::f1},
        {GLFW_KEY_F2, Keys::f2},        {GLFW_KEY_F3, Keys::f3},        {GLFW_KEY_F4, Keys::f4},
        {GLFW_KEY_F5, Keys::f5},        {GLFW_KEY_F6, Keys::f6},        {GLFW_KEY_F7, Keys::f7},
        {GLFW_KEY_F8, Keys::f8},        {GLFW_KEY_F9, Keys::f9},        {GLFW_KEY_F10, Keys::f10},
        {GLFW_KEY_F11, Keys::f11},      {GLFW_KEY_F12, Keys::f12},
    };
    for (auto [key, code] : cases) EXPECT_EQ(velk::input::toKeyCode(key), code) << "key " << key;
}

TEST(KeyCodes, ControlCharactersOfKeyCodes) {
    // Only four editing keys produce a character: tab 9, enter 10, backspace 8 and forward delete
    // 127. Printable keys such as a and space give 0, as do codes outside the table such as -1 and
    // 256.
    const std::pair<int, int> cases[] = {{Keys::tab, 9},
                                         {Keys::enter, 10},
                                         {Keys::backspace, 8},
                                         {Keys::forwardDelete, 127},
                                         {Keys::a, 0},
                                         {Keys::space, 0},
                                         {0, 0},
                                         {-1, 0},
                                         {256, 0}};
    for (auto [code, character] : cases)
        EXPECT_EQ(velk::input::characterForKeyCode(code), character) << "code " << code;
}

TEST(KeyCodes, MouseButtons) {
    // Buttons 0 to 4 pass through unchanged, while -1, 5, 7 and INT_MAX all give -1.
    const std::pair<int, int> cases[] = {{-1, -1}, {0, 0},  {1, 1},  {2, 2},       {3, 3},
                                         {4, 4},   {5, -1}, {7, -1}, {INT_MAX, -1}};
    for (auto [button, code] : cases) EXPECT_EQ(velk::input::toButton(button), code) << "button " << button;
}

} // namespace
