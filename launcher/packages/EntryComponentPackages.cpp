// The entry component's resource packages: set-up per play mode, the manifests of the
// versions the update info names (or the packages report), and the downloads with their
// progress text.
#include "config/TextRules.h"
#include "launcher/EntryComponent.h"
#include "launcher/StartupStatus.h"
#include "launcher/StaticLanguage.h"
#include "launcher/StaticTools.h"
#include "launcher/packages/PackageLogAdapter.h"
#include "launcher/packages/RemoteServices.h"
#include "platform/engine/Awaitables.h"
#include "platform/engine/Diagnostics.h"
#include "platform/engine/Runtime.h"
#include "platform/json/Ascii.h"
#include "platform/packages/PackageManager.h"
#include "platform/task/WhenAll.h"

namespace Quilar::Harrowmoss::Static {

namespace fs = std::filesystem;
using ::Platform::Engine::Application;
using ::Platform::Engine::Delay;
using ::Platform::Engine::Time;
using ::Platform::Engine::TracedError;
using ::Platform::Json::EqualsIgnoreAsciiCase;
using ::Platform::Json::ParseInt64;
using ::Platform::Packages::DownloadErrorData;
using ::Platform::Packages::DownloadFileData;
using ::Platform::Packages::DownloadFinishData;
using ::Platform::Packages::DownloadProgressData;
using ::Platform::Packages::EditorSimulateModeParameters;
using ::Platform::Packages::FileSystemParameters;
using ::Platform::Packages::HostPlayModeParameters;
using ::Platform::Packages::OfflinePlayModeParameters;
using ::Platform::Packages::OperationStatus;
using ::Platform::Packages::PackageManager;
using ::Platform::Packages::PackagePlayMode;
using ::Platform::Packages::WebPlayModeParameters;
using ::Platform::Tasks::Task;

namespace {

constexpr double kVersionTimeoutSeconds = 10;
constexpr double kManifestTimeoutSeconds = 60;
constexpr double kDownloaderTimeoutSeconds = 60;
constexpr int kTries = 3;
constexpr double kRetryPauseSeconds = 5;
constexpr std::int64_t kProgressThrottleMilliseconds = 1000;
constexpr float kBytesPerMb = 1048576.0f;

std::string Formatted(std::string_view format, const std::vector<FormatArgument>& args) {
    return CompositeFormat(format, args);
}

// The download progress of one Download run.
struct DownloadProgress {
    std::int64_t totalDownloadBytes = 0;
    std::vector<std::int64_t> downloaded;
    std::int64_t t = 0;  // wall clock of the last refresh, milliseconds
    std::int64_t lastDownloaded = 0;
};

}  // namespace

// --- set-up ---

Task<void> EntryComponent::InitPackages() {
    auto self = Self<EntryComponent>();
    PackageManager::Initialize(std::make_shared<Packages::PackageLogAdapter>());
    std::vector<Task<void>> initializations;
    for (const auto& name : PackageNames) {
        auto package = PackageManager::CreatePackage(name);
        initializations.push_back(InitPackage(package));
    }
    auto all = ::Platform::Tasks::WhenAll(std::move(initializations));
    co_await all;
    PackageManager::SetDefaultPackage(PackageManager::GetPackage("Default"));
}

Task<void> EntryComponent::InitPackage(PackagePtr package) {
    auto self = Self<EntryComponent>();
    auto mode = Config.PlayMode();
    StaticTools::Info(Formatted("Package {0} is running in {1} mode.", {package->Name(), PackagePlayModeName(mode)}));
    InitializePtr initialization;
    switch (mode) {
        case PackagePlayMode::EditorSimulateMode: initialization = InitPackageInEditorSimulateMode(package); break;
        case PackagePlayMode::OfflinePlayMode: initialization = InitPackageInOfflinePlayMode(package); break;
        case PackagePlayMode::HostPlayMode:
            initialization =
                Application::IsWebPlayer() ? InitPackageInWebPlayMode(package) : InitPackageInHostPlayMode(package);
            break;
        default: throw std::out_of_range("the play mode " + PackagePlayModeName(mode) + " has no package set-up");
    }
    auto done = initialization->Task();
    co_await done;
    if (initialization->Status() != OperationStatus::Succeed) {
        throw TracedError(Formatted("Failed to initialize package {0}: {1}",
                                    {package->Name(), OperationStatusName(initialization->Status())}));
    }
}

EntryComponent::InitializePtr EntryComponent::InitPackageInEditorSimulateMode(PackagePtr package) {
    const auto& name = package->Name();
    auto root = Application::CurrentDirectory() / "Bundles" / "Android" / name / "Simulate";
    std::error_code error;
    if (!fs::is_directory(root, error) || NeedsRefreshEditorSimulateBuild(name, root.string())) {
        root = PackageManager::SimulateBuild(name);
    }
    return package->Initialize(EditorSimulateModeParameters{FileSystemParameters::Editor(root)});
}

bool EntryComponent::NeedsRefreshEditorSimulateBuild(const std::string& packageName, const std::string& packageRoot) {
    auto record = fs::path(packageRoot) / (packageName + "_Simulate.json");
    try {
        if (!fs::exists(record)) return true;
        if (packageName != "Default") return false;
        auto assets = Application::DataPath() / "_BinaryAssets";
        if (!fs::is_directory(assets)) return false;
        auto built = fs::last_write_time(record);
        for (const auto& entry : fs::recursive_directory_iterator(assets)) {
            if (!entry.is_regular_file()) continue;
            if (EqualsIgnoreAsciiCase(entry.path().extension().string(), ".meta")) continue;
            if (entry.last_write_time() > built) {
                StaticTools::Info("Editor simulation build of package " + packageName +
                                  " is out of date: " + entry.path().string() + " changed");
                return true;
            }
        }
        return false;
    } catch (const std::exception& e) {
        StaticTools::Error(std::string("Failed to check the editor simulation build for changes: ") + e.what());
        return false;
    }
}

EntryComponent::InitializePtr EntryComponent::InitPackageInOfflinePlayMode(PackagePtr package) {
    return package->Initialize(OfflinePlayModeParameters{FileSystemParameters::BuiltIn()});
}

EntryComponent::InitializePtr EntryComponent::InitPackageInHostPlayMode(PackagePtr package) {
    auto version = GetUpdatePackageVersion(package->Name());
    auto root = BuildRemotePackageUrl(_updateInfo->ResourceUrl.value_or(""), package->Name(), version);
    auto remote = std::make_shared<Packages::RemoteServices>(root, root);
    HostPlayModeParameters parameters;
    if (ShouldUseBuildinFileSystem()) parameters.builtInFileSystem = FileSystemParameters::BuiltIn();
    parameters.cacheFileSystem = FileSystemParameters::Cache(remote);
    return package->Initialize(parameters);
}

EntryComponent::InitializePtr EntryComponent::InitPackageInWebPlayMode(PackagePtr package) {
    auto version = GetUpdatePackageVersion(package->Name());
    auto root = BuildRemotePackageUrl(_updateInfo->ResourceUrl.value_or(""), package->Name(), version);
    auto remote = std::make_shared<Packages::RemoteServices>(root, root);
    WebPlayModeParameters parameters;
    parameters.bundleLoadingMaxConcurrency = H5DownloadMaxNum;
    parameters.webServerFileSystem = FileSystemParameters::WebServer();
    parameters.webRemoteFileSystem = FileSystemParameters::WebRemote(remote);
    return package->Initialize(parameters);
}

std::string EntryComponent::GetUpdatePackageVersion(const std::string& packageName) {
    std::optional<std::string> UpdateInfo::*version = nullptr;
    if (packageName == "Raw") {
        version = &UpdateInfo::RawResourceVersion;
    } else if (packageName == "Default") {
        version = &UpdateInfo::DefaultResourceVersion;
    } else {
        throw std::invalid_argument("Unknown package " + packageName);
    }
    if (!_updateInfo) throw std::logic_error("the update info has not arrived");
    return ((*_updateInfo).*version).value_or("");
}

std::string EntryComponent::BuildRemotePackageUrl(const std::string& resourceUrl, const std::string& packageName,
                                                  const std::string& packageVersion) {
    if (IsEmptyOrWhiteSpace(resourceUrl)) return "";
    if (resourceUrl.find("{0}") != std::string::npos) return Formatted(resourceUrl, {packageName, packageVersion});
    auto end = resourceUrl.find_last_not_of('/');
    auto trimmed = end == std::string::npos ? std::string() : resourceUrl.substr(0, end + 1);
    return trimmed + "/" + packageName + "/" + packageVersion;
}

bool EntryComponent::ShouldUseBuildinFileSystem() {
    const auto& record = Config.BootConfig;
    if (record && record->EmbedBuildinFileSystem) return *record->EmbedBuildinFileSystem;
    return true;
}

// --- update ---

Task<bool> EntryComponent::UpdatePackage() {
    auto self = Self<EntryComponent>();
    std::vector<PackagePtr> packages;
    for (const auto& name : PackageNames) packages.push_back(PackageManager::GetPackage(name));
    std::vector<Task<bool>> updates;
    for (auto& package : packages) updates.push_back(UpdateManifest(package));
    auto all = ::Platform::Tasks::WhenAll(std::move(updates));
    auto results = co_await all;
    for (bool updated : results) {
        if (!updated) co_return false;
    }

    std::vector<DownloaderPtr> downloaders;
    int count = 0;
    std::int64_t bytes = 0;
    for (auto& package : packages) {
        auto downloader = package->CreateDownloader({DownloadMaxNum, RetryCount, kDownloaderTimeoutSeconds});
        count += downloader->TotalDownloadCount();
        bytes += downloader->TotalDownloadBytes();
        downloaders.push_back(std::move(downloader));
    }
    if (count == 0) {
        StaticTools::Info("Not found any download files !");
        RefreshProgress(0.65f, StaticLanguage::Translate("CheckVersionLoadingDll"));
        co_return true;
    }
    StaticTools::Info(Formatted("Total file count: {0}, Total file size: {1}Mb.", {count, BToMb(bytes)}));
    auto downloading = Download(std::move(downloaders));
    co_return co_await downloading;
}

Task<bool> EntryComponent::UpdateManifest(PackagePtr package) {
    auto self = Self<EntryComponent>();
    const std::string name = package->Name();
    std::string version;
    if (Config.PlayMode() == PackagePlayMode::HostPlayMode) {
        version = GetUpdatePackageVersion(name);
        if (IsEmptyOrWhiteSpace(version)) {
            StaticTools::Error("The newest version of package " + name + " is empty string");
            co_return false;
        }
    } else {
        for (int tried = 1;; ++tried) {
            auto request = package->FetchLatestVersion(true, kVersionTimeoutSeconds);
            auto requested = request->Task();
            co_await requested;
            if (request->Status() == OperationStatus::Succeed) {
                version = request->PackageVersion();
                break;
            }
            StaticTools::Error(Formatted("Failed to fetch latest version of package {0}: {1}, tried {2}",
                                         {name, request->Error(), tried}));
            if (tried == kTries) {
                StaticTools::Error(
                    Formatted("Failed to fetch latest version of package {0} after {1} tries.", {name, kTries}));
                co_return false;
            }
            co_await Delay(kRetryPauseSeconds);
        }
    }
    StaticTools::Info("The newest version of " + name + ": " + version);

    for (int tried = 1;; ++tried) {
        auto update = package->UpdateManifest(version, kManifestTimeoutSeconds);
        auto updated = update->Task();
        co_await updated;
        if (update->Status() == OperationStatus::Succeed) break;
        StaticTools::Error(
            Formatted("Failed to update manifest of package {0}: {1}, tried {2}", {name, update->Error(), tried}));
        if (tried == kTries) {
            StaticTools::Error(Formatted("Failed to update manifest of package {0} after {1} tries.", {name, kTries}));
            co_return false;
        }
        co_await Delay(kRetryPauseSeconds);
    }
    StaticTools::Info("Successfully update manifest of " + name + " package to version " + version);
    co_return true;
}

Task<bool> EntryComponent::Download(std::vector<DownloaderPtr> operations) {
    auto self = Self<EntryComponent>();
    StartupStatus::Enter(StartupStage::Downloading);
    auto progress = std::make_shared<DownloadProgress>();
    for (auto& operation : operations) progress->totalDownloadBytes += operation->TotalDownloadBytes();
    progress->downloaded.assign(operations.size(), 0);
    progress->lastDownloaded = 0;
    progress->t = Time::UtcNowMilliseconds();

    ::Platform::Engine::Ref<EntryComponent> entry(self);
    for (std::size_t i = 0; i < operations.size(); ++i) {
        auto& operation = operations[i];
        operation->onDownloadProgress = [entry, progress, i](const DownloadProgressData& data) {
            progress->downloaded[i] = data.currentDownloadBytes;
            auto now = Time::UtcNowMilliseconds();
            if (now <= progress->t + kProgressThrottleMilliseconds) return;
            auto* component = entry.Get();
            if (!component) return;
            std::int64_t sum = 0;
            for (auto bytes : progress->downloaded) sum += bytes;
            // Files of no bytes at all are done as soon as they are there: no 0 / 0.
            float fraction = progress->totalDownloadBytes > 0
                                 ? static_cast<float>(sum) / static_cast<float>(progress->totalDownloadBytes)
                                 : 1.0f;
            auto text = StaticLanguage::Format("CheckVersionDownloading", fraction * 100.0f, BToMb(sum),
                                               BToMb(progress->totalDownloadBytes),
                                               ByteToSpeedString(static_cast<float>(sum - progress->lastDownloaded)));
            component->RefreshProgress(fraction, text);
            progress->t = now;
            progress->lastDownloaded = sum;
        };
        operation->onDownloadFileBegin = &EntryComponent::OnDownloadFileBegin;
        operation->onDownloadFinish = &EntryComponent::OnDownloadFinish;
        operation->onDownloadError = &EntryComponent::OnDownloadError;
        operation->BeginDownload();
    }
    bool succeeded = true;
    for (auto& operation : operations) {
        auto done = operation->Task();
        co_await done;
        succeeded = succeeded && operation->Status() == OperationStatus::Succeed;
    }
    co_return succeeded;
}

void EntryComponent::OnDownloadFileBegin(const DownloadFileData& data) {
    StaticTools::Info(Formatted("Download file {0} begin, {1}", {data.fileName, BToMb(data.fileSize)}));
}

void EntryComponent::OnDownloadFinish(const DownloadFinishData&) {}

void EntryComponent::OnDownloadError(const DownloadErrorData& data) {
    StaticTools::Error("Download Error: " + data.fileName + ", " + data.errorInfo);
}

float EntryComponent::BToMb(std::int64_t bytes) { return static_cast<float>(bytes) / kBytesPerMb; }

std::string EntryComponent::ByteToSpeedString(float bytes) {
    if (bytes >= kBytesPerMb) return Formatted("{0:0.00} MB/S", {bytes / kBytesPerMb});
    if (bytes >= 1024.0f) return Formatted("{0:0.00} KB/S", {bytes / 1024.0f});
    return Formatted("{0:0.00} B/S", {bytes});
}

// --- helpers beside the flow ---

std::vector<std::string> EntryComponent::GetRuntimePackageNames() { return PackageNames; }

std::array<std::string, 2> EntryComponent::GetH5StartupTags() {
    const bool mainland = EqualsIgnoreAsciiCase(Config.Region(), "CN");
    return {H5BaseTag, mainland ? MainlandRegionTag : OverseasRegionTag};
}

bool EntryComponent::CanUseEmbeddedH5Package(const std::string& embeddedVersion, const std::string& remoteVersion) {
    if (IsEmptyOrWhiteSpace(embeddedVersion)) return false;
    if (embeddedVersion == remoteVersion) return true;
    auto embedded = ParseInt64(embeddedVersion);
    auto remote = ParseInt64(remoteVersion);
    return embedded && remote && *embedded >= *remote;
}

}  // namespace Quilar::Harrowmoss::Static
