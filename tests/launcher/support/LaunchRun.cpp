#include "tests/launcher/support/LaunchRun.h"

#include <fstream>
#include <iterator>
#include <thread>

#include "config/AndroidUtils.h"
#include "launcher/H5RawFileLoader.h"
#include "launcher/StaticLanguage.h"
#include "platform/engine/Ui.h"
#include "platform/http/Http.h"
#include "platform/modules/Modules.h"
#include "platform/packages/Formats.h"
#include "platform/packages/PackageManager.h"
#include "tests/launcher/support/BootScene.h"
#include "tools/package_builder/Builder.h"

namespace LauncherTests {

using Json = nlohmann::ordered_json;
using Quilar::Harrowmoss::Static::EntryComponent;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing test file " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Leaves the launcher's process-wide state as a fresh process has it.
void ResetLauncherState() {
    EntryComponent::Config = {};
    Quilar::Harrowmoss::Static::StaticLanguage::SetLanguage(Quilar::Harrowmoss::Static::Language::SimplifiedChinese);
    Quilar::Harrowmoss::Static::H5RawFileLoader::RemoteRoot.reset();
    Quilar::Harrowmoss::Static::H5RawFileLoader::RemoteVersion.reset();
    Quilar::Harrowmoss::Static::Android::AndroidUtils::ForgetCurrentActivity();
}

}  // namespace

std::string MainSceneDescription(const std::string& componentType) {
    Json scene = {
        {"scene", "GameMain"},
        {"objects", Json::array({{{"name", "Game"}, {"components", Json::array({{{"type", componentType}}})}}})}};
    return scene.dump();
}

std::string ModuleBytes(const std::string& name) {
    return ReadFile(fs::path(LAUNCHER_TEST_MODULE_DIR) / (name + ".module"));
}

std::string DebugBytes(const std::string& name) {
    return ReadFile(fs::path(LAUNCHER_TEST_MODULE_DIR) / (name + ".debug"));
}

LaunchRun::LaunchRun() {
    ResetLauncherState();
    fs::create_directories(AppDir() / "Resources");
    fs::create_directories(WebRoot());
    key_ = std::make_unique<Platform::Packages::SigningKey>(Platform::Packages::SigningKey::Generate());
    Platform::Packages::TrustedKeys keys;
    keys.Add(key_->PublicKey(), "test");
    WriteFile(AppDir() / "Resources" / "package_keys.json", keys.ToJson());
    server_.server().set_mount_point("/", WebRoot().string());
    server_.Start();
}

LaunchRun::~LaunchRun() {
    // The kept startup view belongs to this run's engine: close it while that still runs.
    if (runtime_) EntryComponent::CloseStartupView();
    runtime_.reset();
    Platform::Modules::ModuleLoader::UnloadAll();
    Platform::Packages::PackageManager::Shutdown();
    Platform::Http::Client::Shared().Shutdown();
    device_.reset();
    server_.Stop();
    ResetLauncherState();
}

void LaunchRun::Publish(const std::string& package, const std::string& version, const Files& files, bool builtIn) {
    auto assets = Root() / "assets" / (package + "-" + version);
    fs::remove_all(assets);
    for (auto& [path, bytes] : files) WriteFile(assets / path, bytes);
    Tools::PackageBuilder::BuildOptions options;
    options.package = package;
    options.version = version;
    options.assets = assets;
    options.out = WebRoot() / "res" / package / version;
    if (builtIn) options.builtInAppDir = AppDir();
    options.clean = true;
    Tools::PackageBuilder::Build(options, *key_);
}

void LaunchRun::PublishGame(const std::vector<std::string>& modules, bool builtIn, const std::string& version,
                            const std::string& mainScene) {
    Files raw;
    for (auto& name : modules) {
        raw["_BinaryAssets/Hotfix/" + name + ".dll.bytes"] = ModuleBytes(name);
        raw["_BinaryAssets/Hotfix/" + name + ".pdb.bytes"] = DebugBytes(name);
    }
    Publish("Raw", version, raw, builtIn);
    Publish("Default", version,
            {{"_BinaryAssets/Scenes/GameMain" + std::string(Platform::Packages::kSceneFileExtension), mainScene}},
            builtIn);
}

Json LaunchRun::UpdateInfo(const std::vector<std::string>& modules, const std::string& version) const {
    return {{"code", 0},
            {"message", "ok"},
            {"channel", "TapTapMainland"},
            {"platform", "Android"},
            {"min_native_version", 100},
            {"latest_native_version", 100},
            {"jump_url", "https://downloads.example/harrowmoss"},
            {"raw_resource_version", version},
            {"default_resource_version", version},
            {"resource_url", server_.Url("/res")},
            {"hot_update_dll_names", modules}};
}

void LaunchRun::ServeUpdateInfo(const Json& info) { WriteFile(WebRoot() / "quilar" / "update_info.json", info.dump()); }

void LaunchRun::Start(const LaunchOptions& options) {
    Json boot = {{"profile_key", "test"},
                 {"region", "CN"},
                 {"channel", options.channel},
                 {"environment", "Test"},
                 {"platform", "Android"},
                 {"sdk_profile", "None"},
                 {"language", "English"},
                 {"native_version", options.nativeVersion},
                 {"update_info_url", options.updateInfoUrl.value_or(server_.Url("/quilar/update_info.json"))},
                 {"play_mode_in_editor", "EditorSimulateMode"},
                 {"play_mode_in_play", options.playMode},
                 {"embed_buildin_file_system", true}};
    WriteFile(AppDir() / "Resources" / "boot_config.json", boot.dump());

    Platform::Engine::RuntimeOptions engine;
    engine.clock = std::make_shared<Platform::Engine::ManualClock>();
    engine.appDir = AppDir();
    engine.persistentDataDir = Root() / "data";
    engine.currentDir = Root();
    runtime_ = std::make_unique<Platform::Engine::Runtime>(engine);
    device_ = std::make_unique<Platform::Device::Device>(
        Platform::Device::DeviceSettings{.externalStorage = Root() / "phone"});
    Platform::Engine::RegisterWidgetTypes();
    Platform::Engine::ComponentTypes::Register<EntryComponent>("EntryComponent");
    runtime_->LoadScene(BootSceneDescription(options.entryFields));
}

bool LaunchRun::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        runtime_->Step(frameSeconds);
        // The network and the package manager's background work need wall time.
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool LaunchRun::Logged(const std::string& prefix) const { return !log_->StartingWith(prefix).empty(); }

bool LaunchRun::RunUntilLogged(const std::string& prefix, std::chrono::milliseconds limit) {
    return RunUntil([&] { return Logged(prefix); }, limit);
}

Platform::Engine::Ref<Platform::Engine::GameObject> LaunchRun::Find(const std::string& path) const {
    for (auto& scene : runtime_->LoadedScenes()) {
        if (auto found = scene->FindByPath(path)) return found;
    }
    return {};
}

}  // namespace LauncherTests
