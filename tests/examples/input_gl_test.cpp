// The input example, run in this process: holding an arrow key walks the figure through the field of
// knights while the camera keeps it in the middle of the window, and Escape ends the program.
#include "example_run.h"

#include <gtest/gtest.h>

#include <cstdio>

int velk_example_main();

namespace {

using velk::test::Image;

constexpr std::array<std::uint8_t, 4> kSky{115, 153, 204, 255};

TEST(InputExample, TheFigureWalksWithAHeldKeyTheCameraFollowsAndEscapeQuits) {
    Image before, after, restored;
    int lastFrame = 0;
    const auto frames = [&](int frame) {
        lastFrame = frame;
        if (frame == 2) {
            before = velk::test::readFrame();
            velk::test::pressKey(GLFW_KEY_RIGHT);
        }
        if (frame == 25) {
            velk::test::releaseKey(GLFW_KEY_RIGHT);
            after = velk::test::readFrame();
            velk::test::resizeWindow(0, 0); // minimised for two frames: nothing to draw, no failure
        }
        if (frame == 27) velk::test::resizeWindow(after.width, after.height);
        if (frame == 28) {
            restored = velk::test::readFrame();
            velk::test::pressKey(GLFW_KEY_ESCAPE);
        }
    };
    const int status = velk::test::runExample([] { return velk_example_main(); }, frames);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lastFrame, 29); // the frame that saw Escape was the last
    ASSERT_GT(before.width, 0);
    ASSERT_GT(after.width, 0);
    EXPECT_EQ(restored.countDifferent(after, 8), 0u); // the figure did not move while minimised

    // The figure stands in the middle of the picture before and after the walk: much of the box
    // around the centre is not sky.
    const int cx = before.width / 2, cy = before.height / 2;
    for (const Image* image : {&before, &after}) {
        const int sky = velk::test::countNear(*image, kSky, 6, cx - 40, cy - 70, cx + 40, cy + 70);
        EXPECT_GT(80 * 140 - sky, 1000);
    }
    // The knights around it moved across the picture.
    EXPECT_GT(after.countDifferent(before, 8), std::size_t(5000));
    if (HasFailure() || std::getenv("VELK_SAVE_FRAMES"))
        std::printf("frames: %s %s\n", velk::test::saveFrame(before, "input_before").c_str(),
                    velk::test::saveFrame(after, "input_after").c_str());
}

} // namespace
