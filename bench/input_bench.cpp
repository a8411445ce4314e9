// The input event queue recording one frame's events and replaying them to a processor, beside a
// reference doing the same work with a vector of event structs (a time stamp per event, moves merged
// through a remembered index instead of a scan).
//
//   InputQueue<Batch>/velk and /reference  each side alone;
//   InputQueue<Batch>/ratio                both sides in the same iterations, alternating, each timed on
//                                          its own; counter "ratio" = velk time / reference time.
// Batches: "Keys" (key down, typed, up and a scroll step per key: nothing merges) and "Moves" (a key
// and a cursor move each: every move merges the waiting one).
#include "velk/input_event_queue.h"
#include "velk/time.h"

#include "paired.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using velk::input::IInputProcessor;
using velk::input::InputAdapter;

constexpr int kRepeats = 32; // per batch

struct Keys {
    template <class Sink>
    static void record(Sink& sink) {
        for (int i = 0; i < kRepeats; ++i) {
            sink.keyDown(29 + i % 26);
            sink.keyTyped(static_cast<std::uint8_t>('a' + i % 26));
            sink.keyUp(29 + i % 26);
            sink.scrolled(-1);
        }
    }
    static constexpr int events = kRepeats * 4;
};

struct Moves {
    template <class Sink>
    static void record(Sink& sink) {
        for (int i = 0; i < kRepeats; ++i) {
            sink.keyDown(29 + i % 26);
            sink.mouseMoved(i, 2 * i);
        }
    }
    static constexpr int events = kRepeats * 2;
};

struct VelkSide {
    velk::input::InputEventQueue queue;
    VelkSide() { queue.processor(std::make_shared<InputAdapter>()); }
    template <class Batch>
    void run() {
        Batch::record(queue);
        queue.drain();
    }
};

// The same recording and replay with one struct per event.
class ReferenceQueue {
public:
    explicit ReferenceQueue(std::shared_ptr<IInputProcessor> processor) : processor_(std::move(processor)) {}

    void keyDown(int code) { add(0, code); }
    void keyUp(int code) { add(1, code); }
    void keyTyped(std::uint8_t character) { add(2, character); }
    void scrolled(int amount) { add(7, amount); }
    void mouseMoved(int x, int y) {
        if (lastMove_ >= 0) events_[static_cast<std::size_t>(lastMove_)].type = -1;
        lastMove_ = static_cast<int>(events_.size());
        add(6, x, y);
    }
    void drain() {
        IInputProcessor& p = *processor_;
        for (const Event& e : events_) {
            time_ = e.time;
            switch (e.type) {
                case 0: p.keyDown(e.a); break;
                case 1: p.keyUp(e.a); break;
                case 2: p.keyTyped(static_cast<std::uint8_t>(e.a)); break;
                case 6: p.mouseMoved(e.a, e.b); break;
                case 7: p.scrolled(e.a); break;
                default: break;
            }
        }
        events_.clear();
        lastMove_ = -1;
        benchmark::DoNotOptimize(time_);
    }

private:
    struct Event {
        std::int32_t type;
        std::int64_t time;
        std::int32_t a, b;
    };
    void add(std::int32_t type, std::int32_t a, std::int32_t b = 0) {
        events_.push_back({type, velk::time::nanoTime(), a, b});
    }

    std::shared_ptr<IInputProcessor> processor_;
    std::vector<Event> events_;
    int lastMove_ = -1;
    std::int64_t time_ = 0;
};

struct ReferenceSide {
    ReferenceQueue queue{std::make_shared<InputAdapter>()};
    template <class Batch>
    void run() {
        Batch::record(queue);
        queue.drain();
    }
};

template <class Side, class Batch>
void alone(benchmark::State& state) {
    Side side;
    for (auto _ : state) side.template run<Batch>();
    state.SetItemsProcessed(state.iterations() * Batch::events);
}

template <class Batch>
void ratio(benchmark::State& state) {
    VelkSide velk;
    ReferenceSide reference;
    velk::bench::runPaired(
        state, Batch::events, "reference", [&] { velk.run<Batch>(); }, [&] { reference.run<Batch>(); });
}

BENCHMARK(alone<VelkSide, Keys>)->Name("InputQueueKeys/velk");
BENCHMARK(alone<ReferenceSide, Keys>)->Name("InputQueueKeys/reference");
BENCHMARK(ratio<Keys>)->Name("InputQueueKeys/ratio");
BENCHMARK(alone<VelkSide, Moves>)->Name("InputQueueMoves/velk");
BENCHMARK(alone<ReferenceSide, Moves>)->Name("InputQueueMoves/reference");
BENCHMARK(ratio<Moves>)->Name("InputQueueMoves/ratio");

} // namespace
