// The user-interface element tree: ancestry, hit tests, change hooks and the contract checks.
#include "support/message_of.h"
#include "velk/error.h"
#include "velk/guid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using velk::gui::element::Element;
using velk::gui::element::Touchable;
using velk::gui::group::Group;
using velk::test::kNothingRaised;
using velk::test::messageOf;

// A quiet NaN coordinate makes every comparison false, so a correct half-open range check must
// reject it rather than count it as inside.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Root R holds C and its sibling S; C holds D.
class Ancestry : public testing::Test {
protected:
    // Builds the tree before each test: R holds C then S, and D goes under C, so D's ancestry runs
    // D, C, R while S is only C's sibling.
    void SetUp() override {
        r.addChild(c);
        r.addChild(s);
        c.addChild(d);
    }
    Group r, c, s;
    Element d;
};

// Each element counts as both descendant and ascendant of itself, and siblings or cousins are
// neither, so one pair never gets true in only one direction by accident.
TEST_F(Ancestry, FollowsParentLinksUpToTheRoot) {
    const struct {
        const Element* element;
        const Element* other;
        bool descendant; // element.isDescendantOf(other)
        bool ascendant;  // element.isAscendantOf(other)
    } cases[] = {
        {&d, &c, true, false},  {&d, &r, true, false},  {&d, &d, true, true},   {&r, &d, false, true},
        {&c, &d, false, true},  {&r, &r, true, true},   {&s, &c, false, false}, {&c, &s, false, false},
        {&s, &d, false, false}, {&d, &s, false, false},
    };
    for (const auto& k : cases) {
        // Turns a pointer into its letter for the failure message; anything other than R, C or S
        // prints as D.
        const auto name = [&](const Element* e) {
            return e == &r ? "R" : e == &c ? "C" : e == &s ? "S" : "D";
        };
        EXPECT_EQ(k.element->isDescendantOf(k.other), k.descendant)
            << name(k.element) << " of " << name(k.other);
        EXPECT_EQ(k.element->isAscendantOf(k.other), k.ascendant)
            << name(k.element) << " of " << name(k.other);
    }
}

// A null other is a precondition failure: each method raises AssertError with a message naming
// itself, rather than returning false.
TEST_F(Ancestry, ANullOtherFailsAnAssertionWithAMessage) {
    EXPECT_EQ(messageOf<velk::AssertError>([&] { d.isDescendantOf(nullptr); }),
              "Element::isDescendantOf: the other element is null");
    EXPECT_EQ(messageOf<velk::AssertError>([&] { d.isAscendantOf(nullptr); }),
              "Element::isAscendantOf: the other element is null");
}

// Adding an ancestor or the group itself is refused with one shared message, and the checks that
// follow show the refusal leaves every parent link and child list exactly as before.
TEST_F(Ancestry, AGroupThatWouldCloseACycleIsRefusedAndTheLinksStay) {
    const std::string refused = "Group::addChild: the child is this group or one of its ancestors, "
                                "which would make the parent links a cycle";
    EXPECT_EQ(messageOf<velk::AssertError>([&] { c.addChild(r); }), refused); // its parent
    EXPECT_EQ(messageOf<velk::AssertError>([&] { c.addChild(c); }), refused); // itself
    EXPECT_EQ(r.parent(), nullptr);
    EXPECT_EQ(c.parent(), &r);
    EXPECT_EQ(d.parent(), &c);
    EXPECT_EQ(r.children(), (std::vector<Element*>{&c, &s}));
    EXPECT_EQ(c.children(), (std::vector<Element*>{&d}));
    EXPECT_FALSE(r.isDescendantOf(&d));
    EXPECT_FALSE(d.isAscendantOf(&r));
}

// Adding a child that already has a parent detaches it first, so it never sits in two child lists;
// indexOf gives -1 for an element that is not a child.
TEST_F(Ancestry, AddingMovesAndRemovingClearsBothLinks) {
    // Moving d from c to s: both child lists and the link follow.
    s.addChild(d);
    EXPECT_EQ(d.parent(), &s);
    EXPECT_TRUE(c.children().empty());
    EXPECT_EQ(s.indexOf(d), 0);
    EXPECT_EQ(c.indexOf(d), -1);
    EXPECT_TRUE(d.isDescendantOf(&s));
    EXPECT_FALSE(d.isDescendantOf(&c));

    // Adding a child again moves it to the end (on top).
    r.addChild(c);
    // Re-adding C, already R's first child, moves it to the end, so it is now drawn after S.
    EXPECT_EQ(r.children(), (std::vector<Element*>{&s, &c}));

    // removeChild answers false for an element that is not its child, and remove answers true
    // once, then false when there is no parent left.
    EXPECT_FALSE(c.removeChild(d)); // not c's child: nothing changes
    EXPECT_EQ(d.parent(), &s);
    EXPECT_TRUE(d.remove());
    EXPECT_EQ(d.parent(), nullptr);
    EXPECT_TRUE(s.children().empty());
    EXPECT_FALSE(d.remove());
    EXPECT_FALSE(d.isDescendantOf(&r));

    // s is no longer above anything, so it may go under c.
    c.addChild(s);
    EXPECT_TRUE(s.isDescendantOf(&r));
    EXPECT_EQ(r.children(), (std::vector<Element*>{&c}));
    // Clearing detaches only the direct children: C loses its parent, but S stays under C.
    r.clearChildren();
    EXPECT_EQ(c.parent(), nullptr);
    EXPECT_EQ(s.parent(), &c);
}

// The hit area is [0, width) by [0, height) in the element's own coordinates: with width 10, x =
// 10 misses while 9.99 hits, and -0.0 compares equal to 0, so it hits.
TEST(ElementHit, TheRectangleIsHalfOpenAndNaNNeverHits) {
    Element e;
    e.width = 10;
    e.height = 5;
    const struct {
        float x, y;
        bool hit;
    } cases[] = {
        {0, 0, true},         {9.99f, 4.99f, true},
        {-0.0f, -0.0f, true}, {10, 2, false},
        {2, 5, false},        {-0.5f, 2, false},
        {2, -0.5f, false},    {nan, 2, false},
        {2, nan, false},      {std::numeric_limits<float>::infinity(), 2, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(e.hit(k.x, k.y, true), k.hit ? &e : nullptr) << "(" << k.x << ", " << k.y << ")";
}

// Width and height start as NaN, so a fresh element is hit nowhere until both are set.
TEST(ElementHit, ANewElementIsVisibleTouchableAndHitNowhere) {
    Group fresh;
    EXPECT_TRUE(fresh.isVisible());
    EXPECT_EQ(fresh.touchable, Touchable::enabled);
    for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}})
        EXPECT_EQ(fresh.hit(x, y, false), nullptr);
    fresh.width = 1;
    EXPECT_EQ(fresh.hit(0, 0, false), nullptr); // height still NaN
    fresh.height = 1;
    EXPECT_EQ(fresh.hit(0, 0, false), &fresh);
}

// With the touch test off, touchable is ignored and only visibility matters; with it on, disabled
// and childrenOnly both make the element itself miss.
TEST(ElementHit, HiddenOrUntouchableElementsAreMissed) {
    Element e;
    e.width = 4;
    e.height = 4;
    const struct {
        bool visible;
        Touchable touchable;
        bool touchTest;
        bool hit;
    } cases[] = {
        {true, Touchable::enabled, true, true},       {false, Touchable::enabled, false, false},
        {false, Touchable::enabled, true, false},     {true, Touchable::disabled, true, false},
        {true, Touchable::disabled, false, true},     {true, Touchable::childrenOnly, true, false},
        {true, Touchable::childrenOnly, false, true},
    };
    for (const auto& k : cases) {
        e.visible = k.visible;
        e.touchable = k.touchable;
        EXPECT_EQ(e.hit(1, 1, k.touchTest), k.hit ? &e : nullptr)
            << "visible " << k.visible << ", touchable " << static_cast<int>(k.touchable) << ", touch test "
            << k.touchTest;
    }
}

// The hit test asks the overridable isVisible, so a subclass that reports itself hidden is missed
// even though its visible field was never cleared.
TEST(ElementHit, DerivedVisibilityDecides) {
    struct Hidden : Element {
        bool isVisible() const noexcept override { return false; }
    } hidden;
    hidden.width = hidden.height = 1;
    EXPECT_EQ(hidden.hit(0, 0, false), nullptr);
}

// Records the order in which notifyChanged calls the two hooks.
TEST(ElementHooks, NotifyChangedRunsTheFirstHookBeforeTheSecond) {
    struct Recording : Group {
        std::vector<std::string> calls;
        void firstChangeHook() override { calls.push_back("first"); }
        void secondChangeHook() override { calls.push_back("second"); }
    } element;
    element.notifyChanged();
    EXPECT_THAT(element.calls, ElementsAre("first", "second"));
}

} // namespace
