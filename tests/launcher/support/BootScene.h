#pragma once
// A boot scene for tests: the entry component's object with its scene values and the
// startup view's objects (bar, text line, health tip, dialog panel with mask, title and
// content), and an engine running it on the manual clock.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "launcher/EntryComponent.h"
#include "platform/engine/Runtime.h"
#include "tests/support/TempApp.h"

namespace LauncherTests {

// The scene description; `entryFields` replace or add fields of the entry component.
std::string BootSceneDescription(const nlohmann::ordered_json& entryFields = nlohmann::ordered_json::object());

struct BootSceneOptions {
    nlohmann::ordered_json entryFields = nlohmann::ordered_json::object();
    // The "boot_config" resource's text; none: the app has no such resource.
    std::optional<std::string> bootConfig;
    bool mobile = false;
    bool webPlayer = false;
    int screenWidth = 1920;
    int screenHeight = 1080;
    // The engine's persistent data folder and current directory; the app's folder when empty.
    std::filesystem::path persistentDataDir;
    std::filesystem::path currentDir;
};

// Resets the process-wide state of the launcher (configuration, text language), then
// builds an app and an engine and loads the boot scene. Awake has run; the first frame
// has not.
class BootSceneRun {
public:
    explicit BootSceneRun(BootSceneOptions options = {});
    ~BootSceneRun();

    Platform::Engine::Runtime& runtime() { return *runtime_; }
    const TestSupport::TempApp& app() const { return app_; }
    std::shared_ptr<Quilar::Harrowmoss::Static::EntryComponent> Entry() const;
    Platform::Engine::GameObject& Object(const std::string& path) const;
    template <class T>
    T& Get(const std::string& path) const {
        auto component = Object(path).GetComponent<T>();
        if (!component) throw std::logic_error("no such component at " + path);
        return *component;
    }
    // Runs one frame after `seconds` on the manual clock.
    void Step(double seconds = 1.0 / 60) { runtime_->Step(seconds); }

private:
    TestSupport::TempApp app_;
    std::unique_ptr<Platform::Engine::Runtime> runtime_;
};

}  // namespace LauncherTests
