// A benchmark whose check of its work fails, as one of velk_bench's does when velk and its reference
// disagree: the program must exit with a status other than 0 (the test command expects it to fail).
#include "../run_benchmarks.h"

namespace {

void WorkThatDiffersFromItsReference(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
    state.SkipWithError("velk and reference results differ");
}
BENCHMARK(WorkThatDiffersFromItsReference);

void WorkThatIsRight(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(WorkThatIsRight);

} // namespace

int main(int argc, char** argv) { return velk::bench::runBenchmarks(argc, argv); }
