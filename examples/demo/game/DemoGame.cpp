// The demo game: a code module whose one component runs the main scene. It finishes the
// startup progress and closes the startup view the way a game does once its player is
// in. Then it plays a whole session on the SDK its release was built for (DemoSession.h):
// the unified native bridge for the boot profile "Unified_CN_Native", the publisher SDK
// bridge where the publisher's SDK gated the start; it quits with the session's status
// (a publisher session played to the end leaves through the SDK's own exit). A release
// without an SDK shows a line of its own and quits after a few seconds.
#include <string>

#include "examples/demo/game/DemoSession.h"
#include "launcher/EntryComponent.h"
#include "native_bridge/components/QuilarNativeTolvexBridge.h"
#include "platform/engine/Awaitables.h"
#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Ui.h"
#include "platform/modules/ModuleInterface.h"
#include "platform/packages/PackageManager.h"

namespace {

using Quilar::Harrowmoss::Static::EntryComponent;
namespace Engine = Platform::Engine;

constexpr const char* kWorldData = "Assets/_BinaryAssets/World/terrain.bytes";

class DemoGame : public Engine::Component {
public:
    // Scene keys: "status" (a text label), "secondsBeforeQuit" (whole seconds, default 3).
    void LoadFields(const Engine::SceneFields& fields) override {
        status_ = fields.ComponentRef<Engine::Text>("status");
        secondsBeforeQuit_ = static_cast<int>(fields.Integer("secondsBeforeQuit", 3));
        if (secondsBeforeQuit_ < 0 || secondsBeforeQuit_ > 3600) {
            fields.Fail("secondsBeforeQuit", "expected 0 to 3600 seconds");
        }
    }

    void Start() override {
        Engine::Log::Info("[Demo] Main scene started");
        Engine::RunAndForget(Play());
    }

private:
    void Show(const std::string& line) {
        if (auto* label = status_.Get()) label->text = line;
    }

    Platform::Tasks::Task<void> Play() {
        auto self = Self<DemoGame>();
        // The game loads its world while the launcher's bar moves on.
        EntryComponent::ReportStartupProgress(0.95f, "CheckVersionEnteringGame");
        auto world = Platform::Packages::PackageManager::GetPackage("Default")->LoadRawFile(kWorldData);
        co_await *world;
        if (world->Status() != Platform::Packages::OperationStatus::Succeed) {
            Engine::Log::Error("[Demo] The world data cannot be read: " + world->Error());
        } else {
            Engine::Log::Info("[Demo] World data loaded: " + std::to_string(world->Bytes().size()) + " bytes");
            world->Release();
        }
        co_await Engine::Delay(1);
        EntryComponent::CloseStartupView();
        Engine::Log::Info("[Demo] Startup view closed; the game is running");
        using Quilar::Harrowmoss::Static::QuilarNativeTolvexBridge;
        const HarrowmossDemo::SessionOptions options{.show = [this](const std::string& line) { Show(line); },
                                                     .secondsOfPlay = secondsBeforeQuit_};
        const bool unified = QuilarNativeTolvexBridge::Requested(EntryComponent::Config.SdkProfile());
        if (unified || EntryComponent::ShouldUseVantorSdk()) {
            auto session =
                unified ? HarrowmossDemo::PlayNativeSession(options) : HarrowmossDemo::PlayPublisherSession(options);
            const int status = co_await session;
            co_await Engine::Delay(1);  // the session's last line stays on the screen a moment
            Engine::Log::Info("[Demo] Quitting");
            Engine::Application::Quit(status);
            co_return;
        }
        for (int left = secondsBeforeQuit_; left > 0; --left) {
            Show("Harrowmoss demo: the game is running (quits in " + std::to_string(left) + " s)");
            co_await Engine::Delay(1);
        }
        Show("Harrowmoss demo: goodbye");
        Engine::Log::Info("[Demo] Quitting");
        Engine::Application::Quit(0);
    }

    Engine::Ref<Engine::Text> status_;
    int secondsBeforeQuit_ = 3;
};

void RegisterTypes(Platform::Modules::ModuleRegistrar& registrar) { registrar.RegisterComponent<DemoGame>("DemoGame"); }

}  // namespace

QUILAR_MODULE("Harrowmoss.Demo", RegisterTypes)
