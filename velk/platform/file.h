// Files (module velk.platform): whole-file reading with the engine's checks, and path helpers.
//
// Rules:
// - `readUtf8File` answers a file's text: a UTF-8 byte-order mark is skipped, UTF-16 and UTF-32 marks
//   and invalid UTF-8 are refused naming the file and the byte, and `textPadding` zero bytes stay
//   readable after the text for parsers that read ahead.
// - A file that cannot be read raises `velk::Exception` "Cannot read file: <path> (<reason>)". So does
//   a file larger than the machine's memory, or than the reader takes, before any room is made for it
//   ("(107374182400 bytes: larger than the 4294967295 bytes the reader takes)"), and one for which
//   no room can be had ("(<size> bytes: not enough memory)").
// - `dirName` answers the folder part of a path, "." for a bare file name.
//
// Use:
//
//     const std::string source = readUtf8File("data/default.vert");
//     const std::vector<uint8_t> picture = readBinaryFile(dirName("data/knight.g3dj") + "/knight.png");
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

/// Bytes kept readable (and zero) after the content of a text read by `readUtf8File`, so parsers that
/// read ahead in blocks can work on it in place.
inline constexpr std::size_t textPadding = 64;

/// The whole file at `path` as UTF-8 text. A UTF-8 byte-order mark is dropped. Fails with
/// `velk::Exception` when the file cannot be opened or read ("Cannot read file: " + path + reason),
/// when it begins with a UTF-16 or UTF-32 byte-order mark ("UTF-8 requested. BOM is for UTF-16",
/// "UTF-8 requested. BOM is for UTF-32") or when it is not valid UTF-8 ("Invalid UTF-8 in file " +
/// path + " at byte " + offset). The returned string has at least `textPadding` zero bytes of
/// capacity after its content.
std::string readUtf8File(const std::string& path);

/// The same checks on text already in memory; `source` names it in the invalid UTF-8 message.
/// Answers the text without a UTF-8 byte-order mark.
std::string_view checkUtf8(std::string_view text, std::string_view source);

/// Room for files read one after the other (a model file per load), kept so that a read pays for the
/// bytes, not for fresh memory. Grows to the largest file read; movable, not copyable.
class TextBuffer {
public:
    /// Bytes of file it has room for without growing.
    std::size_t capacity() const noexcept { return capacity_; }
    /// Bytes of memory it holds: its capacity and the padding, 0 before its first file.
    std::size_t roomBytes() const noexcept { return bytes_ ? capacity_ + textPadding : 0; }

private:
    friend std::string_view readFileInto(const std::string& path, TextBuffer& buffer, std::size_t threads,
                                         std::size_t maxBytes);

    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
};

/// The whole file at `path` read into `buffer`, followed by `textPadding` zero bytes; valid until the
/// buffer is read into again. Fails like `readUtf8File` when the file cannot be opened or read; the
/// content is not checked. For a reader that validates UTF-8 on its own (the JSON parser does): it
/// calls `checkByteOrderMark` first and `checkUtf8` when it refuses the text, so every failure reads as
/// `readUtf8File`'s would.
///
/// With `threads` above 1, a file of a few megabytes or more is read in pieces by up to that many
/// threads at once (oneTBB's workers of the calling thread's arena; the calling thread reads one),
/// which takes the copy out of the page cache to several cores. The bytes and the failures are those
/// of one read from the start: when pieces fail, the earliest one's failure is raised.
///
/// A file of more than `maxBytes` bytes is refused before any room is made for it ("Cannot read file:
/// <path> (<size> bytes: larger than the <maxBytes> bytes the reader takes)"); the buffer is left as
/// it was.
std::string_view readFileInto(const std::string& path, TextBuffer& buffer, std::size_t threads = 1,
                              std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

/// The byte-order-mark checks of `checkUtf8` without the check of the UTF-8 itself: fails on a UTF-16
/// or UTF-32 mark, answers the text without a UTF-8 mark.
std::string_view checkByteOrderMark(std::string_view text);

/// The whole file at `path` as bytes; fails like `readUtf8File` when it cannot be opened or read.
std::vector<uint8_t> readBinaryFile(const std::string& path);

/// The directory part of `path`: everything before its last '/', without trailing separators; "."
/// when there is none ("data/knight.g3dj" gives "data", "knight.g3dj" gives ".", "/a" gives "/").
std::string dirName(std::string_view path);

} // namespace velk::platform
