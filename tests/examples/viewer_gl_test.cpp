// The model viewer example: run in this process on a sample model, it shows the model framed in the
// middle of the window with the animation's name and the frame time written in the top-left corner,
// and dragging with the mouse turns the view. Files that draw little or nothing (a rig in centimetres,
// animations alone, a missing texture, an animation that shrinks the model away) still show the
// model or say why not. Run as a program on a missing or broken file, it ends with status 1 and the
// model reader's message alone, before any window opens. Time advances by a fixed step per frame.
#include "example_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

int velk_example_main(int argc, char** argv);

namespace {

using velk::test::Image;

constexpr std::array<std::uint8_t, 4> kBackground{64, 64, 77, 255};
constexpr std::array<std::uint8_t, 4> kGrid{96, 96, 112, 255};
constexpr std::array<std::uint8_t, 4> kOutline{255, 220, 0, 255};

/// The smallest rectangle around the pixels that are neither background nor ground grid:
/// {x0, y0, x1, y1}.
std::array<int, 4> modelArea(const Image& image, int yLimit) {
    std::array<int, 4> box{image.width, image.height, -1, -1};
    for (int y = 0; y < yLimit; ++y)
        for (int x = 0; x < image.width; ++x)
            if (!image.near(x, y, kBackground, 3) && !image.near(x, y, kGrid, 3)) {
                box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
            }
    return box;
}

TEST(ViewerExample, FramesTheModelWritesItsStatusAndOrbitsWithTheMouse) {
    std::string model = VELK_SOURCE_DIR "/data/character_male_0.g3dj";
    char* argv[] = {const_cast<char*>("velk_view"), const_cast<char*>("--fixed-step"),
                    const_cast<char*>("0.02"), model.data(), nullptr};
    Image first, turned;
    int lastFrame = 0;
    const auto frames = [&](int frame) {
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
    };
    const int status = velk::test::runExample([&] { return velk_example_main(4, argv); }, frames);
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

/// Pixels of the rows [y0, y1) that differ by more than 8 in some channel between two frames.
int differingPixels(const Image& a, const Image& b, int y0, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < a.width; ++x)
            if (!a.near(x, y, b.at(x, y), 8)) ++count;
    return count;
}

TEST(ViewerExample, TheWheelZoomsSpacePausesAndRShowsTheRestPose) {
    std::string model = VELK_SOURCE_DIR "/data/character_male_0.g3dj";
    char* argv[] = {const_cast<char*>("velk_view"), const_cast<char*>("--fixed-step"),
                    const_cast<char*>("0.05"), model.data(), nullptr};
    // Frame by frame: 2 shown as framed; a wheel step away from the user zooms in (4), three toward
    // the user zoom out past the start (8); Space pauses, so 10 and 12 match; R shows the rest pose in 13 and 15;
    // R again goes back to the paused pose in 16.
    Image framed, closer, further, paused[2], rest[2], back;
    const auto onFrame = [&](int frame) {
        switch (frame) {
            case 2:
                framed = velk::test::readFrame();
                velk::test::scrollWheel(1.0);
                break;
            case 4:
                closer = velk::test::readFrame();
                velk::test::scrollWheel(-1.0);
                break;
            case 5:
            case 6: velk::test::scrollWheel(-1.0); break;
            case 8:
                further = velk::test::readFrame();
                velk::test::pressKey(GLFW_KEY_SPACE);
                break;
            case 10: paused[0] = velk::test::readFrame(); break;
            case 12:
                paused[1] = velk::test::readFrame();
                velk::test::pressKey(GLFW_KEY_R);
                break;
            case 13: rest[0] = velk::test::readFrame(); break;
            case 15:
                rest[1] = velk::test::readFrame();
                velk::test::pressKey(GLFW_KEY_R);
                break;
            case 16:
                back = velk::test::readFrame();
                velk::test::pressKey(GLFW_KEY_ESCAPE);
                break;
        }
        if (frame == 9) velk::test::releaseKey(GLFW_KEY_SPACE);
        if (frame == 13 || frame == 16) velk::test::releaseKey(GLFW_KEY_R);
    };
    const int status = velk::test::runExample([&] { return velk_example_main(4, argv); }, onFrame);
    EXPECT_EQ(status, 0);
    ASSERT_GT(back.width, 0);
    const int h = framed.height;
    const auto height = [&](const Image& image) {
        const auto [x0, y0, x1, y1] = modelArea(image, h - 60);
        return y1 - y0;
    };
    EXPECT_GT(height(closer), height(framed) * 11 / 10) << "the wheel away from the user zooms in";
    EXPECT_LT(height(further), height(framed) * 10 / 11) << "toward the user, out";
    // Below the status lines (the frame time there still settles).
    EXPECT_EQ(differingPixels(paused[0], paused[1], 0, h - 60), 0) << "paused";
    EXPECT_EQ(differingPixels(rest[0], rest[1], 0, h - 60), 0) << "the rest pose holds still";
    EXPECT_GT(differingPixels(paused[1], rest[0], 0, h - 60), 500) << "the rest pose is not the paused pose";
    EXPECT_EQ(differingPixels(paused[1], back, 0, h - 60), 0) << "back to the paused pose";
    if (HasFailure() || std::getenv("VELK_SAVE_FRAMES")) {
        const std::pair<const Image*, const char*> shots[] = {{&framed, "framed"},   {&closer, "closer"},
                                                              {&further, "further"}, {&paused[1], "paused"},
                                                              {&rest[0], "rest"},    {&back, "back"}};
        for (const auto& [image, name] : shots)
            std::printf("frame: %s\n",
                        velk::test::saveFrame(*image, std::string("viewer_keys_") + name).c_str());
    }
}

// A square with two animations that hold it in different places.
constexpr const char* kTwoAnimations = R"({
  "version": [0, 1], "id": "two",
  "meshes": [{"attributes": ["POSITION"], "vertices": [-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0],
              "parts": [{"id": "square", "type": "TRIANGLES", "indices": [0, 1, 2, 2, 3, 0]}]}],
  "materials": [{"id": "plain"}],
  "nodes": [{"id": "node", "parts": [{"meshpartid": "square", "materialid": "plain"}]}],
  "animations": [
    {"id": "up", "bones": [{"boneId": "node", "keyframes": [{"keytime": 0, "translation": [0, 1, 0]}]}]},
    {"id": "down", "bones": [{"boneId": "node", "keyframes": [{"keytime": 0, "translation": [0, -1, 0]}]}]}
  ]
})";

TEST(ViewerExample, LeftAndRightCycleThroughTheAnimationsAndTheirNames) {
    std::string model = testing::TempDir() + "velk_view_two_" + std::to_string(::getpid()) + ".g3dj";
    std::ofstream(model) << kTwoAnimations;
    char* argv[] = {const_cast<char*>("velk_view"), model.data(), nullptr};
    Image shots[4]; // "up (1/2)", after Right "down (2/2)", after Right again "up (1/2)", after Left "down"
    const auto onFrame = [&](int frame) {
        if (frame % 2 == 0 && frame <= 8) shots[frame / 2 - 1] = velk::test::readFrame();
        if (frame == 2 || frame == 4) velk::test::pressKey(GLFW_KEY_RIGHT);
        if (frame == 3 || frame == 5) velk::test::releaseKey(GLFW_KEY_RIGHT);
        if (frame == 6) velk::test::pressKey(GLFW_KEY_LEFT);
        if (frame == 8) velk::test::pressKey(GLFW_KEY_ESCAPE);
    };
    const int status = velk::test::runExample([&] { return velk_example_main(2, argv); }, onFrame);
    std::remove(model.c_str());
    EXPECT_EQ(status, 0);
    ASSERT_GT(shots[3].width, 0);
    // The first line of text (the animation's name) fills the rows down to 27 below the top.
    const int h = shots[0].height;
    EXPECT_GT(differingPixels(shots[0], shots[1], h - 27, h), 50);
    EXPECT_EQ(differingPixels(shots[0], shots[2], h - 27, h), 0);
    EXPECT_EQ(differingPixels(shots[1], shots[3], h - 27, h), 0);
    // The square moved with the animation (the rows below the text).
    EXPECT_GT(differingPixels(shots[0], shots[1], 0, h - 60), 1000);
    if (HasFailure() || std::getenv("VELK_SAVE_FRAMES"))
        for (int i = 0; i < 4; ++i)
            std::printf("frame: %s\n",
                        velk::test::saveFrame(shots[i], "viewer_cycle" + std::to_string(i)).c_str());
}

// A box figure modelled in centimetres (40 wide, 180 tall, 20 deep) on a rig whose armature scales it
// to metres, as exporters write it; its material and animations come from the case.
std::string figureInCentimetres(const std::string& material, const std::string& animations) {
    return R"({
  "version": [0, 1], "id": "figure",
  "meshes": [{"attributes": ["POSITION", "BLENDWEIGHT0"],
    "vertices": [0, 0, 0, 0, 1,  40, 0, 0, 0, 1,  0, 180, 0, 0, 1,  40, 180, 0, 0, 1,
                 0, 0, 20, 0, 1,  40, 0, 20, 0, 1,  0, 180, 20, 0, 1,  40, 180, 20, 0, 1],
    "parts": [{"id": "body", "type": "TRIANGLES", "indices": [0, 2, 3, 0, 3, 1,  4, 5, 7, 4, 7, 6,
      0, 4, 6, 0, 6, 2,  1, 3, 7, 1, 7, 5,  0, 1, 5, 0, 5, 4,  2, 6, 7, 2, 7, 3]}]}],
  "materials": [)" +
           material + R"(],
  "nodes": [
    {"id": "armature", "scale": [0.01, 0.01, 0.01], "children": [{"id": "hip"}]},
    {"id": "body", "parts": [{"meshpartid": "body", "materialid": "skin",
      "bones": [{"node": "hip", "translation": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}]}]}
  ],
  "animations": [)" +
           animations + R"(]
})";
}

constexpr const char* kPlainSkin = R"({"id": "skin", "diffuse": [0.9, 0.6, 0.3]})";
constexpr const char* kWalk = R"({"id": "walk", "bones": [{"boneId": "hip", "keyframes": [
    {"keytime": 0, "translation": [0, 0, 0]}, {"keytime": 1000, "translation": [50, 0, 0]}]}]})";

TEST(ViewerExample, AFileThatDrawsLittleOrNothingStillShowsTheModelOrSaysWhy) {
    struct Case {
        const char* name;
        std::string text;
        bool model;         ///< the figure is drawn, in the middle of the window
        bool note;          ///< a line under the status says what the file holds or lacks
        bool outline;       ///< the rest pose's outline is drawn
        const char* logged; ///< a text the log lines hold, or null
    };
    const Case cases[] = {
        {"a rig in centimetres", figureInCentimetres(kPlainSkin, kWalk), true, false, false, nullptr},
        {"animations alone",
         R"({"version": [0, 1], "id": "moves", "materials": [], "animations": [)" + std::string(kWalk) + "]}",
         false, true, false, nullptr},
        {"a missing texture",
         figureInCentimetres(R"({"id": "skin", "diffuse": [0.9, 0.6, 0.3], "textures": [
             {"id": "t", "filename": "velk_view_missing_skin.png", "type": "DIFFUSE"}]})",
                             kWalk),
         true, true, false, "velk_view_missing_skin.png"},
        {"an animation that shrinks the figure to nothing",
         figureInCentimetres(kPlainSkin, R"({"id": "vanish", "bones": [{"boneId": "hip", "keyframes": [
             {"keytime": 0, "scale": [0, 0, 0]}, {"keytime": 1000, "scale": [0, 0, 0]}]}]})"),
         false, true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string model = testing::TempDir() + "velk_view_case_" + std::to_string(::getpid()) + ".g3dj";
        std::ofstream(model) << c.text;
        char* argv[] = {const_cast<char*>("velk_view"), const_cast<char*>("--fixed-step"),
                        const_cast<char*>("0.1"), model.data(), nullptr};
        Image shot;
        std::string log;
        const auto onFrame = [&](int frame) {
            if (frame == 3) {
                shot = velk::test::readFrame();
                velk::test::pressKey(GLFW_KEY_ESCAPE);
            }
        };
        const int status =
            velk::test::runExample([&] { return velk_example_main(4, argv); }, onFrame, 600, &log);
        std::remove(model.c_str());
        EXPECT_EQ(status, 0);
        ASSERT_GT(shot.width, 0);
        const int w = shot.width, h = shot.height;
        // Text lines are 21 pixels apart from 10 below the top: the status takes two, notes follow.
        const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
        EXPECT_GT(velk::test::countNear(shot, white, 40, 0, h - 52, 400, h), 200) << "status lines";
        const int noteText = velk::test::countNear(shot, white, 40, 0, h - 100, w, h - 52);
        if (c.note) {
            EXPECT_GT(noteText, 100) << "a note under the status";
        } else {
            EXPECT_EQ(noteText, 0) << "no note";
        }
        const auto [x0, y0, x1, y1] = modelArea(shot, h - 100);
        const int outline = velk::test::countNear(shot, kOutline, 3, 0, 0, w, h - 100);
        if (c.outline) {
            EXPECT_GT(outline, 100) << "the rest pose's outline";
        } else {
            EXPECT_EQ(outline, 0) << "no outline";
        }
        if (c.model) {
            // Seen whole, well inside the window, its middle near the window's.
            EXPECT_GT(y1 - y0, h / 4) << "model area " << x0 << "," << y0 << " to " << x1 << "," << y1;
            EXPECT_GT(x0, 0);
            EXPECT_GT(y0, 0);
            EXPECT_LT(x1, w - 1);
            EXPECT_NEAR((x0 + x1) / 2, w / 2, w / 5);
            EXPECT_NEAR((y0 + y1) / 2, h / 2, h / 5);
        } else if (!c.outline) {
            EXPECT_EQ(x1, -1) << "nothing but text drawn; model area " << x0 << "," << y0 << " to " << x1
                              << "," << y1;
        }
        if (c.logged != nullptr) {
            EXPECT_THAT(log, testing::HasSubstr(c.logged));
        }
        if (HasFailure() || std::getenv("VELK_SAVE_FRAMES")) {
            std::string name = c.name;
            for (char& ch : name)
                if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
            std::printf("frame: %s\n", velk::test::saveFrame(shot, "viewer_" + name).c_str());
        }
    }
}

// A column of 24 unit cubes standing on the ground, one part skinned to `bones` bone nodes: cube i
// follows bone i * (bones - 1) / 23, so the first and the last bone are used. Its one animation,
// "step", moves the bones of the upper 12 cubes 3 units along x: the column shows a step halfway up.
std::string skinnedColumn(int bones) {
    const auto boneOf = [&](int cube) { return cube * (bones - 1) / 23; };
    std::string vertices, indices, boneList, nodes, keys;
    for (int cube = 0; cube < 24; ++cube) {
        for (int corner = 0; corner < 8; ++corner) {
            vertices += (vertices.empty() ? "" : ", ") + std::to_string(corner & 1) + ", " +
                        std::to_string(cube + (corner & 2 ? 1 : 0)) + ", " +
                        std::to_string(corner & 4 ? 1 : 0) + ", " + std::to_string(boneOf(cube)) + ", 1";
        }
        const int faces[] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 4, 6, 0, 6, 2,
                             1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3};
        for (const int corner : faces)
            indices += (indices.empty() ? "" : ", ") + std::to_string(cube * 8 + corner);
        if (cube >= 12)
            keys +=
                std::string(keys.empty() ? "" : ", ") + R"({"boneId": "b)" + std::to_string(boneOf(cube)) +
                R"(", "keyframes": [{"keytime": 0, "translation": [3, 0, 0]}, {"keytime": 1000, "translation": [3, 0, 0]}]})";
    }
    for (int bone = 0; bone < bones; ++bone) {
        boneList += std::string(bone == 0 ? "" : ", ") + R"({"node": "b)" + std::to_string(bone) +
                    R"(", "translation": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";
        nodes += R"(, {"id": "b)" + std::to_string(bone) + R"("})";
    }
    return R"({"version": [0, 1], "id": "column",
  "meshes": [{"attributes": ["POSITION", "BLENDWEIGHT0"], "vertices": [)" +
           vertices + R"(], "parts": [{"id": "column", "type": "TRIANGLES", "indices": [)" + indices +
           R"(]}]}],
  "materials": [{"id": "plain", "diffuse": [0.9, 0.6, 0.3]}],
  "nodes": [{"id": "body", "parts": [{"meshpartid": "column", "materialid": "plain", "bones": [)" +
           boneList + "]}]}" + nodes + R"(],
  "animations": [{"id": "step", "bones": [)" +
           keys + "]}]}";
}

struct ColumnShot {
    int status = -1;
    Image frame;      ///< the third frame
    int boneRoom = 0; ///< the bone matrices the vertex stage has room for besides its other uniforms
};

/// Runs the viewer in this process on `skinnedColumn(bones)`.
ColumnShot showColumn(int bones) {
    std::string model = testing::TempDir() + "velk_view_bones_" + std::to_string(::getpid()) + ".g3dj";
    std::ofstream(model) << skinnedColumn(bones);
    char* argv[] = {const_cast<char*>("velk_view"), const_cast<char*>("--fixed-step"),
                    const_cast<char*>("0.1"), model.data(), nullptr};
    ColumnShot shot;
    const auto onFrame = [&](int frame) {
        if (frame == 3) {
            shot.frame = velk::test::readFrame();
            // The uniform components of the vertex stage, less the default shader's other uniforms
            // (two matrices and a vector: 36), in matrices of 16.
            GLint components = 0;
            velk::platform::gl::glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &components);
            shot.boneRoom = (components - 36) / 16;
            velk::test::pressKey(GLFW_KEY_ESCAPE);
        }
    };
    shot.status = velk::test::runExample([&] { return velk_example_main(4, argv); }, onFrame);
    std::remove(model.c_str());
    return shot;
}

/// Checks that `shot` shows the column as a person sees it: framed in the middle, its upper half to the
/// right of its lower half as the animation puts it (x runs to the right on the screen from the
/// viewer's first angle), and a note under the two status lines.
void expectColumnWithStep(const Image& shot, const std::string& name) {
    ASSERT_GT(shot.width, 0);
    const int w = shot.width, h = shot.height;
    const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
    EXPECT_GT(velk::test::countNear(shot, white, 40, 0, h - 100, w, h - 52), 100)
        << "a note under the status";
    const auto [x0, y0, x1, y1] = modelArea(shot, h - 100);
    EXPECT_GT(y1 - y0, h / 3) << "model area " << x0 << "," << y0 << " to " << x1 << "," << y1;
    EXPECT_NEAR((y0 + y1) / 2, h / 2, h / 5);
    const auto middleOfRows = [&](int from, int to) { // the middle of the model's pixels in rows [from, to)
        int first = w, last = -1;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < w; ++x)
                if (!shot.near(x, y, kBackground, 3) && !shot.near(x, y, kGrid, 3)) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        return (first + last) / 2;
    };
    const int span = y1 - y0;
    const int bottom = middleOfRows(y0 + span / 10, y0 + span / 3);
    const int top = middleOfRows(y1 - span / 3, y1 - span / 10);
    EXPECT_GT(top - bottom, span / 12)
        << "the upper half is not moved to the right: bottom " << bottom << ", top " << top;
    if (testing::Test::HasFailure() || std::getenv("VELK_SAVE_FRAMES"))
        std::printf("frame: %s\n", velk::test::saveFrame(shot, name).c_str());
}

TEST(ViewerExample, AModelWithMoreBonesAPartThanTheUsualTwelveIsDrawnPosedWithANote) {
    const ColumnShot shot = showColumn(24);
    EXPECT_EQ(shot.status, 0);
    expectColumnWithStep(shot.frame, "viewer_24_bones");
}

struct Outcome {
    int status;
    std::string err;
};

Outcome runViewer(const std::string& arguments);

// A mistake in the file that shows only once the window is open (a bone naming no node) ends the
// program with status 1 and the message alone on standard error, once; the engine's log on standard
// output carries no call trace of it.
TEST(ViewerExample, AMistakeFoundAfterTheWindowOpensIsItsMessageAloneWithNoTraceInTheLog) {
    const std::string base = testing::TempDir() + "velk_view_bone_" + std::to_string(::getpid());
    const std::string model = base + ".g3dj", out = base + ".out", err = base + ".err";
    std::string text = figureInCentimetres(kPlainSkin, kWalk);
    text.replace(text.find(R"("node": "hip")"), 13, R"("node": "hop")");
    std::ofstream(model) << text;
    const int raw =
        std::system(("'" VELK_VIEW_PROGRAM "' '" + model + "' >'" + out + "' 2>'" + err + "'").c_str());
    const auto read = [](const std::string& path) {
        std::ifstream file(path);
        std::stringstream whole;
        whole << file.rdbuf();
        std::remove(path.c_str());
        return whole.str();
    };
    const std::string output = read(out), errors = read(err);
    std::remove(model.c_str());
    EXPECT_EQ(raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    EXPECT_EQ(errors, model + ": nodes[1].parts[0].bones[0]: can't find node with id: hop\n");
    EXPECT_THAT(output, testing::Not(testing::HasSubstr("call trace")));
    EXPECT_THAT(output, testing::Not(testing::HasSubstr("can't find node")));
}

// As many bones a part as the GL implementation has room for are drawn; one more is refused, before
// anything is drawn, with the message a part beyond the default shader's bones gets.
TEST(ViewerExample, APartWithTheMostBonesTheGlHoldsIsDrawnOneMoreIsRefused) {
    const int room = showColumn(24).boneRoom;
    ASSERT_GT(room, 24);
    const ColumnShot most = showColumn(room);
    EXPECT_EQ(most.status, 0);
    expectColumnWithStep(most.frame, "viewer_most_bones");

    const std::string model =
        testing::TempDir() + "velk_view_too_many_" + std::to_string(::getpid()) + ".g3dj";
    std::ofstream(model) << skinnedColumn(room + 1);
    const Outcome outcome = runViewer("'" + model + "'");
    std::remove(model.c_str());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "a skinned part with " + std::to_string(room + 1) +
                               " bone matrices: the default shader holds 12 (raise "
                               "DefaultShader::Config::numBones, or split the part)\n");
}

Outcome runViewer(const std::string& arguments) {
    const std::string err = testing::TempDir() + "velk_view_" + std::to_string(::getpid()) + ".err";
    const int raw =
        std::system(("'" VELK_VIEW_PROGRAM "' " + arguments + " >/dev/null 2>'" + err + "'").c_str());
    std::ifstream file(err);
    std::stringstream text;
    text << file.rdbuf();
    std::remove(err.c_str());
    return {raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

TEST(ViewerExample, AMissingOrBrokenFileEndsItWithStatus1AndTheReadersError) {
    const std::string base = testing::TempDir() + "velk_view_" + std::to_string(::getpid());
    const std::string truncated = base + "_truncated.g3dj", incomplete = base + "_incomplete.g3dj";
    std::ofstream(truncated) << R"({ "version": [0, 1], "id": "x", "meshes": [ })";
    std::ofstream(incomplete) << R"({ "version": [0, 1], "id": "x", "meshes": [] })";
    // A model of another format, as a newcomer first tries: named as such, with the way to convert it.
    const std::string gltf = base + "_duck.gltf";
    std::ofstream(gltf) << R"({"asset": {"version": "2.0"}, "scenes": [], "nodes": []})";
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/model.g3dj", "/nonexistent/model.g3dj: Cannot read file"},
        {truncated, truncated + ": line 1, column 45: JSON parse error: expected a value, found '}'\n"},
        {incomplete, incomplete + ": materials: Key not found: materials\n"},
        {gltf, gltf + R"(: a glTF model (JSON with an "asset" object), not a .g3dj model file; convert it with: )"
                      "velk_convert " + gltf + " " + base + "_duck.g3dj\n"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file);
        const Outcome outcome = runViewer("'" + file + "'");
        EXPECT_EQ(outcome.status, 1);
        // The message alone, first thing written: a mistake in the file, not a fault to trace.
        EXPECT_EQ(outcome.err.rfind(reason, 0), 0u) << outcome.err;
        EXPECT_THAT(outcome.err, testing::Not(testing::HasSubstr("call trace")));
    }
    std::remove(truncated.c_str());
    std::remove(incomplete.c_str());
    std::remove(gltf.c_str());
    const Outcome usage = runViewer("");
    EXPECT_EQ(usage.status, 2);
    EXPECT_THAT(usage.err, testing::HasSubstr("usage: velk_view [--fixed-step SECONDS] FILE.g3dj"));
}

} // namespace
