#pragma once
// The resource-package manager: versioned packages of assets that a game's content comes
// in, by name, each run in one play mode:
//
//   editor simulation  files of the project's asset folder, mapped by a simulation build;
//   offline            only the files shipped inside the app;
//   host               files downloaded from remote services into a cache in the
//                      persistent data folder, with the app's own files used first;
//   web                the web player: its own files beside the page, and files fetched
//                      on demand from remote services.
//
// Everything runs on the engine's main thread: operations begin there, and complete and
// notify there; file reads and writes, the checks of which files the device holds,
// hashing and signature checks run on background threads and never block it. Time-outs
// and pauses use the engine's clock.
//
// Manifests fetched from remote services are accepted only with a valid Ed25519
// signature by a key among the app's built-in resources (Resources/package_keys.json);
// files are accepted only when their size and SHA-256 match the manifest, and are trusted
// by their size on a later start only once the cache's record says they reached the disk.
// FORMAT.md describes every layout, record and file format.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/packages/Downloader.h"
#include "platform/packages/Formats.h"
#include "platform/packages/Operations.h"
#include "platform/packages/PackagePlayMode.h"
#include "platform/packages/Parameters.h"

namespace Platform::Packages {

class Package;

class PackageManager {
public:
    PackageManager() = delete;

    // Once per run, before any package is created; a later call only replaces the logger.
    static void Initialize(std::shared_ptr<ILogger> logger);
    static bool IsInitialized();
    // The package of that name, created on first use. Throws std::invalid_argument for a
    // name that is not a valid package name, std::logic_error before Initialize.
    static std::shared_ptr<Package> CreatePackage(const std::string& name);
    // Throws std::invalid_argument when no package has that name.
    static std::shared_ptr<Package> GetPackage(const std::string& name);
    static std::shared_ptr<Package> TryGetPackage(const std::string& name);
    static void SetDefaultPackage(std::shared_ptr<Package> package);
    // None until set.
    static std::shared_ptr<Package> DefaultPackage();

    // The editor simulation build of a package: maps every file of the project's asset
    // folder (Application::DataPath()/_BinaryAssets, ".meta" and hidden files left out) to its
    // location and writes the record "<name>_Simulate.json" into the package root it
    // returns (CurrentDirectory/Bundles/Android/<name>/Simulate). Throws on a file error.
    static std::filesystem::path SimulateBuild(const std::string& packageName);

    // Forgets every package and stops the background threads, waiting for the jobs in
    // hand (the end of a run; tests).
    static void Shutdown();

    // The manager's log, for its own parts.
    static void LogInfo(const std::string& message);
    static void LogWarning(const std::string& message);
    static void LogError(const std::string& message);
};

// The default folders of the layouts (FORMAT.md).
std::filesystem::path DefaultBuiltInRoot(const std::string& packageName);
std::filesystem::path DefaultCacheRoot(const std::string& packageName);
std::filesystem::path DefaultSimulateRoot(const std::string& packageName);
std::string SimulateRecordName(const std::string& packageName);

class Package : public std::enable_shared_from_this<Package> {
public:
    struct State;
    explicit Package(std::string name);
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    const std::string& Name() const { return name_; }

    // Sets the package up with the mode's file systems. A package may be initialised
    // again; operations of the earlier set-up then fail.
    std::shared_ptr<InitializeOperation> Initialize(InitializeParameters parameters);
    OperationStatus InitializeStatus() const;

    // The latest version the package's source offers: the remote version file in the host
    // and web modes (`appendTimeStamp` adds the time to its URL so no cache answers), the
    // built-in one offline, "Simulate" in the editor simulation.
    std::shared_ptr<VersionOperation> FetchLatestVersion(bool appendTimeStamp, double timeoutSeconds);
    // Makes the manifest of `version` the active one: from the cache or the app's files
    // when they hold it, else fetched, verified and (host mode) stored in the cache. In the
    // host mode it also finds which of its files the device lacks (off the main thread),
    // for CreateDownloader.
    std::shared_ptr<ManifestOperation> UpdateManifest(const std::string& version, double timeoutSeconds);
    // The version of the active manifest; empty when there is none.
    std::string ActiveVersion() const;

    // A downloader for every file of the active manifest that is neither among the app's
    // files nor in the cache, as found when the manifest was set up or activated and kept
    // up to date since (downloads, damaged files found on loading). Nothing to download
    // outside the host mode.
    std::shared_ptr<Downloader> CreateDownloader(DownloaderOptions options);

    bool HasAsset(std::string_view location) const;
    // The bytes of the asset at `location` (from the app's files, the cache, the asset
    // folder, or on the web from the remote services), checked against the manifest.
    std::shared_ptr<RawFileHandle> LoadRawFile(const std::string& location);
    // The description of the scene at `location` (its path + kSceneFileExtension).
    std::shared_ptr<SceneHandle> LoadScene(const std::string& location);

    // Removes what neither the active version, nor the version active before it, nor any
    // version the cache's records name uses (host mode): cached files, manifests, partial
    // files no download can resume, and leftovers of interrupted writes. A file that cannot
    // be removed is a warning. The package runs it by itself once a download ends verified
    // (or a newly active version needs none), and finishes one that an earlier run left
    // unfinished; clean-ups run one after another.
    std::shared_ptr<CacheCleanupOperation> ClearUnusedCacheFiles();

    // Stops what the package runs (its downloaders are cancelled) and forgets its set-up;
    // operations still running end Failed. The manager's Shutdown closes every package.
    void Close();

private:
    std::string name_;
    std::shared_ptr<State> state_;
};

}  // namespace Platform::Packages
