#pragma once
// The shell's entry point: the one engine component on the boot scene.
//
// Creation (Awake) sets the process-wide run-time behaviour: background running, screen
// sleep, the cap on the render resolution of phones, frame rate and vertical sync. The
// first frame (Start) fills the process configuration `Config` from the boot record,
// shows or hides the health tip and starts the launch flow. Focus and pause changes set
// the frame rate and the audio. Every frame moves the progress bar towards its target.
//
// Members of this class are implemented across the launcher's folders (the entry steps,
// the startup view, the launch flow, the packages, the code modules); `Config` itself is
// stored in the launcher_config library, so that code which only reads the process
// configuration (the native bridge) links that library alone.
//
// Inside member functions the static member `Config` hides the namespace of the same
// name: name configuration types through using-declarations at file scope, or fully
// qualified (`::Quilar::Harrowmoss::Static::Config::BootConfig`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/config/Channel.h"
#include "launcher/config/Language.h"
#include "launcher/config/StaticGameConfig.h"
#include "platform/engine/Object.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Ui.h"
#include "platform/packages/PackagePlayMode.h"
#include "platform/task/Task.h"

namespace Quilar::Harrowmoss::Static {

class EntryComponent : public ::Platform::Engine::Component {
public:
    // The one process configuration: written once, on the first frame, before the launch
    // flow starts; read by the launcher, copied by the native bridge when it initialises.
    // Until then every value is zero (ForceLogin, EditorSimulateMode, SimplifiedChinese,
    // no boot record).
    static ::Quilar::Harrowmoss::Static::Config::StaticGameConfig Config;

    // Phones render at most this many pixels on the short edge of the screen.
    static constexpr int MobileMaxRenderShortEdge = 1080;
    // The package downloader's file concurrency and retries.
    static constexpr int DownloadMaxNum = 10;
    static constexpr int RetryCount = 3;
    // Bundle-loading concurrency of the web mode.
    static constexpr int H5DownloadMaxNum = 4;
    static constexpr const char* H5BaseTag = "h5-base";
    static constexpr const char* MainlandRegionTag = "region-cn";
    static constexpr const char* OverseasRegionTag = "region-global";

    EntryComponent();

    // --- startup view: entry points for the game code ---

    // Sets the bar and its text line (the key translated into the current language);
    // ignored, without a log line, before the component exists or after the view closed.
    static void ReportStartupProgress(float progress, const std::string& tipKey);

    // Shows the dialog with `tip` and one button labelled `buttonText` (the text of "Retry"
    // when none, empty or white space) and ends when the button is pressed. The button's
    // press hides the dialog. Opening a dialog while one is open replaces its text and
    // label; the one press then ends both waits.
    ::Platform::Tasks::Task<void> Confirm(std::string tip, std::optional<std::string> buttonText = std::nullopt);

    // Shows the bar full, then destroys the boot scene's objects kept alive over the main
    // scene (the startup view and this component among them). Before the main scene is
    // entered, or a second time, it only logs that the view is already closed.
    static void CloseStartupView();

    // --- engine steps ---
    void Awake() override;
    void Start() override;
    void Update() override;
    void OnApplicationFocus(bool hasFocus) override;
    void OnApplicationPause(bool paused) override;
    // Scene keys: "channel", "playModeInEditor", "playModeInPlay", "language" (member name
    // or number), "loadPdb" (flag), "PackageNames", "HotUpdateDllNames" (lists of texts),
    // and the object paths "Progress" (scroll bar), "ProgressText", "Title", "Content",
    // "healthTip" (text labels), "TipPanel" (object) and "Mask" (button); every reference
    // must be set.
    void LoadFields(const ::Platform::Engine::SceneFields& fields) override;

private:
    // --- creation and first frame ---
    static void ApplyMobileRenderResolutionLimit();
    static void ApplyRuntimePerformancePolicy(bool isForeground);
    void ApplyApplicationState();
    static bool CanShowHealthTip(Channel channel);
    // The precompiled anchors of the code modules' generic instantiations.
    static void RunPrecompiledAnchors();

    // --- launch flow: the SDK gate, then the start-up proper ---
    void StartLaunchFlow();
    ::Platform::Tasks::Task<void> AsyncStart();

    // --- code modules and the main scene ---
    // Keeps the boot scene's root objects across the main-scene load.
    void KeepStartupViewUntilLogin();

    // --- startup view ---
    void RefreshProgress(float progress, const std::string& tip);
    void EnsureConfirmButton();

    // --- scene values (the scene sets them; the code never writes them) ---
    Channel channel = Channel::ForceLogin;
    ::Platform::Packages::PackagePlayMode playModeInEditor = ::Platform::Packages::PackagePlayMode::EditorSimulateMode;
    ::Platform::Packages::PackagePlayMode playModeInPlay = ::Platform::Packages::PackagePlayMode::EditorSimulateMode;
    Static::Language language = Static::Language::SimplifiedChinese;
    bool loadPdb = false;
    std::vector<std::string> PackageNames;
    std::vector<std::string> HotUpdateDllNames;
    ::Platform::Engine::Ref<::Platform::Engine::Scrollbar> Progress;
    ::Platform::Engine::Ref<::Platform::Engine::Text> ProgressText;
    ::Platform::Engine::Ref<::Platform::Engine::GameObject> TipPanel;
    ::Platform::Engine::Ref<::Platform::Engine::Button> Mask;
    ::Platform::Engine::Ref<::Platform::Engine::Text> Title;
    ::Platform::Engine::Ref<::Platform::Engine::Text> Content;
    ::Platform::Engine::Ref<::Platform::Engine::Text> healthTip;

    // --- run-time state ---
    ::Platform::Engine::Ref<::Platform::Engine::Button> _confirmButton;
    ::Platform::Engine::Ref<::Platform::Engine::Text> _confirmButtonText;
    // The waits of the open dialog; its button's press ends them all.
    std::vector<::Platform::Tasks::Completion<bool>> _openConfirms;
    float _displayProgress = 0;
    float _targetProgress = 0;
    bool _hasApplicationFocus;
    bool _isApplicationPaused = false;

    // Set when the component is created; cleared when the startup view closes.
    static ::Platform::Engine::Ref<EntryComponent> _instance;
    // The boot scene's roots kept over the main scene; none before it and once closed.
    static std::optional<std::vector<::Platform::Engine::Ref<::Platform::Engine::GameObject>>> _startupViewRoots;
};

}  // namespace Quilar::Harrowmoss::Static
