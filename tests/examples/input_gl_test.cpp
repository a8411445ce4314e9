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

// The pause button in the top-right corner (48 by 48, 10 from the edges): a click shorter than a frame
// (press and release in one event poll) at the cursor's window position, y counted from the top,
// pauses the walk; the next click goes on.
TEST(InputExample, AClickOnThePauseButtonHoldsTheFigureAndTheNextGoesOn) {
    Image walking, paused[2], resumed;
    int width = 0;
    const auto click = [&] {
        velk::test::moveCursor(width - 34, 20); // 20 below the top: inside the button, near its top
        velk::test::pressButton(GLFW_MOUSE_BUTTON_LEFT, true);
        velk::test::pressButton(GLFW_MOUSE_BUTTON_LEFT, false);
    };
    const auto frames = [&](int frame) {
        if (frame == 2) {
            walking = velk::test::readFrame();
            width = walking.width;
            velk::test::pressKey(GLFW_KEY_RIGHT); // held from here to the end
            click();
        }
        if (frame == 4) paused[0] = velk::test::readFrame();
        if (frame == 12) {
            paused[1] = velk::test::readFrame();
            click();
        }
        if (frame == 24) {
            resumed = velk::test::readFrame();
            velk::test::pressKey(GLFW_KEY_ESCAPE);
        }
    };
    const int status = velk::test::runExample([] { return velk_example_main(); }, frames);
    EXPECT_EQ(status, 0);
    ASSERT_GT(resumed.width, 0);
    const int w = walking.width, h = walking.height;
    // The button: light grey while walking, orange while paused (row 0 of a frame is at the bottom).
    EXPECT_TRUE(walking.near(w - 34, h - 34, {224, 224, 224, 255}, 3)) << "the button is drawn";
    EXPECT_TRUE(paused[0].near(w - 34, h - 34, {255, 144, 32, 255}, 3)) << "paused";
    EXPECT_TRUE(resumed.near(w - 34, h - 34, {224, 224, 224, 255}, 3)) << "going on";
    EXPECT_TRUE(walking.near(w - 70, h - 34, kSky, 6)) << "nothing drawn left of the button";
    // Right was held all along: paused, nothing moved; after the second click, the field moved.
    EXPECT_EQ(paused[1].countDifferent(paused[0], 8), 0u);
    EXPECT_EQ(paused[0].countDifferent(walking, 8), 48u * 48u) << "only the button changed";
    EXPECT_GT(resumed.countDifferent(paused[1], 8), std::size_t(5000));
    if (HasFailure() || std::getenv("VELK_SAVE_FRAMES"))
        std::printf("frames: %s %s %s\n", velk::test::saveFrame(walking, "input_walking").c_str(),
                    velk::test::saveFrame(paused[0], "input_paused").c_str(),
                    velk::test::saveFrame(resumed, "input_resumed").c_str());
}

} // namespace
