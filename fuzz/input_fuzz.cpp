// Drives the input state and its event queue with arbitrary events: any key, action, code point,
// button, cursor position and scroll offset (NaN, infinities and values beyond every integer range
// included), arbitrary clock readings, and raw record arrays that may be damaged. Well-formed recording
// must replay exactly what a simple model predicts; damaged arrays may only end in `velk::Exception`
// or `velk::RangeError`. A crash, a hang, a sanitizer report or another error escaping is a finding.
#include "velk/error.h"
#include "velk/input.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The one clock that both the queue and `Input` read. Each operation sets it from the next eight
// input bytes before it acts, so any timestamp, negative or extreme, can reach the code under
// test.
std::int64_t fuzzNow = 0;
std::int64_t fuzzClock() { return fuzzNow; }

// Reads fixed-size values from the input in order. Near the end it copies only the bytes that are
// left and keeps the rest of the value zero, so a short tail still gives a value, and after that
// `empty()` holds.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    template <class T>
    T take() {
        T value{};
        // The smaller of the value's size and the bytes left. With 3 bytes left,
        // `take<std::int64_t>` copies 3 and leaves the other 5 zero; with none left it copies
        // nothing and returns `T{}`.
        std::size_t n = sizeof(T) < size_ - at_ ? sizeof(T) : size_ - at_;
        std::memcpy(&value, data_ + at_, n);
        at_ += n;
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

/// Writes the replayed events as text, like the model below.
class Recorder : public velk::input::IInputProcessor {
public:
    std::vector<std::string> events;
    bool keyDown(int k) override { return add("d" + std::to_string(k)); }
    bool keyUp(int k) override { return add("u" + std::to_string(k)); }
    bool keyTyped(std::uint8_t c) override { return add("t" + std::to_string(c)); }
    bool touchDown(int x, int y, int p, int b) override { return add("D" + list({x, y, p, b})); }
    bool touchUp(int x, int y, int p, int b) override { return add("U" + list({x, y, p, b})); }
    bool touchDragged(int x, int y, int p) override { return add("g" + list({x, y, p})); }
    bool mouseMoved(int x, int y) override { return add("m" + list({x, y})); }
    bool scrolled(int a) override { return add("s" + std::to_string(a)); }

private:
    // Gives the values with a leading comma each: {3, -1, 0, 1} becomes ",3,-1,0,1", the same text
    // the model builds by hand.
    static std::string list(std::initializer_list<int> values) {
        std::string text;
        for (int v : values) text += "," + std::to_string(v);
        return text;
    }
    bool add(std::string event) {
        events.push_back(std::move(event));
        // Every handler reports its event as not handled.
        return false;
    }
};

/// The queue's expected replay: records in order, a move replacing every earlier move, a drag every
/// earlier drag of its pointer.
struct Model {
    struct Event {
        std::string text;
        char kind;
        int pointer;
    };
    std::vector<Event> events;
    // A `kind` of 0 only appends. 'm' first drops every earlier move, whatever its pointer, while
    // 'g' drops only earlier drags of the same pointer. For example, drags g0, g1 followed by a
    // new g1 leave g0 and then the new g1.
    void add(std::string text, char kind = 0, int pointer = 0) {
        if (kind != 0)
            std::erase_if(events, [&](const Event& e) {
                return e.kind == kind && (kind == 'm' || e.pointer == pointer);
            });
        events.push_back({std::move(text), kind, pointer});
    }
};

void fuzzQueue(Bytes& in) {
    velk::input::InputEventQueue queue(&fuzzClock);
    auto recorder = std::make_shared<Recorder>();
    Model model;
    // Set once raw records have been assigned. While it holds, exceptions are tolerated and the
    // replay is not compared with the model.
    bool damaged = false;
    while (!in.empty()) {
        const std::uint8_t op = in.take<std::uint8_t>();
        // Read outside the `try`, so each operation takes 12 bytes (1 + 8 + 1 + 1 + 1) whether or
        // not the call then fails.
        fuzzNow = in.take<std::int64_t>();
        // `a` and `b` lie in [-128, 127] and `p` in [0, 2].
        const int a = in.take<std::int8_t>(), b = in.take<std::int8_t>(), p = in.take<std::uint8_t>() % 3;
        try {
            // 0 to 7 queue one event each, 8 drains into the recorder and compares, 9 drains with
            // no processor, and 10 assigns raw records.
            switch (op % 11) {
                case 0: queue.keyDown(a), model.add("d" + std::to_string(a)); break;
                case 1: queue.keyUp(a), model.add("u" + std::to_string(a)); break;
                case 2:
                    // The model applies the same cast, so a = -1 gives "t255" on both sides.
                    queue.keyTyped(static_cast<std::uint8_t>(a));
                    model.add("t" + std::to_string(static_cast<std::uint8_t>(a)));
                    break;
                case 3:
                    queue.touchDown(a, b, p, 1),
                        model.add("D," + std::to_string(a) + "," + std::to_string(b) + "," +
                                  std::to_string(p) + ",1");
                    break;
                case 4:
                    queue.touchUp(a, b, p, 2), model.add("U," + std::to_string(a) + "," + std::to_string(b) +
                                                         "," + std::to_string(p) + ",2");
                    break;
                case 5:
                    queue.touchDragged(a, b, p), model.add("g," + std::to_string(a) + "," +
                                                               std::to_string(b) + "," + std::to_string(p),
                                                           'g', p);
                    break;
                case 6:
                    queue.mouseMoved(a, b),
                        model.add("m," + std::to_string(a) + "," + std::to_string(b), 'm');
                    break;
                case 7: queue.scrolled(a), model.add("s" + std::to_string(a)); break;
                case 8: {
                    queue.processor(recorder);
                    recorder->events.clear();
                    std::vector<Model::Event> expected;
                    // The model is emptied before the drain, so later events are compared only
                    // with what follows, even if this drain throws.
                    expected.swap(model.events);
                    queue.drain();
                    if (!damaged) {
                        if (recorder->events.size() != expected.size()) std::abort();
                        for (std::size_t i = 0; i < expected.size(); ++i)
                            if (recorder->events[i] != expected[i].text) std::abort();
                    }
                    damaged = false;
                    break;
                }
                // With no processor the queued events are thrown away, so the model forgets its
                // own as well.
                case 9:
                    queue.processor(nullptr);
                    queue.drain();
                    model.events.clear();
                    damaged = false;
                    break;
                default: {
                    // Between 0 and 17 words: p = 2 and a = -1 give 2 + 15 = 17, each word a
                    // signed byte taken from the input.
                    std::vector<std::int32_t> words(static_cast<std::size_t>(p + (a & 15)));
                    for (auto& w : words) w = in.take<std::int8_t>();
                    queue.assignRecords(std::move(words));
                    damaged = true;
                    break;
                }
            }
        } catch (const velk::Exception&) {
            // Well-formed recording must never throw.
            if (!damaged) std::abort();
        } catch (const velk::RangeError&) {
            if (!damaged) std::abort();
        }
        // A drain leaves an empty queue even when it fails on a damaged record.
        if (op % 11 == 8 && queue.records().empty()) damaged = false;
    }
}

// Feeds raw platform callbacks to `Input`, with the recorder attached once. The only check is that
// the recorded events never exceed 65536.
void fuzzInput(Bytes& in) {
    velk::input::Input input;
    input.clock(&fuzzClock);
    input.reset();
    auto recorder = std::make_shared<Recorder>();
    input.inputProcessor(recorder);
    while (!in.empty()) {
        const std::uint8_t op = in.take<std::uint8_t>();
        fuzzNow = in.take<std::int64_t>();
        switch (op % 8) {
            case 0: input.onKey(in.take<std::int32_t>(), 0, in.take<std::int8_t>(), 0); break;
            case 1: input.onChar(in.take<std::uint32_t>()); break;
            // Any eight bytes become the offset, NaN and the infinities included.
            case 2: input.onScroll(0, in.take<double>()); break;
            case 3: {
                // Read in its own statement so that x takes its bytes before y; the arguments of a
                // single call are evaluated in an unspecified order.
                const double x = in.take<double>();
                input.onCursorPos(x, in.take<double>());
                break;
            }
            case 4: input.onMouseButton(in.take<std::int32_t>(), in.take<std::int8_t>(), 0); break;
            // Cleared first, so the size check below counts only what this `processEvents` call
            // delivered.
            case 5: recorder->events.clear(), input.processEvents(); break;
            case 6: input.endFrame(); break;
            default: input.reset(); break;
        }
        if (recorder->events.size() > 1u << 16) std::abort(); // scrolling must not flood the queue
    }
    input.reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input is skipped because the first byte is needed. Its parity picks the target, and
    // the remaining bytes drive it.
    if (size == 0) return 0;
    Bytes in(data + 1, size - 1);
    if (data[0] % 2 == 0)
        fuzzQueue(in);
    else
        fuzzInput(in);
    return 0;
}
