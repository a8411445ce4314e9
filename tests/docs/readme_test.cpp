// The README's code is code that compiles: each C++ block in it is introduced by a line
// "<!-- compiled: PATH -->" and is that file, whole, or by "<!-- compiled from: PATH -->" and appears
// in that file line for line (indentation aside). PATH is under the project and compiled by the build.
#include "velk/platform/file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string trimmed(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? "" : line.substr(first);
}

// True when `block` occurs in `file` as consecutive lines, leading spaces ignored.
bool occursIn(const std::vector<std::string>& block, const std::vector<std::string>& file) {
    for (std::size_t start = 0; start + block.size() <= file.size(); ++start) {
        std::size_t i = 0;
        while (i < block.size() && trimmed(block[i]) == trimmed(file[start + i])) ++i;
        if (i == block.size()) return true;
    }
    return false;
}

TEST(Readme, EveryCppBlockIsACompiledFileOrPartOfOne) {
    const std::vector<std::string> readme =
        linesOf(velk::platform::readUtf8File(VELK_SOURCE_DIR "/README.md"));
    int blocks = 0;
    for (std::size_t at = 0; at < readme.size(); ++at) {
        if (readme[at] != "```cpp") continue;
        ++blocks;
        SCOPED_TRACE("README.md:" + std::to_string(at + 1));
        std::vector<std::string> block;
        std::size_t end = at + 1;
        for (; end < readme.size() && readme[end] != "```"; ++end) block.push_back(readme[end]);
        const std::string marker = at > 0 ? readme[at - 1] : "";
        const std::string whole = "<!-- compiled: ", part = "<!-- compiled from: ";
        const bool isWhole = marker.rfind(whole, 0) == 0, isPart = marker.rfind(part, 0) == 0;
        if (!isWhole && !isPart) {
            ADD_FAILURE() << "a C++ block without a \"<!-- compiled: PATH -->\" line before it";
        } else {
            const std::size_t from = (isWhole ? whole : part).size();
            const std::string path = marker.substr(from, marker.find(" -->") - from);
            const std::string text = velk::platform::readUtf8File(VELK_SOURCE_DIR "/" + path);
            if (isWhole) {
                std::string joined;
                for (const std::string& line : block) joined += line + "\n";
                EXPECT_EQ(joined, text) << "the README's block differs from " << path;
            } else {
                EXPECT_TRUE(occursIn(block, linesOf(text))) << "the README's block is not in " << path;
            }
        }
        at = end;
    }
    EXPECT_GT(blocks, 0);
}

} // namespace
