// The entry component's creation, first frame, focus and pause.
#include "launcher/EntryComponent.h"
#include "launcher/StartupStatus.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "config/BootConfig.h"
#include "launcher/StaticTools.h"
#include "platform/engine/Runtime.h"

namespace Quilar::Harrowmoss::Static {

using ::Platform::Engine::Application;
using ::Platform::Engine::AudioListener;
using ::Platform::Engine::QualitySettings;
using ::Platform::Engine::Ref;
using ::Platform::Engine::SceneFields;
using ::Platform::Engine::Screen;
using ::Platform::Engine::SleepTimeout;
using ::Platform::Packages::PackagePlayMode;
using BootRecord = ::Quilar::Harrowmoss::Static::Config::BootConfig;
using GameConfig = ::Quilar::Harrowmoss::Static::Config::StaticGameConfig;

// Awake sets this and CloseStartupView empties it. The static functions CloseStartupView and
// ReportStartupProgress reach the component through it, and both check that it still resolves to a
// live object before they touch the view.
Ref<EntryComponent> EntryComponent::_instance;

// Focus is taken as given until the first focus callback, so a pause callback that comes earlier
// with false still works out as active.
EntryComponent::EntryComponent() : _hasApplicationFocus(true) {}

namespace {

// A scene value of an enumeration: its member name, or its number.
template <class E, class FromName>
E SceneEnum(const SceneFields& fields, std::string_view key, E fallback, FromName fromName) {
    auto* raw = fields.Raw(key);
    // An absent key keeps the fallback. LoadFields passes the field's present value for it, so the
    // default in the class stands.
    if (!raw) return fallback;
    // Large numbers are compared as unsigned before any signed conversion: 18446744073709551615
    // read as a signed 64-bit number would become -1 and slip through the range check below.
    if (raw->is_number_unsigned()) {
        auto number = raw->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT32_MAX)) fields.Fail(key, "the number is out of range");
        return static_cast<E>(number);
    }
    if (raw->is_number_integer()) {
        // Only the 32-bit range is checked, not membership, so a number that no member has is
        // passed on as it is. CanShowHealthTip is written to cope with such a channel.
        auto number = raw->get<std::int64_t>();
        if (number < INT32_MIN || number > INT32_MAX) fields.Fail(key, "the number is out of range");
        return static_cast<E>(number);
    }
    if (raw->is_string()) {
        if (auto member = fromName(raw->get<std::string>())) return *member;
        fields.Fail(key, "no member named " + raw->get<std::string>());
    }
    // No value is returned after this call, so the function relies on Fail not coming back.
    fields.Fail(key, "expected a member name or number");
}

// Stops loading when a reference is absent, which is why the launch flow and the dialog use Title,
// Mask, Content and the others without testing them.
template <class T>
Ref<T> Required(const SceneFields& fields, std::string_view key) {
    auto reference = fields.ComponentRef<T>(key);
    if (!reference) fields.Fail(key, "the startup view needs this reference");
    return reference;
}

}  // namespace

// Enumerations and the flag may be left out of the scene, but the view references may not. The
// channel, the play modes and the language read here count only when Start finds no boot record.
void EntryComponent::LoadFields(const SceneFields& fields) {
    channel = SceneEnum(fields, "channel", channel, ChannelFromName);
    playModeInEditor =
        SceneEnum(fields, "playModeInEditor", playModeInEditor, ::Platform::Packages::PackagePlayModeFromName);
    playModeInPlay = SceneEnum(fields, "playModeInPlay", playModeInPlay, ::Platform::Packages::PackagePlayModeFromName);
    language = SceneEnum(fields, "language", language, LanguageFromName);
    loadPdb = fields.Flag("loadPdb", loadPdb);
    PackageNames = fields.TextList("PackageNames");
    HotUpdateDllNames = fields.TextList("HotUpdateDllNames");
    Progress = Required<::Platform::Engine::Scrollbar>(fields, "Progress");
    ProgressText = Required<::Platform::Engine::Text>(fields, "ProgressText");
    TipPanel = fields.ObjectRef("TipPanel");
    if (!TipPanel) fields.Fail("TipPanel", "the startup view needs this reference");
    Mask = Required<::Platform::Engine::Button>(fields, "Mask");
    Title = Required<::Platform::Engine::Text>(fields, "Title");
    Content = Required<::Platform::Engine::Text>(fields, "Content");
    healthTip = Required<::Platform::Engine::Text>(fields, "healthTip");
}

// --- creation ---

void EntryComponent::Awake() {
    _instance = SelfRef<EntryComponent>();
    // The status lives as long as the process and a failed stage refuses every later Enter, so a
    // new launch has to clear it before its first step.
    StartupStatus::Reset();
    RunPrecompiledAnchors();
    Application::SetRunInBackground(true);
    Screen::SetSleepTimeout(static_cast<int>(SleepTimeout::SystemSetting));
    ApplyMobileRenderResolutionLimit();
    // Creation counts as foreground. From here on the focus and pause callbacks choose the rate.
    ApplyRuntimePerformancePolicy(true);
}

// Shrinks the render size on mobile so that the shorter edge fits the limit; a screen already
// within it is left alone. Both edges use one scale, which keeps the proportions apart from
// rounding. If the limit were 1080, a 1440x3200 screen would get the scale 0.75 and become
// 1080x2400.
void EntryComponent::ApplyMobileRenderResolutionLimit() {
    if (!Application::IsMobilePlatform()) return;
    int width = Screen::Width();
    int height = Screen::Height();
    int shortEdge = std::min(width, height);
    if (shortEdge <= MobileMaxRenderShortEdge) return;
    // 32-bit float throughout, rounding halves to even (the default rounding mode), as
    // the engine's own arithmetic does: the results must match the device exactly.
    float scale = static_cast<float>(MobileMaxRenderShortEdge) / static_cast<float>(shortEdge);
    auto scaled = [scale](int edge) {
        float product = static_cast<float>(edge) * scale;
        int rounded = static_cast<int>(std::nearbyint(product));
        rounded = std::max(rounded, 2);
        // Clearing the lowest bit makes the edge even, so 1081 becomes 1080. The minimum of 2 has
        // to be applied first, because a 1 would turn into 0 here.
        return rounded & ~1;
    };
    int newWidth = scaled(width);
    int newHeight = scaled(height);
    Screen::SetResolution(newWidth, newHeight, true);
    StaticTools::Info(fmt::format("[Performance] Mobile render resolution limited: {0}x{1} -> {2}x{3}", width, height,
                                  newWidth, newHeight));
}

// Vertical sync is turned off so that the target frame rate alone paces the frames.
void EntryComponent::ApplyRuntimePerformancePolicy(bool isForeground) {
    QualitySettings::SetVSyncCount(0);
    Application::SetTargetFrameRate(isForeground ? 60 : 15);
}

// --- focus and pause ---

void EntryComponent::OnApplicationFocus(bool hasFocus) {
    _hasApplicationFocus = hasFocus;
    ApplyApplicationState();
}

void EntryComponent::OnApplicationPause(bool paused) {
    _isApplicationPaused = paused;
    ApplyApplicationState();
}

// Focus and pause arrive as separate callbacks, so each one stores its own flag and the result is
// worked out from both. Regaining focus while still paused therefore leaves the rate at 15 and the
// sound off until the pause ends too.
void EntryComponent::ApplyApplicationState() {
    bool active = _hasApplicationFocus && !_isApplicationPaused;
    ApplyRuntimePerformancePolicy(active);
    AudioListener::SetPause(!active);
}

// --- first frame ---

bool EntryComponent::CanShowHealthTip(Channel channel) {
    // Shown on the mainland channels: ForceLogin and 4 to 10; hidden on QooApp, GooglePlay
    // and AppStore and on any value outside the enumeration.
    constexpr std::uint32_t kMainlandChannels = 0x7F1;
    // Bit n of the mask answers for channel value n. For 4 the shifted mask is 0x7F, whose lowest
    // bit is 1, so the tip shows; for 2 it is 0x1FC, whose lowest bit is 0. The range test comes
    // before the shift because shifting by a negative or too large count is undefined.
    auto value = static_cast<std::int32_t>(channel);
    return value >= 0 && value <= 10 && ((kMainlandChannels >> value) & 1u) != 0;
}

// Config is filled from one source as a whole: the boot record if it loaded, else the scene's
// fields. The two are never mixed field by field. Everything after that, the health tip and the
// launch flow included, reads Config and not the scene's fields, so this has to come first.
void EntryComponent::Start() {
    std::optional<BootRecord> boot;
    BootRecord::TryLoad(boot);
    if (boot) {
        Config = GameConfig{boot, boot->Channel, boot->PlayModeInEditor, boot->PlayModeInPlay, boot->Language};
    } else {
        Config = GameConfig{std::nullopt, channel, playModeInEditor, playModeInPlay, language};
    }

    StaticTools::Info("Current channel: " + ChannelName(Config.Channel));
    if (boot) {
        auto part = [](const std::optional<std::string>& value) { return value.value_or(""); };
        StaticTools::Info("Boot profile: " + part(boot->ProfileKey) + ", region: " + part(boot->Region) +
                          ", environment: " + part(boot->Environment) + ", platform: " + part(boot->Platform) +
                          ", sdk: " + part(boot->SdkProfile));
    } else {
        StaticTools::Error(
            "Boot配置读取失败，将使用代码内置的测试服更新检查地址。请确认 Assets/Resources/boot_config.json "
            "已打进APK。");
    }

    healthTip->Owner().SetActive(CanShowHealthTip(Config.Channel));
    StartLaunchFlow();
}

// The waits are moved into a local, so they are destroyed on return, when the member list is
// already empty. No result is set on them, unlike on a press of the button, so the flow is dropped
// and not resumed as if the user had confirmed.
void EntryComponent::OnDestroy() {
    // The launch flow's frames hold this component while they run: waits that only its
    // dialog could end are let go here, which frees the flow waiting on them.
    auto waiting = std::move(_openConfirms);
    _openConfirms.clear();
}

}  // namespace Quilar::Harrowmoss::Static
