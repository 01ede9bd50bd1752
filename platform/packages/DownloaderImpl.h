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
    // Unique by name.
    std::vector<ManifestFile> files;
    // Called on the main thread when every file arrived and matched.
    std::function<void()> onVerified;
};

std::shared_ptr<Downloader> MakeDownloader(DownloadPlan plan);

}  // namespace Platform::Packages::Detail
