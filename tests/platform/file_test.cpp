/*
 * Exercises the file readers on real files written to a per-process temporary directory. It covers
 * reading whole UTF-8 text, reading into a kept buffer with a thread count and a size limit,
 * reading raw bytes, and taking the directory part of a path. Text can also be read in two steps,
 * a byte-order-mark check and then a UTF-8 check. The tests require that path to give the same
 * text or error as readUtf8File. Every text result must be followed by textPadding zero bytes, and
 * every refusal names the path and the cause.
 */
#include "velk/platform/file.h"

#include "support/message_of.h"
#include "velk/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

class FileTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the directory name keeps test processes that run at the same time
        // apart; TearDown removes the directory and all it holds.
        dir_ = fs::path(testing::TempDir()) / ("velk_file_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        // Binary mode writes the bytes unchanged, including zero bytes and mark bytes.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path dir_;
};

std::string readMessage(const std::string& path) {
    // Gives the message of the velk::Exception that readUtf8File raises for the path.
    return velk::test::messageOf<velk::Exception>([&] { velk::platform::readUtf8File(path); });
}

TEST_F(FileTest, ByteOrderMarksAndUtf8Checks) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected; // the text read, or the message
        bool fails;
    };
    // expected holds the text on success, the whole message for a refused mark, or an "at byte N"
    // suffix for bad UTF-8: "ab\x80" fails at 2, where the lone continuation byte sits, and
    // "x\xE2\x82" fails at 1, where the cut-off sequence starts.
    const Case cases[] = {
        {"plain", "{\"a\": \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
         "{\"a\": \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}", false},
        {"empty", "", "", false},
        {"utf8 mark dropped", "\xEF\xBB\xBF{}", "{}", false},
        {"utf32 le", "\xFF\xFE\x00\x00{\x00\x00\x00"s, "UTF-8 requested. BOM is for UTF-32", true},
        {"utf32 be", "\x00\x00\xFE\xFF\x00\x00\x00{"s, "UTF-8 requested. BOM is for UTF-32", true},
        {"utf16 le", "\xFF\xFE{\x00"s, "UTF-8 requested. BOM is for UTF-16", true},
        {"utf16 le, zero then text", "\xFF\xFE\x00\x41"s, "UTF-8 requested. BOM is for UTF-16", true},
        {"utf16 be", "\xFE\xFF\x00{"s, "UTF-8 requested. BOM is for UTF-16", true},
        {"lone continuation", "ab\x80", "at byte 2", true},
        {"overlong", "a\xC0\x80", "at byte 1", true},
        {"surrogate", "\xED\xA0\x80", "at byte 0", true},
        {"above U+10FFFF", "xyz\xF4\x90\x80\x80", "at byte 3", true},
        {"truncated at end", "x\xE2\x82", "at byte 1", true},
        // Offsets count from the start of the file, UTF-8 mark included.
        {"bad byte after utf8 mark",
         "\xEF\xBB\xBF"
         "ab\x80",
         "at byte 5", true},
    };
    velk::platform::TextBuffer kept; // shared by every case: reused after larger and smaller files
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("case.txt", c.bytes);

        // The same file read into kept room, as the model loader reads it: the marks checked first,
        // the UTF-8 checked on demand; every outcome as `readUtf8File`'s.
        const std::string_view file = velk::platform::readFileInto(path, kept);
        // The view holds the raw bytes with any mark still in them; only checkByteOrderMark
        // returns the text after a UTF-8 mark.
        EXPECT_EQ(file, c.bytes);
        // The zero bytes past the view's end are part of the buffer and must be present after
        // every read.
        for (std::size_t i = 0; i < velk::platform::textPadding; ++i)
            ASSERT_EQ(file.data()[file.size() + i], '\0') << i;
        if (!c.fails) {
            EXPECT_EQ(velk::platform::checkByteOrderMark(file), c.expected);
        } else if (c.expected.rfind("at byte", 0) == 0) {
            EXPECT_EQ(
                velk::test::messageOf<velk::Exception>([&] { velk::platform::checkByteOrderMark(file); }),
                velk::test::kNothingRaised);
            EXPECT_EQ(velk::test::messageOf<velk::Exception>([&] { velk::platform::checkUtf8(file, path); }),
                      "Invalid UTF-8 in " + path + " " + c.expected);
        } else {
            EXPECT_EQ(
                velk::test::messageOf<velk::Exception>([&] { velk::platform::checkByteOrderMark(file); }),
                c.expected);
        }

        if (!c.fails) {
            const std::string text = velk::platform::readUtf8File(path);
            EXPECT_EQ(text, c.expected);
            // The capacity covers the padding, so the zero bytes read past size() stay inside the
            // string's own storage.
            ASSERT_GE(text.capacity(), text.size() + velk::platform::textPadding);
            for (std::size_t i = 0; i < velk::platform::textPadding; ++i)
                ASSERT_EQ(text.data()[text.size() + i], '\0') << i;
        } else if (c.expected.rfind("at byte", 0) == 0) {
            EXPECT_EQ(readMessage(path), "Invalid UTF-8 in " + path + " " + c.expected);
        } else {
            EXPECT_EQ(readMessage(path), c.expected);
        }
    }
}

TEST_F(FileTest, LargeFilesReadInPiecesGiveTheirBytes) {
    // Sizes about the least a file needs to be read in pieces (a few megabytes), and one that leaves
    // every piece a different length; every byte differs from its neighbours, so a piece read to the
    // wrong place shows.
    const std::size_t megabyte = std::size_t{1} << 20;
    const std::size_t sizes[] = {2 * megabyte - 1, 2 * megabyte, 2 * megabyte + 1, 5 * megabyte + 3, 100};
    velk::platform::TextBuffer kept; // reused after larger and smaller files
    for (const std::size_t size : sizes) {
        std::string bytes(size, '\0');
        // Seeding with the size gives each file different contents; the top eight bits of each
        // step become the byte.
        std::uint32_t state = static_cast<std::uint32_t>(size);
        for (char& byte : bytes) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<char>(state >> 24);
        }
        const std::string path = write("large.bin", bytes);
        // Every thread count must give the same bytes, including one thread and more threads than
        // a small file needs.
        for (const std::size_t threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
            const std::string_view file = velk::platform::readFileInto(path, kept, threads);
            ASSERT_EQ(file.size(), size);
            EXPECT_TRUE(file == bytes);
            for (std::size_t i = 0; i < velk::platform::textPadding; ++i)
                ASSERT_EQ(file.data()[file.size() + i], '\0') << i;
        }
    }
    const std::string missing = (dir_ / "missing.bin").string();
    EXPECT_EQ(velk::test::messageOf<velk::Exception>([&] { velk::platform::readFileInto(missing, kept, 8); }),
              "Cannot read file: " + missing + " (No such file or directory)");
}

TEST_F(FileTest, UnreadableFilesNameThePath) {
    const std::string missing = (dir_ / "missing.g3dj").string();
    EXPECT_EQ(readMessage(missing), "Cannot read file: " + missing + " (No such file or directory)");
    EXPECT_EQ(readMessage(dir_.string()), "Cannot read file: " + dir_.string() + " (not a regular file)");
    EXPECT_THROW(velk::platform::readBinaryFile(missing), velk::Exception);
}

TEST_F(FileTest, FilesTooLargeToHoldAreRefusedWithTheirSizeBeforeAnyRoomIsMade) {
    // Sparse files: nothing is written, and no reader may make room for them.
    const auto memory = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::string huge = write("huge.bin", "");
    // truncate sets the size without writing, so the file claims one byte more than the machine's
    // memory.
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(memory + 1)), 0);
    const std::string beyondMemory = "Cannot read file: " + huge + " (" + std::to_string(memory + 1) +
                                     " bytes: larger than the machine's memory, " + std::to_string(memory) +
                                     " bytes)";
    velk::platform::TextBuffer kept;
    const std::string small = write("small.txt", std::string(20, 'x'));
    ASSERT_EQ(velk::platform::readFileInto(small, kept).size(), 20u);
    const std::function<void()> reads[] = {
        [&] { velk::platform::readUtf8File(huge); },
        [&] { velk::platform::readBinaryFile(huge); },
        [&] { velk::platform::readFileInto(huge, kept, 8); },
    };
    for (const auto& read : reads) EXPECT_EQ(velk::test::messageOf<velk::Exception>(read), beyondMemory);
    // A reader's own limit comes first, and leaves the kept room as it was.
    EXPECT_EQ(velk::test::messageOf<velk::Exception>([&] { velk::platform::readFileInto(huge, kept, 1, 10); }),
              "Cannot read file: " + huge + " (" + std::to_string(memory + 1) +
                  " bytes: larger than the 10 bytes the reader takes)");
    const std::string larger = write("larger.txt", std::string(30, 'y'));
    EXPECT_EQ(velk::test::messageOf<velk::Exception>([&] { velk::platform::readFileInto(larger, kept, 1, 29); }),
              "Cannot read file: " + larger + " (30 bytes: larger than the 29 bytes the reader takes)");
    // The refused read left the buffer at the 20 bytes the small file needed.
    EXPECT_EQ(kept.capacity(), 20u);
    // A limit equal to the file size is accepted.
    EXPECT_EQ(velk::platform::readFileInto(larger, kept, 1, 30), std::string(30, 'y'));
}

TEST_F(FileTest, BinaryReadKeepsEveryByte) {
    const std::string bytes = "\xFF\xFE\x00\x00\x80\x89PNG\r\n"s;
    const std::string path = write("image.png", bytes);
    const std::vector<uint8_t> read = velk::platform::readBinaryFile(path);
    EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
    // No mark or UTF-8 check applies here, so bytes that begin like a UTF-32 mark come back
    // unchanged, and an empty file gives an empty vector.
    EXPECT_TRUE(velk::platform::readBinaryFile(write("empty.png", "")).empty());
}

TEST(DirName, Paths) {
    struct Case {
        const char* path;
        const char* dir;
    };
    for (Case c :
         {Case{"data/knight.g3dj", "data"}, Case{"knight.g3dj", "."}, Case{"", "."}, Case{"a/b/c.png", "a/b"},
          Case{"a//c.png", "a"}, Case{"a/b/", "a"}, Case{"/knight.g3dj", "/"}, Case{"/", "/"},
          Case{"//x", "/"}, Case{"./x", "."}, Case{"../x", ".."}, Case{"data\\knight.g3dj", "."}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(velk::platform::dirName(c.path), c.dir);
    }
}

} // namespace
