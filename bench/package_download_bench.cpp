// A package update into an empty cache, from nginx on 127.0.0.1, against curl fetching
// the same files from the same server with the same concurrency
// (curl --parallel --parallel-max 10) in the same run: at least five paired runs (the
// manager, then curl), and the median of their ratios. Goal: the manager takes at most
// 0.7 times curl's time. The manager runs as in the shell: the real clock, the main loop
// at 60 frames per second, ten files in flight, every byte checked before it is kept.
//
// After the timings it measures memory in fresh processes: the resident size once the
// package is set up (idle) and the peak over the whole download, for the timed package
// and for a large one. Goal: the peak at most 64 MiB above the idle figure, whatever the
// package's size.
//
//   PACKAGE_BENCH_MIB        size of the timed package (default 100: 400 files of 256 KiB)
//   PACKAGE_BENCH_RUNS       paired runs (default 5, at least 5)
//   PACKAGE_BENCH_LARGE_MIB  size of the large package of the memory check (default 1024;
//                            0 leaves it out)
//
// nginx runs with tools/nginx/static_host.conf (through Tools::StaticHost), on a free port
// of 127.0.0.1.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

constexpr std::size_t kFileBytes = 256 * 1024;
constexpr const char* kPackage = "Bench";
constexpr const char* kVersion = "1";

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

// The package on disk: its assets built into the host's folder, and an app whose
// resources trust the key that signed it.
struct Site {
    fs::path root;
    fs::path app;
    fs::path www;
    std::vector<std::string> files;  // content file names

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
        for (auto& entry : fs::directory_iterator(options.out)) {
            if (entry.path().extension() == ".bin") files.push_back(entry.path().filename().string());
        }
    }
    ~Site() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// The package's host: nginx with the repository's static-host configuration.
struct Host {
    Tools::StaticHost nginx;
    explicit Host(const fs::path& root) : nginx(root / "www", root / "nginx") {}
    std::string PackageUrl() const { return nginx.Url(std::string("/res/") + kPackage + "/" + kVersion); }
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

// One shell-like run: the engine on the real clock at 60 frames per second, the package
// set up in the host mode.
class ShellRun {
public:
    ShellRun(const fs::path& app, const fs::path& data, const std::string& url) {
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
        Expect(*package_->Initialize(parameters), "initialisation");
    }
    ~ShellRun() {
        PackageManager::Shutdown();
        runtime_.reset();
    }

    // The update proper: the manifest, then every file, awaited as the launcher awaits
    // them, so each step goes on the moment the one before ends.
    void Update() {
        auto failure = std::make_shared<std::string>();
        auto flow = UpdateFlow(package_, failure);
        runtime_->Run();
        if (!failure->empty()) throw std::runtime_error(*failure);
    }

private:
    void Expect(const Operation& operation, const char* what) {
        runtime_->RunUntil([&operation] { return operation.IsDone(); }, 1 << 30, 1.0 / 60);
        if (operation.Status() != OperationStatus::Succeed) {
            throw std::runtime_error(std::string(what) + " failed: " + operation.Error());
        }
    }

    std::unique_ptr<Engine::Runtime> runtime_;
    std::shared_ptr<Package> package_;
};

struct Fixture {
    Site site{EnvInt("PACKAGE_BENCH_MIB", 100)};
    Host nginx{site.root};
    fs::path curlConfig = site.root / "curl.config";
    fs::path curlOut = site.root / "curl";

    Fixture() {
        std::ofstream list(curlConfig);
        for (auto& name : site.files) {
            list << "url = \"" << nginx.PackageUrl() << "/" << name << "\"\n";
            list << "output = \"" << (curlOut / name).string() << "\"\n";
        }
        list.close();
        // One untimed round of each first: the first run of a process pays for starting
        // the HTTP worker and loading the CA store, and nginx for opening its files.
        UpdateOnce();
        CurlOnce();
    }

    double UpdateOnce() {
        auto data = site.root / "data";
        fs::remove_all(data);
        ShellRun run(site.app, data, nginx.PackageUrl());
        auto start = std::chrono::steady_clock::now();
        run.Update();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Seconds, or a negative number when curl failed.
    double CurlOnce() {
        fs::remove_all(curlOut);
        fs::create_directories(curlOut);
        auto start = std::chrono::steady_clock::now();
        int status = ShellBench::WaitFor(ShellBench::Spawn(
            {"curl", "--silent", "--fail", "--parallel", "--parallel-max", "10", "-K", curlConfig.string()}));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return status == 0 ? seconds : -1;
    }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

// --- memory ---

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
        ShellRun run(app, data, url);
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
    Host nginx(site.root);
    auto result = site.root / "memory.txt";
    std::string command = std::string("'") + self + "' --download-once '" + nginx.PackageUrl() + "' '" +
                          site.app.string() + "' '" + (site.root / "data").string() + "' > '" + result.string() + "'";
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

// The paired runs; false when one failed.
bool MeasureUpdate() {
    constexpr double kGoal = 0.7, kAbsurd = 10.0;
    auto& fixture = TheFixture();
    int runs = std::max(5, EnvInt("PACKAGE_BENCH_RUNS", 5));
    std::vector<double> manager, curl, ratios;
    for (int i = 0; i < runs; ++i) {
        manager.push_back(fixture.UpdateOnce());
        curl.push_back(fixture.CurlOnce());
        if (curl.back() < 0) {
            std::printf("update: curl failed\n");
            return false;
        }
        ratios.push_back(manager.back() / curl.back());
    }
    double ratio = ShellBench::Median(ratios);
    std::printf("update of %zu files: median %.1f ms for the manager, %.1f ms for curl (%d paired runs)\n",
                fixture.site.files.size(), ShellBench::Median(manager) * 1000, ShellBench::Median(curl) * 1000, runs);
    std::printf("ratio BM_PackageManagerUpdate/BM_CurlParallel = %.2f (goal <= %.2f)%s\n", ratio, kGoal,
                ratio > kAbsurd ? " ABSURD" : "");
    return ratio <= kAbsurd;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--download-once") return DownloadOnce(argv[2], argv[3], argv[4]);
    int status = 0;
    try {
        if (!MeasureUpdate()) status = 1;
    } catch (const std::exception& e) {
        std::printf("update: %s\n", e.what());
        status = 1;
    }
    std::fflush(stdout);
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
