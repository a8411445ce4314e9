// The model viewer example: run in this process on a sample model, it shows the model framed in the
// middle of the window with the animation's name and the frame time written in the top-left corner,
// and dragging with the mouse turns the view. Run as a program on a missing or broken file, it ends
// with status 1 and the model reader's error, before any window opens.
#include "example_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

int velk_example_main(int argc, char** argv);

namespace {

using velk::test::Image;

constexpr std::array<std::uint8_t, 4> kBackground{64, 64, 77, 255};

/// The smallest rectangle around the pixels that differ from the background: {x0, y0, x1, y1}.
std::array<int, 4> modelArea(const Image& image, int yLimit) {
    std::array<int, 4> box{image.width, image.height, -1, -1};
    for (int y = 0; y < yLimit; ++y)
        for (int x = 0; x < image.width; ++x)
            if (!image.near(x, y, kBackground, 3)) {
                box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
            }
    return box;
}

TEST(ViewerExample, FramesTheModelWritesItsStatusAndOrbitsWithTheMouse) {
    std::string model = VELK_SOURCE_DIR "/data/character_male_0.g3dj";
    char* argv[] = {const_cast<char*>("velk_view"), model.data(), nullptr};
    Image first, turned;
    int lastFrame = 0;
    const int status = velk::test::runExample([&] { return velk_example_main(2, argv); }, [&](int frame) {
        lastFrame = frame;
        if (frame == 2) first = velk::test::readFrame();
        if (frame == 3) { // drag 150 pixels to the right with the left button held
            velk::test::moveCursor(300, 300);
            velk::test::pressButton(GLFW_MOUSE_BUTTON_LEFT, true);
        }
        if (frame == 4) velk::test::moveCursor(450, 300);
        if (frame == 5) velk::test::pressButton(GLFW_MOUSE_BUTTON_LEFT, false);
        if (frame == 6) {
            turned = velk::test::readFrame();
            velk::test::pressKey(GLFW_KEY_ESCAPE);
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lastFrame, 7); // the frame that saw Escape was the last
    ASSERT_GT(first.width, 0);

    // The text: light pixels in the top-left corner, none in the top-right one.
    const int h = first.height, w = first.width;
    EXPECT_GT(velk::test::countNear(first, {255, 255, 255, 255}, 40, 0, h - 60, 300, h), 200);
    EXPECT_EQ(velk::test::countNear(first, {255, 255, 255, 255}, 40, w - 300, h - 60, w, h), 0);

    // The model, below the text: in the middle, filling much of the height but not touching the edges.
    const auto [x0, y0, x1, y1] = modelArea(first, h - 60);
    EXPECT_GT(y1 - y0, h / 3) << "model area " << x0 << "," << y0 << " to " << x1 << "," << y1;
    EXPECT_GT(x0, 0);
    EXPECT_GT(y0, 0);
    EXPECT_LT(x1, w - 1);
    EXPECT_NEAR((x0 + x1) / 2, w / 2, w / 10);
    EXPECT_NEAR((y0 + y1) / 2, h / 2, h / 8);

    // Dragging turned the view: the model's picture changed.
    EXPECT_GT(turned.countDifferent(first, 8), std::size_t(1000));
    if (HasFailure() || std::getenv("VELK_SAVE_FRAMES")) {
        std::printf("frames: %s %s\n", velk::test::saveFrame(first, "viewer_first").c_str(),
                    velk::test::saveFrame(turned, "viewer_turned").c_str());
    }
}

struct Outcome {
    int status;
    std::string err;
};

Outcome runViewer(const std::string& arguments) {
    const std::string err = testing::TempDir() + "velk_view_" + std::to_string(::getpid()) + ".err";
    const int raw = std::system(("'" VELK_VIEW_PROGRAM "' " + arguments + " >/dev/null 2>'" + err + "'").c_str());
    std::ifstream file(err);
    std::stringstream text;
    text << file.rdbuf();
    std::remove(err.c_str());
    return {raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

TEST(ViewerExample, AMissingOrBrokenFileEndsItWithStatus1AndTheReadersError) {
    const std::string broken = testing::TempDir() + "velk_view_broken_" + std::to_string(::getpid()) + ".g3dj";
    std::ofstream(broken) << "{ \"version\": [0, 1], \"id\": \"x\", \"meshes\": [ }";
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/model.g3dj", "Cannot read file: /nonexistent/model.g3dj"},
        {broken, "JSON parse error: "},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file);
        const Outcome outcome = runViewer("'" + file + "'");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_THAT(outcome.err, testing::HasSubstr(reason));
        EXPECT_THAT(outcome.err, testing::HasSubstr("velk::Exception"));
    }
    std::remove(broken.c_str());
    const Outcome usage = runViewer("");
    EXPECT_EQ(usage.status, 2);
    EXPECT_THAT(usage.err, testing::HasSubstr("usage: velk_view FILE.g3dj"));
}

} // namespace
