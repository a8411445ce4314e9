#include "velk/input_event_queue.h"

#include "velk/error.h"
#include "velk/time.h"

#include <algorithm>
#include <string>
#include <utility>

namespace velk::input {

namespace {

// --- record layout -------------------------------------------------------------------------------------

constexpr int kHeaderWords = 3;

/// Length in words of the record that starts at `at`; 0 when the type is unknown or the skip count
/// damaged (the record cannot be walked over).
std::size_t recordLength(const std::vector<std::int32_t>& words, std::size_t at) {
    switch (words[at]) {
        case InputEventQueue::keyDownType:
        case InputEventQueue::keyUpType:
        case InputEventQueue::keyTypedType:
        case InputEventQueue::scrolledType: return 4;
        case InputEventQueue::touchDownType:
        case InputEventQueue::touchUpType: return 7;
        case InputEventQueue::touchDraggedType: return 6;
        case InputEventQueue::mouseMovedType: return 5;
        case InputEventQueue::skip: {
            std::int32_t count = velk::at(words, at + kHeaderWords);
            return count > 0 ? kHeaderWords + static_cast<std::size_t>(count) : 0;
        }
        default: return 0;
    }
}

} // namespace

Clock defaultClock() noexcept { return &velk::time::nanoTime; }

// --- InputEventQueue -----------------------------------------------------------------------------------

InputEventQueue::InputEventQueue(Clock clock) : clock_(clock != nullptr ? clock : defaultClock()) {}

void InputEventQueue::processor(std::shared_ptr<IInputProcessor> processor) {
    processor_ = std::move(processor);
}

void InputEventQueue::drain() {
    check(!draining_, "InputEventQueue.drain called while it drains");
    moveScanStart_ = 0;
    dragScanStart_ = 0;
    if (!processor_) {
        queue_.clear();
        return;
    }
    // The batch moves aside; both arrays keep their capacity, so a steady stream of events allocates
    // nothing. Whatever a failed earlier drain left in the batch is dropped.
    processingQueue_.swap(queue_);
    queue_.clear();

    struct Draining {
        InputEventQueue& queue;
        ~Draining() {
            queue.draining_ = false;
            queue.processingQueue_.clear();
        }
    } draining{*this};
    draining_ = true;

    // Held here, so a processor that replaces itself during the replay stays alive until it returns.
    const std::shared_ptr<IInputProcessor> processor = processor_;
    IInputProcessor& p = *processor;
    const std::vector<std::int32_t>& q = processingQueue_;
    const std::size_t n = q.size();
    std::size_t i = 0;
    while (i < n) {
        const std::int32_t type = q[i];
        // Every record, a damaged one too, stamps the time before its type is acted on.
        checkIndex(i + kHeaderWords - 1, n);
        currentEventTime_ =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(q[i + 1])) << 32 |
                                      static_cast<std::uint32_t>(q[i + 2]));
        const std::size_t length = recordLength(q, i);
        if (length == 0) throw Exception("wut");
        // A skip record's leftover words are never read; every other record must lie inside the array.
        checkIndex(i + (type == skip ? kHeaderWords : length - 1), n);
        const std::int32_t* w = q.data() + i + kHeaderWords;
        i += length;
        switch (type) {
            case keyDownType: p.keyDown(w[0]); break;
            case keyUpType: p.keyUp(w[0]); break;
            case keyTypedType: p.keyTyped(static_cast<std::uint8_t>(w[0])); break;
            case touchDownType: p.touchDown(w[0], w[1], w[2], w[3]); break;
            case touchUpType: p.touchUp(w[0], w[1], w[2], w[3]); break;
            case touchDraggedType: p.touchDragged(w[0], w[1], w[2]); break;
            case mouseMovedType: p.mouseMoved(w[0], w[1]); break;
            case scrolledType: p.scrolled(w[0]); break;
            default: break; // a skip record
        }
    }
}

int InputEventQueue::next(int type, int offset) {
    const std::size_t n = queue_.size();
    if (offset < 0) raiseRange(std::to_string(offset), n);
    std::size_t at = static_cast<std::size_t>(offset);
    while (at < n) {
        if (queue_[at] == type) return static_cast<int>(at);
        const std::size_t length = recordLength(queue_, at);
        if (length == 0) throw Exception("Unknow input type: " + std::to_string(queue_[at]));
        at += length;
    }
    return -1;
}

void InputEventQueue::queueTime() {
    const std::int64_t time = clock_();
    makeRoom(2);
    queue_.push_back(static_cast<std::int32_t>(time >> 32));
    queue_.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(time)));
}

void InputEventQueue::makeRoom(std::size_t words) {
    // Growth stays geometric, as with push_back, so appending is amortised constant time.
    if (queue_.capacity() - queue_.size() < words)
        queue_.reserve(std::max(queue_.capacity() * 2, queue_.size() + words));
}

std::int64_t InputEventQueue::beginRecord(std::size_t words) {
    // The clock is read and the room made before any word is written (or any record merged): a failure
    // here leaves the queue as it was, never half a record.
    const std::int64_t time = clock_();
    makeRoom(words);
    return time;
}

void InputEventQueue::writeRecord(std::int32_t type, std::int64_t time,
                                  std::initializer_list<std::int32_t> payload) {
    // Within the room made by beginRecord: nothing here allocates.
    queue_.push_back(type);
    queue_.push_back(static_cast<std::int32_t>(time >> 32));
    queue_.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(time)));
    queue_.insert(queue_.end(), payload);
}

void InputEventQueue::append(std::int32_t type, std::initializer_list<std::int32_t> payload) {
    writeRecord(type, beginRecord(3 + payload.size()), payload);
}

bool InputEventQueue::keyDown(int keycode) {
    append(keyDownType, {keycode});
    return false;
}

bool InputEventQueue::keyUp(int keycode) {
    append(keyUpType, {keycode});
    return false;
}

bool InputEventQueue::keyTyped(std::uint8_t character) {
    append(keyTypedType, {static_cast<std::int32_t>(character)});
    return false;
}

bool InputEventQueue::touchDown(int screenX, int screenY, int pointer, int button) {
    append(touchDownType, {screenX, screenY, pointer, button});
    return false;
}

bool InputEventQueue::touchUp(int screenX, int screenY, int pointer, int button) {
    append(touchUpType, {screenX, screenY, pointer, button});
    return false;
}

// Merging turns every waiting record of the kind into a skip record. Records are only ever appended, so
// the walk starts at the first record that can still be of the kind instead of at the front: the same
// outcome as walking all waiting records, at a cost that does not grow with the frame's event count.

bool InputEventQueue::touchDragged(int screenX, int screenY, int pointer) {
    const std::int64_t time = beginRecord(6);
    const int appendedAt = static_cast<int>(queue_.size());
    int firstSurvivor = appendedAt;
    for (int i = next(touchDraggedType, dragScanStart_); i != -1; i = next(touchDraggedType, i + 6)) {
        if (velk::at(queue_, i + 5) == pointer) {
            queue_[static_cast<std::size_t>(i)] = skip;
            queue_[static_cast<std::size_t>(i) + 3] = 3;
        } else if (firstSurvivor == appendedAt) {
            firstSurvivor = i; // a drag of another pointer stays
        }
    }
    writeRecord(touchDraggedType, time, {screenX, screenY, pointer});
    dragScanStart_ = firstSurvivor;
    return false;
}

bool InputEventQueue::mouseMoved(int screenX, int screenY) {
    const std::int64_t time = beginRecord(5);
    const int appendedAt = static_cast<int>(queue_.size());
    for (int i = next(mouseMovedType, moveScanStart_); i != -1; i = next(mouseMovedType, i + 5)) {
        velk::at(queue_, i + 4); // the whole record is there
        queue_[static_cast<std::size_t>(i)] = skip;
        queue_[static_cast<std::size_t>(i) + 3] = 2;
    }
    writeRecord(mouseMovedType, time, {screenX, screenY});
    moveScanStart_ = appendedAt;
    return false;
}

void InputEventQueue::assignRecords(std::vector<std::int32_t> records) {
    queue_ = std::move(records);
    moveScanStart_ = 0;
    dragScanStart_ = 0;
}

bool InputEventQueue::scrolled(int amount) {
    append(scrolledType, {amount});
    return false;
}

} // namespace velk::input
