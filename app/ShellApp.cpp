#include "app/ShellApp.h"

#include <cstdio>
#include <system_error>

#include "app/ExitStatus.h"
#include "config/BuildSettings.h"
#include "launcher/EntryComponent.h"
#include "launcher/LocalImageSaver.h"
#include "launcher/StartupStatus.h"
#include "launcher/anchors/BatchModifyPosition.h"
#include "launcher/cutscene/PathfindFromTo.h"
#include "native_bridge/components/QuilarNativeTolvexBridge.h"
#include "native_bridge/components/VantorSDKBridge.h"
#include "native_bridge/protocol/NativeTolvexBuildSettings.h"
#include "platform/device/DesktopAccountSdk.h"
#include "platform/device/DeviceSettingsFile.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Transform.h"
#include "platform/engine/Ui.h"
#include "platform/files/DurableFile.h"
#include "platform/http/Http.h"
#include "platform/modules/Modules.h"

namespace Shell {

using namespace Platform::Engine;

namespace {
constexpr const char* kBootSceneResource = "boot_scene";
// The desktop account SDK's store, inside the data folder.
constexpr const char* kAccountSdkFolder = "native-account-sdk";
// The file of the data folder that a running shell holds locked.
constexpr const char* kDataLockFile = "shell.lock";

// What the desktop phone's account SDK must know of this build: the token prefixes of
// the account service the bridge is built against, and the game it is. The device layer
// knows nothing of the shell, so the shell hands these over here.
Platform::Device::DesktopAccountBuild AccountSdkBuild(const Options& options) {
    using Tessaforge::NativeTolvexBuildSettings;
    namespace Build = Quilar::Harrowmoss::Static::Config::BuildSettings;
    Platform::Device::DesktopAccountBuild build;
    build.accessTokenPrefix = NativeTolvexBuildSettings::AccessTokenPrefix;
    build.refreshTokenPrefix = NativeTolvexBuildSettings::RefreshTokenPrefix;
    build.tokenBodyLength = NativeTolvexBuildSettings::TokenBodyLength;
    build.applicationId = Build::NativeTolvexApplicationId;
    build.distributionId = Build::NativeTolvexDistributionId;
    build.clientVersion = options.appVersion;
    return build;
}
}  // namespace

ShellApp::ShellApp(Options options) : options_(std::move(options)) {}

ShellApp::~ShellApp() {
    presenter_.reset();
    signals_.reset();
    runtime_.reset();
    device_.reset();
    for (auto& sink : sinks_) Log::RemoveSink(sink);
}

bool ShellApp::Setup() {
    // From here on, Ctrl+C, Ctrl+\, SIGTERM and SIGHUP end the run through the engine.
    signals_ = std::make_unique<QuitSignals>();
    sinks_.push_back(MakeConsoleSink());
    if (!options_.logJson.empty()) {
        try {
            sinks_.push_back(MakeJsonFileSink(options_.logJson));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return false;
        }
    }
    for (auto& sink : sinks_) Log::AddSink(sink);

    Platform::Device::DeviceSettingsFile deviceSettings;
    if (!options_.deviceSettings.empty()) {
        try {
            deviceSettings = Platform::Device::ReadDeviceSettings(options_.deviceSettings);
        } catch (const Platform::Device::DeviceSettingsError& e) {
            Log::Error(std::string("The device settings cannot be used: ") + e.what());
            return false;
        }
    }

    if (!TakeTheDataFolder()) return false;

    if (!options_.caFile.empty()) {
        try {
            Platform::Http::Client::SetExtraCaFile(options_.caFile);
        } catch (const std::exception& e) {
            Log::Error(std::string("The trusted CA file cannot be used: ") + e.what());
            return false;
        }
    }

    RuntimeOptions engine;
    engine.appVersion = options_.appVersion;
    engine.packageId = options_.packageId;
    engine.deviceId = options_.deviceId;
    engine.mobilePlatform = options_.mobile;
    engine.webPlayer = options_.webPlayer;
    engine.screenWidth = options_.screenWidth;
    engine.screenHeight = options_.screenHeight;
    engine.appDir = std::filesystem::absolute(options_.appDir);
    engine.persistentDataDir = std::filesystem::absolute(options_.dataDir);
    runtime_ = std::make_unique<Runtime>(engine);

    Platform::Device::DeviceSettings phone;
    phone.externalStorage =
        options_.externalStorage.empty() ? options_.dataDir / "external-storage" : options_.externalStorage;
    phone.sdkInt = options_.sdkInt;
    using Platform::Device::PermissionAnswer;
    phone.permissionAnswers[Platform::Device::WriteExternalStorage] =
        Platform::Device::ParsePermissionAnswer(options_.storagePermission).value_or(PermissionAnswer::Deny);
    phone.publisherSdk = deviceSettings.publisher;
    try {
        auto accountSdk = Platform::Device::DesktopAccountSdk::Open(AccountSdkBuild(options_), deviceSettings.account,
                                                                    options_.dataDir / kAccountSdkFolder);
        phone.nativeAccount = accountSdk->ActivitySettings();
        // The store's own were removed as it opened; the tickets file is the SDK's other one.
        Platform::Files::RemoveInterruptedWrites(accountSdk->TicketRegistryFile());
    } catch (const Platform::Device::AccountStoreError& e) {
        Log::Error(e.what());
        return false;
    }
    try {
        device_ = std::make_unique<Platform::Device::Device>(std::move(phone));
    } catch (const std::exception& e) {
        Log::Error(e.what());
        return false;
    }

    RegisterShellComponentTypes();
    return true;
}

bool ShellApp::TakeTheDataFolder() {
    const auto& folder = options_.dataDir;
    try {
        Platform::Files::CreateFolders(folder, Platform::Files::FolderAccess::OwnerOnly);
    } catch (const Platform::Files::FileError& e) {
        Log::Error("Cannot create the data folder " + folder.string() + ": " +
                   std::error_code(e.error(), std::generic_category()).message());
        return false;
    }
    try {
        dataLock_ = Platform::Files::FolderLock::Take(folder / kDataLockFile);
    } catch (const Platform::Files::FolderLock::Held& e) {
        Log::Error("The data folder " + folder.string() + " is in use by another shell" +
                   (e.holder() > 0 ? " (process " + std::to_string(e.holder()) + ")" : std::string()) +
                   "; quit that one, or start this one with another --data-dir");
        return false;
    } catch (const Platform::Files::FileError& e) {
        Log::Error("The data folder " + folder.string() + " cannot be locked: " + e.what());
        return false;
    }
    return true;
}

bool ShellApp::Start() {
    auto resources = runtime_->options().appDir / "Resources";
    auto boot = runtime_->LoadTextResource(kBootSceneResource);
    if (!boot) {
        Log::Error("The app has no boot scene (" + (resources / (std::string(kBootSceneResource) + ".json")).string() +
                   ")");
        return false;
    }
    try {
        runtime_->LoadScene(*boot);
    } catch (const SceneError& e) {
        Log::Error("The boot scene of " + resources.string() + " cannot be loaded: " + e.what());
        return false;
    }
    presenter_ = std::make_unique<TerminalPresenter>(*runtime_, !options_.headless);
    runtime_->AddFrameObserver([this] { presenter_->OnFrame(); });
    runtime_->AddFrameObserver([this] { QuitOnSignal(); });
    if (options_.autoConfirm) {
        autoConfirm_ = std::make_unique<AutoConfirm>(*runtime_);
        runtime_->AddFrameObserver([this] { autoConfirm_->OnFrame(); });
    }
    return true;
}

void ShellApp::Iterate() {
    ran_ = true;
    runtime_->Run({.frames = options_.frames, .seconds = options_.seconds});
}

void ShellApp::QuitOnSignal() {
    int signal = signals_ ? signals_->Received() : 0;
    if (signal == 0 || quitSignal_ != 0) return;
    quitSignal_ = signal;
    Log::Info(std::string("Quitting on ") + QuitSignals::Name(signal) + " (" +
              Quilar::Harrowmoss::Static::StartupStatus::Current().Describe() + ")");
    runtime_->Quit(ExitStatus::ForSignal(signal));
}

int ShellApp::ExitStatusOfTheRun(std::string& limitLine) const {
    using Quilar::Harrowmoss::Static::StartupStage;
    if (!ran_ || !runtime_) return ExitStatus::CannotStart;
    if (quitSignal_ != 0) return ExitStatus::ForSignal(quitSignal_);
    // The app quit by itself: the game's own exit, or the launcher's after a refused gate.
    if (runtime_->QuitRequested()) return runtime_->ExitCode();
    const auto& startup = Quilar::Harrowmoss::Static::StartupStatus::Current();
    limitLine = "Run limit reached: " + startup.Describe();
    switch (startup.stage) {
        case StartupStage::MainScene: return ExitStatus::Ok;
        case StartupStage::Failed: return ExitStatus::LaunchFailed;
        default: return ExitStatus::LimitBeforeMainScene;
    }
}

int ShellApp::Cleanup() {
    std::string limitLine;
    int status = ExitStatusOfTheRun(limitLine);
    if (runtime_) runtime_->NotifyApplicationQuit();
    // Transfers still running end here, while the main loop they report to still exists.
    Platform::Http::Client::Shared().Shutdown();
    presenter_.reset();
    // The terminal is as it was: from here on a signal ends the process with its own
    // status, as it would anyway, unless a quit signal came before. That one, also when it
    // came after the last frame or on the way out, ends the run with its status.
    if (signals_) {
        signals_.reset();
        if (int signal = QuitSignals::Received(); signal != 0) {
            status = ExitStatus::ForSignal(signal);
            limitLine.clear();
        }
    }
    autoConfirm_.reset();
    runtime_.reset();
    // The code modules go once nothing made from their types is left.
    Platform::Modules::ModuleLoader::UnloadAll();
    device_.reset();
    // Last, so that it is the run's last line.
    if (!limitLine.empty()) Log::Write(status == ExitStatus::Ok ? LogLevel::Info : LogLevel::Warning, limitLine);
    return status;
}

void RegisterShellComponentTypes() {
    RegisterWidgetTypes();
    RegisterTransformType();
    // Clips that the game's cutscenes place by name.
    Quilar::Harrowmoss::Static::PathfindFromTo::RegisterType();
    ComponentTypes::Register<Quilar::Harrowmoss::Static::EntryComponent>("EntryComponent");
    ComponentTypes::Register<Quilar::Harrowmoss::Static::LocalImageSaverBridge>("LocalImageSaverBridge");
    ComponentTypes::Register<Quilar::Harrowmoss::Static::BatchModifyPosition>("BatchModifyPosition");
    // The native bridges, which the app's activity addresses on the object "VanTorSDKBridge".
    ComponentTypes::Register<Quilar::Harrowmoss::Static::QuilarNativeTolvexBridge>("QuilarNativeTolvexBridge");
    ComponentTypes::Register<Quilar::Harrowmoss::Static::VantorSDKBridge>("VantorSDKBridge");
}

}  // namespace Shell
