// The sprite example, run in this process: the first frame shows balls of all six colours on the
// dark background, later frames show them moved, and Escape ends the program.
#include "example_run.h"
#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstdio>

int velk_example_main();

namespace {

using velk::test::Image;

TEST(SpritesExample, BallsOfEveryColourMoveAndEscapeQuits) {
    Image first, later;
    const auto frames = [&](int frame) {
        if (frame == 1) first = velk::test::readFrame();
        if (frame == 15) {
            later = velk::test::readFrame();
            velk::test::pressKey(GLFW_KEY_ESCAPE);
        }
    };
    const int status = velk::test::runExample([] { return velk_example_main(); }, frames);
    EXPECT_EQ(status, 0);
    ASSERT_GT(first.width, 0);
    ASSERT_GT(later.width, 0);

    const std::array<std::uint8_t, 4> colours[] = {
        {0xE6, 0x19, 0x4B, 255}, {0x3C, 0xB4, 0x4B, 255}, {0xFF, 0xE1, 0x19, 255},
        {0x43, 0x63, 0xD8, 255}, {0xF5, 0x82, 0x31, 255}, {0x91, 0x1E, 0xB4, 255},
    };
    for (const auto& colour : colours)
        EXPECT_GT(velk::test::countNear(first, colour, 4), 2000) << int(colour[0]) << "," << int(colour[1]);
    // The background is the clear colour (0.1, 0.1, 0.15) and covers most of the window.
    EXPECT_GT(velk::test::countNear(first, {26, 26, 38, 255}, 2), first.width * first.height / 2);
    EXPECT_GT(later.countDifferent(first, 8), std::size_t(2000));
    // The first frame as stored: 24 round balls with soft edges in the six colours, in three rows
    // of eight from the lower left, sizes cycling small to large, on the dark blue-grey background.
    velk::test::expectGolden(first, "sprites_first_frame");
    if (HasFailure() || std::getenv("VELK_SAVE_FRAMES"))
        std::printf("frames: %s %s\n", velk::test::saveFrame(first, "sprites_first").c_str(),
                    velk::test::saveFrame(later, "sprites_later").c_str());
}

} // namespace
