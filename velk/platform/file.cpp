#include "velk/platform/file.h"

#include "velk/error.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velk::platform {
namespace {

[[noreturn]] void failFile(const std::string& path, const char* reason) {
    throw Exception("Cannot read file: " + path + " (" + reason + ")");
}

/// An open file descriptor, closed on scope exit.
class File {
public:
    explicit File(const std::string& path) : path_(path) {
        do fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) failFile(path_, std::strerror(errno));
    }
    ~File() { ::close(fd_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::size_t size() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) failFile(path_, std::strerror(errno));
        if (!S_ISREG(info.st_mode)) failFile(path_, "not a regular file");
        return static_cast<std::size_t>(info.st_size);
    }

    /// Reads exactly `size` bytes into `out`; fails when the file ends early or a read fails.
    void readAll(char* out, std::size_t size) const {
        fail(readAt(out, size, 0));
    }

    /// What `readAt` answers when the file ends before the bytes asked for.
    static constexpr int kShrank = -1;

    /// Reads bytes `offset` to `offset + size` into `out`, leaving the file position alone, so several
    /// threads can read parts of the file at once. Answers 0, the `errno` of a failed read, or `kShrank`;
    /// the message is made by `fail` on the thread that raises it.
    int readAt(char* out, std::size_t size, std::size_t offset) const noexcept {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got =
                ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (got == 0) return kShrank;
            done += static_cast<std::size_t>(got);
        }
        return 0;
    }

    /// Raises the failure `readAt` answered, if any.
    void fail(int failure) const {
        if (failure == kShrank) failFile(path_, "file shrank while being read");
        if (failure != 0) failFile(path_, std::strerror(failure));
    }

private:
    std::string path_;
    int fd_ = -1;
};

/// The machine's memory in bytes, or the most a size can be when the system does not say; asked once.
std::size_t physicalMemory() noexcept {
    static const std::size_t memory = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::size_t>::max();
        return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
    }();
    return memory;
}

/// Refuses a file of `size` bytes before any room is made for it: one above `maxBytes`, or one the
/// machine's memory cannot hold whole.
void requireRoomFor(const std::string& path, std::size_t size, std::size_t maxBytes) {
    if (size > maxBytes)
        failFile(path, (std::to_string(size) + " bytes: larger than the " + std::to_string(maxBytes) +
                        " bytes the reader takes")
                           .c_str());
    if (const std::size_t memory = physicalMemory(); size > memory)
        failFile(path, (std::to_string(size) + " bytes: larger than the machine's memory, " +
                        std::to_string(memory) + " bytes")
                           .c_str());
}

[[noreturn]] void failMemory(const std::string& path, std::size_t size) {
    failFile(path, (std::to_string(size) + " bytes: not enough memory").c_str());
}

/// Sizes `room` (a string or a byte vector) for a whole file of `size` bytes and `padding` more, after
/// the checks of `requireRoomFor`; room that cannot be had is the file's failure.
template <class Room>
void makeRoom(const std::string& path, Room& room, std::size_t size, std::size_t padding) {
    requireRoomFor(path, size, std::numeric_limits<std::size_t>::max());
    try {
        room.resize(size + padding);
    } catch (const std::bad_alloc&) {
        failMemory(path, size);
    } catch (const std::length_error&) {
        failMemory(path, size);
    }
}

bool startsWith(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

/// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and code points above
/// U+10FFFF included), or the text size when it is valid.
std::size_t firstInvalidUtf8(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        if (size - i < length) return i;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return i;
        for (std::size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80) return i;
        i += length;
    }
    return size;
}

} // namespace

std::string_view checkByteOrderMark(std::string_view text) {
    // The UTF-32 marks first: FF FE 00 00 begins with the UTF-16 little-endian mark.
    using namespace std::string_view_literals;
    if (startsWith(text, "\xFF\xFE\x00\x00"sv) || startsWith(text, "\x00\x00\xFE\xFF"sv))
        throw Exception("UTF-8 requested. BOM is for UTF-32");
    if (startsWith(text, "\xFF\xFE"sv) || startsWith(text, "\xFE\xFF"sv))
        throw Exception("UTF-8 requested. BOM is for UTF-16");
    if (startsWith(text, "\xEF\xBB\xBF"sv)) text.remove_prefix(3);
    return text;
}

std::string_view checkUtf8(std::string_view text, std::string_view source) {
    const std::size_t mark = text.size() - checkByteOrderMark(text).size();
    text.remove_prefix(mark);
    if (!simdjson::validate_utf8(text.data(), text.size())) [[unlikely]]
        throw Exception("Invalid UTF-8 in " + std::string(source) + " at byte " +
                        std::to_string(mark + firstInvalidUtf8(text)));
    return text;
}

std::string readUtf8File(const std::string& path) {
    File file(path);
    const std::size_t size = file.size();
    std::string text;
    makeRoom(path, text, size, textPadding); // zero filled: the padding stays zero
    file.readAll(text.data(), size);
    text.resize(size); // keeps the capacity, and the zero padding after the content
    const std::string_view checked = checkUtf8(text, path);
    if (checked.size() != text.size()) {
        // Drop the UTF-8 mark and clear the bytes it vacates at the end of the content.
        const std::size_t dropped = text.size() - checked.size();
        text.erase(0, dropped);
        std::memset(text.data() + text.size(), 0, dropped + 1);
    }
    return text;
}

namespace {

/// The least a piece of a file read in parallel holds: reading it from the page cache takes some
/// 100 µs, well above what handing it to another thread costs.
constexpr std::size_t kBytesPerPiece = std::size_t{1} << 20;

/// Reads `size` bytes of `file` into `out` in up to `threads` pieces read at once. A failure is the
/// one a single read from the start would meet first: that of the earliest failing piece.
void readInPieces(const File& file, char* out, std::size_t size, std::size_t threads) {
    const std::size_t pieces = std::min(threads, size / kBytesPerPiece);
    if (pieces < 2) {
        file.readAll(out, size);
        return;
    }
    std::vector<int> failures(pieces, 0);
    const auto readPiece = [&](std::size_t piece) {
        const std::size_t begin = size / pieces * piece;
        const std::size_t end = piece + 1 == pieces ? size : size / pieces * (piece + 1);
        failures[piece] = file.readAt(out + begin, end - begin, begin);
    };
    // One task per piece, so no more than `pieces` threads read at once; isolated, so a thread waiting
    // for the pieces takes no unrelated work meanwhile.
    oneapi::tbb::this_task_arena::isolate([&] {
        oneapi::tbb::parallel_for(
            oneapi::tbb::blocked_range<std::size_t>(0, pieces, 1),
            [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                for (std::size_t piece = range.begin(); piece != range.end(); ++piece) readPiece(piece);
            },
            oneapi::tbb::simple_partitioner());
    });
    for (const int failure : failures) file.fail(failure);
}

} // namespace

std::string_view readFileInto(const std::string& path, TextBuffer& buffer, std::size_t threads,
                              std::size_t maxBytes) {
    File file(path);
    const std::size_t size = file.size();
    requireRoomFor(path, size, maxBytes);
    if (buffer.capacity_ < size || !buffer.bytes_) {
        // Left uninitialised: the read fills the content and the padding is cleared below. The old
        // room goes first, so the two are never held at once.
        buffer.bytes_.reset();
        buffer.capacity_ = 0;
        buffer.bytes_.reset(new (std::nothrow) char[size + textPadding]);
        if (!buffer.bytes_) failMemory(path, size);
        buffer.capacity_ = size;
    }
    char* const bytes = buffer.bytes_.get();
    readInPieces(file, bytes, size, threads);
    std::memset(bytes + size, 0, textPadding);
    return {bytes, size};
}

std::vector<uint8_t> readBinaryFile(const std::string& path) {
    File file(path);
    const std::size_t size = file.size();
    std::vector<uint8_t> bytes;
    makeRoom(path, bytes, size, 0);
    file.readAll(reinterpret_cast<char*>(bytes.data()), size);
    return bytes;
}

std::string dirName(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end; // trailing separators belong to the last name
    if (end == 0) return path.empty() ? "." : "/";
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos) return ".";
    std::size_t dirEnd = slash;
    while (dirEnd > 0 && path[dirEnd - 1] == '/') --dirEnd;
    if (dirEnd == 0) return "/";
    return std::string(path.substr(0, dirEnd));
}

} // namespace velk::platform
