#pragma once
// The entry component's private steps, for the launcher's tests.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/EntryComponent.h"

namespace Quilar::Harrowmoss::Static {

class EntryComponentTestAccess {
public:
    using PackagePtr = EntryComponent::PackagePtr;
    using DownloaderPtr = EntryComponent::DownloaderPtr;

    static void SetUpdateInfo(EntryComponent& entry, std::optional<UpdateInfo> info) {
        entry._updateInfo = std::move(info);
    }
    static ::Platform::Tasks::Task<void> InitPackages(EntryComponent& entry) { return entry.InitPackages(); }
    static ::Platform::Tasks::Task<bool> UpdatePackage(EntryComponent& entry) { return entry.UpdatePackage(); }
    static ::Platform::Tasks::Task<bool> UpdateManifest(EntryComponent& entry, PackagePtr package) {
        return entry.UpdateManifest(std::move(package));
    }
    static ::Platform::Tasks::Task<bool> Download(EntryComponent& entry, std::vector<DownloaderPtr> operations) {
        return entry.Download(std::move(operations));
    }
    static std::string GetUpdatePackageVersion(EntryComponent& entry, const std::string& name) {
        return entry.GetUpdatePackageVersion(name);
    }
    static std::string BuildRemotePackageUrl(const std::string& url, const std::string& name,
                                             const std::string& version) {
        return EntryComponent::BuildRemotePackageUrl(url, name, version);
    }
    static bool ShouldUseBuildinFileSystem() { return EntryComponent::ShouldUseBuildinFileSystem(); }
    static bool NeedsRefreshEditorSimulateBuild(const std::string& name, const std::string& root) {
        return EntryComponent::NeedsRefreshEditorSimulateBuild(name, root);
    }
    static float BToMb(std::int64_t bytes) { return EntryComponent::BToMb(bytes); }
    static std::string ByteToSpeedString(float bytes) { return EntryComponent::ByteToSpeedString(bytes); }
    static std::array<std::string, 2> GetH5StartupTags() { return EntryComponent::GetH5StartupTags(); }
    static bool CanUseEmbeddedH5Package(const std::string& embedded, const std::string& remote) {
        return EntryComponent::CanUseEmbeddedH5Package(embedded, remote);
    }
    static std::vector<std::string> GetRuntimePackageNames(EntryComponent& entry) {
        return entry.GetRuntimePackageNames();
    }
    static ::Platform::Tasks::Task<void> EnterMain(EntryComponent& entry) { return entry.EnterMain(); }
};

}  // namespace Quilar::Harrowmoss::Static
