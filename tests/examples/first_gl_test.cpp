// The first program, run in this process: the knight stands in the middle of the window, holding
// Right turns him, and Escape ends the program with status 0.
#include "example_run.h"

#include <gtest/gtest.h>

#include <cstdio>

int velk_example_main();

namespace {

using velk::test::Image;

constexpr std::array<std::uint8_t, 4> kBackground{51, 64, 77, 255};

TEST(FirstExample, DrawsTheKnightTurnsHimWithAHeldKeyAndQuitsOnEscape) {
    Image first, turned;
    int lastFrame = 0;
    const auto frames = [&](int frame) {
        lastFrame = frame;
        if (frame == 2) {
            first = velk::test::readFrame();
            velk::test::pressKey(GLFW_KEY_RIGHT);
        }
        if (frame == 20) {
            velk::test::releaseKey(GLFW_KEY_RIGHT);
            turned = velk::test::readFrame();
            velk::test::pressKey(GLFW_KEY_ESCAPE);
        }
    };
    const int status = velk::test::runExample([] { return velk_example_main(); }, frames);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lastFrame, 21); // the frame that saw Escape was the last
    ASSERT_GT(first.width, 0);
    ASSERT_GT(turned.width, 0);

    // The knight covers much of the middle of the picture, and only the middle.
    const int cx = first.width / 2, cy = first.height / 2;
    const int box = 160 * 240;
    const int middleBackground = velk::test::countNear(first, kBackground, 3, cx - 80, cy - 120, cx + 80, cy + 120);
    EXPECT_GT(box - middleBackground, 4000);
    const int cornerBackground = velk::test::countNear(first, kBackground, 3, 0, 0, 100, 100);
    EXPECT_EQ(cornerBackground, 100 * 100);
    // Holding Right turned him: the picture changed where he stands.
    EXPECT_GT(turned.countDifferent(first, 8), std::size_t(1000));
    if (HasFailure() || std::getenv("VELK_SAVE_FRAMES"))
        std::printf("frames: %s %s\n", velk::test::saveFrame(first, "first_first").c_str(),
                    velk::test::saveFrame(turned, "first_turned").c_str());
}

} // namespace
