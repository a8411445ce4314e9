// Logging, ArrayMap and Pool hot paths, each beside a reference doing the same work by hand.
#include "velk/collections/array_map.h"
#include "velk/core.h"
#include "velk/platform/log.h"
#include "velk/pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using velk::platform::LogLevel;

// Counts the bytes of each record's message and function name instead of writing them anywhere, so
// an accepted record still pays for its formatting while no output is produced; `bytes` gives that
// work an observable result.
class NullSink : public velk::platform::Logger {
public:
    explicit NullSink(LogLevel minimum) : Logger(minimum) {}
    std::size_t bytes = 0;

protected:
    void writeLogMsg(const velk::platform::LogRecord& record) override {
        bytes += record.message.size() + record.function.size();
    }
};

// Makes a fresh NullSink the engine-wide logger for one benchmark's scope and empties that global
// slot on destruction, so no later benchmark logs into the sink of one that has finished.
struct InstallSink {
    explicit InstallSink(LogLevel minimum) : sink(std::make_shared<NullSink>(minimum)) {
        velk::core::Core::logger() = sink;
    }
    ~InstallSink() { velk::core::Core::logger().reset(); }
    std::shared_ptr<NullSink> sink;
};

// A record below the logger's level.
void BM_LogRejected(benchmark::State& state) {
    // With warning as the minimum, the info record in the loop is turned away, so this times only
    // what the macro does before and at its level test.
    InstallSink install(LogLevel::warning);
    int width = 1280, height = 720;
    for (auto _ : state) {
        // Passing the width through DoNotOptimize each iteration keeps the compiler from treating
        // the arguments as constants and lifting the message out of the loop.
        benchmark::DoNotOptimize(width);
        VELK_LOG(info, "Created window with size: %s:%s", width, height);
    }
}
BENCHMARK(BM_LogRejected);

// Reference: the same test written by hand on a thread-local pointer and level.
thread_local NullSink* referenceSink = nullptr;
void BM_LogRejectedReference(benchmark::State& state) {
    NullSink sink(LogLevel::warning);
    referenceSink = &sink;
    int width = 1280, height = 720;
    for (auto _ : state) {
        benchmark::DoNotOptimize(width);
        if (referenceSink != nullptr && referenceSink->accepts(LogLevel::info)) {
            char line[128];
            std::snprintf(line, sizeof line, "Created window with size: %d:%d", width, height);
            benchmark::DoNotOptimize(line);
        }
    }
    // Cleared before `sink` goes out of scope, so the thread-local never points at a dead sink in
    // later benchmarks on this thread.
    referenceSink = nullptr;
}
BENCHMARK(BM_LogRejectedReference);

// An accepted record: format, qualified function name, record, sink.
void BM_LogAccepted(benchmark::State& state) {
    InstallSink install(LogLevel::all);
    int width = 1280, height = 720;
    for (auto _ : state) {
        benchmark::DoNotOptimize(width);
        VELK_LOG(info, "Created window with size: %s:%s", width, height);
    }
    // Reading the byte count after the loop makes the sink's accumulated work observable, so the
    // accepted records cannot be discarded as unused.
    benchmark::DoNotOptimize(install.sink->bytes);
}
BENCHMARK(BM_LogAccepted);

// Reference: formatting the same message with snprintf.
void BM_LogAcceptedReference(benchmark::State& state) {
    int width = 1280, height = 720;
    for (auto _ : state) {
        benchmark::DoNotOptimize(width);
        char line[128];
        std::snprintf(line, sizeof line, "Created window with size: %d:%d", width, height);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_LogAcceptedReference);

// Builds `count` distinct keys that share a long prefix; for example, a count of 3 gives
// "mixamorig:Bone0", "mixamorig:Bone1" and "mixamorig:Bone2", so each string comparison walks past
// the common part before the keys differ.
std::vector<std::string> boneIds(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back("mixamorig:Bone" + std::to_string(i));
    return ids;
}

// Filling a map sized to the bone count and looking every bone up, as the model loader does.
void BM_ArrayMapFillAndFind(benchmark::State& state) {
    const auto ids = boneIds(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        velk::collections::arraymap::ArrayMap<std::string, float> map(true, 16);
        map.resize(static_cast<std::int32_t>(ids.size()));
        for (std::size_t i = 0; i < ids.size(); ++i) map.put(ids[i], static_cast<float>(i));
        std::int32_t sum = 0;
        // Summing the looked-up indexes gives DoNotOptimize one value that depends on every
        // lookup, so none of them can be dropped.
        for (const auto& id : ids) sum += map.indexOfKey(id);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ArrayMapFillAndFind)->Arg(8)->Arg(64);

// Reference: the same with a vector of pairs and std::find_if.
void BM_ArrayMapFillAndFindReference(benchmark::State& state) {
    const auto ids = boneIds(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::pair<std::string, float>> map;
        map.reserve(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Searching before inserting mirrors a map's put, where a known key has its value
            // replaced and a new key is appended. With distinct ids the search always fails and
            // scans the whole vector, so filling with 64 keys costs 0+1+…+63 = 2016 key
            // comparisons.
            auto found =
                std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == ids[i]; });
            if (found == map.end())
                map.emplace_back(ids[i], static_cast<float>(i));
            else
                found->second = static_cast<float>(i);
        }
        std::int32_t sum = 0;
        // The offset of the found pair from begin stands in for indexOfKey; with distinct ids
        // appended in order, the sum for 8 ids is 0+1+…+7 = 28.
        for (const auto& id : ids)
            sum += static_cast<std::int32_t>(
                std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == id; }) -
                map.begin());
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ArrayMapFillAndFindReference)->Arg(8)->Arg(64);

// Thirty-two floats make each object 128 bytes where a float is 4 bytes, so every allocation in
// the reference has a real size.
struct Item {
    float data[32];
};
class ItemPool : public velk::pool::Pool<Item> {
public:
    ItemPool() : Pool(16, 1024) {}

protected:
    std::shared_ptr<Item> newObject() override { return std::make_shared<Item>(); }
};

// One frame's worth of objects obtained and given back.
void BM_PoolFrame(benchmark::State& state) {
    ItemPool pool;
    std::vector<std::shared_ptr<Item>> frame;
    for (auto _ : state) {
        // All 64 objects are live at once before any goes back, as objects used through one frame
        // would be.
        for (int i = 0; i < 64; ++i) frame.push_back(pool.obtain());
        for (auto& item : frame) pool.free(std::move(item));
        frame.clear();
    }
}
BENCHMARK(BM_PoolFrame);

// Reference: allocating the same objects anew each frame.
void BM_PoolFrameReference(benchmark::State& state) {
    std::vector<std::shared_ptr<Item>> frame;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) frame.push_back(std::make_shared<Item>());
        // Handing the vector's storage to DoNotOptimize keeps the 64 allocations from being
        // removed as unused.
        benchmark::DoNotOptimize(frame.data());
        frame.clear();
    }
}
BENCHMARK(BM_PoolFrameReference);

} // namespace
