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
// the startup view, the launch flow, the packages, the code modules). `Config` names the
// process configuration stored in config/ (`Config::ProcessConfig`), so that code
// which only reads it (the native bridge) includes and links the configuration alone.
//
// Inside member functions the static member `Config` hides the namespace of the same
// name: name configuration types through using-declarations at file scope, or fully
// qualified (`::Quilar::Harrowmoss::Static::Config::BootConfig`).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/Channel.h"
#include "config/Language.h"
#include "config/StaticGameConfig.h"
#include "launcher/UpdateInfo.h"
#include "platform/engine/Object.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Ui.h"
#include "platform/packages/PackagePlayMode.h"
#include "platform/task/Task.h"

namespace Platform::Packages {
class Package;
class Downloader;
class InitializeOperation;
struct DownloadFileData;
struct DownloadErrorData;
struct DownloadFinishData;
}  // namespace Platform::Packages

namespace Quilar::Harrowmoss::Static {

class EntryComponent : public ::Platform::Engine::Component {
public:
    // The one process configuration: written once, on the first frame, before the launch
    // flow starts; read by the launcher, copied by the native bridge when it initialises.
    // Until then every value is zero (ForceLogin, EditorSimulateMode, SimplifiedChinese,
    // no boot record).
    static inline ::Quilar::Harrowmoss::Static::Config::StaticGameConfig& Config =
        ::Quilar::Harrowmoss::Static::Config::ProcessConfig;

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
    // label; the one press then ends both waits. Destroying the component lets the waits
    // go unanswered: whatever awaits them (the launch flow) is freed without resuming.
    ::Platform::Tasks::Task<void> Confirm(std::string tip, std::optional<std::string> buttonText = std::nullopt);

    // Shows the bar full, then destroys the boot scene's objects kept alive over the main
    // scene (the startup view and this component among them). Before the main scene is
    // entered, or a second time, it only logs that the view is already closed.
    static void CloseStartupView();

    // Whether the publisher SDK's privacy consent gates the start: a profile that is not
    // blank and not "None" (any case), on TapTapMainland or ZervaMainland. The game code
    // asks it too, to know which SDK its release plays on.
    static bool ShouldUseVantorSdk();

    // --- engine steps ---
    void Awake() override;
    void Start() override;
    void Update() override;
    void OnApplicationFocus(bool hasFocus) override;
    void OnApplicationPause(bool paused) override;
    void OnDestroy() override;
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
    // Runs the gate on without being awaited; the start-up proper follows once it passes,
    // and the app quits when it refuses.
    void StartLaunchFlow();
    // Runs a step of the launch flow on without being awaited; an error that ends it is an
    // unhandled error of the engine, and the start-up status records that the launch failed.
    static void RunLaunchStep(::Platform::Tasks::Task<void> step);
    static ::Platform::Tasks::Task<void> WatchLaunchStep(::Platform::Tasks::Task<void> step);
    ::Platform::Tasks::Task<void> PassSdkGate();
    ::Platform::Tasks::Task<void> AsyncStart();

    // --- code modules and the main scene ---
    // Loads the code modules of the package "Raw" one after another, in this order (with
    // their debug symbols when `loadPdb` is set), moving the bar from 0.65 to 0.85. Fails
    // with the error of the first module that cannot be read or loaded; the modules
    // before it stay loaded.
    ::Platform::Tasks::Task<void> LoadDll(std::vector<std::string> dllNames);
    // Keeps the startup view and loads the main scene from the package "Default"; runs on
    // without being awaited (its errors are reported as unhandled).
    ::Platform::Tasks::Task<void> EnterMain();
    // Keeps the boot scene's root objects across the main-scene load.
    void KeepStartupViewUntilLogin();

    // --- startup view ---
    void RefreshProgress(float progress, const std::string& tip);
    void EnsureConfirmButton();

    // --- resource packages: set-up, manifests and downloads ---
    using PackagePtr = std::shared_ptr<::Platform::Packages::Package>;
    using InitializePtr = std::shared_ptr<::Platform::Packages::InitializeOperation>;
    using DownloaderPtr = std::shared_ptr<::Platform::Packages::Downloader>;
    // The manager, then every package of PackageNames initialised together; "Default"
    // becomes the default package. Fails with the error of the first package that failed.
    ::Platform::Tasks::Task<void> InitPackages();
    // Initialises one package in the play mode; fails unless the initialisation succeeds.
    ::Platform::Tasks::Task<void> InitPackage(PackagePtr package);
    InitializePtr InitPackageInEditorSimulateMode(PackagePtr package);
    InitializePtr InitPackageInOfflinePlayMode(PackagePtr package);
    InitializePtr InitPackageInHostPlayMode(PackagePtr package);
    InitializePtr InitPackageInWebPlayMode(PackagePtr package);
    // Whether a file of the project's asset folder changed after the simulation build.
    static bool NeedsRefreshEditorSimulateBuild(const std::string& packageName, const std::string& packageRoot);
    // The version the update info names for "Raw" or "Default"; "" when it names none.
    // Throws std::invalid_argument ("Unknown package <name>") for any other name.
    std::string GetUpdatePackageVersion(const std::string& packageName);
    // The root URL of a package's remote files: "" for a blank resource URL; a URL with
    // "{0}" is a template ({0} the package, {1} the version); otherwise the URL without
    // its trailing "/", then "/<package>/<version>".
    static std::string BuildRemotePackageUrl(const std::string& resourceUrl, const std::string& packageName,
                                             const std::string& packageVersion);
    // Whether the host mode also reads the files built into the app: only an explicit
    // false in the boot record turns them off.
    static bool ShouldUseBuildinFileSystem();
    // The manifests of every package, then every file they lack, with the progress text.
    ::Platform::Tasks::Task<bool> UpdatePackage();
    ::Platform::Tasks::Task<bool> UpdateManifest(PackagePtr package);
    ::Platform::Tasks::Task<bool> Download(std::vector<DownloaderPtr> operations);
    static void OnDownloadFileBegin(const ::Platform::Packages::DownloadFileData& data);
    static void OnDownloadFinish(const ::Platform::Packages::DownloadFinishData& data);
    static void OnDownloadError(const ::Platform::Packages::DownloadErrorData& data);
    static float BToMb(std::int64_t bytes);
    static std::string ByteToSpeedString(float bytes);
    std::vector<std::string> GetRuntimePackageNames();
    // "h5-base", then "region-cn" or "region-global" by the configuration's region.
    static std::array<std::string, 2> GetH5StartupTags();
    static bool CanUseEmbeddedH5Package(const std::string& embeddedVersion, const std::string& remoteVersion);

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
    // The accepted update info; none until it arrives, and none for the whole run outside
    // the host mode.
    std::optional<UpdateInfo> _updateInfo;
    ::Platform::Engine::Ref<::Platform::Engine::Button> _confirmButton;
    ::Platform::Engine::Ref<::Platform::Engine::Text> _confirmButtonText;
    // The waits of the open dialog; its button's press ends them all. The only copies: the
    // waiting frames keep just their tasks, so they and this component (which the launch
    // flow's frames hold) never keep each other alive.
    std::vector<::Platform::Tasks::Completion<bool>> _openConfirms;
    float _displayProgress = 0;
    float _targetProgress = 0;
    bool _hasApplicationFocus;
    bool _isApplicationPaused = false;

    // Set when the component is created; cleared when the startup view closes.
    static ::Platform::Engine::Ref<EntryComponent> _instance;
    // The boot scene's roots kept over the main scene; none before it and once closed.
    static std::optional<std::vector<::Platform::Engine::Ref<::Platform::Engine::GameObject>>> _startupViewRoots;

    // The launcher's tests reach the private steps through this.
    friend class EntryComponentTestAccess;
};

}  // namespace Quilar::Harrowmoss::Static
