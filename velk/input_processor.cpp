/*
 * Gives InputAdapter its fixed answers, each ignoring its arguments.
 */
#include "velk/input_processor.h"

namespace velk::input {

// Only key presses report handled; every other event stays unhandled unless a subclass overrides
// it.
bool InputAdapter::keyDown(int) { return true; }
bool InputAdapter::keyUp(int) { return false; }
bool InputAdapter::keyTyped(std::uint8_t) { return false; }
bool InputAdapter::touchDown(int, int, int, int) { return false; }
bool InputAdapter::touchUp(int, int, int, int) { return false; }
bool InputAdapter::touchDragged(int, int, int) { return false; }
bool InputAdapter::mouseMoved(int, int) { return false; }
bool InputAdapter::scrolled(int) { return false; }

} // namespace velk::input
