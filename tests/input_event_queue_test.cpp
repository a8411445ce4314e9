/*
 * Tests the input event queue, which stores each recorded event as a run of 32-bit words (type,
 * the high and low halves of a clock time stamp, then the payload) and replays them to a processor
 * on drain. A fake clock supplies the stamps, and a recording processor logs each replayed call as
 * a string. The fixture's `drain()` clears that log first, so each call returns exactly one batch.
 * The tests cover the word layout and how a cursor move, or a drag of the same pointer, turns the
 * older record into a skip record that replay passes over. They also cover lookup by type,
 * recording and replaying while a drain runs or fails, and damaged records.
 */
#include "velk/input_event_queue.h"

#include "support/message_of.h"
#include "support/recording_processor.h"
#include "velk/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using testing::ElementsAre;
using velk::input::InputEventQueue;
using velk::test::RecordingProcessor;
using Words = std::vector<std::int32_t>;

// Read by `fakeClock`; the fixture's `SetUp` puts it back to 0 before every fixture test.
std::int64_t fakeNow = 0;
std::int64_t fakeClock() { return fakeNow; }

// Switches `failingClock` between throwing and returning a fixed 5.
bool clockFails = false;
std::int64_t failingClock() {
    if (clockFails) throw std::runtime_error("clock failed");
    return 5;
}

// A recording that fails (here: the clock) leaves the queue as it was: no half record, and no move or
// drag merged away for a record that never came.
TEST(EventQueueRecording, AFailureLeavesNoPartOfTheRecord) {
    using Record = void (*)(InputEventQueue&);
    // Every entry records one event whose recording has to read the clock, so each of them must
    // throw once `clockFails` is set.
    const std::pair<const char*, Record> records[] = {
        {"keyDown", [](InputEventQueue& q) { q.keyDown(29); }},
        {"touchDown", [](InputEventQueue& q) { q.touchDown(1, 2, 0, 0); }},
        {"touchDragged", [](InputEventQueue& q) { q.touchDragged(5, 6, 0); }},
        {"mouseMoved", [](InputEventQueue& q) { q.mouseMoved(7, 8); }},
        {"queueTime", [](InputEventQueue& q) { q.queueTime(); }},
    };
    for (const auto& [name, record] : records) {
        SCOPED_TRACE(name);
        // A fresh queue per case, so a record left by one failing case cannot hide in the next
        // one's snapshot.
        InputEventQueue queue{&failingClock};
        clockFails = false;
        // The seeded move and drag are the records a successful mouse move or drag would merge
        // away, so a merge done before the failing clock read would show up as a change.
        queue.mouseMoved(1, 2);
        queue.touchDragged(3, 4, 0);
        const Words before = queue.records();
        clockFails = true;
        EXPECT_THROW(record(queue), std::runtime_error);
        clockFails = false;
        EXPECT_EQ(queue.records(), before);
    }
}

class EventQueue : public testing::Test {
protected:
    void SetUp() override {
        fakeNow = 0;
        queue.processor(processor);
    }

    std::vector<std::string> drain() {
        processor->events.clear();
        queue.drain();
        return processor->events;
    }

    InputEventQueue queue{&fakeClock};
    std::shared_ptr<RecordingProcessor> processor = std::make_shared<RecordingProcessor>();
};

// Types are numbered 0 to 7 in the order recorded here. Key, typed and scroll records carry one
// payload word, touches four, drags three and moves two.
TEST_F(EventQueue, EachEventIsOneRecordWithTimeStampAndPayload) {
    fakeNow = 7;
    queue.keyDown(29);
    queue.keyUp(29);
    // 0xE9 is stored and replayed as the plain number 233.
    queue.keyTyped(0xE9);
    queue.touchDown(1, 2, 0, 1);
    queue.touchUp(3, 4, 0, 1);
    queue.touchDragged(5, 6, 0);
    queue.mouseMoved(7, 8);
    queue.scrolled(-1);
    EXPECT_EQ(queue.records(), (Words{0, 0, 7, 29,           //
                                      1, 0, 7, 29,           //
                                      2, 0, 7, 233,          //
                                      3, 0, 7, 1,   2, 0, 1, //
                                      4, 0, 7, 3,   4, 0, 1, //
                                      5, 0, 7, 5,   6, 0,    //
                                      6, 0, 7, 7,   8,       //
                                      7, 0, 7, -1}));
    EXPECT_THAT(drain(), ElementsAre("keyDown(29)", "keyUp(29)", "keyTyped(233)", "touchDown(1, 2, 0, 1)",
                                     "touchUp(3, 4, 0, 1)", "touchDragged(5, 6, 0)", "mouseMoved(7, 8)",
                                     "scrolled(-1)"));
    // Drain empties the queue once every record has been replayed.
    EXPECT_TRUE(queue.records().empty());
}

TEST_F(EventQueue, CursorMovesMergeIntoTheLastOne) {
    queue.mouseMoved(1, 1);
    queue.mouseMoved(2, 2);
    queue.keyDown(29);
    queue.mouseMoved(3, 3);
    // Two skip records of length 5 (count 2), the key record, the surviving move.
    EXPECT_EQ(queue.records(), (Words{-1, 0, 0, 2, 1, //
                                      -1, 0, 0, 2, 2, //
                                      0, 0, 0, 29,    //
                                      6, 0, 0, 3, 3}));
    // The two skip records produce no calls, so only the key and the newest move reach the
    // processor.
    EXPECT_THAT(drain(), ElementsAre("keyDown(29)", "mouseMoved(3, 3)"));
}

TEST_F(EventQueue, RawRecordsMergeLikeRecordedOnes) {
    // Raw words for a move (1, 1), a drag (2, 2) of pointer 0 and a drag (3, 3) of pointer 1.
    // Merging walks these exactly as if they had been recorded through the queue's methods.
    queue.assignRecords({6, 0, 0, 1, 1, 5, 0, 0, 2, 2, 0, 5, 0, 0, 3, 3, 1});
    queue.mouseMoved(4, 4);
    queue.touchDragged(5, 5, 0);
    // The new move skips the raw move and the new pointer-0 drag skips the raw pointer-0 drag. The
    // pointer-1 drag survives, first in order.
    EXPECT_THAT(drain(), ElementsAre("touchDragged(3, 3, 1)", "mouseMoved(4, 4)", "touchDragged(5, 5, 0)"));
}

TEST_F(EventQueue, DragsMergePerPointer) {
    queue.touchDragged(1, 1, 0);
    queue.touchDragged(2, 2, 1);
    queue.touchDragged(3, 3, 0);
    queue.touchDragged(4, 4, 1);
    // Drag records are six words each. The first two drags became skips, so the first live drag
    // starts at word 12, and `next` steps over skip records.
    EXPECT_EQ(queue.next(InputEventQueue::touchDraggedType, 0), 12);
    EXPECT_THAT(drain(), ElementsAre("touchDragged(3, 3, 0)", "touchDragged(4, 4, 1)"));
}

TEST_F(EventQueue, MovesAndDragsDoNotMergeEachOther) {
    queue.touchDragged(1, 1, 0);
    queue.mouseMoved(2, 2);
    queue.touchDragged(3, 3, 0);
    queue.mouseMoved(4, 4);
    EXPECT_THAT(drain(), ElementsAre("touchDragged(3, 3, 0)", "mouseMoved(4, 4)"));
}

TEST_F(EventQueue, NextFindsRecordsByType) {
    queue.keyDown(1);
    queue.keyUp(1);
    EXPECT_EQ(queue.next(InputEventQueue::touchDraggedType, 0), -1);
    // The key-down record is four words long, so the key-up record starts at word 4.
    EXPECT_EQ(queue.next(InputEventQueue::keyUpType, 0), 4);
    // The search begins at the given offset, so the key-down at word 0 is not found from 4.
    EXPECT_EQ(queue.next(InputEventQueue::keyDownType, 4), -1);
}

struct StampCase {
    std::int64_t stamp;
    std::int32_t high, low;
};

TEST_F(EventQueue, TimeStampSplitsIntoTwoWordsAndReadsBack) {
    // The high word is the stamp shifted right by 32 and the low word its lower 32 bits as a
    // signed value. For example, 2^32 + 2^31 gives high 1 and low INT32_MIN, and -1 gives -1 in
    // both.
    const StampCase cases[] = {
        {0, 0, 0},           {(std::int64_t{1} << 32) + (std::int64_t{1} << 31), 1, INT32_MIN},
        {0xFFFFFFFF, 0, -1}, {INT64_MAX, INT32_MAX, -1},
        {-1, -1, -1},
    };
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.stamp);
        fakeNow = c.stamp;
        queue.keyDown(5);
        EXPECT_EQ(queue.records(), (Words{0, c.high, c.low, 5}));
        std::int64_t seen = 0;
        // Reads the replay time from inside the processor call, and the time after the drain, to
        // show both restore the full 64-bit stamp.
        processor->after = [&](const std::string&) { seen = queue.currentEventTime(); };
        drain();
        EXPECT_EQ(seen, c.stamp);
        EXPECT_EQ(queue.currentEventTime(), c.stamp);
    }
}

TEST_F(EventQueue, SkipRecordsCarryTheirTimeStamp) {
    fakeNow = 10;
    queue.mouseMoved(1, 1);
    fakeNow = 20;
    queue.keyDown(1);
    std::vector<std::int64_t> times;
    processor->after = [&](const std::string&) { times.push_back(queue.currentEventTime()); };
    fakeNow = 30;
    queue.mouseMoved(2, 2);
    drain();
    // The move stamped 10 was merged away and yields no call. Each replayed call sees its own
    // record's stamp, 20 for the key and 30 for the surviving move.
    EXPECT_THAT(times, ElementsAre(20, 30));
}

TEST_F(EventQueue, RecordingDuringADrainWaitsForTheNextDrain) {
    processor->after = [&](const std::string& event) {
        // Recorded while the drain replays, so it belongs to the next batch, not the current one.
        if (event == "keyDown(1)") queue.keyUp(1);
    };
    queue.keyDown(1);
    EXPECT_THAT(drain(), ElementsAre("keyDown(1)"));
    EXPECT_THAT(drain(), ElementsAre("keyUp(1)"));
    EXPECT_THAT(drain(), ElementsAre());
}

TEST_F(EventQueue, DrainWithoutProcessorDropsEverythingAndKeepsTheTime) {
    fakeNow = 5;
    queue.keyDown(1);
    drain();
    fakeNow = 9;
    queue.keyDown(2);
    // With no processor, drain discards the records without replaying them. The current event time
    // stays at 5 from the last replayed event, not the dropped 9.
    queue.processor(nullptr);
    queue.drain();
    EXPECT_TRUE(queue.records().empty());
    EXPECT_EQ(queue.currentEventTime(), 5);
    queue.processor(processor);
    // Dropped records are gone for good, not held back for a later processor.
    EXPECT_THAT(drain(), ElementsAre());
}

TEST_F(EventQueue, AFailingProcessorLosesTheRestOfItsBatchOnly) {
    processor->after = [](const std::string& event) {
        // Throws while the first of two queued events is replayed, so `keyDown(2)` is lost with
        // the rest of that batch.
        if (event == "keyDown(1)") throw velk::Exception("processor failed");
    };
    queue.keyDown(1);
    queue.keyDown(2);
    EXPECT_THROW(queue.drain(), velk::Exception);
    // Recorded after the failed drain, and delivered normally, so the queue is not left stuck.
    queue.keyDown(3);
    EXPECT_THAT(drain(), ElementsAre("keyDown(3)"));
}

TEST_F(EventQueue, DrainIsNotReentrant) {
    // A drain started from inside a replay must raise `AssertError` instead of running nested.
    processor->after = [&](const std::string&) { queue.drain(); };
    queue.keyDown(1);
    EXPECT_THROW(queue.drain(), velk::AssertError);
}

struct DamagedCase {
    const char* name;
    Words records;
    const char* drainOutcome; // the message raised, "RangeError", or "" for none
    const char* nextOutcome;  // likewise, for a mouse move merging over the records
};

// A `RangeError` is reported by name. Otherwise the result is the message of a raised
// `velk::Exception`, and the "nothing raised" marker becomes the empty string.
template <class F>
std::string outcomeOf(F&& body) {
    std::string message;
    const auto range = velk::test::errorOf<velk::RangeError>(
        [&] { message = velk::test::messageOf<velk::Exception>(std::forward<F>(body)); });
    if (range) return "RangeError";
    return message == velk::test::kNothingRaised ? "" : message;
}

TEST_F(EventQueue, DamagedRecordsFailInsteadOfLoopingOrReadingOutside) {
    // Each damaged form must end in an exception, never an endless walk or a read past the words.
    // The outcome can differ between replay and the merge walk of a mouse move, as in the
    // truncated touch record, which only replay rejects.
    const DamagedCase cases[] = {
        {"unknown type", {9, 0, 0, 1}, "wut", "Unknow input type: 9"},
        {"skip count 0", {-1, 0, 0, 0, 0, 0, 0, 1}, "wut", "Unknow input type: -1"},
        {"negative skip count", {0, 0, 0, 1, -1, 0, 0, -4}, "wut", "Unknow input type: -1"},
        {"truncated record", {3, 0, 0, 1, 2}, "RangeError", ""},
        {"skip without count", {-1, 0, 0}, "RangeError", "RangeError"},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        queue.assignRecords(c.records);
        EXPECT_EQ(outcomeOf([&] { queue.mouseMoved(1, 1); }), c.nextOutcome);
        // Reassigned because the merge attempt may already have changed or cleared the damaged
        // words.
        queue.assignRecords(c.records);
        EXPECT_EQ(outcomeOf([&] { queue.drain(); }), c.drainOutcome);
        // The queue works on afterwards.
        queue.keyDown(4);
        EXPECT_THAT(drain(), ElementsAre("keyDown(4)"));
    }
}

TEST_F(EventQueue, ADamagedRecordIsTimeStampedBeforeTheReplayFails) {
    struct Case {
        const char* name;
        Words records;
    };
    // One good key record stamped 5 is followed by a damaged one stamped 7.
    const Case cases[] = {
        {"unknown type", {0, 0, 5, 1, 9, 0, 7, 1}},
        {"skip count 0", {0, 0, 5, 1, -1, 0, 7, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue.assignRecords(c.records);
        processor->events.clear();
        EXPECT_EQ(outcomeOf([&] { queue.drain(); }), "wut");
        // Records before the damaged one are still replayed.
        EXPECT_THAT(processor->events, ElementsAre("keyDown(1)"));
        // The damaged record's stamp becomes the current event time before replay raises.
        EXPECT_EQ(queue.currentEventTime(), 7);
    }
}

TEST_F(EventQueue, SkipRecordLeftoversAreNeverRead) {
    // A skip record whose count reaches past the end simply ends the walk.
    queue.assignRecords({0, 0, 0, 1, -1, 0, 0, 100});
    // The walk stops at the oversized skip, so no move is found and nothing is read past the end.
    EXPECT_EQ(queue.next(InputEventQueue::mouseMovedType, 0), -1);
    EXPECT_THAT(drain(), ElementsAre("keyDown(1)"));
}

// The default adapter handles no events except key presses, which it reports as handled.
TEST(InputAdapter, AnswersTrueOnlyToKeyDown) {
    velk::input::InputAdapter adapter;
    EXPECT_TRUE(adapter.keyDown(1));
    EXPECT_FALSE(adapter.keyUp(1));
    EXPECT_FALSE(adapter.keyTyped('a'));
    EXPECT_FALSE(adapter.touchDown(0, 0, 0, 0));
    EXPECT_FALSE(adapter.touchUp(0, 0, 0, 0));
    EXPECT_FALSE(adapter.touchDragged(0, 0, 0));
    EXPECT_FALSE(adapter.mouseMoved(0, 0));
    EXPECT_FALSE(adapter.scrolled(1));
}

} // namespace
