// Input event queue: records input events as time-stamped records of 32-bit words and replays them,
// in order, to another processor. `Input` feeds the program's one queue from the window callbacks and
// drains it once per pass of the main loop; tools and tests can fill and drain a queue of their own.
//
//     InputEventQueue queue;
//     queue.processor(myProcessor);
//     queue.keyDown(Keys::a);
//     queue.drain();  // myProcessor->keyDown(Keys::a)
#pragma once

#include "velk/input_processor.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace velk::input {

/// Source of event time stamps in nanoseconds (`velk::time::nanoTime` unless a test gives another).
using Clock = std::int64_t (*)();
/// `velk::time::nanoTime`.
Clock defaultClock() noexcept;

/// Records events as flat records of 32-bit words and replays them, in order, to another processor.
///
/// Every record is a header (type, high and low 32 bits of the time stamp) followed by the event's
/// arguments. Cursor moves and drags merge while recording: an earlier waiting mouse move (or drag of the
/// same pointer) turns into a skip record, so at most one of each waits at any time.
class InputEventQueue : public IInputProcessor {
public:
    /// Record types; `skip` marks a merged move or drag whose fourth word counts the words from there to
    /// the end of the record.
    enum Type : std::int32_t {
        skip = -1,
        keyDownType = 0,
        keyUpType = 1,
        keyTypedType = 2,
        touchDownType = 3,
        touchUpType = 4,
        touchDraggedType = 5,
        mouseMovedType = 6,
        scrolledType = 7,
    };

    explicit InputEventQueue(Clock clock = defaultClock());

    virtual void processor(std::shared_ptr<IInputProcessor> processor);
    /// Replays the waiting records to the processor and empties the queue; without a processor, drops
    /// them. Records appended meanwhile wait for the next drain.
    virtual void drain();
    /// Index of the first waiting record of `type`, walking from the record that starts at `offset`;
    /// -1 when there is none.
    virtual int next(int type, int offset);

    bool keyDown(int keycode) override;
    bool keyUp(int keycode) override;
    bool keyTyped(std::uint8_t character) override;
    bool touchDown(int screenX, int screenY, int pointer, int button) override;
    bool touchUp(int screenX, int screenY, int pointer, int button) override;
    bool touchDragged(int screenX, int screenY, int pointer) override;
    bool mouseMoved(int screenX, int screenY) override;
    bool scrolled(int amount) override;

    /// Time stamp of the record being replayed (after a drain, of the last one replayed).
    virtual std::int64_t currentEventTime() const noexcept { return currentEventTime_; }

    /// Appends the current time stamp as two words (high, then low 32 bits).
    void queueTime();

    /// The waiting records, as stored.
    const std::vector<std::int32_t>& records() const noexcept { return queue_; }
    /// Replaces the waiting records with raw words, well formed or not (for tools and tests).
    void assignRecords(std::vector<std::int32_t> records);

private:
    /// Appends one whole record; a failure (no memory, a clock that throws) appends nothing.
    void append(std::int32_t type, std::initializer_list<std::int32_t> payload);
    /// Reads the clock and makes room for a record of `words` words; changes no record.
    std::int64_t beginRecord(std::size_t words);
    /// Writes a record into the room made by `beginRecord`.
    void writeRecord(std::int32_t type, std::int64_t time, std::initializer_list<std::int32_t> payload);
    void makeRoom(std::size_t words);

    std::shared_ptr<IInputProcessor> processor_;
    std::vector<std::int32_t> queue_;
    std::vector<std::int32_t> processingQueue_;
    std::int64_t currentEventTime_ = 0;
    Clock clock_;
    bool draining_ = false;
    // Merging needs to look only from here: no waiting mouse move (drag) record starts earlier.
    int moveScanStart_ = 0;
    int dragScanStart_ = 0;
};

} // namespace velk::input
