// The entry of the benchmark programs: Google Benchmark's own, except that a run stopped with an
// error (`State::SkipWithError`: a benchmark that found its work differs from its reference's, or
// could not do it) makes the program exit with status 1. The library's own entry prints the error and
// exits with 0, so a smoke run in the test command would pass a benchmark whose work went wrong.
//
//     int main(int argc, char** argv) { return velk::bench::runBenchmarks(argc, argv); }
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace velk::bench {

/// A reporter of kind `Base` that also counts the runs that ended in an error.
template <class Base>
class ErrorCountingReporter final : public Base {
public:
    using Base::Base;

    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
        for (const auto& run : runs)
            if (run.error_occurred) ++errors;
        Base::ReportRuns(runs);
    }

    int errors = 0;
};

/// Runs the registered benchmarks as the library's entry does, printing in the format
/// `--benchmark_format` names (console or json; `--benchmark_out` writes its file in any format the
/// library knows, as usual).
/// Answers the program's exit status: 1 for an argument the library does not know, an unknown format
/// or any run that ended in an error (the count then goes to standard error), else 0.
inline int runBenchmarks(int argc, char** argv) {
    std::string_view format = "console";
    bool tabular = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--benchmark_format=")) format = argument.substr(19);
        if (argument == "--benchmark_counters_tabular=true" || argument == "--benchmark_counters_tabular")
            tabular = true;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    int errors = 0;
    const auto run = [&errors](auto&& reporter) {
        benchmark::RunSpecifiedBenchmarks(&reporter);
        errors = reporter.errors;
    };
    if (format == "console") {
        int options = benchmark::ConsoleReporter::OO_None;
        if (::isatty(STDOUT_FILENO) != 0) options |= benchmark::ConsoleReporter::OO_Color;
        if (tabular) options |= benchmark::ConsoleReporter::OO_Tabular;
        run(ErrorCountingReporter<benchmark::ConsoleReporter>(
            static_cast<benchmark::ConsoleReporter::OutputOptions>(options)));
    } else if (format == "json") {
        run(ErrorCountingReporter<benchmark::JSONReporter>());
    } else {
        std::fprintf(stderr, "unknown --benchmark_format '%s': console or json\n",
                     std::string(format).c_str());
        return 1;
    }
    benchmark::Shutdown();
    if (errors > 0) {
        std::fprintf(stderr, "%d benchmark run%s stopped with an error (see above)\n", errors,
                     errors == 1 ? "" : "s");
        return 1;
    }
    return 0;
}

} // namespace velk::bench
