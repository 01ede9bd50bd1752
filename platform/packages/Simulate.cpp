// The editor simulation: a package made of the project's asset folder as it is, without
// building content files. The build only records which file serves which location.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/engine/Runtime.h"
#include "platform/packages/PackageManager.h"
#include "platform/packages/Storage.h"

namespace Platform::Packages {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Turns a folder walk into a JSON record and reads that record back as a map from location to
// file. SimulateBuild collects the asset files, sorts them and writes the record under the
// package's simulation root, which it returns. ReadSimulateRecord takes such a root, checks the
// record's shape and package name, and joins each stored path to the asset root stored beside
// them. Both sides get the file name from SimulateRecordName and share kRecordFormat, so a change
// to either must suit writer and reader alike.
constexpr std::string_view kRecordFormat = "quilar-simulate-build";
constexpr std::size_t kMaxRecordBytes = 64 * 1024 * 1024;
constexpr std::string_view kAssetFolder = "_BinaryAssets";
constexpr std::string_view kLocationRoot = "Assets";

// A relative path that stays inside its root.
bool IsInsideRelative(const fs::path& path) {
    // Compares whole path components without touching the disk: "a/..b" passes, while "a/../b" is
    // refused although it would end up inside. An empty path is refused too.
    if (path.empty() || path.is_absolute()) return false;
    for (auto& part : path) {
        if (part == "..") return false;
    }
    return true;
}

}  // namespace

fs::path PackageManager::SimulateBuild(const std::string& packageName) {
    if (!IsValidPackageName(packageName)) throw std::invalid_argument("invalid package name \"" + packageName + "\"");
    // Made absolute because this path goes into the record, which would otherwise depend on the
    // working directory of whoever reads it.
    auto dataPath = fs::absolute(Engine::Application::DataPath());
    auto assets = dataPath / kAssetFolder;
    std::vector<std::pair<std::string, std::string>> entries;
    std::error_code error;
    if (fs::is_directory(assets, error)) {
        // The error_code overloads keep the walk from throwing. A failed increment ends the loop
        // with `error` set, which the check after it reports. An entry whose type cannot be read
        // is skipped, as the next increment resets `error`.
        for (auto it = fs::recursive_directory_iterator(assets, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_regular_file(error) || !IsAssetFile(it->path())) continue;
            // Relative to the data path, not to the asset folder, so the folder's name stays in:
            // "_BinaryAssets/ui/a.png" gets the location "Assets/_BinaryAssets/ui/a.png".
            auto relative = fs::relative(it->path(), dataPath, error).generic_string();
            if (error) break;
            entries.emplace_back(std::string(kLocationRoot) + "/" + relative, relative);
        }
        if (error) throw Detail::StorageError("cannot list " + assets.string() + ": " + error.message(), error.value());
    } else {
        LogWarning("Package " + packageName + ": the asset folder " + assets.string() +
                   " does not exist; the simulation build is empty");
    }
    // Directory iteration has no specified order; sorting lists an unchanged tree the same way in
    // each build.
    std::sort(entries.begin(), entries.end());

    Json list = Json::array();
    for (auto& [location, path] : entries) list.push_back(Json{{"location", location}, {"path", path}});
    Json record = {{"format", kRecordFormat},         {"format_version", 1},
                   {"package", packageName},          {"version", kSimulateVersion},
                   {"asset_root", dataPath.string()}, {"assets", std::move(list)}};
    auto root = DefaultSimulateRoot(packageName);
    // A build folder of the developer's, as shared as the umask makes it.
    Detail::CreateFolders(root, Files::FolderAccess::FollowUmask);
    Detail::WriteFileAtomic(root / SimulateRecordName(packageName), record.dump(1) + "\n");
    LogInfo("Package " + packageName + ": simulation build of " + std::to_string(entries.size()) + " files in " +
            root.string());
    return root;
}

namespace Detail {

SimulateRecord ReadSimulateRecord(const fs::path& packageRoot, const std::string& packageName) {
    auto path = packageRoot / SimulateRecordName(packageName);
    auto text = ReadFileIfExists(path, kMaxRecordBytes);
    if (!text) throw StorageError("the simulation build record " + path.string() + " does not exist");
    Json document;
    try {
        document = Json::parse(*text);
    } catch (const Json::exception& e) {
        throw FormatError("the simulation build record " + path.string() + " is not valid JSON: " + e.what());
    }
    auto bad = [&path](const std::string& why) {
        return FormatError("the simulation build record " + path.string() + " " + why);
    };
    // The order matters: value() throws on anything but an object, and each key is known to exist
    // before its type is looked at.
    if (!document.is_object() || document.value("format", "") != kRecordFormat || !document.contains("asset_root") ||
        !document["asset_root"].is_string() || !document.contains("assets") || !document["assets"].is_array()) {
        throw bad("is not a simulation build record");
    }
    if (document.value("package", "") != packageName) throw bad("is for another package");
    SimulateRecord record;
    record.package = packageName;
    record.assetRoot = document["asset_root"].get<std::string>();
    for (auto& entry : document["assets"]) {
        if (!entry.is_object() || !entry.contains("location") || !entry["location"].is_string() ||
            !entry.contains("path") || !entry["path"].is_string()) {
            throw bad("holds a malformed asset");
        }
        fs::path relative = entry["path"].get<std::string>();
        // Checked before the join below, where an absolute right-hand path would replace the asset
        // root instead of extending it.
        if (!IsInsideRelative(relative)) throw bad("holds a path outside the asset root");
        // When a location occurs twice, the later entry wins. Whether the file exists is not
        // checked here.
        record.files[entry["location"].get<std::string>()] = record.assetRoot / relative;
    }
    return record;
}

}  // namespace Detail
}  // namespace Platform::Packages
