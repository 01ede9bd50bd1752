// The whole update as a user gets it: the real shell executable started on an empty data
// folder, from the process's start to "Successfully load Main Scene", against curl
// fetching the same content files from the same nginx on 127.0.0.1 into files
// (curl --parallel --parallel-max 10), in the same run. The shell runs headless as the
// end-to-end tests start it: the launcher's per-file notifications and log lines, the
// startup view's progress, the console log (read by this program through a pipe) and the
// JSON log on. Both sides end as durable as the other: the shell syncs its package cache
// before it records the version, so curl's side ends with a sync of its folder's file
// system.
//
// Four packages, each in its own site: 400 files of 256 KiB; 2,000 files of 1 KiB to
// 8 MiB (the frame benchmark's mix); 5,000 files of 4 KiB; one file of 1 GiB. For each, an
// untimed warm-up of both sides, then paired runs whose order alternates, and the median
// of the per-pair ratios. Goals: at most 0.7, 0.7, 1.0 and 0.8 of curl's time; a ratio
// beyond ten is reported ABSURD and fails the run.
//
// After the timings it measures memory in fresh processes: the package manager alone
// (the main loop at 60 frames per second, as in the shell), the resident size once the
// package is set up (idle) and the peak over the whole download, for the 100 MiB package
// and for a large one. Goal: the peak at most 64 MiB above the idle figure, whatever the
// package's size.
//
//   PACKAGE_BENCH_RUNS         paired runs per package (default 3, at least 3)
//   PACKAGE_BENCH_MIB          size of the 256 KiB files' package (default 100)
//   PACKAGE_BENCH_MIX_FILES    files of the mixed package (default 2000)
//   PACKAGE_BENCH_SMALL_FILES  files of the 4 KiB files' package (default 5000)
//   PACKAGE_BENCH_ONE_MIB      size of the one-file package (default 1024)
//   PACKAGE_BENCH_ONLY         run only the packages whose label contains this text
//   PACKAGE_BENCH_LARGE_MIB    size of the large package of the memory check (default 1024;
//                              0 leaves it out)
//
// nginx runs with tools/nginx/static_host.conf (through Tools::StaticHost), on a free port
// of 127.0.0.1.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/engine/Runtime.h"
#include "platform/http/Http.h"
#include "platform/packages/PackageManager.h"
#include "tools/nginx/StaticHost.h"
#include "tools/package_builder/Builder.h"

namespace {

namespace fs = std::filesystem;
using namespace Platform;
using namespace Platform::Packages;

constexpr const char* kEntered = "Successfully load Main Scene";
constexpr double kAbsurd = 10.0;
constexpr double kRunLimitSeconds = 600;

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --- the whole update through the shell ---

// One package of the comparison: what it is called, its goal, and how many files of
// which sizes the package "Default" holds (besides the main scene; "Raw" holds one file
// of 1 KiB).
struct UpdateCase {
    std::string label;
    double goal;
    int files;
    std::function<std::int64_t(int)> size;
};

std::vector<UpdateCase> UpdateCases() {
    constexpr std::int64_t KiB = 1024, MiB = 1024 * KiB;
    int quarterFiles = std::max(1, EnvInt("PACKAGE_BENCH_MIB", 100) * 4);
    int mixFiles = std::max(2, EnvInt("PACKAGE_BENCH_MIX_FILES", 2000));
    int smallFiles = std::max(1, EnvInt("PACKAGE_BENCH_SMALL_FILES", 5000));
    std::int64_t oneMib = std::max(1, EnvInt("PACKAGE_BENCH_ONE_MIB", 1024));
    std::string one = oneMib % 1024 == 0 ? std::to_string(oneMib / 1024) + " GiB" : std::to_string(oneMib) + " MiB";
    return {
        {"(" + std::to_string(quarterFiles) + " x 256 KiB)", 0.7, quarterFiles, [](int) { return 256 * KiB; }},
        // As the frame benchmark: size(i) = 1 KiB * 8192^((i/(n-1))^6), most files small.
        {"(" + std::to_string(mixFiles) + " files 1 KiB-8 MiB)", 0.7, mixFiles,
         [mixFiles](int i) {
             double t = static_cast<double>(i) / (mixFiles - 1);
             return static_cast<std::int64_t>(std::llround(1024 * std::pow(8192.0, std::pow(t, 6))));
         }},
        {"(" + std::to_string(smallFiles) + " x 4 KiB)", 1.0, smallFiles, [](int) { return 4 * KiB; }},
        {"(1 x " + one + ")", 0.8, 1, [oneMib](int) { return oneMib * MiB; }},
    };
}

// A shell installation with one case's package, its host, and curl's list of the same
// content files.
class UpdateSite {
public:
    explicit UpdateSite(const UpdateCase& c) : site_("update-bench") {
        for (int i = 0; i < c.files; ++i) {
            ShellBench::WritePatternFile(site_.Asset("Default", "_BinaryAssets/Data/f" + std::to_string(i) + ".bytes"),
                                         c.size(i), static_cast<std::uint64_t>(i) + 11);
        }
        ShellBench::WritePatternFile(site_.Asset("Raw", "_BinaryAssets/Raw/one.bytes"), 1024, 5);
        site_.Build();
        nginx_ = std::make_unique<Tools::StaticHost>(site_.Www(), site_.Root() / "nginx");
        site_.Serve(nginx_->Url());
        std::ofstream list(CurlConfig());
        for (auto& entry : fs::recursive_directory_iterator(site_.Www() / "res")) {
            if (entry.path().extension() != ".bin") continue;
            auto relative = fs::relative(entry.path(), site_.Www()).generic_string();
            list << "url = \"" << nginx_->Url("/" + relative) << "\"\n";
            list << "output = \"" << (CurlOut() / entry.path().filename()).string() << "\"\n";
            ++contentFiles_;
        }
    }

    int ContentFiles() const { return contentFiles_; }

    // Seconds from the shell's start to its main scene, or a negative number when it did
    // not get there.
    double Shell() {
        Clear(site_.Data());
        auto command = site_.ShellCommand({"--log-json", (site_.Root() / "log.jsonl").string(), "--seconds",
                                           std::to_string(static_cast<int>(kRunLimitSeconds))});
        return ShellBench::SecondsUntilOutput(command, kEntered, kRunLimitSeconds);
    }

    // Seconds for curl to fetch every content file and for its folder to be on disk, or a
    // negative number when curl failed.
    double Curl() {
        Clear(CurlOut());
        fs::create_directories(CurlOut());
        auto start = std::chrono::steady_clock::now();
        int status = ShellBench::WaitFor(ShellBench::Spawn(
            {"curl", "--silent", "--fail", "--parallel", "--parallel-max", "10", "-K", CurlConfig().string()}));
        ShellBench::SyncFileSystem(CurlOut());
        double seconds = SecondsSince(start);
        return status == 0 ? seconds : -1;
    }

private:
    fs::path CurlConfig() const { return site_.Root() / "curl.config"; }
    fs::path CurlOut() const { return site_.Root() / "curl"; }

    // What the run before left goes, and its bytes reach the disk before the clock
    // starts, so that no run pays for another's writes.
    static void Clear(const fs::path& folder) {
        fs::remove_all(folder);
        ShellBench::SyncFileSystem(folder.parent_path());
    }

    ShellBench::ShellSite site_;
    std::unique_ptr<Tools::StaticHost> nginx_;
    int contentFiles_ = 0;
};

// The paired runs of one case; false when a run failed or the ratio is absurd.
bool MeasureUpdate(const UpdateCase& c, int runs) {
    UpdateSite site(c);
    // The first run of each side pays for what stays warm afterwards (nginx's open files,
    // the page cache of the served files, the executable's pages).
    if (site.Shell() < 0 || site.Curl() < 0) {
        std::printf("shell update vs curl %s: the warm-up failed\n", c.label.c_str());
        return false;
    }
    std::vector<double> shell, curl, ratios;
    for (int i = 0; i < runs; ++i) {
        double s = 0, k = 0;
        if (i % 2 == 0) {
            s = site.Shell();
            k = site.Curl();
        } else {
            k = site.Curl();
            s = site.Shell();
        }
        if (s < 0 || k <= 0) {
            std::printf("shell update vs curl %s: %s failed\n", c.label.c_str(), s < 0 ? "the shell" : "curl");
            return false;
        }
        shell.push_back(s);
        curl.push_back(k);
        ratios.push_back(s / k);
    }
    double ratio = ShellBench::Median(ratios);
    std::string each;
    for (double r : ratios) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%.2f", each.empty() ? "" : " ", r);
        each += text;
    }
    std::printf("  %d content files: median %.0f ms for the shell, %.0f ms for curl; ratios %s (%d paired runs)\n",
                site.ContentFiles(), ShellBench::Median(shell) * 1000, ShellBench::Median(curl) * 1000, each.c_str(),
                runs);
    std::printf("shell update vs curl %s = %.2f (goal <= %.1f)%s\n", c.label.c_str(), ratio, c.goal,
                ratio > kAbsurd ? " ABSURD" : "");
    std::fflush(stdout);
    return ratio <= kAbsurd;
}

// --- memory of the package manager alone ---

constexpr std::size_t kFileBytes = 256 * 1024;
constexpr const char* kPackage = "Bench";
constexpr const char* kVersion = "1";

// The package on disk: its assets built into the host's folder, and an app whose
// resources trust the key that signed it.
struct Site {
    fs::path root;
    fs::path app;
    fs::path www;

    explicit Site(int mib) : root(ShellBench::MakeTempFolder("package-bench")), app(root / "app"), www(root / "www") {
        auto assets = root / "assets";
        int count = mib * 1024 * 1024 / static_cast<int>(kFileBytes);
        for (int i = 0; i < count; ++i) {
            ShellBench::WritePatternFile(assets / ("asset" + std::to_string(i) + ".bytes"), kFileBytes,
                                         static_cast<std::uint64_t>(i) + 1);
        }
        auto key = SigningKey::Generate();
        TrustedKeys keys;
        keys.Add(key.PublicKey(), "bench");
        fs::create_directories(app / "Resources");
        std::ofstream(app / "Resources" / "package_keys.json") << keys.ToJson();
        Tools::PackageBuilder::BuildOptions options;
        options.package = kPackage;
        options.version = kVersion;
        options.assets = assets;
        options.out = www / "res" / kPackage / kVersion;
        Tools::PackageBuilder::Build(options, key);
        fs::remove_all(assets);
    }
    ~Site() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

class Remote : public IRemoteServices {
public:
    explicit Remote(std::string root) : root_(std::move(root)) {}
    std::string GetRemoteMainURL(const std::string& fileName) override { return root_ + "/" + fileName; }
    std::string GetRemoteFallbackURL(const std::string& fileName) override { return root_ + "/" + fileName; }

private:
    std::string root_;
};

Tasks::Task<void> UpdateFlow(std::shared_ptr<Package> package, std::shared_ptr<std::string> failure) {
    auto manifest = package->UpdateManifest(kVersion, 60);
    auto manifestDone = manifest->Task();
    co_await manifestDone;
    if (manifest->Status() != OperationStatus::Succeed) {
        *failure = "manifest update failed: " + manifest->Error();
    } else {
        auto downloader = package->CreateDownloader({10, 3, 60});
        downloader->BeginDownload();
        auto downloaded = downloader->Task();
        co_await downloaded;
        if (downloader->Status() != OperationStatus::Succeed) *failure = "download failed: " + downloader->Error();
    }
    Engine::Application::Quit();
}

// The engine on the real clock at 60 frames per second, the package set up in the host
// mode.
class ManagerRun {
public:
    ManagerRun(const fs::path& app, const fs::path& data, const std::string& url) {
        Engine::RuntimeOptions options;
        options.appDir = app;
        options.persistentDataDir = data;
        runtime_ = std::make_unique<Engine::Runtime>(options);
        runtime_->targetFrameRate = 60;
        runtime_->vSyncCount = 0;
        PackageManager::Initialize(nullptr);
        package_ = PackageManager::CreatePackage(kPackage);
        HostPlayModeParameters parameters;
        parameters.cacheFileSystem = FileSystemParameters::Cache(std::make_shared<Remote>(url));
        auto& initialised = *package_->Initialize(parameters);
        runtime_->RunUntil([&initialised] { return initialised.IsDone(); }, 1 << 30, 1.0 / 60);
        if (initialised.Status() != OperationStatus::Succeed) {
            throw std::runtime_error("initialisation failed: " + initialised.Error());
        }
    }
    ~ManagerRun() {
        PackageManager::Shutdown();
        runtime_.reset();
    }

    void Update() {
        auto failure = std::make_shared<std::string>();
        auto flow = UpdateFlow(package_, failure);
        runtime_->Run();
        if (!failure->empty()) throw std::runtime_error(*failure);
    }

private:
    std::unique_ptr<Engine::Runtime> runtime_;
    std::shared_ptr<Package> package_;
};

std::int64_t StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
    }
    return -1;
}

// In a fresh process: set up, note the resident size, update, note the peak.
int DownloadOnce(const std::string& url, const fs::path& app, const fs::path& data) {
    try {
        ManagerRun run(app, data, url);
        auto idle = StatusKilobytes("VmRSS:");
        run.Update();
        auto peak = StatusKilobytes("VmHWM:");
        std::printf("%lld %lld\n", static_cast<long long>(idle), static_cast<long long>(peak));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

bool MeasureMemory(const char* self, int mib) {
    Site site(mib);
    Tools::StaticHost nginx(site.www, site.root / "nginx");
    auto url = nginx.Url(std::string("/res/") + kPackage + "/" + kVersion);
    auto result = site.root / "memory.txt";
    std::string command = std::string("'") + self + "' --download-once '" + url + "' '" + site.app.string() + "' '" +
                          (site.root / "data").string() + "' > '" + result.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::printf("memory %d MiB package: the download failed\n", mib);
        return false;
    }
    long long idle = 0, peak = 0;
    std::istringstream(ReadText(result)) >> idle >> peak;
    double growth = (peak - idle) / 1024.0;
    std::printf("memory %d MiB package: idle %.1f MiB, peak %.1f MiB, growth %.1f MiB (goal <= 64)\n", mib,
                idle / 1024.0, peak / 1024.0, growth);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--download-once") return DownloadOnce(argv[2], argv[3], argv[4]);
    if (!Tools::StaticHost::Available()) {
        std::printf("shell update vs curl: not measured (nginx is not installed)\n");
        return 0;
    }
    int status = 0;
    int runs = std::max(3, EnvInt("PACKAGE_BENCH_RUNS", 3));
    const char* only = std::getenv("PACKAGE_BENCH_ONLY");
    for (const auto& c : UpdateCases()) {
        if (only && *only && c.label.find(only) == std::string::npos) continue;
        try {
            if (!MeasureUpdate(c, runs)) status = 1;
        } catch (const std::exception& e) {
            std::printf("shell update vs curl %s: %s\n", c.label.c_str(), e.what());
            status = 1;
        }
        std::fflush(stdout);
    }
    for (int mib : {EnvInt("PACKAGE_BENCH_MIB", 100), EnvInt("PACKAGE_BENCH_LARGE_MIB", 1024)}) {
        try {
            if (mib > 0 && !MeasureMemory(argv[0], mib)) status = 1;
        } catch (const std::exception& e) {
            std::printf("memory %d MiB package: %s\n", mib, e.what());
            status = 1;
        }
    }
    return status;
}
