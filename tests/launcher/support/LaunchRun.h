#pragma once
// The whole launch for tests: an installed app (boot scene, boot record, the packages'
// trusted key), a persistent data folder, a local static host (update info and remote
// packages, built with the package builder), the desktop phone, and the engine on the
// manual clock. The boot scene is loaded by Start; its first frame starts the launch.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "launcher/EntryComponent.h"
#include "platform/device/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"
#include "platform/packages/Crypto.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestCa.h"

namespace LauncherTests {

using Files = std::map<std::string, std::string>;  // path below "Assets/" -> bytes

// The main scene of the test game: one object whose component comes from a code module.
std::string MainSceneDescription(const std::string& componentType = "GameCoreProbe");

// The built test module (Game.Core, Game.Hotfix, Game.Extra): stripped, and its debug file.
std::string ModuleBytes(const std::string& name);
std::string DebugBytes(const std::string& name);

struct LaunchOptions {
    std::string playMode = "OfflinePlayMode";
    std::string channel = "TapTapMainland";
    int nativeVersion = 100;
    // The update-info address; the local host's /quilar/update_info.json when none.
    std::optional<std::string> updateInfoUrl;
    // Fields of the entry component that replace the test boot scene's.
    nlohmann::ordered_json entryFields = nlohmann::ordered_json::object();
};

class LaunchRun {
public:
    LaunchRun();
    ~LaunchRun();
    LaunchRun(const LaunchRun&) = delete;
    LaunchRun& operator=(const LaunchRun&) = delete;

    // Builds a package into the host (www/res/<package>/<version>) and, when `builtIn`,
    // into the app's own files.
    void Publish(const std::string& package, const std::string& version, const Files& files, bool builtIn);
    // The test game: "Raw" with these modules (and their debug files), "Default" with the
    // main scene.
    void PublishGame(const std::vector<std::string>& modules, bool builtIn, const std::string& version = "1",
                     const std::string& mainScene = MainSceneDescription());
    // An accepted update info for the game published in `version`, naming `modules`.
    nlohmann::ordered_json UpdateInfo(const std::vector<std::string>& modules, const std::string& version = "1") const;
    void ServeUpdateInfo(const nlohmann::ordered_json& info);

    // Writes the boot record, starts engine and phone and loads the boot scene.
    void Start(const LaunchOptions& options = {});
    // Frames until `done` (the manual clock moves `frameSeconds` per frame, the wall
    // clock as the network needs); true when `done`.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Frames until a log line starts with `prefix`.
    bool RunUntilLogged(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(60));

    // How far the manual clock moves per frame of RunUntil. At 0 the bar never moves by
    // itself, so what it shows after a frame is the last value set at once.
    double frameSeconds = 1.0 / 60;

    Platform::Engine::Runtime& runtime() { return *runtime_; }
    Platform::Engine::MemorySink& log() { return *log_; }
    Platform::Device::Device& device() { return *device_; }
    TestSupport::LocalHttpServer& server() { return server_; }
    const std::filesystem::path& Root() const { return temp_.path(); }
    std::filesystem::path AppDir() const { return Root() / "app"; }
    std::filesystem::path WebRoot() const { return Root() / "www"; }
    // The object at `path` in any loaded scene; none when there is none.
    Platform::Engine::Ref<Platform::Engine::GameObject> Find(const std::string& path) const;
    // Texts of the log lines, in order.
    std::vector<std::string> Lines() const { return log_->Texts(); }
    bool Logged(const std::string& prefix) const;

private:
    TestSupport::TempDir temp_;
    Platform::Engine::ScopedMemoryLog log_;
    TestSupport::LocalHttpServer server_;
    std::unique_ptr<Platform::Packages::SigningKey> key_;
    std::unique_ptr<Platform::Engine::Runtime> runtime_;
    std::unique_ptr<Platform::Device::Device> device_;
};

}  // namespace LauncherTests
