// A warm start of the shell: from launching the process to "Successfully load Main Scene"
// with a complete cache, for a package of 1 GiB in 4,000 files against a package of one
// file, in the same run. Each figure is the median of five runs, the two kinds taking
// turns; a first, untimed run of each fills its cache from nginx on 127.0.0.1. Goal: the
// large package starts in at most 1.5 times the small one's time; beyond 5 times is
// reported ABSURD and fails the run.
//
//   WARM_START_BENCH_MIB   size of the large package (default 1024)

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "tools/nginx/StaticHost.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kEntered = "Successfully load Main Scene";
constexpr int kFiles = 4000;
constexpr int kRuns = 5;
constexpr double kGoal = 1.5;
constexpr double kAbsurd = 5;

struct Installation {
    ShellBench::ShellSite site;
    std::unique_ptr<Tools::StaticHost> nginx;

    // `files` files in the package "Default" (the main scene among them), `bytes` in all.
    Installation(const std::string& stem, int files, std::int64_t bytes) : site(stem) {
        for (int i = 0; i < files - 1; ++i) {
            ShellBench::WritePatternFile(site.Asset("Default", "_BinaryAssets/Data/f" + std::to_string(i) + ".bytes"),
                                         bytes / (files - 1), static_cast<std::uint64_t>(i) + 7);
        }
        ShellBench::WritePatternFile(site.Asset("Raw", "_BinaryAssets/Raw/one.bytes"), 1024, 3);
        site.Build();
        nginx = std::make_unique<Tools::StaticHost>(site.Www(), site.Root() / "nginx");
        site.Serve(nginx->Url());
    }

    double Start() const {
        return ShellBench::SecondsUntilOutput(site.ShellCommand({"--seconds", "120"}), kEntered, 120);
    }
};

int Measure() {
    const char* mib = std::getenv("WARM_START_BENCH_MIB");
    std::int64_t bytes = (mib && *mib ? std::atoll(mib) : 1024) << 20;
    Installation large("warm-start-large", kFiles, bytes);
    Installation small("warm-start-small", 1, 0);
    // The first start of each downloads everything.
    if (large.Start() < 0 || small.Start() < 0) {
        std::printf("warm start: the first start did not reach the main scene\n");
        return 1;
    }
    std::vector<double> largeTimes, smallTimes;
    for (int i = 0; i < kRuns; ++i) {
        largeTimes.push_back(large.Start());
        smallTimes.push_back(small.Start());
        if (largeTimes.back() < 0 || smallTimes.back() < 0) {
            std::printf("warm start: a start did not reach the main scene\n");
            return 1;
        }
    }
    double largeMedian = ShellBench::Median(largeTimes), smallMedian = ShellBench::Median(smallTimes);
    double ratio = largeMedian / smallMedian;
    std::printf("warm start medians: %.1f ms with %d files (%lld MiB), %.1f ms with 1 file\n", largeMedian * 1000,
                kFiles, static_cast<long long>(bytes >> 20), smallMedian * 1000);
    std::printf("warm start 1 GiB / 1 file = %.2f (goal <= %.1f)%s\n", ratio, kGoal, ratio > kAbsurd ? " ABSURD" : "");
    return ratio > kAbsurd ? 1 : 0;
}

}  // namespace

int main() {
    if (!Tools::StaticHost::Available()) {
        std::printf("warm start: not measured (nginx is not installed)\n");
        return 0;
    }
    try {
        return Measure();
    } catch (const std::exception& e) {
        std::printf("warm start: %s\n", e.what());
        return 1;
    }
}
