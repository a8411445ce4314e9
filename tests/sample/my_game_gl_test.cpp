// MyGame in the real engine under the test display, read back before each swap: the first frame is
// black, later ones are cleared to (51, 76, 76); both figures stand where their feet project; a full
// turn brings the knight back exactly while the runner has moved on; a quarter turn changes the
// knight's silhouette.
#include "sample_driver.h"
#include "support/golden.h"

#include "velk/gfx/camera.h"
#include "velk/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>

namespace {

using velk::test::Frame;

constexpr float kPi = std::numbers::pi_v<float>;

// Frames of the run: 1 black (delta 0), 2 the start pose (delta 0), 3 a full turn later (delta π:
// 2π of turning), 4 a quarter turn on (delta π/4).
const std::map<std::int64_t, float> kDeltas{{1, 0.0f}, {2, 0.0f}, {3, kPi}, {4, kPi / 4}};

struct Point {
    int x, y;
};

struct Box {
    int x0, y0, x1, y1;
};

class MyGameFrames : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto driver = std::make_shared<velk::test::SampleDriver>();
        driver->frames = 4;
        driver->delta = [](std::int64_t frame, float) {
            const auto it = kDeltas.find(frame);
            return it != kDeltas.end() ? it->second : 0.0f;
        };
        driver->afterRender = [](std::int64_t frame, sample::MyGame& game) {
            if (kDeltas.count(frame) != 0) {
                frames_[frame] = velk::test::readBackBuffer();
                angles_[frame] = game.angle();
            }
        };
        velk::test::runSample(driver);
    }

    static void TearDownTestSuite() {
        frames_.clear();
        angles_.clear();
    }

    /// Where a point on the ground projects in the window (row 0 at the bottom), with the sample's camera.
    static Point project(float x, float y, float z, const Frame& frame) {
        velk::gfx::camera::PerspectiveCamera camera(67.0f, float(frame.width), float(frame.height));
        camera.near = 1.0f;
        camera.far = 100.0f;
        camera.position = velk::math::Vec3(0.0f, 10.0f, 5.0f);
        camera.lookAt(0.0f, 0.0f, 0.0f);
        camera.update(true);
        const auto& m = camera.combined.m;
        const float cx = m[0] * x + m[4] * y + m[8] * z + m[12];
        const float cy = m[1] * x + m[5] * y + m[9] * z + m[13];
        const float cw = m[3] * x + m[7] * y + m[11] * z + m[15];
        return {int((cx / cw * 0.5f + 0.5f) * frame.width), int((cy / cw * 0.5f + 0.5f) * frame.height)};
    }

    /// The window area around a figure standing at (x, 0, 0): from below its feet to above its head.
    static Box figureBox(float x, const Frame& frame) {
        const Point feet = project(x, 0.0f, 0.0f, frame);
        const Point head = project(x, 2.0f, 0.0f, frame);
        const int span = std::abs(head.y - feet.y);
        const int half = span * 3 / 2 + 10; // a raised sword reaches far out
        return {feet.x - half, feet.y - span, feet.x + half, head.y + span};
    }

    static bool isBackground(const std::uint8_t* p) {
        return std::abs(p[0] - 51) <= 1 && std::abs(p[1] - 76) <= 1 && std::abs(p[2] - 76) <= 1;
    }

    static int figurePixels(const Frame& frame, Box box) {
        int count = 0;
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x <= box.x1; ++x) count += isBackground(frame.at(x, y)) ? 0 : 1;
        return count;
    }

    static int differingPixels(const Frame& a, const Frame& b, Box box) {
        int count = 0;
        for (int y = box.y0; y <= box.y1; ++y) {
            for (int x = box.x0; x <= box.x1; ++x) {
                const std::uint8_t* p = a.at(x, y);
                const std::uint8_t* q = b.at(x, y);
                if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) ++count;
            }
        }
        return count;
    }

    static inline std::map<std::int64_t, Frame> frames_;
    static inline std::map<std::int64_t, float> angles_;
};

TEST_F(MyGameFrames, FirstFrameIsClearedToBlackLaterFramesToTheBackgroundColour) {
    ASSERT_EQ(frames_.size(), 4u);
    for (std::int64_t f : {1, 2, 3, 4}) {
        const Frame& frame = frames_[f];
        const Box character = figureBox(-2.0f, frame);
        const Box knight = figureBox(2.0f, frame);
        const auto inFigure = [&](int x, int y) {
            for (const Box& b : {character, knight})
                if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) return true;
            return false;
        };
        int checked = 0;
        for (int y = 0; y < frame.height; y += 5) {
            for (int x = 0; x < frame.width; x += 5) {
                if (inFigure(x, y)) continue;
                const std::uint8_t* p = frame.at(x, y);
                if (f == 1) {
                    ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << "frame 1 at " << x << ", " << y;
                } else {
                    ASSERT_TRUE(isBackground(p)) << "frame " << f << " at " << x << ", " << y;
                }
                ++checked;
            }
        }
        EXPECT_GT(checked, 30000);
        EXPECT_GT(figurePixels(frame, knight), 400) << "frame " << f;
    }
}

TEST_F(MyGameFrames, BothFiguresStandWhereTheirFeetProjectCharacterLeftKnightRight) {
    const Frame& frame = frames_[2];
    const Box character = figureBox(-2.0f, frame);
    const Box knight = figureBox(2.0f, frame);
    ASSERT_LT(character.x1, knight.x0);
    EXPECT_GT(figurePixels(frame, character), 400);
    EXPECT_GT(figurePixels(frame, knight), 400);
    // Around each pair of feet, a little above the ground point, the figure covers the background.
    for (float x : {-2.0f, 2.0f}) {
        const Point feet = project(x, 0.0f, 0.0f, frame);
        EXPECT_GT(figurePixels(frame, {feet.x - 12, feet.y - 4, feet.x + 12, feet.y + 20}), 20)
            << "figure at x " << x;
    }
    // Nothing is drawn between them.
    const Point middle = project(0.0f, 0.5f, 0.0f, frame);
    EXPECT_EQ(figurePixels(frame, {middle.x - 40, middle.y - 40, middle.x + 40, middle.y + 40}), 0);
}

TEST_F(MyGameFrames, AFullTurnBringsTheKnightBackWhileTheRunnerMovesOn) {
    EXPECT_EQ(angles_[2], 0.0f);
    EXPECT_EQ(angles_[3], 0.0f) << "2π of turning wraps to exactly 0";
    const Box knight = figureBox(2.0f, frames_[2]);
    const Box character = figureBox(-2.0f, frames_[2]);
    EXPECT_EQ(differingPixels(frames_[2], frames_[3], knight), 0);
    EXPECT_GT(differingPixels(frames_[2], frames_[3], character), 50);
}

TEST_F(MyGameFrames, AQuarterTurnChangesTheKnightsSilhouette) {
    EXPECT_FLOAT_EQ(angles_[4], kPi / 2);
    const Box knight = figureBox(2.0f, frames_[3]);
    EXPECT_GT(differingPixels(frames_[3], frames_[4], knight), 150);
    EXPECT_NE(figurePixels(frames_[3], knight), figurePixels(frames_[4], knight));
}

// Frame 4 as stored, 5π/4 s into the sample: on the blue-green background, the runner on the left
// in mid-stride and the knight on the right, both turned a quarter turn from the start so that they
// face the right edge of the window, textured and lit from the upper front right.
TEST_F(MyGameFrames, TheFrameAtAFixedTimeMatchesTheStoredPicture) {
    const Frame& frame = frames_[4];
    velk::test::expectGolden({frame.width, frame.height, frame.rgba}, "sample_frame_4");
}

} // namespace
