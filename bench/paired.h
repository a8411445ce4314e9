// Times a velk operation and its reference in the same benchmark loop, alternating which goes first,
// and reports both per-operation times and their ratio (velk ÷ reference) as counters, so the ratio
// holds on a loaded machine.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace velk::bench {

/// Runs `velk()` and `reference()` once each per benchmark iteration; each call performs
/// `opsPerCall` operations. Counters: "velk_ns", "<referenceName>_ns" and "ratio".
template <class Velk, class Reference>
void runPaired(benchmark::State& state, double opsPerCall, const std::string& referenceName, Velk&& velk,
               Reference&& reference) {
    using Clock = std::chrono::steady_clock;
    Clock::duration velkTime{}, referenceTime{};
    auto timed = [](auto& run, Clock::duration& total) {
        const auto start = Clock::now();
        run();
        total += Clock::now() - start;
    };
    bool velkFirst = true;
    for (auto _ : state) {
        if (velkFirst) {
            timed(velk, velkTime);
            timed(reference, referenceTime);
        } else {
            timed(reference, referenceTime);
            timed(velk, velkTime);
        }
        velkFirst = !velkFirst;
    }
    const double ops = static_cast<double>(state.iterations()) * opsPerCall;
    const double velkNs = std::chrono::duration<double, std::nano>(velkTime).count() / ops;
    const double referenceNs = std::chrono::duration<double, std::nano>(referenceTime).count() / ops;
    state.counters["velk_ns"] = velkNs;
    state.counters[referenceName + "_ns"] = referenceNs;
    state.counters["ratio"] = velkNs / referenceNs;
}

} // namespace velk::bench
