// The crowd example, run in this process: a thousand runners stand in the middle of the picture as
// many separate figures, with the number of runners and the frame time written in the top-left
// corner. The camera circles them; Space stops it, and the picture still changes from frame to frame
// (the runners run). Escape ends the program with status 0.
#include "example_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int velk_example_main(int argc, char** argv);

namespace {

using velk::test::Image;

constexpr std::array<std::uint8_t, 4> kGround{77, 89, 77, 255};
constexpr int kTextRows = 60; // the status text's band at the top

/// What the runners cover in the rows below the text: the pixels that are not the ground, how many
/// separate figures they make (groups of at least 4 pixels touching side by side or one above the
/// other), and the smallest rectangle around them {x0, y0, x1, y1}.
struct Crowd {
    int covered = 0, figures = 0;
    std::array<int, 4> box{};
};
Crowd crowd(const Image& image) {
    const int w = image.width, h = image.height - kTextRows;
    std::vector<char> seen(std::size_t(w) * std::size_t(h), 0);
    const auto ground = [&](int p) { return image.near(p % w, p / w, kGround, 3); };
    std::vector<int> stack;
    Crowd found;
    found.box = {w, h, -1, -1};
    for (int start = 0; start < w * h; ++start) {
        if (seen[std::size_t(start)] || ground(start)) continue;
        int size = 0;
        seen[std::size_t(start)] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            const int p = stack.back(), x = p % w, y = p / w;
            stack.pop_back();
            ++size;
            found.box = {std::min(found.box[0], x), std::min(found.box[1], y), std::max(found.box[2], x),
                         std::max(found.box[3], y)};
            for (const int q :
                 {x > 0 ? p - 1 : -1, x + 1 < w ? p + 1 : -1, y > 0 ? p - w : -1, y + 1 < h ? p + w : -1}) {
                if (q < 0 || seen[std::size_t(q)] || ground(q)) continue;
                seen[std::size_t(q)] = 1;
                stack.push_back(q);
            }
        }
        found.covered += size;
        if (size >= 4) ++found.figures;
    }
    return found;
}

/// The largest distance between corresponding edges of two rectangles, in pixels.
int boxShift(const std::array<int, 4>& a, const std::array<int, 4>& b) {
    int shift = 0;
    for (int i = 0; i < 4; ++i) shift = std::max(shift, std::abs(a[i] - b[i]));
    return shift;
}

TEST(CrowdExample, RunnersFillTheMiddleTheCameraCirclesUntilSpaceAndEscapeQuits) {
    // Every frame advances by one second whatever the machine's speed: the camera turns 0.1 radians
    // and each runner runs most of a stride from one frame to the next.
    char program[] = "velk_crowd", option[] = "--fixed-step", step[] = "1";
    char* argv[] = {program, option, step, nullptr};
    Image first, turned, stopped, later;
    int lastFrame = 0;
    const auto frames = [&](int frame) {
        lastFrame = frame;
        if (frame == 2) first = velk::test::readFrame();
        if (frame == 3) {
            turned = velk::test::readFrame();
            velk::test::pressKey(GLFW_KEY_SPACE);
        }
        if (frame == 4) velk::test::releaseKey(GLFW_KEY_SPACE);
        if (frame == 5) stopped = velk::test::readFrame();
        if (frame == 6) {
            later = velk::test::readFrame();
            velk::test::pressKey(GLFW_KEY_ESCAPE);
        }
    };
    const int status = velk::test::runExample([&] { return velk_example_main(3, argv); }, frames);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lastFrame, 7); // the frame that saw Escape was the last
    ASSERT_GT(first.width, 0);
    ASSERT_GT(later.width, 0);

    // The text: light pixels in the top-left corner, none in the top-right one.
    const int w = first.width, h = first.height;
    EXPECT_GT(velk::test::countNear(first, {255, 255, 255, 255}, 40, 0, h - kTextRows, 300, h), 200);
    EXPECT_EQ(velk::test::countNear(first, {255, 255, 255, 255}, 40, w - 300, h - kTextRows, w, h), 0);

    // The crowd, in every frame: many separate figures in the middle of the picture, covering a good
    // part of it, with ground all around.
    const Crowd crowds[] = {crowd(first), crowd(turned), crowd(stopped), crowd(later)};
    const int area = w * (h - kTextRows);
    for (const Crowd& c : crowds) {
        const auto [x0, y0, x1, y1] = c.box;
        SCOPED_TRACE(testing::Message() << "crowd area " << x0 << "," << y0 << " to " << x1 << "," << y1
                                        << ", " << c.figures << " figures");
        EXPECT_GT(c.figures, 50);
        EXPECT_GT(c.covered, area / 20);
        EXPECT_LT(c.covered, area / 2);
        EXPECT_GT(x0, 0);
        EXPECT_GT(y0, 0);
        EXPECT_LT(x1, w - 1);
        EXPECT_LT(y1, h - kTextRows - 1);
        EXPECT_NEAR((x0 + x1) / 2, w / 2, w / 10);
        EXPECT_GT(x1 - x0, w / 2);
    }
    // In a frame's second the circling camera moved the crowd's outline; stopped, it holds it still while
    // the runners run: the outline stays within a few pixels and the figures inside change.
    EXPECT_GT(boxShift(crowds[0].box, crowds[1].box), 25); // about 40 pixels
    EXPECT_LE(boxShift(crowds[2].box, crowds[3].box), 10); // swinging arms: up to 5
    EXPECT_GT(later.countDifferent(stopped, 8), std::size_t(area / 50));
    if (HasFailure() || std::getenv("VELK_SAVE_FRAMES"))
        std::printf("frames: %s %s %s %s\n", velk::test::saveFrame(first, "crowd_first").c_str(),
                    velk::test::saveFrame(turned, "crowd_turned").c_str(),
                    velk::test::saveFrame(stopped, "crowd_stopped").c_str(),
                    velk::test::saveFrame(later, "crowd_later").c_str());
}

} // namespace
