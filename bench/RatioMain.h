#pragma once

// A main() for benchmarks that compare the shell's code with a reference
// measured in the same run. After the usual Google Benchmark output it
// prints one line per comparison:
//
//   ratio <measured>/<reference> = 1.07 (goal <= 1.30)
//
// using the mean real time per iteration of each. The exit status is 1 only
// when a ratio is beyond `absurd` (something is badly broken, not merely
// slower than the goal). A comparison whose benchmarks did not run (a
// --benchmark_filter left them out) is reported as not measured.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

namespace ShellBench {

struct Comparison {
    std::string Measured;
    std::string Reference;
    double Goal;
    double Absurd;
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that logs stay readable.
    RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            Mean& mean = times_[run.run_name.function_name];
            mean.Sum += run.GetAdjustedRealTime();
            ++mean.Count;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Mean real time of the named benchmark, or a negative number.
    double Time(const std::string& name) const {
        const auto found = times_.find(name);
        return found == times_.end() || found->second.Count == 0 ? -1 : found->second.Sum / found->second.Count;
    }

private:
    struct Mean {
        double Sum = 0;
        int Count = 0;
    };
    std::map<std::string, Mean> times_;
};

inline int RunWithRatios(int argc, char** argv, const std::vector<Comparison>& comparisons) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    int status = 0;
    for (const Comparison& comparison : comparisons) {
        const double measured = reporter.Time(comparison.Measured);
        const double reference = reporter.Time(comparison.Reference);
        if (measured < 0 || reference <= 0) {
            std::printf("ratio %s/%s: not measured\n", comparison.Measured.c_str(), comparison.Reference.c_str());
            continue;
        }
        const double ratio = measured / reference;
        std::printf("ratio %s/%s = %.2f (goal <= %.2f)%s\n", comparison.Measured.c_str(), comparison.Reference.c_str(),
                    ratio, comparison.Goal, ratio > comparison.Absurd ? " ABSURD" : "");
        if (ratio > comparison.Absurd) status = 1;
    }
    std::fflush(stdout);
    return status;
}

}  // namespace ShellBench
