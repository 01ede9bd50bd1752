// The code modules, the main scene, and the startup view kept over it until the game
// code closes it.
#include <cstdint>
#include <memory>
#include <span>

#include "launcher/EntryComponent.h"
#include "launcher/StartupStatus.h"
#include "launcher/StaticLanguage.h"
#include "launcher/StaticTools.h"
#include "platform/engine/Diagnostics.h"
#include "platform/engine/Runtime.h"
#include "platform/modules/Modules.h"
#include "platform/packages/Formats.h"
#include "platform/packages/PackageManager.h"

namespace Quilar::Harrowmoss::Static {

using ::Platform::Engine::GameObject;
using ::Platform::Engine::Ref;
using ::Platform::Packages::OperationStatus;
using ::Platform::Packages::PackageManager;
using ::Platform::Packages::RawFileHandle;
using ::Platform::Tasks::Task;

std::optional<std::vector<Ref<GameObject>>> EntryComponent::_startupViewRoots;

namespace {

constexpr const char* kHotfixFolder = "Assets/_BinaryAssets/Hotfix/";
constexpr const char* kMainScenePath = "Assets/_BinaryAssets/Scenes/GameMain";

// The bytes of a raw file that has loaded; its error when it has not.
std::span<const std::uint8_t> LoadedBytes(const RawFileHandle& file) {
    if (file.Status() != OperationStatus::Succeed) {
        throw ::Platform::Engine::TracedError("Cannot read " + file.Location() + ": " + file.Error());
    }
    const auto& bytes = file.Bytes();
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Releases a module's raw files on every way out of its step: a file that cannot be read
// or bytes the module loader refuses end the step with an error.
struct ReleaseOnExit {
    std::vector<std::shared_ptr<RawFileHandle>> files;
    ~ReleaseOnExit() {
        for (auto& file : files) file->Release();
    }
};

}  // namespace

Task<void> EntryComponent::LoadDll(std::vector<std::string> dllNames) {
    auto self = Self<EntryComponent>();
    const auto names = std::move(dllNames);
    const auto count = names.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& name = names[i];
        auto raw = PackageManager::GetPackage("Raw");
        auto moduleFile = raw->LoadRawFile(kHotfixFolder + name + ".dll.bytes");
        ReleaseOnExit release{{moduleFile}};
        if (!loadPdb) {
            co_await *moduleFile;
            ::Platform::Modules::ModuleLoader::Load(LoadedBytes(*moduleFile), std::nullopt, name + ".dll");
            StaticTools::Info("Loaded dll: " + name);
            moduleFile->Release();
        } else {
            // Both files load together.
            auto debugFile = raw->LoadRawFile(kHotfixFolder + name + ".pdb.bytes");
            release.files.push_back(debugFile);
            co_await *moduleFile;
            co_await *debugFile;
            ::Platform::Modules::ModuleLoader::Load(LoadedBytes(*moduleFile), LoadedBytes(*debugFile), name + ".dll");
            moduleFile->Release();
            debugFile->Release();
        }
        float progress = 0.65f + 0.2f * static_cast<float>(i + 1) / static_cast<float>(count);
        RefreshProgress(progress, StaticLanguage::Translate("CheckVersionLoadingDll"));
    }
}

Task<void> EntryComponent::EnterMain() {
    auto self = Self<EntryComponent>();
    StartupStatus::Enter(StartupStage::EnteringMainScene);
    RefreshProgress(0.9f, StaticLanguage::Translate("CheckVersionEnteringGame"));
    KeepStartupViewUntilLogin();
    auto location = std::string(kMainScenePath) + std::string(::Platform::Packages::kSceneFileExtension);
    auto scene = PackageManager::GetPackage("Default")->LoadScene(location);
    co_await *scene;
    if (scene->Status() != OperationStatus::Succeed) {
        throw ::Platform::Engine::TracedError("Cannot load the main scene " + location + ": " + scene->Error());
    }
    // Replaces the loaded scenes; the kept startup view stays.
    ::Platform::Engine::Runtime::Current().LoadScene(scene->Description());
    scene->Release();
    StaticTools::Info("Successfully load Main Scene");
    StartupStatus::Enter(StartupStage::MainScene);
}

void EntryComponent::KeepStartupViewUntilLogin() {
    std::vector<Ref<GameObject>> roots;
    if (auto scene = Owner().scene()) roots = scene->GetRootGameObjects();
    for (auto& root : roots) GameObject::DontDestroyOnLoad(root);
    _startupViewRoots = std::move(roots);
}

void EntryComponent::CloseStartupView() {
    if (auto* instance = _instance.Get(); instance && instance->gameObject()) {
        instance->_displayProgress = 1;
        instance->RefreshProgress(1, StaticLanguage::Translate("CheckVersionEnteringGame"));
    }
    StaticTools::Info("Close startup loading view");
    if (!_startupViewRoots) {
        StaticTools::Info("Startup loading view already closed");
        return;
    }
    // Taken first: destroying the roots destroys this component's object too.
    auto roots = std::move(*_startupViewRoots);
    _startupViewRoots.reset();
    for (auto& root : roots) {
        if (root) GameObject::Destroy(root);
    }
    _instance.Reset();
}

}  // namespace Quilar::Harrowmoss::Static
