// The entry of velk_bench: every benchmark of bench/*.cpp; a run stopped with an error fails it.
#include "run_benchmarks.h"

int main(int argc, char** argv) { return velk::bench::runBenchmarks(argc, argv); }
