// The room a model load reads with (a JSON parser and room for the file's text) and what is kept of
// it between loads, so that a load pays for its text, not for fresh memory.
//
// Rules:
// - Each thread keeps room of at most `keptBytesPerThread` bytes: enough for the small files most
//   models are, on every thread that loads them.
// - Larger room, made for a larger file, is kept once for the whole process and lent to one load at a
//   time, whichever thread runs it: loads one after the other (a level after another, from any thread)
//   reuse it; loads at once beyond the first make room of their own, given back at their end. Of two
//   large rooms the larger stays.
// - `releaseKeptRoom` frees what every thread keeps and the large room; room lent to a load running
//   meanwhile is freed when that load ends.
// - A load that cannot get its room (its memory ran out) leaves everything as it was.
//
// Internal to the library (see model_file_errors.h): not installed, not on a program's include path.
//
// Use:
//
//     LentRoom room; // the calling thread's room, the large room or fresh room
//     const std::string_view text = platform::readFileInto(path, room->text);
//     const JsonValue root = room->parser.parse(text, true);
#pragma once

#include "velk/gfx/model_loader.h"
#include "velk/platform/file.h"
#include "velk/platform/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velk::gfx::modelloader {

/// What a load reads with.
struct Room {
    platform::JsonParser parser;
    platform::TextBuffer text;

    /// Bytes of memory it holds.
    std::size_t bytes() const noexcept { return parser.roomBytes() + text.roomBytes(); }
};

/// Room lent to one load for its lifetime, given back (kept or freed by the rules above) at its end.
class LentRoom {
public:
    /// The calling thread's kept room, else the large room when no other load holds it, else fresh room.
    /// Raises `std::bad_alloc` when fresh room cannot be made.
    LentRoom();
    ~LentRoom();
    LentRoom(const LentRoom&) = delete;
    LentRoom& operator=(const LentRoom&) = delete;

    Room* operator->() noexcept { return &*room_; }

private:
    std::optional<Room> room_;
    std::uint64_t release_ = 0; ///< the count of releases when it was lent
};

/// Frees every thread's kept room and the large room.
void releaseKeptRoom() noexcept;

/// Bytes of room kept between loads, over every thread and the large room.
std::size_t keptRoomBytes() noexcept;

} // namespace velk::gfx::modelloader
