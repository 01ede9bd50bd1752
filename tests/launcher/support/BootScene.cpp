#include "tests/launcher/support/BootScene.h"

#include "launcher/StaticLanguage.h"
#include "platform/engine/Ui.h"

namespace LauncherTests {

using Json = nlohmann::ordered_json;
using Quilar::Harrowmoss::Static::EntryComponent;

namespace {

Json Widget(const std::string& name, Json components, Json children = Json::array(), bool active = true) {
    Json object = {{"name", name}, {"layer", 5}, {"active", active}, {"components", std::move(components)}};
    if (!children.empty()) object["children"] = std::move(children);
    return object;
}

Json TextLabel(const std::string& text, const std::string& font = "StartupSans") {
    return Json::array({{{"type", "RectTransform"}},
                        {{"type", "CanvasRenderer"}},
                        {{"type", "Text"}, {"fields", {{"text", text}, {"font", font}}}}});
}

}  // namespace

std::string BootSceneDescription(const Json& entryFields) {
    Json fields = {
        {"channel", "TapTapMainland"},
        {"playModeInEditor", "EditorSimulateMode"},
        {"playModeInPlay", "OfflinePlayMode"},
        {"language", "SimplifiedChinese"},
        {"loadPdb", false},
        {"PackageNames", {"Default", "Raw"}},
        {"HotUpdateDllNames", {"Game.Core", "Game.Hotfix"}},
        {"Progress", "Canvas/Progress"},
        {"ProgressText", "Canvas/ProgressText"},
        {"healthTip", "Canvas/HealthTip"},
        {"TipPanel", "Canvas/TipPanel"},
        {"Mask", "Canvas/TipPanel/Mask"},
        {"Title", "Canvas/TipPanel/Title"},
        {"Content", "Canvas/TipPanel/Content"},
    };
    for (auto it = entryFields.begin(); it != entryFields.end(); ++it) fields[it.key()] = it.value();
    Json canvas = Widget(
        "Canvas", Json::array({{{"type", "RectTransform"}}}),
        Json::array({
            Widget("Progress", Json::array({{{"type", "RectTransform"}},
                                            {{"type", "Scrollbar"}, {"fields", {{"value", 0}, {"size", 0}}}}})),
            Widget("ProgressText", TextLabel("")),
            Widget("HealthTip", TextLabel("Play in moderation."), Json::array(), false),
            Widget("TipPanel", Json::array({{{"type", "RectTransform"}}}),
                   Json::array(
                       {Widget("Mask",
                               Json::array({{{"type", "RectTransform"}}, {{"type", "Image"}}, {{"type", "Button"}}})),
                        Widget("Title", TextLabel("")), Widget("Content", TextLabel("", "DialogSerif"))}),
                   false),
        }));
    Json scene = {
        {"scene", "Boot"},
        {"objects", Json::array({{{"name", "Launcher"},
                                  {"components", Json::array({{{"type", "EntryComponent"}, {"fields", fields}}})}},
                                 canvas})}};
    return scene.dump();
}

BootSceneRun::BootSceneRun(BootSceneOptions options) {
    EntryComponent::Config = {};
    Quilar::Harrowmoss::Static::StaticLanguage::SetLanguage(Quilar::Harrowmoss::Static::Language::SimplifiedChinese);
    if (options.bootConfig) app_.WriteResource("boot_config.json", *options.bootConfig);
    Platform::Engine::RegisterWidgetTypes();
    Platform::Engine::ComponentTypes::Register<EntryComponent>("EntryComponent");
    runtime_ = std::make_unique<Platform::Engine::Runtime>(Platform::Engine::RuntimeOptions{
        .clock = std::make_shared<Platform::Engine::ManualClock>(),
        .mobilePlatform = options.mobile,
        .webPlayer = options.webPlayer,
        .screenWidth = options.screenWidth,
        .screenHeight = options.screenHeight,
        .appDir = app_.Dir(),
        .persistentDataDir = options.persistentDataDir.empty() ? app_.Dir() : options.persistentDataDir,
        .currentDir = options.currentDir.empty() ? app_.Dir() : options.currentDir,
    });
    runtime_->LoadScene(BootSceneDescription(options.entryFields));
}

BootSceneRun::~BootSceneRun() {
    runtime_.reset();
    EntryComponent::Config = {};
    Quilar::Harrowmoss::Static::StaticLanguage::SetLanguage(Quilar::Harrowmoss::Static::Language::SimplifiedChinese);
}

std::shared_ptr<EntryComponent> BootSceneRun::Entry() const {
    auto launcher = runtime_->ActiveScene()->FindByPath("Launcher");
    if (!launcher) throw std::logic_error("no Launcher object");
    auto entry = launcher->GetComponent<EntryComponent>();
    if (!entry) throw std::logic_error("no entry component");
    return entry.Lock();
}

Platform::Engine::GameObject& BootSceneRun::Object(const std::string& path) const {
    auto found = runtime_->ActiveScene()->FindByPath(path);
    if (!found) throw std::logic_error("no object at " + path);
    return *found;
}

}  // namespace LauncherTests
