#pragma once
// How a package makes a downloader. Internal to the manager.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/packages/Downloader.h"
#include "platform/packages/Formats.h"
#include "platform/packages/Parameters.h"
#include "platform/packages/Storage.h"

namespace Platform::Packages::Detail {

struct DownloadPlan {
    std::string packageName;
    CacheLayout cache;
    std::shared_ptr<IRemoteServices> remote;
    DownloaderOptions options;
    // The files to fetch: positions in the manifest's files (unique).
    std::shared_ptr<const Manifest> manifest;
    std::vector<std::size_t> files;
    // Called on the main thread for each file that arrived and matched, and when every
    // file did.
    std::function<void(const std::string& fileName)> onFileVerified;
    std::function<void()> onVerified;
    // Around the files, on a background thread: before the first one starts (a failure,
    // thrown, stops the download before any file), and once the last one has ended, with
    // how many arrived (a warning for the log, or empty). The downloader ends after it.
    std::function<void()> beforeFiles;
    std::function<std::string(int arrived)> afterFiles;
};

std::shared_ptr<Downloader> MakeDownloader(DownloadPlan plan);

}  // namespace Platform::Packages::Detail
