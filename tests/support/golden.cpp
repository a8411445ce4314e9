/*
 * Compares rendered frames with PNGs stored under the source tree, or rewrites those PNGs when
 * VELK_UPDATE_GOLDEN is set. loadGolden turns a stored PNG into an Image with row 0 at the bottom,
 * the same order readPixels gives. expectGolden checks the size first, then counts differing
 * pixels against an allowance. On failure it writes the actual frame into the build tree, and,
 * when the sizes agree, a difference picture beside it.
 */
#include "support/golden.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace velk::test {
namespace {

std::string goldenPath(const std::string& name) {
    return VELK_SOURCE_DIR "/tests/gfx/golden/" + name + ".png";
}

// Differing pixels in red over the golden picture at a third of its brightness.
Image differenceImage(const Image& frame, const Image& golden) {
    Image diff{frame.width, frame.height, golden.rgba};
    for (std::size_t i = 0; i < diff.rgba.size(); i += 4) {
        bool off = false;
        for (std::size_t c = 0; c < 4; ++c)
            off = off || std::abs(int(frame.rgba[i + c]) - int(golden.rgba[i + c])) > kGoldenChannelTolerance;
        for (std::size_t c = 0; c < 3; ++c)
            diff.rgba[i + c] = off ? (c == 0 ? 255 : 0) : diff.rgba[i + c] / 3;
        diff.rgba[i + 3] = 255;
    }
    return diff;
}

} // namespace

Image loadGolden(const std::string& name) {
    int width = 0, height = 0, channels = 0;
    const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load(goldenPath(name).c_str(), &width, &height, &channels, 4), stbi_image_free);
    // A missing or unreadable file gives the empty image, which expectGolden takes as no stored
    // picture; asking stbi_load for 4 channels yields RGBA whatever the file holds.
    if (!pixels) return {};
    // PNG rows run from the top; an Image's row 0 is the bottom one.
    Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::copy_n(pixels.get() + (height - 1 - y) * stride, stride, image.rgba.begin() + y * stride);
    return image;
}

void expectGolden(const Image& frame, const std::string& name) {
    // The assertion returns at once on an empty frame, so nothing is written or compared.
    ASSERT_GT(frame.width, 0) << "no frame to compare with " << goldenPath(name);
    // Update mode stores the frame and returns without comparing, so the test passes whatever the
    // frame shows.
    if (std::getenv("VELK_UPDATE_GOLDEN") != nullptr) {
        ASSERT_TRUE(writePng(frame, goldenPath(name))) << "cannot write " << goldenPath(name);
        std::printf("stored %s\n", goldenPath(name).c_str());
        return;
    }
    const std::filesystem::path kept = std::filesystem::path(VELK_BINARY_DIR) / "golden";
    const std::string actual = (kept / (name + ".png")).string();
    const Image golden = loadGolden(name);
    std::string verdict;
    if (golden.width == 0) {
        verdict = "no stored picture " + goldenPath(name) + " (make it with scripts/update_golden.sh)";
    } else if (golden.width != frame.width || golden.height != frame.height) {
        verdict = "the frame is " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                  ", the stored picture " + std::to_string(golden.width) + " x " +
                  std::to_string(golden.height);
    } else {
        const std::size_t off = frame.countDifferent(golden, kGoldenChannelTolerance);
        // The allowance rounds down. A 256 x 256 frame has 65536 pixels, and 65536 * 1 / 1000 = 65
        // may differ. A frame under 1000 pixels allows none.
        const std::size_t allowed = frame.rgba.size() / 4 * kGoldenPixelsOffPerThousand / 1000;
        if (off <= allowed) return;
        verdict = std::to_string(off) + " pixels differ from " + goldenPath(name) + " by more than " +
                  std::to_string(kGoldenChannelTolerance) + "/255 (at most " + std::to_string(allowed) +
                  " may)";
    }
    // All three failing verdicts reach this point.
    std::filesystem::create_directories(kept);
    writePng(frame, actual);
    // A difference picture is written only when the sizes agree, since otherwise there are no
    // pixels to pair.
    if (golden.width == frame.width && golden.height == frame.height)
        writePng(differenceImage(frame, golden), (kept / (name + ".diff.png")).string());
    ADD_FAILURE() << "frame '" << name << "': " << verdict << "\nactual frame written to " << actual;
}

} // namespace velk::test
