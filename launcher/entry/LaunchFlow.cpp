// The launch flow: the SDK gate that the build profile asks for, then the start-up proper
// from the update check to the main scene.
#include <fmt/format.h>

#include "config/AndroidUtils.h"
#include "config/TextRules.h"
#include "launcher/EntryComponent.h"
#include "launcher/H5RawFileLoader.h"
#include "launcher/StartupStatus.h"
#include "launcher/StaticLanguage.h"
#include "launcher/StaticTools.h"
#include "native_bridge/components/QuilarNativeTolvexBridge.h"
#include "native_bridge/components/VantorSDKBridge.h"
#include "platform/engine/Awaitables.h"
#include "platform/engine/Runtime.h"
#include "platform/json/Ascii.h"

namespace Quilar::Harrowmoss::Static {

using ::Platform::Json::EqualsIgnoreAsciiCase;
using ::Platform::Packages::PackagePlayMode;
using ::Platform::Tasks::Task;

namespace {

// A start-up the gate refused ends the process with a failure code, so that whoever
// started the shell sees that the game never came up.
constexpr int kGateRefusedExitCode = 1;

}  // namespace

// A blank profile, or "None" in any letter case, switches this gate off. Any other profile name
// turns it on, but only on the two channels below: a named profile on GooglePlay still gives
// false.
bool EntryComponent::ShouldUseVantorSdk() {
    auto profile = Config.SdkProfile();
    if (IsEmptyOrWhiteSpace(profile) || EqualsIgnoreAsciiCase(profile, "None")) return false;
    return Config.Channel == Channel::TapTapMainland || Config.Channel == Channel::ZervaMainland;
}

// The one place where the start waits for a native SDK before anything else runs.
void EntryComponent::StartLaunchFlow() { RunLaunchStep(PassSdkGate()); }

// Each stage of the launch is started through here and not awaited by the one before it. The
// earlier stage's frame can then end, and an error is caught by the watcher of the stage that
// raised it alone.
void EntryComponent::RunLaunchStep(Task<void> step) {
    ::Platform::Engine::RunAndForget(WatchLaunchStep(std::move(step)));
}

// The step is taken by value so that this coroutine's frame owns it for as long as it waits.
Task<void> EntryComponent::WatchLaunchStep(Task<void> step) {
    try {
        co_await step;
    } catch (...) {
        // Still the engine's unhandled error; the status only records that the launch ended.
        StartupStatus::Failed(std::current_exception());
        throw;
    }
}

// Tolvex is asked first, and when it is requested the Vantor gate is not consulted at all. Each
// gate branch ends with its own return, so AsyncStart is launched at most once. A refusal quits
// the process instead of going on without the SDK.
Task<void> EntryComponent::PassSdkGate() {
    // Holds the component for the life of the frame, so that members can still be used after a
    // wait.
    auto self = Self<EntryComponent>();
    if (QuilarNativeTolvexBridge::Requested(Config.SdkProfile())) {
        StartupStatus::Enter(StartupStage::SdkGate);
        auto bridge = QuilarNativeTolvexBridge::GetOrCreate();
        auto initialized = bridge->InitializeAsync();
        if (co_await initialized) {
            RunLaunchStep(AsyncStart());
        } else {
            StaticTools::Error("Tolvex SDK release profile unavailable; startup stopped");
            // Set before Quit, so the status already names the refusal while the process shuts
            // down.
            StartupStatus::Enter(StartupStage::GateRefused);
            ::Platform::Engine::Application::Quit(kGateRefusedExitCode);
        }
        co_return;
    }
    if (ShouldUseVantorSdk()) {
        StaticTools::Info("Waiting for SDK-New privacy consent before update and game initialization");
        StartupStatus::Enter(StartupStage::SdkGate);
        auto bridge = VantorSDKBridge::GetOrCreate();
        auto consented = bridge->ShowPrivacyDialogAsync();
        if (co_await consented) {
            RunLaunchStep(AsyncStart());
        } else {
            StaticTools::Error("SDK-New privacy consent was not completed; startup stopped");
            StartupStatus::Enter(StartupStage::GateRefused);
            ::Platform::Engine::Application::Quit(kGateRefusedExitCode);
        }
        co_return;
    }
    RunLaunchStep(AsyncStart());
}

// Runs the start-up in a fixed order, and the bar's marks follow it: 0.05 at the start, 0.15 once
// update info is there, 0.35 with the packages set up, 0.65 with them updated. LoadDll then fills
// 0.65 to 0.85, and EnterMain sets 0.9.
Task<void> EntryComponent::AsyncStart() {
    auto self = Self<EntryComponent>();
    auto translate = [](std::string_view key) { return StaticLanguage::Translate(key); };

    // The language has to be set before the first translated text on the next line.
    StaticLanguage::SetLanguage(Config.Language);
    Title->text = translate("Tips");
    RefreshProgress(0.05f, translate("CheckVersionDownloadingCatalog"));

    // Only host play mode asks the update service and checks the native version; the other modes
    // go straight on to the packages.
    bool hostMode = Config.PlayMode() == PackagePlayMode::HostPlayMode;
    if (hostMode) {
        StartupStatus::Enter(StartupStage::CheckingForUpdates);
        _updateInfo = co_await StaticTools::GetUpdateInfo(Config.Channel);
        // There is no limit on the attempts, and each one waits for a press first. Leaving the
        // loop guarantees update info, which the lines below dereference without a test.
        while (!_updateInfo) {
            co_await Confirm(translate("UpdateFailed"));
            _updateInfo = co_await StaticTools::GetUpdateInfo(Config.Channel);
        }

        RefreshProgress(0.15f, translate("CheckVersionDownloadingCatalog"));
        auto current = StaticTools::GetNativeVersionNumber();
        StaticTools::Info(fmt::format("Native version check: current={0}, min={1}, latest={2}", current,
                                      _updateInfo->MinNativeVersion, _updateInfo->LatestNativeVersion));
        // Only the minimum decides; the latest version is merely logged. With a minimum of 12 and
        // a latest of 15, an installed 12 or 13 goes on and an 11 is stopped.
        if (current < _updateInfo->MinNativeVersion) {
            StaticTools::Warning(
                fmt::format("Native package is too old: current={0}, min={1}", current, _updateInfo->MinNativeVersion));
            StartupStatus::Enter(StartupStage::NativeUpdateRequired);
            // This app may not go on: the prompt comes back after every press.
            for (;;) {
                co_await Confirm(translate("NeeUpdateNative"), translate("GoDownload"));
                // On this channel the Android activity starts the update itself; the others open
                // the jump URL.
                if (Config.Channel == Channel::TapTapMainland) {
                    Android::AndroidUtils::CurrentActivity().Call<void>("updateNative");
                } else {
                    auto jumpUrl = _updateInfo->JumpUrl.value_or("");
                    StaticTools::Info("Have to update native, opening jump url " + jumpUrl);
                    ::Platform::Engine::Application::OpenURL(jumpUrl);
                }
            }
        }
    }

    // Both values are written in every play mode. Without update info they become empty, so
    // nothing from an earlier launch in the same process is left in these static fields.
    H5RawFileLoader::RemoteRoot = _updateInfo ? _updateInfo->ResourceUrl : std::nullopt;
    H5RawFileLoader::RemoteVersion = _updateInfo ? _updateInfo->DefaultResourceVersion : std::nullopt;

    StartupStatus::Enter(StartupStage::SettingUpPackages);
    co_await InitPackages();
    RefreshProgress(0.35f, translate("CheckVersionDownloadingCatalog"));
    StartupStatus::Enter(StartupStage::UpdatingPackages);
    while (!co_await UpdatePackage()) {
        // Names the stage again whatever the failed attempt left behind, because the status text
        // shows the stage next to the open dialog.
        StartupStatus::Enter(StartupStage::UpdatingPackages);
        co_await Confirm(translate("UpdateFailed"));
    }

    RefreshProgress(0.65f, translate("CheckVersionLoadingDll"));
    // The service's list whenever it gives one, even an empty one.
    auto names =
        hostMode && _updateInfo && _updateInfo->HotUpdateDllNames ? *_updateInfo->HotUpdateDllNames : HotUpdateDllNames;
    StartupStatus::Enter(StartupStage::LoadingModules);
    // The modules load one after another in list order, and all of them must be in before the main
    // scene is entered. An error here leaves through WatchLaunchStep, so EnterMain is not
    // launched.
    co_await LoadDll(names);
    RunLaunchStep(EnterMain());
}

}  // namespace Quilar::Harrowmoss::Static
