// The user-interface tree: links that never dangle whatever is destroyed first, hit tests through a
// stage's groups, and the draw and update walks.
#include "velk/guid.h"

#include "velk/gfx/batch.h"
#include "velk/gfx/texture.h"

#include "gfx/fake_program.h"
#include "gfx/sized_graphics.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using velk::gui::element::Element;
using velk::gui::element::Touchable;
using velk::gui::group::Group;
using velk::gui::stage::Stage;

void place(Element& e, float x, float y, float width = std::numeric_limits<float>::quiet_NaN(),
           float height = std::numeric_limits<float>::quiet_NaN()) {
    e.x = x;
    e.y = y;
    e.width = width;
    e.height = height;
}

// ---------------------------------------------------------------------------------------------------
// Lifetimes. The tree, with every element on the heap so that a freed one is caught by the address
// sanitizer:
//
//   stage root
//   └─ R
//      ├─ G1 ── b1, b2
//      └─ G2 ── b3, G3 ── b4
//
// Elements are destroyed one by one in many orders; after each step the links, the child lists, the
// ancestry walks and the stage's hit test must agree with a model of what is left.

constexpr int kStage = 0; // index 0 stands for the stage in the orders below
const std::array<const char*, 9> kNames{"S", "R", "G1", "G2", "G3", "b1", "b2", "b3", "b4"};
const std::array<int, 9> kParents{-1, kStage, 1, 1, 3, 2, 2, 3, 4}; // R's parent is the stage
bool isGroup(int i) { return i >= 1 && i <= 4; }

struct Tree {
    std::unique_ptr<Stage> stage = std::make_unique<Stage>();
    std::array<std::unique_ptr<Element>, 9> elements; // [0] unused: the stage
    std::array<int, 9> parent = kParents;             // the model; -1 for none
    std::array<bool, 9> alive;

    Tree() {
        alive.fill(true);
        for (int i = 1; i < 9; ++i) {
            if (isGroup(i))
                elements[i] = std::make_unique<Group>();
            else
                elements[i] = std::make_unique<Element>();
        }
        place(*elements[1], 0, 0);
        place(*elements[2], 0, 0);
        place(*elements[3], 100, 0);
        place(*elements[4], 50, 0);
        place(*elements[5], 0, 0, 10, 10);  // b1 at stage (0, 0)
        place(*elements[6], 20, 0, 10, 10); // b2 at stage (20, 0)
        place(*elements[7], 0, 0, 10, 10);  // b3 at stage (100, 0)
        place(*elements[8], 0, 0, 10, 10);  // b4 at stage (150, 0)
        stage->addElement(*elements[1]);
        for (int i = 2; i < 9; ++i) group(kParents[i]).addChild(*elements[i]);
    }
    Group& group(int i) { return static_cast<Group&>(*elements[i]); }

    void destroy(int i) {
        if (i == kStage)
            stage.reset();
        else
            elements[i].reset();
        alive[i] = false;
        for (int& p : parent)
            if (p == i) p = -1;
    }
    bool reachesStage(int i) const {
        for (; i != -1; i = parent[i])
            if (i == kStage) return alive[kStage];
        return false;
    }
    bool modelDescendant(int i, int of) const {
        for (; i > 0; i = parent[i])
            if (i == of) return true;
        return false;
    }

    void check(const std::string& step) {
        SCOPED_TRACE(step);
        for (int i = 1; i < 9; ++i) {
            if (!alive[i]) continue;
            const Element& e = *elements[i];
            const int p = parent[i];
            const Element* expectedParent = p > 0         ? elements[p].get()
                                            : p == kStage ? &stage->root()
                                                          : nullptr;
            EXPECT_EQ(e.parent(), expectedParent) << kNames[i];
            EXPECT_EQ(e.stage(), reachesStage(i) ? stage.get() : nullptr) << kNames[i];
            if (isGroup(i)) {
                std::vector<Element*> expected;
                for (int c = 1; c < 9; ++c)
                    if (alive[c] && parent[c] == i) expected.push_back(elements[c].get());
                EXPECT_EQ(group(i).children(), expected) << kNames[i];
            }
            for (int j = 1; j < 9; ++j) {
                if (!alive[j]) continue;
                EXPECT_EQ(e.isDescendantOf(elements[j].get()), modelDescendant(i, j))
                    << kNames[i] << " of " << kNames[j];
                EXPECT_EQ(e.isAscendantOf(elements[j].get()), modelDescendant(j, i))
                    << kNames[i] << " of " << kNames[j];
            }
        }
        if (!alive[kStage]) return;
        const struct {
            int button;
            float x, y;
        } centres[] = {{5, 5, 5}, {6, 25, 5}, {7, 105, 5}, {8, 155, 5}};
        for (const auto& c : centres) {
            const Element* expected =
                alive[c.button] && reachesStage(c.button) ? elements[c.button].get() : nullptr;
            EXPECT_EQ(stage->hit(c.x, c.y, true), expected) << "hit at " << kNames[c.button] << "'s centre";
        }
        // Between the buttons nothing is hit: the groups have no size.
        EXPECT_EQ(stage->hit(15, 5, true), nullptr);
        std::vector<Element*> top;
        if (alive[1] && parent[1] == kStage) top.push_back(elements[1].get());
        EXPECT_EQ(stage->root().children(), top);
    }
};

TEST(TreeLifetime, LinksNeverDangleWhateverIsDestroyedFirst) {
    std::vector<std::vector<int>> orders = {
        {1, 2, 3, 4, 5, 6, 7, 8, 0}, // parents before their children, the stage last
        {8, 7, 6, 5, 4, 3, 2, 1, 0}, // children before their parents
        {2, 5, 1, 7, 4, 6, 3, 8, 0}, // parents between their children
        {0, 1, 2, 3, 4, 5, 6, 7, 8}, // the stage first
        {3, 0, 4, 8, 1, 5, 2, 6, 7},
    };
    std::mt19937 random(20261214u);
    for (int shuffle = 0; shuffle < 40; ++shuffle) {
        std::vector<int> order{0, 1, 2, 3, 4, 5, 6, 7, 8};
        std::shuffle(order.begin(), order.end(), random);
        orders.push_back(order);
    }
    for (const auto& order : orders) {
        std::string trail = "destroyed:";
        Tree tree;
        tree.check(trail);
        for (const int i : order) {
            trail += std::string(" ") + kNames[i];
            tree.destroy(i);
            tree.check(trail);
        }
    }
}

TEST(TreeLifetime, AnElementMovedOrRemovedLeavesNoLinkBehind) {
    auto stage = std::make_unique<Stage>();
    auto panel = std::make_unique<Group>();
    Group other;
    auto button = std::make_unique<Element>();
    stage->addElement(*panel);
    panel->addChild(*button);
    EXPECT_EQ(button->stage(), stage.get());

    other.addChild(*button); // moved off the stage
    EXPECT_TRUE(panel->children().empty());
    EXPECT_EQ(button->stage(), nullptr);
    panel.reset();
    EXPECT_EQ(button->parent(), &other);

    stage->addElement(other); // the whole group joins the stage
    EXPECT_EQ(button->stage(), stage.get());
    EXPECT_TRUE(stage->removeElement(other));
    EXPECT_EQ(other.stage(), nullptr);
    EXPECT_EQ(button->stage(), nullptr);
    stage->addElement(other);
    stage.reset(); // the stage goes first
    EXPECT_EQ(other.parent(), nullptr);
    EXPECT_EQ(button->stage(), nullptr);
    button.reset();
    EXPECT_TRUE(other.children().empty());
}

// ---------------------------------------------------------------------------------------------------
// A stage with two panels of buttons, in stage coordinates:
//
//   left  (10, 10), 100 x 100:  A at stage [20, 50) x [20, 40); B at [40, 70) x [30, 50), over A
//   right (200, 10), no size:   C at [200, 240) x [10, 50); D at [250, 290) x [10, 50)

// A button that records what the walks do to it and draws one sprite where it is.
struct Button : Element {
    Button(std::string name, std::vector<std::string>& log, velk::gfx::texture::GLTexture* texture = nullptr)
        : name(std::move(name)), log(log), texture(texture) {}
    void draw(velk::gfx::batch::SpriteBatch& batch, float parentAlpha) override {
        const velk::math::Vec2 at = toRootCoordinates({0, 0});
        log.push_back("draw " + name + " at " + std::to_string(static_cast<int>(at.x)) + "," +
                      std::to_string(static_cast<int>(at.y)) + " alpha " +
                      std::to_string(static_cast<int>(parentAlpha * 255.0f + 0.5f)));
        if (texture != nullptr) batch.draw(*texture, at.x, at.y, width, height);
    }
    void update(float delta) override {
        log.push_back("update " + name + " " + std::to_string(static_cast<int>(delta * 1000.0f)));
    }
    std::string name;
    std::vector<std::string>& log;
    velk::gfx::texture::GLTexture* texture;
};

class StageTest : public testing::Test {
protected:
    StageTest() {
        place(left, 10, 10, 100, 100);
        place(right, 200, 10);
        place(a, 10, 10, 30, 20);
        place(b, 30, 20, 30, 20);
        place(c, 0, 0, 40, 40);
        place(d, 50, 0, 40, 40);
        stage.addElement(left);
        stage.addElement(right);
        left.addChild(a);
        left.addChild(b);
        right.addChild(c);
        right.addChild(d);
    }
    std::vector<std::string> log;
    Stage stage;
    Group left, right;
    Button a{"A", log}, b{"B", log}, c{"C", log}, d{"D", log};
};

TEST_F(StageTest, HitFindsTheTopmostElementInsideOnEdgesAndBetween) {
    const struct {
        float x, y;
        const Element* expected;
        const char* what;
    } cases[] = {
        {20, 20, &a, "A's bottom-left corner belongs to A"},
        {45, 25, &a, "inside A only"},
        {49.99f, 39.99f, &b, "where B covers A, B (added later) is on top"},
        {40, 30, &b, "B's bottom-left corner"},
        {50, 25, &left, "A's right edge does not belong to A: the panel behind it"},
        {25, 40, &left, "A's top edge likewise"},
        {70, 40, &left, "B's right edge"},
        {10, 10, &left, "the panel's own corner"},
        {110, 50, nullptr, "the panel's right edge: nothing"},
        {150, 30, nullptr, "between the panels"},
        {5, 5, nullptr, "below and left of everything"},
        {200, 10, &c, "C's corner"},
        {245, 30, nullptr, "between C and D: the right panel has no size of its own"},
        {289.99f, 49.99f, &d, "D's far corner, just inside"},
        {290, 30, nullptr, "D's right edge"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(stage.hit(k.x, k.y, true), k.expected) << k.what << " (" << k.x << ", " << k.y << ")";
        EXPECT_EQ(stage.hit(k.x, k.y, false), k.expected) << k.what << " (" << k.x << ", " << k.y << ")";
    }
}

TEST_F(StageTest, HiddenAndUntouchableElementsLetTheHitThrough) {
    b.visible = false;
    EXPECT_EQ(stage.hit(45, 35, true), &a);
    b.visible = true;

    left.touchable = Touchable::childrenOnly;
    EXPECT_EQ(stage.hit(45, 35, true), &b);
    EXPECT_EQ(stage.hit(50, 25, true), nullptr);
    EXPECT_EQ(stage.hit(50, 25, false), &left);

    right.touchable = Touchable::disabled;
    EXPECT_EQ(stage.hit(220, 30, true), nullptr);
    EXPECT_EQ(stage.hit(220, 30, false), &c);

    right.visible = false;
    EXPECT_EQ(stage.hit(220, 30, false), nullptr);
}

TEST_F(StageTest, PositionsComposeDownTheTree) {
    EXPECT_EQ(b.toRootCoordinates({1, 2}), velk::math::Vec2(41, 32));
    EXPECT_EQ(b.rootToLocalCoordinates({41, 32}), velk::math::Vec2(1, 2));
    EXPECT_EQ(a.hit(0, 0, true), &a); // own coordinates
    // Moving the panel moves everything in it.
    left.x = 110;
    EXPECT_EQ(stage.hit(45, 25, true), nullptr);
    EXPECT_EQ(stage.hit(145, 25, true), &a);
}

TEST_F(StageTest, UpdateVisitsEveryElementInOrder) {
    d.visible = false; // hidden elements still update
    stage.update(0.016f);
    EXPECT_THAT(log, ElementsAre("update A 16", "update B 16", "update C 16", "update D 16"));
}

// Hooks may change the tree during a walk: an element removing itself does not make the next one
// miss its turn, one destroyed before its turn is not visited, one added is visited in the same walk.
TEST_F(StageTest, UpdateHooksMayRemoveDestroyAndAddElements) {
    struct Hook : Element {
        std::function<void()> body;
        void update(float) override { body(); }
    } leaving, destroyer, adder;
    auto doomed = std::make_unique<Button>("doomed", log);
    Button late{"late", log};
    leaving.body = [&] { leaving.remove(); };
    destroyer.body = [&] {
        doomed.reset();
        a.remove(); // already visited, earlier in another group
    };
    adder.body = [&] { right.addChild(late); };
    right.addChild(leaving);
    right.addChild(destroyer);
    right.addChild(*doomed);
    right.addChild(adder);
    stage.update(0.001f);
    EXPECT_THAT(log, ElementsAre("update A 1", "update B 1", "update C 1", "update D 1", "update late 1"));
    EXPECT_EQ(leaving.parent(), nullptr);
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(right.children(), (std::vector<Element*>{&c, &d, &destroyer, &adder, &late}));
    EXPECT_EQ(left.children(), (std::vector<Element*>{&b}));

    // Clearing the group from a hook ends the walk.
    log.clear();
    adder.body = [&] { right.clearChildren(); };
    stage.update(0.002f);
    EXPECT_THAT(log, ElementsAre("update B 2", "update C 2", "update D 2"));
    EXPECT_TRUE(right.children().empty());
}

// The hit walk keeps its place like the others: a hook that takes out the elements below it leaves
// nothing of them to hit, and visits no element twice.
TEST_F(StageTest, AHitHookTakingOutTheElementsBelowItIsVisitedOnce) {
    struct Sweeper : Element {
        std::function<void()> body;
        int hits = 0;
        Element* hit(float, float, bool) override {
            ++hits;
            body();
            return nullptr;
        }
    } sweeper;
    sweeper.body = [&] {
        c.remove();
        d.remove();
    };
    right.addChild(sweeper);
    EXPECT_EQ(stage.hit(220, 30, true), nullptr); // where C was
    EXPECT_EQ(sweeper.hits, 1);
    EXPECT_EQ(right.children(), (std::vector<Element*>{&sweeper}));
}

// Close buttons: the hook of a button destroys its own dialog, the dialog's parent or the whole stage
// while the stage walks the tree through that button, from update, draw and hit. Everything lives on
// the heap so that a walk reading a destroyed group is caught by the address sanitizer:
//
//   stage root
//   ├─ background   0 x 0 to 100 x 100
//   ├─ window       (no size)
//   │  ├─ dialog    at (10, 10), 80 x 80
//   │  │  ├─ close  at (70, 70), 10 x 10: its hook runs on update, on draw, or on a hit on it
//   │  │  └─ after  at (0, 0), 10 x 10
//   │  └─ tail
//   └─ status

// A button whose hook runs on every update, on every draw, or on a hit that finds it; a hit that ran
// the hook answers what lay under the button, since the button may be gone.
struct CloseButton : Button {
    using Button::Button;
    void update(float delta) override {
        Button::update(delta);
        if (!onUpdate) return;
        const std::function<void()> hook = onUpdate; // the hook may destroy this button and itself
        hook();
    }
    void draw(velk::gfx::batch::SpriteBatch& batch, float parentAlpha) override {
        Button::draw(batch, parentAlpha);
        if (!onDraw) return;
        const std::function<void()> hook = onDraw;
        hook();
    }
    Element* hit(float x, float y, bool touchable) override {
        Element* const under = Element::hit(x, y, touchable);
        if (under == nullptr || !onHit) return under;
        log.push_back("hit " + name);
        const std::function<void()> hook = onHit;
        hook();
        return nullptr;
    }
    std::function<void()> onUpdate, onDraw, onHit;
};

struct Dialog : Group {
    explicit Dialog(std::vector<std::string>& log) : close("close", log), after("after", log) {
        place(*this, 10, 10, 80, 80);
        place(close, 70, 70, 10, 10);
        place(after, 0, 0, 10, 10);
        addChild(close);
        addChild(after);
    }
    CloseButton close;
    Button after;
};

struct Desktop {
    std::vector<std::string> log;
    std::unique_ptr<Stage> stage = std::make_unique<Stage>();
    std::unique_ptr<Button> background = std::make_unique<Button>("background", log);
    std::unique_ptr<Group> window = std::make_unique<Group>();
    std::unique_ptr<Dialog> dialog = std::make_unique<Dialog>(log);
    std::unique_ptr<Button> tail = std::make_unique<Button>("tail", log);
    std::unique_ptr<Button> status = std::make_unique<Button>("status", log);

    Desktop() {
        place(*background, 0, 0, 100, 100);
        place(*window, 0, 0);
        place(*tail, 200, 200, 10, 10);
        place(*status, 300, 300, 10, 10);
        stage->addElement(*background);
        stage->addElement(*window);
        stage->addElement(*status);
        window->addChild(*dialog);
        window->addChild(*tail);
    }
};

// The name of the element each log line is about ("update close 1", "draw close at 80,80 alpha 255").
std::vector<std::string> namesIn(const std::vector<std::string>& log) {
    std::vector<std::string> names;
    for (const std::string& line : log) {
        const std::size_t from = line.find(' ') + 1;
        names.push_back(line.substr(from, line.find(' ', from) - from));
    }
    return names;
}

// The draw pass goes through a real sprite batch over the recording GL table.
class CloseButtons : public testing::Test {
protected:
    CloseButtons() { fake.install(gl); }
    velk::test::RecordingGl gl;
    velk::test::PublishedGraphics graphics{640, 480};
    velk::test::FakeProgram fake{{{"a_position", 0}, {"a_color", 1}, {"a_texCoord0", 2}},
                                 {{"u_proj", 0}, {"u_trans", 1}, {"u_texture", 2}}};
};

TEST_F(CloseButtons, DestroyingTheirDialogOrAnAncestorEndsThoseWalksCleanly) {
    using Destroy = void (*)(Desktop&);
    const struct {
        const char* what;
        Destroy destroy;
        std::vector<std::string> visited; // what one stage update (or draw) visits
        bool stageLeft;                   // if so, the stage's hit at the close button finds the background
    } cases[] = {
        {"its dialog", [](Desktop& d) { d.dialog.reset(); }, {"background", "close", "tail", "status"}, true},
        // The dialog outlives its window: its own walk goes on; the window's ends.
        {"the dialog's parent",
         [](Desktop& d) { d.window.reset(); },
         {"background", "close", "after", "status"},
         true},
        {"the dialog's parent, then the dialog",
         [](Desktop& d) {
             d.window.reset();
             d.dialog.reset();
         },
         {"background", "close", "status"},
         true},
        // The groups below the root outlive it: their walks go on; the root's ends.
        {"the stage and its root",
         [](Desktop& d) { d.stage.reset(); },
         {"background", "close", "after", "tail"},
         false},
        {"the stage, then the window and the dialog",
         [](Desktop& d) {
             d.stage.reset();
             d.window.reset();
             d.dialog.reset();
         },
         {"background", "close"},
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        {
            Desktop desktop;
            Desktop& d = desktop;
            d.dialog->close.onUpdate = [&d, destroy = k.destroy] { destroy(d); };
            d.stage->update(0.001f);
            EXPECT_EQ(namesIn(d.log), k.visited) << "from update";
            EXPECT_EQ(d.stage != nullptr, k.stageLeft);
            if (d.stage != nullptr) { // what is left still walks
                d.log.clear();
                d.stage->update(0.002f);
                EXPECT_EQ(d.stage->hit(305, 305, true), d.status.get());
            }
        }
        {
            Desktop desktop;
            Desktop& d = desktop;
            d.dialog->close.onDraw = [&d, destroy = k.destroy] { destroy(d); };
            velk::gfx::batch::SpriteBatch batch(4);
            d.stage->draw(batch);
            EXPECT_EQ(namesIn(d.log), k.visited) << "from draw";
            EXPECT_FALSE(batch.isDrawing()) << "from draw";
        }
        {
            Desktop desktop;
            Desktop& d = desktop;
            d.dialog->close.onHit = [&d, destroy = k.destroy] { destroy(d); };
            const Element* found = d.stage->hit(85, 85, true);
            EXPECT_THAT(d.log, ElementsAre("hit close")) << "from hit";
            EXPECT_EQ(found, k.stageLeft ? d.background.get() : nullptr) << "from hit";
            if (d.stage != nullptr) {
                EXPECT_EQ(d.stage->hit(85, 85, true), d.background.get());
                d.log.clear();
                d.stage->update(0.002f);
                EXPECT_EQ(d.log.front(), "update background 2");
            }
        }
    }
}

// Drawing goes through a real sprite batch over the recording GL table.
class StageDrawing : public StageTest {
protected:
    StageDrawing() {
        fake.install(gl);
        gl.on().glBufferData = [this](GLenum target, GLsizeiptr size, const void* data, GLenum) {
            if (target != GL_ARRAY_BUFFER || data == nullptr) return;
            const auto* floats = static_cast<const float*>(data);
            for (GLsizeiptr i = 0; i + 20 <= size / 4; i += 20)
                corners.emplace_back(floats[i], floats[i + 1]);
        };
        for (Button* button : {&a, &b, &c, &d}) button->texture = &texture;
    }
    velk::test::RecordingGl gl;
    velk::test::PublishedGraphics graphics{640, 480};
    velk::test::FakeProgram fake{{{"a_position", 0}, {"a_color", 1}, {"a_texCoord0", 2}},
                                 {{"u_proj", 0}, {"u_trans", 1}, {"u_texture", 2}}};
    velk::gfx::texture::Texture2D texture{GL_TEXTURE_2D};
    std::vector<velk::math::Vec2> corners; // bottom-left corner of each sprite uploaded, in order
};

TEST_F(StageDrawing, DrawVisitsTheVisibleElementsInOrderWithTheirAlpha) {
    velk::gfx::batch::SpriteBatch batch(16);
    right.color.a = 51; // 0.2
    c.visible = false;
    stage.draw(batch);
    EXPECT_THAT(log, ElementsAre("draw A at 20,20 alpha 255", "draw B at 40,30 alpha 255",
                                 "draw D at 250,10 alpha 51"));
    using velk::math::Vec2;
    EXPECT_THAT(corners, ElementsAre(Vec2(20, 20), Vec2(40, 30), Vec2(250, 10)));
    EXPECT_FALSE(batch.isDrawing());
}

TEST_F(StageDrawing, AThrowingHookStillEndsTheRun) {
    struct Failing : Element {
        void draw(velk::gfx::batch::SpriteBatch&, float) override { throw std::runtime_error("broken hook"); }
    } failing;
    right.addChild(failing);
    velk::gfx::batch::SpriteBatch batch(4);
    EXPECT_THROW(stage.draw(batch), std::runtime_error);
    EXPECT_FALSE(batch.isDrawing());
    failing.remove();
    log.clear();
    stage.draw(batch); // a new run starts cleanly
    EXPECT_THAT(log, ElementsAre("draw A at 20,20 alpha 255", "draw B at 40,30 alpha 255",
                                 "draw C at 200,10 alpha 255", "draw D at 250,10 alpha 255"));
}

} // namespace
