#pragma once
// The `shell` executable's command line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Shell {

// The defaults here are the ones --help shows.
struct Options {
    std::filesystem::path appDir = ".";
    // $HOME/.local/share/quilar-shell/<package id> when empty.
    std::filesystem::path dataDir;
    std::string appVersion = "1.0.0";
    std::string packageId = "com.quilar.harrowmoss";
    std::string deviceId;
    bool mobile = false;
    bool webPlayer = false;
    int screenWidth = 1920;
    int screenHeight = 1080;
    bool headless = false;
    bool autoConfirm = false;
    std::optional<std::int64_t> frames;
    std::optional<double> seconds;
    std::string logJson;
    std::string caFile;
    // The desktop phone: its external storage root (under the data folder when empty), its
    // API level and the user's answer to the storage permission dialog.
    std::filesystem::path externalStorage;
    int sdkInt = 34;
    std::string storagePermission = "grant";
    // How the app's SDKs on the desktop phone behave (platform/device/DeviceSettingsFile.h);
    // none: a phone with a signed-in test account that accepts every consent.
    std::filesystem::path deviceSettings;
};

// Parses the command line. Returns the exit status to stop with when the program should
// not run: 0 for --help and --version, ExitStatus::Usage for every kind of error.
std::optional<int> ParseOptions(int argc, char** argv, Options& options);

}  // namespace Shell
