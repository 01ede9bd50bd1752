// Main-thread busy time per frame while the shell updates its packages: the whole shell
// (boot scene, update info, the startup view with its progress updates, the main loop at
// 60 frames per second) downloading a package of 2,000 files from nginx on 127.0.0.1,
// once with nginx sending at most 1 MiB/s per connection (10 MiB/s in total with the ten
// files in flight) and once without a limit. Each frame counts the wall time the main
// thread worked for it (the frame and what it ran while waiting for it), from the
// update's "Total file count" line to the end of the large package's download.
//
// The package: 2,000 files from 1 KiB to 8 MiB, size(i) = 1 KiB * 8192^((i/1999)^6),
// about 337 MiB, so that the rate-limited run stays within about forty seconds: most files
// are small, as in a game's content, and a few are large.
//
// Each run is a fresh process with an empty cache (the shell's own log sinks write to
// files: the console's output and the JSON log), so nothing of one run warms the other;
// the unlimited case takes the frames of three runs together. It prints the download's
// wall time (from that line to the end) of each run beside the frames. Goals: p99 <= 0.5
// ms at 10 MiB/s, p99 <= 2.0 ms unlimited; a p99 beyond 25 times the goal is reported
// ABSURD and fails the run.
//
//   FRAMES_BENCH_FILES   the number of files (default 2000)

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/ShellApp.h"
#include "bench/BenchSupport.h"
#include "platform/engine/Log.h"
#include "tools/nginx/StaticHost.h"

namespace {

namespace fs = std::filesystem;
using namespace Platform;

constexpr double kAbsurdFactor = 25;

// Marks the stretch of the log between the start of the update's downloads and the end
// of the large package's, and how long it lasted (a plain sink: it hears of each line as
// it is logged).
class DownloadWatch : public Engine::LogSink {
public:
    void Write(Engine::LogLevel, std::string_view text, const Engine::LogContext&) override {
        auto now = std::chrono::steady_clock::now();
        if (text.starts_with("Total file count: ")) {
            began = now;
            downloading = true;
        }
        if (text.starts_with("Package Default: downloaded ") || text.starts_with("Package Default: download ended") ||
            text.starts_with("Not found any download files") || text.starts_with("Unhandled error: ")) {
            if (!text.starts_with("Package Default: downloaded ")) failed = true;
            ended = now;
            finished = true;
        }
    }
    double Seconds() const { return std::chrono::duration<double>(ended - began).count(); }
    std::atomic<bool> downloading{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> failed{false};
    std::chrono::steady_clock::time_point began, ended;
};

// In a fresh process: runs the shell until its download ends and writes the download's
// wall time (seconds), then the busy time of each frame in between (milliseconds, one a
// line) to `out`.
int MeasureOnce(const fs::path& app, const fs::path& data, const fs::path& out) {
    Shell::Options options;
    options.appDir = app;
    options.dataDir = data;
    options.headless = true;
    options.seconds = 600;
    // As the user's update is measured: the JSON log on too.
    options.logJson = out.string() + ".log.jsonl";
    Shell::ShellApp shell(options);
    auto watch = std::make_shared<DownloadWatch>();
    Engine::Log::AddSink(watch);
    if (!shell.Setup() || !shell.Start()) return 1;
    std::vector<double> frames;
    frames.reserve(1 << 16);
    auto& runtime = shell.runtime();
    // An observer reads the busy time of the frame before its own: a frame counts once the
    // download had begun when it started.
    bool counting = false;
    runtime.AddFrameObserver([&] {
        if (counting) frames.push_back(runtime.LastFrameBusySeconds() * 1000);
        counting = watch->downloading;
        if (watch->finished) runtime.Quit();
    });
    shell.Iterate();
    if (counting) frames.push_back(runtime.LastFrameBusySeconds() * 1000);
    shell.Cleanup();
    Engine::Log::RemoveSink(watch);
    if (watch->failed || !watch->finished) return 1;
    std::ofstream file(out);
    file << watch->Seconds() << "\n";
    for (double ms : frames) file << ms << "\n";
    return 0;
}

// What MeasureOnce wrote: the wall time, then the frames.
std::vector<double> ReadFrames(const fs::path& path, double& seconds) {
    std::vector<double> frames;
    std::ifstream in(path);
    seconds = -1;
    in >> seconds;
    for (double ms; in >> ms;) frames.push_back(ms);
    return frames;
}

// `runs` runs of the shell against nginx at that rate, their frames taken together; false
// when one failed.
bool Run(const char* self, ShellBench::ShellSite& site, const char* label, std::int64_t perConnection, double goal,
         int runs) {
    Tools::StaticHost nginx(site.Www(), site.Root() / ("nginx-" + std::to_string(perConnection)), perConnection);
    site.Serve(nginx.Url());
    std::vector<double> frames;
    std::string walls;
    for (int run = 0; run < runs; ++run) {
        fs::remove_all(site.Data());
        auto out = site.Root() / "frames.txt";
        auto log = site.Root() / "shell-output.txt";
        int status = ShellBench::WaitFor(ShellBench::Spawn(
            {self, "--measure", site.App().string(), site.Data().string(), out.string()}, log.string()));
        double seconds = -1;
        auto measured = ReadFrames(out, seconds);
        fs::remove(out);
        fs::remove(out.string() + ".log.jsonl");
        if (status != 0 || measured.empty()) {
            std::printf("main thread per frame while downloading (%s): the update failed (status %d)\n", label, status);
            return false;
        }
        frames.insert(frames.end(), measured.begin(), measured.end());
        char wall[32];
        std::snprintf(wall, sizeof wall, "%s%.3f s", walls.empty() ? "" : ", ", seconds);
        walls += wall;
    }
    double p99 = ShellBench::Percentile(frames, 0.99);
    std::printf(
        "main thread per frame while downloading (%s): p50 %.3f ms, p99 %.3f ms, max %.3f ms (goal p99 <= %.1f)%s\n",
        label, ShellBench::Median(frames), p99, ShellBench::Percentile(frames, 1.0), goal,
        p99 > goal * kAbsurdFactor ? " ABSURD" : "");
    std::printf("  %zu frames in %d run%s; download wall time %s\n", frames.size(), runs, runs == 1 ? "" : "s",
                walls.c_str());
    std::fflush(stdout);
    return p99 <= goal * kAbsurdFactor;
}

int MeasureBoth(const char* self) {
    const char* count = std::getenv("FRAMES_BENCH_FILES");
    int files = count && *count ? std::atoi(count) : 2000;
    ShellBench::ShellSite site("frames-bench");
    for (int i = 0; i < files; ++i) {
        double t = files > 1 ? static_cast<double>(i) / (files - 1) : 0;
        auto size = static_cast<std::int64_t>(std::llround(1024 * std::pow(8192.0, std::pow(t, 6))));
        ShellBench::WritePatternFile(site.Asset("Default", "_BinaryAssets/Data/f" + std::to_string(i) + ".bytes"), size,
                                     static_cast<std::uint64_t>(i) + 1);
    }
    ShellBench::WritePatternFile(site.Asset("Raw", "_BinaryAssets/Raw/one.bytes"), 1024, 0);
    site.Build();
    bool ok = Run(self, site, "10 MiB/s", 1 << 20, 0.5, 1);
    // Without a limit a run lasts only some tens of frames: three of them, so that one
    // frame alone does not make the 99th percentile.
    ok = Run(self, site, "unlimited", 0, 2.0, 3) && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--measure") return MeasureOnce(argv[2], argv[3], argv[4]);
    if (!Tools::StaticHost::Available()) {
        std::printf("main thread per frame while downloading: not measured (nginx is not installed)\n");
        return 0;
    }
    try {
        return MeasureBoth(argv[0]);
    } catch (const std::exception& e) {
        std::printf("main thread per frame while downloading: %s\n", e.what());
        return 1;
    }
}
